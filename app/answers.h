// The JSON that passes between the page and the program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Compact, keys in ascending byte order, text as UTF-8 with every byte that is not valid UTF-8
// written as U+FFFD, so the answer is always strict JSON. Never throws for odd text.
std::string writeAnswer(const nlohmann::json& value);

// The first element of the request (the JSON text of the page's argument array) when it is a
// string, else "". An unparsable request throws the JSON library's parse error.
std::string firstString(std::string_view request);
// The first element when it is a boolean, else false. Throws as firstString does.
bool firstBool(std::string_view request);

// "window.qmDue([...lines...])", the lines written as answers are.
std::string dueScript(const std::vector<std::string>& lines);

}  // namespace qm
