// The companion's book of the user in XDG_DATA_HOME, for the window tests:
//   companion_book add-reminder TEXT OFFSET_MS   adds a reminder due OFFSET_MS from now
//   companion_book counts                        prints "NOTES REMINDERS"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "companion/companion.h"
#include "state/app_folder.h"
#include "state/bead.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    qm::Bead bead(qm::appFolder() / "companion");
    qm::Companion companion(bead);
    if (command == "add-reminder" && argc == 4) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        qm::Book book = companion.load();
        book.addReminder(now + std::atoll(argv[3]), argv[2]);
        companion.store(book);
        return 0;
    }
    if (command == "counts" && argc == 2) {
        const auto counts = companion.counts();
        std::printf("%zu %zu\n", counts.notes, counts.reminders);
        return 0;
    }
    std::fprintf(stderr, "usage: companion_book add-reminder TEXT OFFSET_MS | counts\n");
    return 2;
}
