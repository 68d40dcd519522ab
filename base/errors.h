// The two errors of the service client. Both carry a sentence; the page adds its own lead-in.
#pragma once

#include <stdexcept>
#include <string>

namespace qm::servers {

// The tunnel's server is not switched on yet. The message is always "not yet".
class NotYet : public std::runtime_error {
public:
    NotYet() : std::runtime_error("not yet") {}
};

// A refusal by the service, a tunnel server, Windows, WireGuard or the administrator prompt.
class Refused : public std::runtime_error {
public:
    explicit Refused(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace qm::servers
