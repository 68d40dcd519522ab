/*
 * Turns the outcome of an HTTP fetch into a verdict on a tunnel server, puts it in words, and runs
 * one round of such fetches over the configured exits. readHealth maps transport failures through
 * failureOf, checks the JSON body and fills a HealthReading; checkExitHealth gathers one per exit
 * and prints it. A reading's answered flag has to be looked at before its failure, which stays
 * Unreadable even on success.
 */
#include "server/exit_health.h"

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "keys/validators.h"

namespace qm::server {

using nlohmann::json;

namespace {

// The bound itself, 1048576, is kept; 1048577 reads as 0.
constexpr int kMaxReportedPeers = 1 << 20;

PollFailure failureOf(FetchFailure failure) {
    switch (failure) {
    case FetchFailure::TimedOut: return PollFailure::TimedOut;
    case FetchFailure::Untrusted: return PollFailure::Untrusted;
    case FetchFailure::WrongName: return PollFailure::WrongName;
    case FetchFailure::Expired: return PollFailure::Expired;
    case FetchFailure::Tls: return PollFailure::Tls;
    case FetchFailure::Unreadable: return PollFailure::Unreadable;
    // None gets here when an answer has neither a failure nor a status. PollFailure::Status has no
    // case, as readHealth sets it from a status other than 200.
    case FetchFailure::None:
    case FetchFailure::Unreachable: break;
    }
    return PollFailure::Unreachable;
}

// The host of an https:// URL the configuration reader accepted.
std::string hostOf(const std::string& url) {
    // The min keeps substr from throwing on text shorter than the prefix. What follows the prefix,
    // say "gate:8443/health", is cut to "gate".
    const std::string rest = url.substr(std::min(url.size(), std::string_view("https://").size()));
    return rest.substr(0, rest.find_first_of(":/"));
}

}  // namespace

HealthReading readHealth(const Fetched& answer) {
    HealthReading reading;
    if (answer.failure != FetchFailure::None || answer.status == 0) {
        reading.failure = failureOf(answer.failure);
        return reading;
    }
    if (answer.status != 200) {
        reading.failure = PollFailure::Status;
        reading.status = answer.status;
        return reading;
    }
    reading.failure = PollFailure::Unreadable;
    // With exceptions off, bad JSON gives a discarded value, which is no object. The contains test
    // has to come before body["state"], because reading a missing key of a const object is
    // undefined.
    const auto body = json::parse(answer.body, nullptr, false);
    if (!body.is_object() || !body.contains("state") || !body["state"].is_string()) return reading;
    const std::string state = body["state"];
    if (state != "up" && state != "full") return reading;
    reading.answered = true;
    reading.full = state == "full";
    // Its load, when it says it; a tunnel server that does not weighs as empty.
    auto count = [&](const char* name) {
        const auto found = body.find(name);
        // Compared in 64 bits before narrowing: 4294967301 reads as 0, where a bare conversion to
        // int could give 5. Negative numbers, fractions and strings read as 0 too.
        return found != body.end() && found->is_number_unsigned() && found->get<std::uint64_t>() <= kMaxReportedPeers
                   ? found->get<int>()
                   : 0;
    };
    reading.peers = count("peers");
    reading.capacity = count("capacity");
    const auto key = body.find("server_public_key");
    if (key != body.end() && key->is_string() && isWireGuardKey(key->get<std::string>()))
        reading.serverKey = key->get<std::string>();
    const auto blocked = body.find("blocklist");
    if (blocked != body.end() && blocked->is_number_unsigned()) reading.blocklist = blocked->get<std::uint64_t>();
    return reading;
}

std::string pollFailureSentence(const HealthReading& reading, bool ownAuthority) {
    switch (reading.failure) {
    case PollFailure::Unreachable:
        return "the tunnel server could not be reached (no answer, or the connection refused)";
    // The 5 s is fixed text and has to match the limit checkExitHealth gives fetch.
    case PollFailure::TimedOut: return "the tunnel server did not answer within 5 s";
    case PollFailure::Untrusted:
        return ownAuthority ? "the tunnel server's certificate is not from the exit_authority set here"
                            : "the tunnel server's certificate is not trusted: set exit_authority";
    case PollFailure::WrongName:
        return "the tunnel server's certificate is for another name than the host the service asks it by";
    case PollFailure::Expired: return "the tunnel server's certificate has expired or is not valid yet";
    case PollFailure::Tls: return "the tunnel server speaks no TLS that the service takes (is it HTTPS?)";
    case PollFailure::Status: return "the tunnel server answered status " + std::to_string(reading.status);
    case PollFailure::Unreadable: return "the tunnel server's health answer cannot be read";
    }
    return "the tunnel server did not answer";
}

std::string tunnelServerName(const ServiceSettings& settings, std::size_t server) {
    const ExitEntry& exit = settings.exits.at(server);
    std::string name = "exit " + exit.id;
    const std::string host = hostOf(exit.health);
    // A dotted IPv4 address holds no letter, so one letter marks a name. The cast is needed
    // because isalpha is undefined for negative char values.
    if (std::any_of(host.begin(), host.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return name + " (" + host + ")";
    // Entries may share an id. With ids home, away, home and server 2, place and count both end at
    // 2; server 0 gives 1 of 2.
    std::size_t place = 0, count = 0;
    for (std::size_t i = 0; i < settings.exits.size(); ++i) {
        if (settings.exits[i].id != exit.id) continue;
        ++count;
        if (i <= server) ++place;
    }
    return count > 1 ? name + " (its tunnel server " + std::to_string(place) + " of " + std::to_string(count) + ")"
                     : name;
}

bool checkExitHealth(const ServiceSettings& settings, std::ostream& out) {
    boost::asio::io_context io(1);
    const auto tls = clientTls(settings.exitAuthority.string());
    std::vector<HealthReading> readings(settings.exits.size());
    for (std::size_t i = 0; i < settings.exits.size(); ++i)
        fetch(io, tls, "GET", settings.exits[i].health, "", std::chrono::seconds(5),
              [&readings, i](Fetched answer) { readings[i] = readHealth(answer); });
    // The callbacks run on this thread, each writing its own slot, so readings needs no lock. The
    // call returns when no work is left, at once without exits.
    io.run();
    bool sound = true;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const HealthReading& reading = readings[i];
        out << tunnelServerName(settings, i) << ": ";
        if (reading.answered) {
            out << "the tunnel server answers, " << (reading.full ? "full" : "up") << "\n";
            continue;
        }
        out << pollFailureSentence(reading, !settings.exitAuthority.empty());
        const bool absent = reading.failure == PollFailure::Unreachable || reading.failure == PollFailure::TimedOut;
        out << (absent ? " (fine if it is not started yet)" : "") << "\n";
        // One failure other than silence makes the result false for good: Unreachable, then
        // Expired, gives true, then false. An empty list gives true.
        sound = sound && absent;
    }
    return sound;
}

}  // namespace qm::server
