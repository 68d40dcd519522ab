#include "server/requests.h"

#include "keys/base64.h"
#include "keys/quantum_keys.h"
#include "keys/validators.h"

namespace qm::server {

using nlohmann::json;

std::variant<GrantRequest, Answer> readGrantRequest(std::string_view body) {
    auto read = readObject(body);
    if (auto* refused = std::get_if<Answer>(&read)) return *refused;
    const json& object = std::get<json>(read);
    auto key = requiredText(object, "key");
    if (auto* refused = std::get_if<Answer>(&key)) return *refused;
    GrantRequest request{std::move(std::get<std::string>(key)), {}, {}};
    if (!isWireGuardKey(request.key))
        return errorAnswer(400, "the key must be a WireGuard public key of 44 characters");
    if (auto exit = object.find("exit"); exit != object.end()) {
        if (!exit->is_string()) return errorAnswer(400, "the request's exit must be text");
        request.exit = exit->get<std::string>();
        if (!isExitId(request.exit)) return errorAnswer(400, "there is no such exit");
    }
    if (auto elsewhere = object.find("elsewhere"); elsewhere != object.end()) {
        if (!elsewhere->is_string() || !isWireGuardKey(elsewhere->get<std::string>()))
            return errorAnswer(400, "elsewhere must name a tunnel server by its WireGuard public key");
        request.elsewhere = elsewhere->get<std::string>();
    }
    return request;
}

std::variant<ExchangeRequest, Answer> readExchangeRequest(std::string_view body, const GrantCheck& check) {
    auto read = readObject(body);
    if (auto* refused = std::get_if<Answer>(&read)) return *refused;
    const json& object = std::get<json>(read);
    auto grant = requiredText(object, "grant");
    if (auto* refused = std::get_if<Answer>(&grant)) return *refused;
    auto kem = requiredText(object, "kem");
    if (auto* refused = std::get_if<Answer>(&kem)) return *refused;

    Verified verified = verifyToken(std::get<std::string>(grant), check.servicePublicKey,
                                    check.exitId, check.today);
    if (verified.problem != TokenProblem::None) return errorAnswer(403, sentenceOf(verified.problem));
    if (verified.claims.server.empty() || verified.claims.server != check.serverKey)
        return errorAnswer(403, "this grant is for another of this exit's tunnel servers");

    auto encapsulationKey = base64Decode(std::get<std::string>(kem));
    if (!encapsulationKey || encapsulationKey->size() != kEncapsulationKeyBytes)
        return errorAnswer(400, "the kem must be 1184 bytes of base64");
    return ExchangeRequest{std::move(verified.claims), std::move(*encapsulationKey)};
}

std::optional<GrantClaims> readReleaseRequest(std::string_view body, const GrantCheck& check) {
    auto read = readObject(body);
    auto* object = std::get_if<json>(&read);
    if (!object) return std::nullopt;
    auto grant = requiredText(*object, "grant");
    auto* token = std::get_if<std::string>(&grant);
    if (!token) return std::nullopt;
    Verified verified = verifyToken(*token, check.servicePublicKey, check.exitId, check.today);
    if (verified.problem != TokenProblem::None && verified.problem != TokenProblem::Expired)
        return std::nullopt;
    if (verified.claims.server.empty() || verified.claims.server != check.serverKey) return std::nullopt;
    return std::move(verified.claims);
}

}  // namespace qm::server
