#include "server/blocklist.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace qm::server {
namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::string_view kZonesHead = "# quillmere-strict: ";
constexpr std::string_view kZonesTail = " names";

[[noreturn]] void fail(const std::string& sentence) { throw BlocklistError(sentence); }

// A field as a sentence may quote it: short, and nothing that a terminal would act on.
std::string shown(std::string_view field) {
    std::string out;
    for (const char c : field.substr(0, 64)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte >= 0x7F || c == '"' ? '?' : c;
    }
    return field.size() > 64 ? out + "..." : out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isSpace(line[at])) ++at;
        std::size_t end = at;
        while (end < line.size() && !isSpace(line[end])) ++end;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// A hosts file's address: IPv4 or IPv6, the latter perhaps with a zone ("fe80::1%lo0").
bool isAddress(std::string_view field) {
    if (field.size() > 64) return false;
    std::string text(field.substr(0, field.find('%')));
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The name in the form the list keeps, or why it is not a host name.
struct Read {
    std::string name;
    std::string problem;
};
Read readName(std::string_view field) {
    std::string name(field);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.size() > kMaxName) return {"", "is longer than a host name may be (253 bytes)"};
    std::size_t label = 0;
    char previous = '.';
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (c == '.') {
            if (label == 0 || previous == '-') return {"", "is not a host name"};
            label = 0;
        } else if (letter || (c == '-' && label > 0)) {
            if (++label > kMaxLabel) return {"", "has a label longer than 63 bytes"};
        } else {
            return {"", "is not a host name"};
        }
        previous = c;
    }
    if (label == 0 || previous == '-') return {"", "is not a host name"};
    return {name, ""};
}

// Why a well-formed name is no blocklist entry: the names a hosts file maps for the machine
// itself, which the resolver must go on answering (the tunnel's watch asks localhost).
std::optional<std::string> ownEntry(const std::string& name) {
    if (name == "localhost" || name.ends_with(".localhost") || name == "localhost.localdomain")
        return "must stay answered: it is this machine's own name";
    if (name.find('.') == std::string::npos) return "is a name of one label, not a host under a domain";
    if (name.find_first_not_of("0123456789.") == std::string::npos) return "is an address, not a name";
    return std::nullopt;
}

}  // namespace

std::vector<std::string> parseBlocklist(std::string_view text, const std::string& name) {
    if (text.size() > kMaxBlocklistBytes) fail("the blocklist " + name + " is larger than 32 MiB");
    std::vector<std::string> names;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::string where = "line " + std::to_string(++number) + " of " + name;
        if (line.size() > kMaxBlocklistLine) fail(where + " is longer than 4096 bytes");
        line = line.substr(0, line.find('#'));
        const auto fields = fieldsOf(line);
        if (fields.empty()) continue;
        const bool hosts = fields.size() > 1;
        if (hosts && !isAddress(fields[0]))
            fail(where + ": \"" + shown(fields[0]) + "\" is neither a name alone nor an address followed by names");
        for (std::size_t i = hosts ? 1 : 0; i < fields.size(); ++i) {
            Read read = readName(fields[i]);
            if (!read.problem.empty()) fail(where + ": \"" + shown(fields[i]) + "\" " + read.problem);
            if (const auto own = ownEntry(read.name)) {
                if (hosts) continue;
                fail(where + ": \"" + read.name + "\" " + *own);
            }
            names.push_back(std::move(read.name));
        }
        // Bounded as it grows: duplicates are few in a real list, and counted here.
        if (names.size() > kMaxBlocklistNames) fail("the blocklist " + name + " holds more than 1000000 names");
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> readBlocklist(const std::filesystem::path& file) {
    const std::string name = file.string();
    // Not blocking: a FIFO would hold the open; it is refused just below.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("the blocklist " + name + " cannot be opened: " + std::strerror(errno));
    struct stat info {};
    std::string text;
    try {
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) fail("the blocklist " + name + " is not a file");
        if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0)
            fail("the blocklist " + name +
                 " may be changed by another user: make it root's and writable by root alone "
                 "(chown root, chmod 644)");
        if (static_cast<std::uint64_t>(info.st_size) > kMaxBlocklistBytes)
            fail("the blocklist " + name + " is larger than 32 MiB");
        text.resize(kMaxBlocklistBytes + 1);
        std::size_t have = 0;
        while (have < text.size()) {
            const ssize_t count = ::read(fd, text.data() + have, text.size() - have);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) fail("the blocklist " + name + " could not be read: " + std::strerror(errno));
            if (count == 0) break;
            have += static_cast<std::size_t>(count);
        }
        text.resize(have);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return parseBlocklist(text, name);
}

std::string strictZones(const std::vector<std::string>& names) {
    std::string text = std::string(kZonesHead) + std::to_string(names.size()) + std::string(kZonesTail) + "\n";
    text += "# Made by quillmere-server blocklist from the operator's list, and replaced whole at each load.\n";
    text.reserve(text.size() + names.size() * 48);
    for (const auto& name : names) text += "    local-zone: \"" + name + ".\" always_refuse\n";
    return text;
}

std::size_t zonesNames(std::string_view firstLine) {
    if (!firstLine.starts_with(kZonesHead) || !firstLine.ends_with(kZonesTail)) return 0;
    const std::string_view digits =
        firstLine.substr(kZonesHead.size(), firstLine.size() - kZonesHead.size() - kZonesTail.size());
    if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return std::stoul(std::string(digits));
}

}  // namespace qm::server
