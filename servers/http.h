// One HTTPS request per call; never throws for network trouble.
#pragma once

#include <string>
#include <string_view>

namespace qm::servers {

struct HttpReply {
    int status = 0;    // the HTTP status, or 0 when no usable answer came
    std::string body;  // empty when status is 0
};

// The answer cap: a larger body is no answer at all.
inline constexpr std::size_t kMaxAnswerBytes = 1048576;

// method "GET", "POST" or "DELETE"; url must begin with "https://" (else status 0 and nothing is
// sent); body empty for none (else sent as application/json); bearer empty for none. Redirects
// are not followed; certificates are always checked.
HttpReply httpRequest(std::string_view method, std::string_view url, std::string_view body,
                      std::string_view bearer);

}  // namespace qm::servers
