// What every refusal of a request body must be: a status the readers give, and a JSON object
// holding the sentence, short and on one line.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "server/request_body.h"
#include "tests/fuzz/fuzz_input.h"

namespace qm::fuzz {

inline void checkRefusal(const server::Answer& answer, std::initializer_list<unsigned> statuses) {
    bool known = false;
    for (const unsigned status : statuses) known = known || answer.status == status;
    if (!known) std::abort();
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    if (!body.is_object() || body.size() != 1 || !body.contains("error") || !body["error"].is_string())
        std::abort();
    const std::string sentence = body["error"];
    if (sentence.empty() || sentence.size() > 80 || sentence.find('\n') != std::string::npos) std::abort();
}

// A body read from the fuzzer: bytes as they come (up to one past the 64 KiB cap), or an object
// built member by member and written as JSON, with some spaces around it to make it as long as
// the fuzzer wants.
template <typename Build>
std::string requestBody(FuzzInput& in, Build build) {
    if ((in.byte() & 1) == 0) return in.field(server::kMaxBodyBytes + 1);
    std::string body = build(in).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The field's length, not its bytes: spaces before an object are still JSON.
    body.insert(0, in.field(server::kMaxBodyBytes + 1).size(), ' ');
    return body;
}

}  // namespace qm::fuzz
