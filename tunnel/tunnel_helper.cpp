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

bool isIpv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255 || ++parts > 4) {
            return false;
        }
        if (dot == std::string_view::npos) return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

// Groups of one to four hex digits between colons, one "::" at most standing for the missing
// ones, and an IPv4 address as the last two groups if it likes.
bool isIpv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
    int groups = 0;
    const auto count = [&](std::string_view side, bool last) {
        if (side.empty()) return true;
        while (true) {
            const std::size_t colon = side.find(':');
            const std::string_view group = side.substr(0, colon);
            if (last && colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
                groups += 2;
                return isIpv4(group);
            }
            if (group.empty() || group.size() > 4 ||
                group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                return false;
            }
            ++groups;
            if (colon == std::string_view::npos) return true;
            side.remove_prefix(colon + 1);
        }
    };
    if (gap == std::string_view::npos) return count(text, true) && groups == 8;
    return count(text.substr(0, gap), false) && count(text.substr(gap + 2), true) && groups < 8;
}

// DNS as wg-quick reads it: a list of servers, each an address (anything else it would make a
// search domain of the whole system).
bool onlyAddresses(std::string_view list) {
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trim(list.substr(0, comma));
        if (!isIpv4(item) && !isIpv6(item)) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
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
            value.find_first_not_of(known->allowed) != std::string_view::npos ||
            (key == "DNS" && !onlyAddresses(value))) {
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

namespace {

// A set of the networks of one family, by the interface they are attached to.
std::string localSet(const std::vector<AttachedNetwork>& local, bool ipv6) {
    std::string set = std::string("\tset ") + (ipv6 ? "local6" : "local4") + " {\n";
    set += std::string("\t\ttype ifname . ") + (ipv6 ? "ipv6_addr" : "ipv4_addr") + "\n";
    set += "\t\tflags interval\n";
    std::string elements;
    for (const auto& network : local) {
        if (network.ipv6 != ipv6) continue;
        elements += (elements.empty() ? "" : ", ") + ("\"" + network.interface + "\" . ") +
                    network.prefix();
    }
    if (!elements.empty()) set += "\t\telements = { " + elements + " }\n";
    return set + "\t}\n";
}

}  // namespace

std::string killSwitchRules(std::string_view tunnelInterface, std::uint32_t mark,
                            const std::optional<std::vector<AttachedNetwork>>& local) {
    std::string table = "inet ";
    table += kKillSwitchTable;
    std::string rules = "table " + table + "\ndelete table " + table + "\ntable " + table + " {\n";
    if (local) rules += localSet(*local, false) + localSet(*local, true);
    rules += "\tchain leaving {\n";
    rules += "\t\ttype filter hook postrouting priority 0; policy drop;\n";
    rules += "\t\toifname \"lo\" accept\n";
    rules += "\t\toifname \"" + std::string(tunnelInterface) + "\" accept\n";
    rules += "\t\tmeta mark " + std::to_string(mark) + " accept\n";
    rules += "\t\tudp sport 68 udp dport 67 accept\n";
    rules += "\t\tudp sport 546 udp dport 547 accept\n";
    rules += "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
             "accept\n";
    if (local) {
        rules += "\t\toifname . ip daddr @local4 accept\n";
        rules += "\t\toifname . ip6 daddr @local6 accept\n";
        rules += "\t\tip daddr 224.0.0.251 udp dport 5353 accept\n";
        rules += "\t\tip6 daddr ff02::fb udp dport 5353 accept\n";
        // A switch that snoops on IPv6 groups delivers ff02::fb only to links that reported it;
        // IPv4's 224.0.0.x is always delivered, so IGMP stays blocked.
        rules += "\t\ticmpv6 type { mld-listener-report, mld2-listener-report } accept\n";
    }
    rules += "\t}\n}\n";
    return rules;
}

std::string killSwitchRemoval() {
    const std::string table = std::string("inet ") + kKillSwitchTable;
    return "table " + table + "\ndelete table " + table + "\n";
}

}  // namespace qm
