// Whole-file replacement and destruction of files in the program folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace qm {

// Writes the bytes to "<path>.new", flushes them to disk and renames that over the path, so the
// file holds its old or its new content, never a mix. Throws "could not write <file name>", or
// the path library's "cannot rename" error; the target keeps its old content either way.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

// Overwrites the file's bytes with zeros on the disk, then deletes it. Never throws.
void shredFile(const std::filesystem::path& path) noexcept;

}  // namespace qm
