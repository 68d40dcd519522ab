#include "state/durable_file.h"

#include <windows.h>

#include <algorithm>

namespace qm {

DurableFile::DurableFile(const std::filesystem::path& path, Mode mode) {
    const HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                      mode == Mode::Replace ? CREATE_ALWAYS : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = opened == INVALID_HANDLE_VALUE ? nullptr : opened;
}

DurableFile::~DurableFile() { closeHandle(); }

bool DurableFile::isOpen() const { return handle_ != nullptr; }

bool DurableFile::write(const void* bytes, std::size_t count) {
    if (handle_ == nullptr) return false;
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(handle_, next, chunk, &done, nullptr) || done == 0) return false;
        next += done;
        count -= done;
    }
    return true;
}

bool DurableFile::commit() {
    if (handle_ == nullptr) return false;
    const bool flushed = FlushFileBuffers(handle_) != 0;
    return closeHandle() && flushed;
}

bool DurableFile::closeHandle() {
    if (handle_ == nullptr) return false;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return closed;
}

// NTFS makes a rename durable with its own journal.
void syncFolder(const std::filesystem::path&) {}

}  // namespace qm
