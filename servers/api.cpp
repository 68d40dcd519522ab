#include "servers/api.h"

#include <nlohmann/json.hpp>

#include "base/tidy_text.h"
#include "keys/validators.h"
#include "base/errors.h"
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

// True only for a JSON true under the key of an object: anything else the service sent says no.
bool flag(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::vector<Exit> exitsFrom(const nlohmann::json& reply) {
    std::vector<Exit> list;
    if (!reply.is_object()) return list;
    const auto found = reply.find("exits");
    if (found == reply.end() || !found->is_array()) return list;
    for (const auto& element : *found) {
        if (!element.is_object()) continue;
        Exit exit;
        exit.id = text(element, "id", "");
        if (!isExitId(exit.id)) continue;
        exit.name = text(element, "name", exit.id);
        if (exit.name.empty()) exit.name = exit.id;  // a blank entry in the list names nothing
        exit.country = text(element, "country", "");
        exit.up = text(element, "state", "") == "up";
        exit.blocklist = flag(element, "blocklist");
        list.push_back(std::move(exit));
    }
    return list;
}

std::vector<Exit> exits(std::string_view baseUrl) {
    return exitsFrom(
        expect200(request("GET", at(baseUrl, "/v1/vpn/exits"), nullptr, std::string_view())).json);
}

Grant grantFrom(const nlohmann::json& reply) {
    Grant granted;
    granted.grant = text(reply, "grant", "");
    granted.until = text(reply, "until", "");
    granted.endpoint = text(reply, "endpoint", "");
    granted.peers = text(reply, "peers", "");
    // An incomplete grant counts as no tunnel yet.
    if (granted.endpoint.empty() || !granted.peers.starts_with("https://")) throw NotYet();
    return granted;
}

Grant grant(std::string_view baseUrl, std::string_view publicKey, std::string_view accountKey,
            std::string_view exit, std::string_view elsewhere) {
    nlohmann::json body = {{"key", publicKey}};
    if (isExitId(exit)) body["exit"] = exit;
    if (isWireGuardKey(elsewhere)) body["elsewhere"] = elsewhere;
    const std::string_view bearer = isAccountKey(accountKey) ? accountKey : std::string_view();
    Reply reply = request("POST", at(baseUrl, "/v1/vpn/grant"), body, bearer);
    if (reply.status == 404) throw NotYet();
    reply = expect200(std::move(reply));
    return grantFrom(reply.json);
}

Check checkFrom(const nlohmann::json& reply) {
    Check seen;
    seen.address = text(reply, "address", "");
    if (!reply.is_object()) return seen;
    seen.tunnel = flag(reply, "tunnel");
    return seen;
}

Check check(std::string_view baseUrl) {
    return checkFrom(
        expect200(request("GET", at(baseUrl, "/v1/vpn/check"), nullptr, std::string_view())).json);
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
