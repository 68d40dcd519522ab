#include <cstdint>
#include <cstdlib>

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/validators.h"
#include "server/requests.h"
#include "tests/fuzz/request_checks.h"
#include "tests/fuzz/signed_grants.h"

// The tunnel server's reading of an exchange or a release: a body of bytes, or an object whose
// grant is a token signed with the key the reader trusts around fuzzed claims (or any text) and
// whose kem is any text or the base64 of bytes of any length. An exchange taken holds a grant for
// this exit, not expired, for a usable key, and a kem of 1184 bytes; a release frees only a
// usable key of a grant for this exit.
namespace {

using qm::fuzz::FuzzInput;

constexpr std::string_view kExit = "home";
constexpr std::string_view kToday = "2026-12-14";
// Short, so that the fuzzer finds the tunnel server a token must name.
constexpr std::string_view kServer = "s";

nlohmann::json kem(FuzzInput& in) {
    switch (in.byte() % 4) {
        case 0: return nlohmann::json(in.field(4096));
        case 1: return nlohmann::json(in.byte());
        default: return qm::base64Encode(in.field(2048));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qm::fuzz::GrantSigner signer;
    FuzzInput in(data, size);
    const bool release = (in.byte() & 1) != 0;
    const std::string body = qm::fuzz::requestBody(in, [](FuzzInput& members) {
        nlohmann::json object = nlohmann::json::object();
        if ((members.byte() & 7) != 0) object["grant"] = signer.token(members);
        if ((members.byte() & 7) != 0) object["kem"] = kem(members);
        qm::fuzz::addMember(members, object, "other", qm::server::kMaxBodyBytes);
        return object;
    });
    const qm::server::GrantCheck check{signer.publicKey(), kExit, kToday, kServer};
    if (release) {
        const auto claims = qm::server::readReleaseRequest(body, check);
        if (claims && (!qm::isWireGuardKey(claims->key) || claims->server != kServer)) std::abort();
        return 0;
    }
    const auto read = qm::server::readExchangeRequest(body, check);
    if (const auto* refused = std::get_if<qm::server::Answer>(&read)) {
        qm::fuzz::checkRefusal(*refused, {400, 403, 413});
        return 0;
    }
    const auto& request = std::get<qm::server::ExchangeRequest>(read);
    if (body.size() > qm::server::kMaxBodyBytes || request.kem.size() != qm::kEncapsulationKeyBytes ||
        request.claims.exit != kExit || request.claims.until < kToday || request.claims.server != kServer ||
        !qm::isWireGuardKey(request.claims.key))
        std::abort();
    return 0;
}
