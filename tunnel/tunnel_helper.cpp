#include "tunnel/tunnel_helper.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qm {

namespace {

enum class Section { None, Interface, Peer };

struct Key {
    const char* name;
    Section section;
    const char* allowed;  // the characters its value may hold
    std::size_t longest;
};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kAddresses[] = "0123456789abcdefABCDEF.:/, ";
constexpr char kEndpoint[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-:[]";

constexpr std::array<Key, 8> kKeys{{
    {"PrivateKey", Section::Interface, kBase64, 44},
    {"Address", Section::Interface, kAddresses, 100},
    {"DNS", Section::Interface, kAddresses, 100},
    {"PublicKey", Section::Peer, kBase64, 44},
    {"PresharedKey", Section::Peer, kBase64, 44},
    {"AllowedIPs", Section::Peer, kAddresses, 100},
    {"Endpoint", Section::Peer, kEndpoint, 260},
    {"PersistentKeepalive", Section::Peer, "0123456789", 5},
}};
constexpr std::array<const char*, 5> kRequired{"PrivateKey", "Address", "PublicKey", "AllowedIPs",
                                               "Endpoint"};

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The text's lines, each without its blanks at either end.
std::vector<std::string_view> trimmedLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(trim(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A key named in a sentence: printable, and short enough to read.
std::string shown(std::string_view key) {
    std::string out;
    for (char c : key.substr(0, 40)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return out;
}

std::string refused(std::size_t line, const std::string& why) {
    return "The tunnel helper refused the configuration: line " + std::to_string(line) + " " +
           why + ".";
}

}  // namespace

std::string configurationRefusal(std::string_view text) {
    if (text.size() > kMaxConfiguration) {
        return "The tunnel helper refused the configuration: it is longer than any it takes.";
    }
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\n' && (byte < 0x20 || byte > 0x7e)) {
            return "The tunnel helper refused the configuration: it holds a character that is "
                   "not plain text.";
        }
    }
    Section section = Section::None;
    int interfaces = 0;
    int peers = 0;
    std::array<bool, kKeys.size()> seen{};
    std::size_t number = 0;
    for (const std::string_view line : trimmedLines(text)) {
        ++number;
        if (line.empty()) continue;
        if (line == "[Interface]") {
            if (++interfaces > 1 || peers > 0) return refused(number, "opens a second [Interface]");
            section = Section::Interface;
            continue;
        }
        if (line == "[Peer]") {
            if (section == Section::None) return refused(number, "opens [Peer] before [Interface]");
            if (++peers > 1) return refused(number, "opens a second peer; it takes exactly one");
            section = Section::Peer;
            continue;
        }
        if (line.front() == '[') return refused(number, "opens a section it does not know");
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return refused(number, "is not \"key = value\"");
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        for (const char* hook : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
            if (sameLetters(key, hook)) {
                return refused(number, "asks for " + shown(key) + "; the helper runs no commands");
            }
        }
        if (sameLetters(key, "SaveConfig")) {
            return refused(number, "asks for SaveConfig; the helper never writes a configuration");
        }
        const auto known = std::find_if(kKeys.begin(), kKeys.end(),
                                        [&](const Key& k) { return key == k.name; });
        if (known == kKeys.end()) {
            return refused(number, "has \"" + shown(key) + "\", which Quillmere never writes");
        }
        if (known->section != section) {
            return refused(number, "has " + shown(key) + " in the wrong section");
        }
        auto& once = seen[static_cast<std::size_t>(known - kKeys.begin())];
        if (once) return refused(number, "gives " + shown(key) + " a second time");
        once = true;
        if (value.empty() || value.size() > known->longest ||
            value.find_first_not_of(known->allowed) != std::string_view::npos) {
            return refused(number, "gives " + shown(key) + " a value of the wrong form");
        }
    }
    if (peers != 1) return "The tunnel helper refused the configuration: it has no peer.";
    for (const char* name : kRequired) {
        const auto known = std::find_if(kKeys.begin(), kKeys.end(),
                                        [&](const Key& k) { return std::string_view(k.name) == name; });
        if (!seen[static_cast<std::size_t>(known - kKeys.begin())]) {
            return std::string("The tunnel helper refused the configuration: it has no ") + name +
                   ".";
        }
    }
    return {};
}

EndpointText configuredEndpoint(std::string_view text) {
    for (const std::string_view line : trimmedLines(text)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "Endpoint") continue;
        const std::string_view value = trim(line.substr(equals + 1));
        const std::size_t colon = value.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return {};
        std::string_view host = value.substr(0, colon);
        const std::string_view port = value.substr(colon + 1);
        if (host.front() == '[') {
            if (host.size() < 3 || host.back() != ']') return {};
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string_view::npos) {
            return {};
        }
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
            return {};
        }
        return {std::string(host), std::string(port)};
    }
    return {};
}

std::string killSwitchRules(std::string_view tunnelInterface, std::uint32_t mark,
                            const std::vector<TunnelServer>& servers) {
    std::string table = "inet ";
    table += kKillSwitchTable;
    std::string rules = "table " + table + "\ndelete table " + table + "\ntable " + table + " {\n";
    rules += "\tchain leaving {\n";
    rules += "\t\ttype filter hook postrouting priority 0; policy drop;\n";
    rules += "\t\toifname \"lo\" accept\n";
    rules += "\t\toifname \"" + std::string(tunnelInterface) + "\" accept\n";
    if (mark != 0) rules += "\t\tmeta mark " + std::to_string(mark) + " accept\n";
    for (const TunnelServer& server : servers) {
        // Nothing but an address's own characters goes into the script; nft refuses a malformed
        // one, and then the tunnel stays off.
        const std::string& address = server.address;
        if (address.empty() || address.size() > 45 || server.port == 0 ||
            address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) {
            continue;
        }
        const bool v6 = address.find(':') != std::string::npos;
        rules += std::string("\t\t") + (v6 ? "ip6" : "ip") + " daddr " + address +
                 " udp dport " + std::to_string(server.port) + " accept\n";
    }
    rules += "\t\tudp sport 68 udp dport 67 accept\n";
    rules += "\t\tudp sport 546 udp dport 547 accept\n";
    rules += "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
             "accept\n";
    rules += "\t}\n}\n";
    return rules;
}

std::string killSwitchRemoval() {
    const std::string table = std::string("inet ") + kKillSwitchTable;
    return "table " + table + "\ndelete table " + table + "\n";
}

}  // namespace qm
