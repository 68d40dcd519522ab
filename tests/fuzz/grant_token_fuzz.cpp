#include <cstdint>
#include <cstdlib>

#include "keys/base64.h"
#include "keys/validators.h"
#include "server/tokens.h"
#include "tests/fuzz/signed_grants.h"

// The tunnel server's reading of a grant token: bytes as they come (up to one past the 4 KiB
// cap), or claims of any shape signed with the key the reader trusts, so that the claims are read
// too. A grant taken here is always for this exit, up to today or later, for a usable key; a
// token signed here never comes back with claims other than those it was signed with.
namespace {

constexpr std::string_view kExit = "home";
constexpr std::string_view kToday = "2026-12-14";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qm::fuzz::GrantSigner signer;
    qm::fuzz::FuzzInput in(data, size);
    const std::string token = signer.token(in);
    // Now and then the key is not the one that signed: nothing may hold then.
    const bool otherKey = (in.byte() & 15) == 0;
    const std::string key = otherKey ? in.field(64) : signer.publicKey();
    const qm::server::Verified verified = qm::server::verifyToken(token, key, kExit, kToday);
    if (verified.problem == qm::server::TokenProblem::NotGenuine) return 0;
    if (otherKey && key != signer.publicKey()) std::abort();
    if (token.size() > qm::server::kMaxTokenBytes || !qm::isWireGuardKey(verified.claims.key)) std::abort();
    if ((verified.problem == qm::server::TokenProblem::None) !=
        (verified.claims.exit == kExit && verified.claims.until >= kToday))
        std::abort();
    // What was signed is what is read back.
    auto payload = qm::base64Decode(token.substr(0, token.find('.')));
    if (!payload) std::abort();
    const auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
    if (!claims.is_object() || claims.value("key", "") != verified.claims.key ||
        claims.value("exit", "") != verified.claims.exit || claims.value("id", "") != verified.claims.id ||
        claims.value("until", "") != verified.claims.until)
        std::abort();
    return 0;
}
