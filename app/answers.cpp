#include "app/answers.h"

namespace qm {

using nlohmann::json;

std::string writeAnswer(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Hands the first element to read where it lies: copying a JSON value recurses once per level of
// nesting, and a page argument may nest as deep as its length allows.
template <class Read>
auto readFirst(std::string_view request, Read read) {
    const json arguments = json::parse(request);
    static const json kNothing;
    if (!arguments.is_array() || arguments.empty()) return read(kNothing);
    return read(arguments.front());
}

}  // namespace

std::string firstString(std::string_view request) {
    return readFirst(request, [](const json& first) {
        return first.is_string() ? first.get<std::string>() : std::string();
    });
}

bool firstBool(std::string_view request) {
    return readFirst(request,
                     [](const json& first) { return first.is_boolean() && first.get<bool>(); });
}

std::string dueScript(const std::vector<std::string>& lines) {
    return "window.qmDue(" + writeAnswer(json(lines)) + ")";
}

}  // namespace qm
