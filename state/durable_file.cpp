/*
 * Owns one open file from the constructor on and passes each operation to the given FileCalls,
 * which must outlive it.
 */
#include "state/durable_file.h"

namespace qm {

DurableFile::DurableFile(FileCalls& calls, const std::filesystem::path& path, Mode mode)
    : calls_(calls), file_(calls.open(path, mode)) {}

DurableFile::~DurableFile() { close(); }

bool DurableFile::write(const void* bytes, std::size_t count) {
    return isOpen() && calls_.write(file_, bytes, count);
}

bool DurableFile::commit() {
    if (!isOpen()) return false;
    // close() stands first in the condition so that the handle is released even after a failed
    // flush.
    const bool flushed = calls_.flush(file_);
    return close() && flushed;
}

bool DurableFile::close() {
    if (!isOpen()) return false;
    const bool closed = calls_.close(file_);
    // Reset even when closing failed, so the destructor does not close the same handle again.
    file_ = FileCalls::kNoFile;
    return closed;
}

}  // namespace qm
