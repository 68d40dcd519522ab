#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "companion/book.h"

// Any bytes read as a book; what is read writes out to a text that reads back the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const qm::Book book = qm::parseBook(bytes);
    if (book.next < 1) std::abort();
    for (const auto& note : book.notes) {
        if (note.text.empty() || note.text.find('\n') != std::string::npos) std::abort();
    }
    const std::string written = qm::writeBook(book);
    const qm::Book again = qm::parseBook(written);
    if (again.notes.size() != book.notes.size() || again.reminders.size() != book.reminders.size())
        std::abort();
    if (qm::writeBook(again) != written) std::abort();
    return 0;
}
