#include <cstdint>
#include <cstdlib>

#include "keys/validators.h"
#include "server/requests.h"
#include "tests/fuzz/answer_members.h"
#include "tests/fuzz/request_checks.h"

// The service's reading of a grant request: a body of bytes, or an object whose key and exit are
// of any kind and length. A request taken holds a usable key and, if any, a possible exit id;
// a refused one is a 400 or 413 with its sentence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::fuzz::FuzzInput in(data, size);
    const std::string body = qm::fuzz::requestBody(in, [](qm::fuzz::FuzzInput& members) {
        return qm::fuzz::answerWith(members, {"exit", "key", "other"}, qm::server::kMaxBodyBytes);
    });
    const auto read = qm::server::readGrantRequest(body);
    if (const auto* refused = std::get_if<qm::server::Answer>(&read)) {
        qm::fuzz::checkRefusal(*refused, {400, 413});
        return 0;
    }
    const auto& request = std::get<qm::server::GrantRequest>(read);
    if (body.size() > qm::server::kMaxBodyBytes || !qm::isWireGuardKey(request.key) ||
        (!request.exit.empty() && !qm::isExitId(request.exit)))
        std::abort();
    return 0;
}
