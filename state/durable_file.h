// A file written straight through to the disk: the building block of safe replacement and of
// shredding, both of which mean nothing if the bytes stay in a cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qm {

// The system calls that safe replacement and shredding make, one at a time, behind one seam:
// the system's own, or in a test, a recorder that can make any of them fail.
class FileCalls {
public:
    enum class Mode {
        Create,    // a new file readable by the owner only; never an existing name or a link
        Overwrite  // an existing file (never a link), written from its start without cutting it
    };
    using Handle = std::intptr_t;
    static constexpr Handle kNoFile = -1;

    virtual ~FileCalls() = default;
    virtual Handle open(const std::filesystem::path& path, Mode mode) = 0;
    virtual bool write(Handle file, const void* bytes, std::size_t count) = 0;
    // Hands what was written to the disk (fsync, FlushFileBuffers).
    virtual bool flush(Handle file) = 0;
    virtual bool close(Handle file) = 0;
    // Replaces the target; throws the path library's error.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Makes a rename in the folder durable; nothing where the file system does that itself.
    virtual void flushFolder(const std::filesystem::path& folder) = 0;
    virtual void remove(const std::filesystem::path& path) noexcept = 0;
};

FileCalls& systemFileCalls();

class DurableFile {
public:
    using Mode = FileCalls::Mode;

    DurableFile(FileCalls& calls, const std::filesystem::path& path, Mode mode);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    bool isOpen() const { return file_ != FileCalls::kNoFile; }
    bool write(const void* bytes, std::size_t count);
    // Hands everything written to the disk, then closes; false if either step failed.
    bool commit();

private:
    bool close();

    FileCalls& calls_;
    FileCalls::Handle file_;
};

}  // namespace qm
