#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>

#include "keys/random.h"
#include "tunnel/resolver_question.h"

namespace qm {

namespace {

// Winsock, started once for the process and never stopped (other parts may use it too).
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

// WireGuard for Windows routes every address into the tunnel and blocks what does not go by it,
// so the question leaves by the tunnel or not at all.
bool resolverAnswers(const std::string& address, std::chrono::milliseconds wait) {
    if (!winsockReady()) return false;
    sockaddr_in resolver{};
    resolver.sin_family = AF_INET;
    resolver.sin_port = htons(53);
    if (InetPtonA(AF_INET, address.c_str(), &resolver.sin_addr) != 1) return false;
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    bool answered = false;
    std::uint16_t id = 0;
    randomBytes(&id, sizeof id);
    const std::string question = resolverQuestion(id);
    if (connect(s, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver) == 0) {
        const auto each = std::chrono::duration_cast<std::chrono::microseconds>(wait / 3);
        for (int round = 0; round < 3 && !answered; ++round) {
            if (send(s, question.data(), static_cast<int>(question.size()), 0) == SOCKET_ERROR) {
                break;
            }
            const auto until = std::chrono::steady_clock::now() + each;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(s, &readable);
                timeval limit{static_cast<long>(left.count() / 1000000),
                              static_cast<long>(left.count() % 1000000)};
                if (select(0, &readable, nullptr, nullptr, &limit) <= 0) break;
                std::array<char, 512> reply{};
                const int got = recv(s, reply.data(), static_cast<int>(reply.size()), 0);
                if (got > 0 && answersQuestion({reply.data(), static_cast<std::size_t>(got)}, id)) {
                    answered = true;
                    break;
                }
                if (got == SOCKET_ERROR) break;
            }
        }
    }
    closesocket(s);
    return answered;
}

}  // namespace qm
