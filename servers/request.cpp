/*
 * Wraps httpRequest for JSON: the body goes out as text, the status passes through unchanged, and
 * the answer is kept only when it parses to an object. The two readers then take strings from such
 * an object, using a fallback where the member is missing or not a string.
 */
#include "servers/request.h"

#include "servers/http.h"

namespace qm::servers {

Reply request(std::string_view method, std::string_view url, const nlohmann::json& body,
              std::string_view bearer) {
    // dump() writes compactly, keys sorted, UTF-8 unescaped, and throws on invalid UTF-8.
    const std::string sent = body.is_null() ? std::string() : body.dump();
    HttpReply answer = httpRequest(method, url, sent, bearer);
    Reply reply;
    reply.status = answer.status;
    // Exceptions are switched off, so an empty or malformed answer gives a discarded value; that
    // is no object, and reply.json stays empty.
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false, false);
    if (parsed.is_object()) reply.json = std::move(parsed);
    return reply;
}

std::string text(const nlohmann::json& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::string(fallback);
    return member->get<std::string>();
}

std::string refusal(const nlohmann::json& object, int status, std::string_view who) {
    std::string fallback(who);
    fallback += " said no (" + std::to_string(status) + ")";
    return text(object, "error", fallback);
}

}  // namespace qm::servers
