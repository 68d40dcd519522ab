#include "servers/api.h"

#include <nlohmann/json.hpp>

#include "companion/tidy_text.h"
#include "keys/validators.h"
#include "servers/errors.h"
#include "servers/request.h"

namespace qm::servers {
namespace {

constexpr std::string_view kOurServer = "our server";

std::string at(std::string_view baseUrl, std::string_view path) {
    std::string url(baseUrl);
    url += path;
    return url;
}

// Status 0 and unexpected statuses become the user's sentence; 200 comes back for reading.
Reply expect200(Reply reply) {
    if (reply.status == 0) throw Refused("our server could not be reached");
    if (reply.status != 200) throw Refused(refusal(reply.json, reply.status, kOurServer));
    return reply;
}

}  // namespace

std::vector<Exit> exits(std::string_view baseUrl) {
    const Reply reply =
        expect200(request("GET", at(baseUrl, "/v1/vpn/exits"), nullptr, std::string_view()));
    std::vector<Exit> list;
    const auto found = reply.json.find("exits");
    if (found == reply.json.end() || !found->is_array()) return list;
    for (const auto& element : *found) {
        if (!element.is_object()) continue;
        Exit exit;
        exit.id = text(element, "id", "");
        if (!isExitId(exit.id)) continue;
        exit.name = text(element, "name", exit.id);
        exit.country = text(element, "country", "");
        exit.up = text(element, "state", "") == "up";
        list.push_back(std::move(exit));
    }
    return list;
}

Grant grant(std::string_view baseUrl, std::string_view publicKey, std::string_view accountKey,
            std::string_view exit) {
    nlohmann::json body = {{"key", publicKey}};
    if (isExitId(exit)) body["exit"] = exit;
    const std::string_view bearer = isAccountKey(accountKey) ? accountKey : std::string_view();
    Reply reply = request("POST", at(baseUrl, "/v1/vpn/grant"), body, bearer);
    if (reply.status == 404) throw NotYet();
    reply = expect200(std::move(reply));
    Grant granted;
    granted.grant = text(reply.json, "grant", "");
    granted.until = text(reply.json, "until", "");
    granted.endpoint = text(reply.json, "endpoint", "");
    granted.peers = text(reply.json, "peers", "");
    // An incomplete grant counts as no tunnel yet.
    if (granted.endpoint.empty() || !granted.peers.starts_with("https://")) throw NotYet();
    return granted;
}

Check check(std::string_view baseUrl) {
    const Reply reply =
        expect200(request("GET", at(baseUrl, "/v1/vpn/check"), nullptr, std::string_view()));
    Check seen;
    seen.address = text(reply.json, "address", "");
    const auto tunnel = reply.json.find("tunnel");
    seen.tunnel = tunnel != reply.json.end() && tunnel->is_boolean() && tunnel->get<bool>();
    return seen;
}

std::string chatBody(std::string_view question) {
    const nlohmann::json body = {{"history", nlohmann::json::array()},
                                 {"said", tidyText(question)}};
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string chatReply(std::string_view body) {
    const auto parsed = nlohmann::json::parse(body, nullptr, false, false);
    if (!parsed.is_object()) return {};
    const auto reply = parsed.find("reply");
    if (reply == parsed.end() || !reply->is_string()) return {};
    return tidyText(reply->get_ref<const std::string&>());
}

}  // namespace qm::servers
