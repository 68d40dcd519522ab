#include "app/answers.h"

namespace qm {

using nlohmann::json;

std::string writeAnswer(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

json firstElement(std::string_view request) {
    const json arguments = json::parse(request);
    if (!arguments.is_array() || arguments.empty()) return nullptr;
    return arguments.front();
}

}  // namespace

std::string firstString(std::string_view request) {
    const json first = firstElement(request);
    return first.is_string() ? first.get<std::string>() : std::string();
}

bool firstBool(std::string_view request) {
    const json first = firstElement(request);
    return first.is_boolean() && first.get<bool>();
}

std::string dueScript(const std::vector<std::string>& lines) {
    return "window.qmDue(" + writeAnswer(json(lines)) + ")";
}

}  // namespace qm
