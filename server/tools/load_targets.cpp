/*
 * Decides whether a URL may be a load target, and gives the reason when it may not. targetProblem
 * cuts the host out with a pattern, parse turns it into raw bytes, and the range tests compare
 * those bytes, so two spellings of one IPv6 address get the same verdict. No name is looked up and
 * no request is sent.
 */
#include "server/tools/load_targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <regex>

namespace qm::load {
namespace {

// Bytes are in network order, as inet_pton writes them; an IPv4 address uses only the first four.
struct Address {
    int family = AF_INET;
    unsigned char bytes[16]{};
};

bool startsWith(const Address& address, std::initializer_list<unsigned char> prefix) {
    std::size_t i = 0;
    for (unsigned char byte : prefix)
        if (address.bytes[i++] != byte) return false;
    return true;
}

bool loopback(const Address& address) {
    if (address.family == AF_INET) return address.bytes[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(address.bytes, one, 16) == 0;
}

bool documentation(const Address& address) {
    if (address.family == AF_INET)
        return startsWith(address, {192, 0, 2}) || startsWith(address, {198, 51, 100}) ||
               startsWith(address, {203, 0, 113});
    return startsWith(address, {0x20, 0x01, 0x0d, 0xb8});
}

std::optional<Address> parse(const std::string& text) {
    Address address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes) == 1) return address;
    address.family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) return address;
    return std::nullopt;
}

sockaddr_storage socketAddress(const Address& address, socklen_t& length) {
    // Zeroed storage leaves the port at 0, so bind takes whichever free port the kernel picks.
    sockaddr_storage stored{};
    if (address.family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&stored);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, address.bytes, 4);
        length = sizeof(sockaddr_in);
    } else {
        auto* in = reinterpret_cast<sockaddr_in6*>(&stored);
        in->sin6_family = AF_INET6;
        std::memcpy(&in->sin6_addr, address.bytes, 16);
        length = sizeof(sockaddr_in6);
    }
    return stored;
}

// One of this machine's own addresses (in this network namespace): a socket can be bound to it,
// and what is sent to it never leaves.
bool ownAddress(const Address& address) {
    const int fd = ::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    socklen_t length = 0;
    const sockaddr_storage stored = socketAddress(address, length);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&stored), length) == 0;
    ::close(fd);
    return bound;
}

// Whether this process runs in a network namespace of its own, not the machine's: a test's.
bool inOwnNamespace() {
    struct stat self{}, machine{};
    // When either cannot be read the answer is no, and the address is refused unless it is the
    // machine's own.
    if (::stat("/proc/self/ns/net", &self) != 0 || ::stat("/proc/1/ns/net", &machine) != 0) return false;
    // Inode and device together identify a namespace, so a difference in either means another one.
    return self.st_ino != machine.st_ino || self.st_dev != machine.st_dev;
}

}  // namespace

std::optional<std::string> targetProblem(std::string_view url) {
    static const std::regex pattern(R"(^https?://(\d{1,3}(?:\.\d{1,3}){3}|\[[0-9A-Fa-f:.]{2,45}\])(?::\d{1,5})?(?:/[!-~]*)?$)");
    std::match_results<std::string_view::const_iterator> match;
    if (url.size() > 2048 || !std::regex_match(url.begin(), url.end(), match, pattern))
        return "the address must be http:// or https:// with an IP address, not a name";
    std::string host = match[1];
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    const auto address = parse(host);
    if (!address) return "the address " + host + " is not an IP address";
    if (loopback(*address)) return std::nullopt;
    if (!documentation(*address))
        return "the address " + host + " is neither loopback nor a test network's: quillmere-load is "
               "only for servers of one's own test";
    // The machine's own network may use these ranges too (a gateway at 192.0.2.1): outside a
    // namespace of a test's own, only the machine's own addresses.
    if (ownAddress(*address) || inOwnNamespace()) return std::nullopt;
    return "the address " + host + " is not in a test's own network namespace: quillmere-load is only "
           "for servers of one's own test";
}

}  // namespace qm::load
