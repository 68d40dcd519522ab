// The service's API: exits, grants, the leak check, and questions to Brisane.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qm::servers {

struct Exit {
    std::string id;
    std::string name;
    std::string country;
    bool up = false;
    // Its strict resolver refuses a blocklist's names: false when the service does not say so.
    bool blocklist = false;
    bool operator==(const Exit&) const = default;
};

struct Grant {
    std::string grant;
    std::string until;
    std::string endpoint;
    std::string peers;
    bool operator==(const Grant&) const = default;
};

struct Check {
    std::string address;
    bool tunnel = false;
    bool operator==(const Check&) const = default;
};

std::vector<Exit> exits(std::string_view baseUrl);
// elsewhere, when it is a WireGuard key: a tunnel server of the exit the place must not be on
// (a standby beside the running place); the service answers 404 when no other is up.
Grant grant(std::string_view baseUrl, std::string_view publicKey, std::string_view accountKey,
            std::string_view exit, std::string_view elsewhere = {});
Check check(std::string_view baseUrl);

// The readers of a 200 answer's object, on their own. grantFrom throws NotYet for an incomplete
// grant.
std::vector<Exit> exitsFrom(const nlohmann::json& reply);
Grant grantFrom(const nlohmann::json& reply);
Check checkFrom(const nlohmann::json& reply);

std::string chatBody(std::string_view question);
std::string chatReply(std::string_view body);

}  // namespace qm::servers
