/*
 * Implements FileCalls on Win32 handles, which travel as integers and are turned back by handleOf.
 * Opening, writing, flushing and closing report failure through their result, while rename lets
 * the library's exception through.
 */
#include "state/durable_file.h"

#include <windows.h>

#include <algorithm>

namespace qm {
namespace {

HANDLE handleOf(FileCalls::Handle file) { return reinterpret_cast<HANDLE>(file); }

class SystemFileCalls final : public FileCalls {
public:
    Handle open(const std::filesystem::path& path, Mode mode) override {
        // Share mode 0 keeps others from opening the file while this handle is open. CREATE_NEW
        // fails on an existing name, and OPEN_EXISTING leaves the length as it is.
        const HANDLE opened =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                        mode == Mode::Create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        return opened == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<Handle>(opened);
    }

    bool write(Handle file, const void* bytes, std::size_t count) override {
        const auto* next = static_cast<const unsigned char*>(bytes);
        while (count > 0) {
            // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB; 2.5 GiB
            // takes at least three calls.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
            DWORD done = 0;
            // A successful write of zero bytes counts as failure, since the loop would otherwise
            // never end.
            if (!WriteFile(handleOf(file), next, chunk, &done, nullptr) || done == 0) return false;
            next += done;
            count -= done;
        }
        return true;
    }

    bool flush(Handle file) override { return FlushFileBuffers(handleOf(file)) != 0; }

    bool close(Handle file) override { return CloseHandle(handleOf(file)) != 0; }

    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        std::filesystem::rename(from, to);
    }

    // NTFS makes a rename durable with its own journal.
    void flushFolder(const std::filesystem::path&) override {}

    void remove(const std::filesystem::path& path) noexcept override {
        // The error_code overload reports failure without throwing a filesystem_error, which would
        // end the program in a noexcept function.
        std::error_code error;
        std::filesystem::remove(path, error);
    }
};

}  // namespace

FileCalls& systemFileCalls() {
    static SystemFileCalls calls;
    return calls;
}

}  // namespace qm
