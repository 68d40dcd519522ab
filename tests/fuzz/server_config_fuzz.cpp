#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "keys/validators.h"
#include "server/config.h"
#include "tests/fuzz/fuzz_input.h"

// The server's reading of its configuration (TOML, up to the 1 MiB a file may hold): bytes as
// they come, or lines built from the tables and settings the reader knows, each given a value of
// any kind and length. Only a ConfigError may come out, and what is taken holds what the server
// goes on to use without checking again.
namespace {

using qm::fuzz::FuzzInput;

constexpr const char* kTables[] = {"[service]", "[exit]", "[service.chat]", "[[service.exit]]", "[other]"};
constexpr const char* kSettings[] = {
    "listen", "certificate", "key", "proxies", "signing_key", "database", "postgresql",
    "postgresql_file", "accounts", "daily_grants", "exit_authority", "chat", "exit", "url", "model",
    "id", "name", "country", "endpoint", "peers", "health", "egress", "peers_path",
    "service_public_key", "wireguard_key", "wireguard_port", "interface", "outside", "state",
    "max_peers", "other"};

// A TOML basic string holding the text as it is (bytes that are not UTF-8 make it unreadable).
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string value(FuzzInput& in) {
    switch (in.byte() % 8) {
        case 0: return in.field(qm::server::kMaxConfigBytes);  // as it stands: any TOML or none
        case 1: {
            std::int64_t number = 0;
            for (int i = 0; i < 8; ++i) number = (number << 8) | in.byte();
            return std::to_string(in.byte() & 1 ? number : number % 70000);
        }
        case 2: return in.byte() & 1 ? "true" : "{}";
        case 3: {
            std::string list = "[";
            for (int count = in.byte() % 4; count > 0; --count)
                list += quoted(in.field(qm::server::kMaxConfigBytes)) + (count > 1 ? ", " : "");
            return list + "]";
        }
        default: return quoted(in.field(qm::server::kMaxConfigBytes));
    }
}

std::string builtText(FuzzInput& in) {
    std::string text;
    for (int lines = in.byte() % 48; lines > 0 && text.size() <= qm::server::kMaxConfigBytes; --lines) {
        const std::uint8_t choice = in.byte();
        if (choice < 40) {
            text += kTables[choice % std::size(kTables)];
        } else {
            text += kSettings[choice % std::size(kSettings)];
            text += " = " + value(in);
        }
        text += '\n';
    }
    if (text.size() > qm::server::kMaxConfigBytes) text.resize(qm::server::kMaxConfigBytes);
    return text;
}

// libpq's reader is not linked here: a connection string holding a password stands for one it
// refuses.
std::optional<std::string> connectionCheck(std::string_view connection, bool passwordAllowed) {
    if (!passwordAllowed && connection.find("password") != std::string_view::npos)
        return std::string("it holds a password");
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string text = (in.byte() & 1) ? builtText(in) : in.field(qm::server::kMaxConfigBytes);
    qm::server::Config config;
    try {
        config = qm::server::parseConfig(text, "fuzz.toml", connectionCheck);
    } catch (const qm::server::ConfigError& error) {
        if (std::string_view(error.what()).empty()) std::abort();
        return 0;
    }
    if (!config.service && !config.exit) std::abort();
    // A metrics port taken is plain, on loopback, and apart from every other port.
    std::vector<std::uint16_t> metricsPorts;
    for (const auto* metrics : {config.service ? &config.service->metrics : nullptr, config.exit ? &config.exit->metrics : nullptr}) {
        if (!metrics || !*metrics) continue;
        const auto& listen = **metrics;
        if (!listen.plain() || listen.port == 0 || !(listen.address.starts_with("127.") || listen.address == "::1") ||
            (config.service && config.service->listen.port == listen.port) ||
            (config.exit && config.exit->listen.port == listen.port) ||
            std::find(metricsPorts.begin(), metricsPorts.end(), listen.port) != metricsPorts.end())
            std::abort();
        metricsPorts.push_back(listen.port);
    }
    if (config.service) {
        const auto& service = *config.service;
        if (service.listen.port == 0 || service.listen.address.empty() ||
            service.dailyGrants < 1 || service.postgresql.find("password") != std::string::npos)
            std::abort();
        for (const auto& exit : service.exits)
            if (!qm::isExitId(exit.id) || !qm::isEndpoint(exit.endpoint) ||
                !exit.peers.starts_with("https://") || !exit.health.starts_with("https://"))
                std::abort();
    }
    if (config.exit) {
        const auto& exit = *config.exit;
        if (!qm::isExitId(exit.id) || exit.listen.port == 0 || !qm::isWireGuardKey(exit.servicePublicKey) ||
            exit.interface.empty() || exit.interface.size() > 15 || exit.maxPeers < 1)
            std::abort();
    }
    return 0;
}
