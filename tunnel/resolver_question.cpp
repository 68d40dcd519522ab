#include "tunnel/resolver_question.h"

namespace qm {

namespace {

// Header (identifier, recursion desired, one question), then "localhost." A IN.
constexpr char kQuestionAfterId[] =
    "\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
    "\x09localhost\x00"
    "\x00\x01\x00\x01";

}  // namespace

std::string resolverQuestion(std::uint16_t id) {
    std::string bytes;
    bytes += static_cast<char>(id >> 8);
    bytes += static_cast<char>(id & 0xff);
    bytes.append(kQuestionAfterId, sizeof kQuestionAfterId - 1);
    return bytes;
}

bool answersQuestion(std::string_view reply, std::uint16_t id) {
    if (reply.size() < 12) return false;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(reply[at]); };
    const bool sameId = byte(0) == (id >> 8) && byte(1) == (id & 0xff);
    const bool isAnswer = (byte(2) & 0x80) != 0;
    return sameId && isAnswer;
}

}  // namespace qm
