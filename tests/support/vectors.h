// Known-answer files made by an independent implementation at test time.
#pragma once

#include <string>
#include <vector>

namespace qm::test {

std::vector<unsigned char> fromHex(const std::string& hex);
std::string toHex(const unsigned char* bytes, std::size_t count);

// Lines of space-separated fields from the file named by an environment variable.
std::vector<std::vector<std::string>> readVectorFile(const char* environmentVariable);

}  // namespace qm::test
