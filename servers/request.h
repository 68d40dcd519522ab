// JSON requests on top of httpRequest, and lenient reading of JSON answers.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qm::servers {

struct Reply {
    int status = 0;
    nlohmann::json json = nlohmann::json::object();  // always an object, empty when unreadable
};

// body null for none; sent compact with sorted keys.
Reply request(std::string_view method, std::string_view url, const nlohmann::json& body,
              std::string_view bearer);

// The member's string value, or the fallback for anything else (never throws).
std::string text(const nlohmann::json& object, std::string_view key, std::string_view fallback);

// The reply's "error" string, else who + " said no (" + status + ")".
std::string refusal(const nlohmann::json& object, int status, std::string_view who);

}  // namespace qm::servers
