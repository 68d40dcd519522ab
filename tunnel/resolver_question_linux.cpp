#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "base/tunnel_network.h"
#include "keys/random.h"
#include "tunnel/resolver_question.h"

namespace qm {

bool resolverAnswers(const std::string& address, std::chrono::milliseconds wait) {
    sockaddr_in resolver{};
    resolver.sin_family = AF_INET;
    resolver.sin_port = htons(53);
    if (::inet_pton(AF_INET, address.c_str(), &resolver.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // By the tunnel alone where the kernel allows it; where it does not, the routes and the kill
    // switch keep the question inside the tunnel or drop it.
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kTunnelName, sizeof kTunnelName - 1);
    bool answered = false;
    std::uint16_t id = 0;
    randomBytes(&id, sizeof id);
    const std::string question = resolverQuestion(id);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver) == 0) {
        const auto each = wait / 3;
        for (int round = 0; round < 3 && !answered; ++round) {
            if (::send(fd, question.data(), question.size(), MSG_NOSIGNAL) < 0) break;
            const auto until = std::chrono::steady_clock::now() + each;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
                std::array<char, 512> reply{};
                const ssize_t got = ::recv(fd, reply.data(), reply.size(), 0);
                if (got > 0 && answersQuestion({reply.data(), static_cast<std::size_t>(got)}, id)) {
                    answered = true;
                    break;
                }
                if (got < 0) break;  // refused by the far end: no resolver answers there
            }
        }
    }
    ::close(fd);
    return answered;
}

}  // namespace qm
