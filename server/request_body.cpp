#include "server/request_body.h"

namespace qm::server {

Answer jsonAnswer(unsigned status, const nlohmann::json& body) {
    return Answer{status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Answer errorAnswer(unsigned status, std::string_view sentence) {
    return jsonAnswer(status, nlohmann::json{{"error", std::string(sentence)}});
}

int nestingOf(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return deepest;
}

std::variant<nlohmann::json, Answer> readObject(std::string_view body) {
    if (body.size() > kMaxBodyBytes) return errorAnswer(413, "the request is too large");
    if (nestingOf(body) > kMaxNesting) return errorAnswer(400, "the request is nested too deeply");
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) return errorAnswer(400, "the request is not JSON");
    if (!value.is_object()) return errorAnswer(400, "the request must be a JSON object");
    return value;
}

std::variant<std::string, Answer> requiredText(const nlohmann::json& object, const char* member) {
    auto found = object.find(member);
    if (found == object.end())
        return errorAnswer(400, std::string("the request has no ") + member);
    if (!found->is_string())
        return errorAnswer(400, std::string("the request's ") + member + " must be text");
    return found->get<std::string>();
}

}  // namespace qm::server
