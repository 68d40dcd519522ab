// replaceFile killed at random moments while it writes: the file is always its old or its new
// content, whole. QM_KILL_ROUNDS sets the number of kills (scripts/kill-replace runs 1,000).
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "state/files.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScratchFolder;

// Big enough that a kill often lands inside a write, and one letter each so that any mix or cut
// shows.
constexpr std::size_t kBytes = 256 * 1024;

int rounds() {
    const char* given = std::getenv("QM_KILL_ROUNDS");
    const int count = given != nullptr ? std::atoi(given) : 0;
    return count > 0 ? count : 50;
}

// Starts a writer that swaps the file between the two contents until it is killed; answers
// once its first replacement is done.
pid_t startWriter(const fs::path& file, const std::string& a, const std::string& b) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        for (bool first = true;; first = !first) {
            replaceFile(file, first ? b : a);
            if (ready[1] >= 0) {
                (void)!::write(ready[1], "x", 1);
                ::close(ready[1]);
                ready[1] = -1;
            }
        }
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return child;
}

TEST(ReplaceFileKilled, LeavesTheOldOrTheNewContentWhole) {
    ScratchFolder scratch;
    const auto file = scratch / "bead";
    const std::string a(kBytes, 'a');
    const std::string b(kBytes, 'b');
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> wait(0, 20000);  // microseconds: many replacements' time
    const int total = rounds();
    int whole = 0, torn = 0, empty = 0, missing = 0, midWrite = 0;
    for (int round = 0; round < total; ++round) {
        replaceFile(file, a);
        const pid_t writer = startWriter(file, a, b);
        ASSERT_GT(writer, 0);
        ::usleep(static_cast<useconds_t>(wait(random)));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        // A temporary file left behind: the kill landed inside a replacement, before its rename.
        if (fs::exists(scratch / "bead.new")) ++midWrite;
        if (!fs::exists(file)) {
            ++missing;
            continue;
        }
        const std::string found = readFile(file);
        if (found == a || found == b) {
            ++whole;
        } else if (found.empty()) {
            ++empty;
        } else {
            ++torn;
        }
    }
    std::cout << "replaceFile killed " << total << " times: " << whole << " whole (old or new), "
              << torn << " torn, " << empty << " empty, " << missing << " missing; "
              << midWrite << " kills landed before a rename\n";
    EXPECT_EQ(whole, total);
}

}  // namespace
}  // namespace qm
#endif
