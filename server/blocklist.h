// The operator's blocklist: the names the tunnel's strict resolver refuses, each with every name
// under it. One name a line, or the hosts-file form "0.0.0.0 name [name...]"; "#" begins a
// comment. Read whole and checked before anything of it reaches the resolver, whose zones text is
// made here too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

// A list that cannot be used; the message is one sentence naming the file and the line.
class BlocklistError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Big published lists hold a few hundred thousand names in a few MiB.
inline constexpr std::size_t kMaxBlocklistBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxBlocklistLine = 4096;
inline constexpr std::size_t kMaxBlocklistNames = 1000000;

// The names of a list's text: lowercase, without a final dot, sorted, each once. A hosts file's
// own entries (localhost, broadcasthost, names of one label, addresses as names) are passed over
// in the hosts form; as a line of their own they are refused, as is any name that is not a host
// name. `name` is the file's name, for the sentences.
std::vector<std::string> parseBlocklist(std::string_view text, const std::string& name);

// Reads a list that root may trust: a regular file (not a link) of this user's or root's that no
// group or other may write, at most kMaxBlocklistBytes; then parseBlocklist.
std::vector<std::string> readBlocklist(const std::filesystem::path& file);

// The resolver's zones for the names: the text included in unbound's strict view, a refused zone
// a name. Its first line says how many names it holds.
std::string strictZones(const std::vector<std::string>& names);

// How many names a zones text says it holds, from its first line; 0 for a text not made by
// strictZones.
std::size_t zonesNames(std::string_view firstLine);

}  // namespace qm::server
