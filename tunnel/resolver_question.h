// Whether the tunnel carries anything, asked as any program may ask it, with no root and no
// prompt: one name question to the tunnel server's own resolver, on its address inside the tunnel.
// Only the tunnel reaches that address and the kill switch lets it through, so an answer shows
// the whole way working: the handshake, the keys, the server's side. The name asked is
// "localhost.", which every resolver answers itself, so that nothing goes further.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// The question's bytes: "localhost." A in class IN, with the given identifier.
std::string resolverQuestion(std::uint16_t id);
// Whether the bytes are a resolver's answer to that question (any answer counts, a refusal too:
// it came back through the tunnel).
bool answersQuestion(std::string_view reply, std::uint16_t id);

// Asks the resolver at a numeric IPv4 address, port 53, through the tunnel's interface where the
// system lets a program choose it; the question goes again, up to three times in all, while no
// answer comes, and the whole wait is at most about the given time. True when it was answered.
bool resolverAnswers(const std::string& address, std::chrono::milliseconds wait);

}  // namespace qm
