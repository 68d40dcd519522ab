#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "companion/book.h"
#include "companion/recall.h"
#include "tests/fuzz/fuzz_input.h"

// A book as stored in the companion's bead: bytes, or records built field by field (texts of any
// length up to 1 MiB). What is read writes out to a text that reads back the same, and a recall
// question of any length finds a note or nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::FuzzInput in(data, size);
    std::string text;
    std::string question;
    if ((in.byte() & 1) != 0) {
        text = "qm-companion 1\nnext " + std::to_string(in.byte()) + "\n";
        for (int records = in.byte() % 6; records > 0; --records) {
            text += (in.byte() & 1) != 0 ? "note 1 " : "reminder 2 3 ";
            text += in.field();
            text += '\n';
        }
        question = in.field();
    } else {
        text = in.rest();
    }
    const qm::Book book = qm::parseBook(text);
    if (book.next < 1) std::abort();
    for (const auto& note : book.notes) {
        if (note.text.empty() || note.text.find('\n') != std::string::npos) std::abort();
    }
    const qm::SecretText written = qm::writeBook(book);
    const qm::Book again = qm::parseBook(written);
    if (again.notes.size() != book.notes.size() || again.reminders.size() != book.reminders.size())
        std::abort();
    if (qm::writeBook(again) != written) std::abort();
    qm::recall(book, question);
    return 0;
}
