#include <benchmark/benchmark.h>

#include "companion/companion.h"
#include "state/app_folder.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr std::int64_t kNow = 1'781'116'200'000;

// The book at its limits: 500 notes of 600 bytes and 100 reminders, each note with its own words.
qm::Book fullBook() {
    qm::Book book;
    for (int i = 0; i < 500; ++i) {
        std::string text = "note " + std::to_string(i) + " about the drawer";
        while (text.size() < 600) text += " word" + std::to_string(text.size() % 97);
        if (i == 250) text.replace(0, 20, "the passport is here");
        book.addNote(text, kNow + i);
    }
    for (int i = 0; i < 100; ++i)
        book.addReminder(kNow + i * 60'000, "reminder " + std::to_string(i));
    return book;
}

// A recall question: the book is read from the bead, and every note's keywords worked out again.
void handleRecallQuestion(benchmark::State& state) {
    qm::test::ScratchFolder scratch;
    qm::Bead bead(qm::appFolder() / "companion");
    qm::Companion companion(bead);
    companion.store(fullBook());
    for (auto _ : state) {
        auto reply = companion.handle("Where did I put my passport?", kNow, false);
        if (reply.say.rfind("You told me: the passport", 0) != 0) state.SkipWithError("not found");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(handleRecallQuestion)->Unit(benchmark::kMillisecond);

// A reminder sentence against the full book: understood, added (the oldest dropped) and stored,
// which seals the bead and replaces its file.
void handleReminderSentence(benchmark::State& state) {
    qm::test::ScratchFolder scratch;
    qm::Bead bead(qm::appFolder() / "companion");
    qm::Companion companion(bead);
    companion.store(fullBook());
    for (auto _ : state) {
        auto reply = companion.handle("remind me to call the bank at 5pm", kNow, false);
        if (!reply.keepOpen) state.SkipWithError("no reminder set");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(handleReminderSentence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
