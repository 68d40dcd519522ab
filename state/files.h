// Whole-file replacement and destruction of files in the program folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

class FileCalls;
FileCalls& systemFileCalls();

// Writes the bytes to a fresh "<path>.new" (a leftover one is shredded first, and a link there is
// never followed), flushes them to the disk, closes it, renames it over the path and flushes
// the folder, so the file holds its old or its new content, never a mix, even after a power
// loss. Throws "could not write <file name>" (the ".new" file is shredded), or the path
// library's "cannot rename" error; the target keeps its old content either way.
void replaceFile(const std::filesystem::path& path, std::string_view bytes,
                 FileCalls& calls = systemFileCalls());

// Overwrites the file's bytes with zeros on the disk, then deletes it; the same for a
// "<path>.new" that a failed replacement left behind. Never throws. True when neither file is
// there any more (a file that never existed counts); a folder at either name is left alone.
bool shredFile(const std::filesystem::path& path,
               FileCalls& calls = systemFileCalls()) noexcept;

// The whole file as bytes; empty when it is not a regular file or cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// shredFile, which throws "could not delete <file name>" when a file is still there.
void destroyFile(const std::filesystem::path& path);

}  // namespace qm
