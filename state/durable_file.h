// A file written straight through to the disk: the building block of safe replacement and of
// shredding, both of which mean nothing if the bytes stay in a cache.
#pragma once

#include <cstddef>
#include <filesystem>

namespace qm {

class DurableFile {
public:
    enum class Mode {
        Replace,   // create, or cut an existing file to nothing; readable by the owner only
        Overwrite  // an existing file, written from its start without cutting it
    };

    DurableFile(const std::filesystem::path& path, Mode mode);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    bool isOpen() const;
    bool write(const void* bytes, std::size_t count);
    // Hands everything written to the disk and closes; false if either step failed.
    bool commit();

private:
    bool closeHandle();
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

// After a rename: make the new name itself durable (a no-op where the system does it).
void syncFolder(const std::filesystem::path& folder);

}  // namespace qm
