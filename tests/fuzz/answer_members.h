// JSON answers built member by member from a fuzzer's bytes: each named member is a text of any
// length up to the answer's cap (or the cap given), a value of another kind, or missing.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tests/fuzz/fuzz_input.h"

namespace qm::fuzz {

inline void addMember(FuzzInput& in, nlohmann::json& object, std::string_view name,
                      std::size_t cap = kLongestField) {
    switch (in.byte() % 8) {
        case 0: return;  // missing
        case 1: object[std::string(name)] = nullptr; return;
        case 2: object[std::string(name)] = in.byte(); return;
        case 3: object[std::string(name)] = (in.byte() & 1) != 0; return;
        default: object[std::string(name)] = in.field(cap); return;
    }
}

inline nlohmann::json answerWith(FuzzInput& in, std::initializer_list<std::string_view> names,
                                 std::size_t cap = kLongestField) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto name : names) addMember(in, object, name, cap);
    return object;
}

}  // namespace qm::fuzz
