// The order of the system calls under safe replacement and shredding, seen through their seam:
// the one promise a killed process cannot test, since the page cache outlives it but not a
// power loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "state/durable_file.h"
#include "state/files.h"
#include "tests/support/pinned_file.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::errorOf;
using test::readFile;
using test::ScratchFolder;
using test::writeFile;
using Steps = std::vector<std::string>;

// The system's own calls, each written down first; the first call of the named kind fails (a
// failing close still closes, as the system's does, so that no handle is left open).
class RecordedCalls final : public FileCalls {
public:
    explicit RecordedCalls(std::string failing = "") : failing_(std::move(failing)) {}

    Steps steps;

    Handle open(const fs::path& path, Mode mode) override {
        note("open", path);
        if (fails("open")) return kNoFile;
        const Handle file = real_.open(path, mode);
        names_[file] = name(path);
        return file;
    }
    bool write(Handle file, const void* bytes, std::size_t count) override {
        note("write", file);
        return !fails("write") && real_.write(file, bytes, count);
    }
    bool flush(Handle file) override {
        note("flush", file);
        return !fails("flush") && real_.flush(file);
    }
    bool close(Handle file) override {
        note("close", file);
        const bool closed = real_.close(file);
        return !fails("close") && closed;
    }
    void rename(const fs::path& from, const fs::path& to) override {
        steps.push_back("rename " + name(from) + " " + name(to));
        if (fails("rename")) {
            throw fs::filesystem_error("cannot rename", from, to,
                                       std::make_error_code(std::errc::io_error));
        }
        real_.rename(from, to);
    }
    void flushFolder(const fs::path& folder) override {
        steps.push_back("flush folder");
        real_.flushFolder(folder);
    }
    void remove(const fs::path& path) noexcept override {
        note("remove", path);
        real_.remove(path);
    }

private:
    static std::string name(const fs::path& path) { return path.filename().string(); }
    void note(const std::string& call, const fs::path& path) {
        steps.push_back(call + " " + name(path));
    }
    void note(const std::string& call, Handle file) { steps.push_back(call + " " + names_[file]); }
    bool fails(const std::string& call) {
        if (call != failing_ || failed_) return false;
        failed_ = true;
        return true;
    }

    FileCalls& real_ = systemFileCalls();
    std::string failing_;
    bool failed_ = false;
    std::map<Handle, std::string> names_;
};

TEST(FileCalls, ReplaceWritesFlushesClosesRenamesThenFlushesTheFolder) {
    ScratchFolder scratch;
    const auto bead = scratch / "bead";
    writeFile(bead, "old content");
    RecordedCalls calls;
    replaceFile(bead, "new content", calls);
    EXPECT_EQ(calls.steps, (Steps{"open bead.new", "write bead.new", "flush bead.new",
                                  "close bead.new", "rename bead.new bead", "flush folder"}));
    EXPECT_EQ(readFile(bead), "new content");
}

TEST(FileCalls, ReplaceWithAFailedStepKeepsTheOldFileAndRemovesTheNewOne) {
    ScratchFolder scratch;
    const auto bead = scratch / "bead";
    for (const std::string step : {"open", "write", "flush", "close", "rename"}) {
        writeFile(bead, "old content");
        RecordedCalls calls(step);
        const std::string error = errorOf([&] { replaceFile(bead, "new content", calls); });
        if (step == "rename") {
            EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "could not write bead") << step;
            EXPECT_EQ(std::count(calls.steps.begin(), calls.steps.end(), "rename bead.new bead"), 0)
                << step;
        }
        EXPECT_EQ(readFile(bead), "old content") << step;
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "bead.new"))) << step;
        if (step != "open") {
            EXPECT_EQ(calls.steps.back(), "remove bead.new") << step;
        }
    }
}

TEST(FileCalls, ShredFlushesTheZerosBeforeTheNameGoes) {
    ScratchFolder scratch;
    const auto bead = scratch / "bead";
    writeFile(bead, std::string(300, 'S'));
    RecordedCalls calls;
    EXPECT_TRUE(shredFile(bead, calls));
    EXPECT_EQ(calls.steps,
              (Steps{"open bead", "write bead", "flush bead", "close bead", "remove bead"}));
    EXPECT_FALSE(fs::exists(bead));
}

}  // namespace
}  // namespace qm
