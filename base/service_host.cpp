#include "base/service_host.h"

#include <stdexcept>

namespace qm {

namespace {

constexpr std::string_view kKey = "service_host";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string notAHostSentence(std::string_view where) {
    return "the service host chosen for this computer (" + std::string(where) +
           ") is not a plain host name such as vpn.example.org, so the app connects nowhere";
}

std::string hostInClientFile(std::string_view text, std::string_view where) {
    const std::runtime_error unreadable(
        "the service host chosen for this computer (" + std::string(where) +
        ") could not be read: it should hold one line service_host = \"vpn.example.org\"");
    std::string host;
    bool named = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        // One key, once: a file a program reads as root's choice says nothing else.
        if (named || line.substr(0, kKey.size()) != kKey) throw unreadable;
        line = trimmed(line.substr(kKey.size()));
        if (line.empty() || line.front() != '=') throw unreadable;
        line = trimmed(line.substr(1));
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') throw unreadable;
        const std::string_view value = line.substr(1, line.size() - 2);
        if (!isPlainHostName(value)) throw std::runtime_error(notAHostSentence(where));
        host = value;
        named = true;
    }
    return host;
}

}  // namespace qm
