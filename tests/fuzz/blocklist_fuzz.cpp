#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/blocklist.h"
#include "tests/fuzz/fuzz_input.h"

// The server's reading of an operator's blocklist (up to its 32 MiB, lines up to 4096 bytes):
// bytes as they come, or lines built of names, hosts-form addresses, comments and blanks, each
// field of any length up to the caps. Only a BlocklistError may come out, and every name taken is
// one the strict resolver's zones may hold as it stands. (A field's 24-bit length stops short of
// the 32 MiB file cap: the unit test reads a list one byte past it.)
namespace {

using qm::fuzz::FuzzInput;
using qm::server::kMaxBlocklistBytes;
using qm::server::kMaxBlocklistLine;

constexpr const char* kAddresses[] = {"0.0.0.0", "127.0.0.1", "::", "::1", "fe80::1%lo0", "255.255.255.255", "0.0.0.0.0"};
constexpr const char* kSpaces[] = {" ", "\t", "  \t ", "\r", "\v"};

std::string builtText(FuzzInput& in) {
    std::string text;
    for (int lines = in.byte() % 48; lines > 0 && text.size() <= kMaxBlocklistBytes; --lines) {
        const std::uint8_t choice = in.byte();
        if (choice % 8 == 0) {
            text += kAddresses[in.byte() % std::size(kAddresses)];
            for (int names = in.byte() % 4; names > 0; --names)
                text += kSpaces[in.byte() % std::size(kSpaces)] + in.field(kMaxBlocklistLine + 1);
        } else if (choice % 8 == 1) {
            text += "#" + in.field(kMaxBlocklistLine + 1);
        } else if (choice % 8 == 2) {
            text += kSpaces[in.byte() % std::size(kSpaces)];
        } else {
            text += in.field(kMaxBlocklistLine + 1);
            if (choice & 0x80) text += " # " + in.field(64);
        }
        text += choice & 0x40 ? "\r\n" : "\n";
    }
    return text;
}

bool isZoneName(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.find('.') == std::string::npos || name.front() == '.' ||
        name.back() == '.' || name.find("..") != std::string::npos || name == "localhost" || name.ends_with(".localhost"))
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string text = (in.byte() & 1) ? builtText(in) : in.field(kMaxBlocklistBytes + 1);
    std::vector<std::string> names;
    try {
        names = qm::server::parseBlocklist(text, "fuzz-list");
    } catch (const qm::server::BlocklistError& error) {
        if (std::string_view(error.what()).empty()) std::abort();
        return 0;
    }
    if (text.size() > kMaxBlocklistBytes || names.size() > qm::server::kMaxBlocklistNames) std::abort();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!isZoneName(names[i]) || (i > 0 && !(names[i - 1] < names[i]))) std::abort();
    const std::string zones = qm::server::strictZones(names);
    if (qm::server::zonesNames(zones.substr(0, zones.find('\n'))) != names.size()) std::abort();
    std::size_t refused = 0;
    for (std::size_t at = zones.find("always_refuse\n"); at != std::string::npos; at = zones.find("always_refuse\n", at + 1))
        ++refused;
    if (refused != names.size()) std::abort();
    return 0;
}
