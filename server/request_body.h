// Reading a JSON request body from outside, and the answers the server gives.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace qm::server {

inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr int kMaxNesting = 32;

// What the server answers: a status and a body, JSON unless it says otherwise.
struct Answer {
    unsigned status = 200;
    std::string body;
    std::string contentType = "application/json";
};

Answer jsonAnswer(unsigned status, const nlohmann::json& body);

// {"error": sentence}: lowercase, no final full stop, shown to the user as it stands.
Answer errorAnswer(unsigned status, std::string_view sentence);

// A body as an object, or the answer that refuses it: over 64 KiB, nested deeper than 32 (looked
// at before any parser sees the bytes), not JSON, not UTF-8, or not an object.
std::variant<nlohmann::json, Answer> readObject(std::string_view body);

// A member that must be text: the text, or the 400 answer naming the member.
std::variant<std::string, Answer> requiredText(const nlohmann::json& object, const char* member);

// The deepest nesting of arrays and objects in a JSON text, counting brackets outside strings.
int nestingOf(std::string_view text);

}  // namespace qm::server
