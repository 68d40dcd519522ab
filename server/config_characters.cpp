#include "server/config_characters.h"

#include <string>

namespace qm::server {
namespace {

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::size_t> lineOfMisplacedCharacter(std::string_view text) {
    enum class In { Plain, Comment, Basic, Literal, LongBasic, LongLiteral, Unsure } in = In::Plain;
    std::size_t line = 1;
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark is skipped
    std::size_t at = start;
    auto opens = [&](char quote) { return text.substr(at, 3) == std::string(3, quote); };
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n') ++line;
        switch (in) {
            case In::Plain:
                if (!isAscii(c)) return line;
                if (c == '#') in = In::Comment;
                // A quote opens a string only where a key or a value begins. After anything else
                // toml++ may read it as part of a bare word (2B'x', 7.0.'x') or of a key (a."x"):
                // to the end of the line, a character beyond ASCII is refused.
                else if ((c == '"' || c == '\'') && at > start &&
                         std::string_view(" \t\r\n=[,{").find(text[at - 1]) == std::string_view::npos)
                    in = In::Unsure;
                else if (c == '"' || c == '\'') {
                    const bool isLong = opens(c);
                    if (isLong) at += 2;
                    in = c == '"' ? (isLong ? In::LongBasic : In::Basic) : (isLong ? In::LongLiteral : In::Literal);
                }
                break;
            case In::Unsure:
                if (!isAscii(c)) return line;
                [[fallthrough]];
            case In::Comment:
                if (c == '\n') in = In::Plain;
                break;
            case In::Basic:
                if (c == '\\') {
                    if (at + 1 < text.size() && text[at + 1] == '\n') ++line;
                    ++at;
                } else if (c == '"' || c == '\n') {
                    in = In::Plain;
                }
                break;
            case In::Literal:
                if (c == '\'' || c == '\n') in = In::Plain;
                break;
            case In::LongBasic:
                if (c == '\\') {
                    // Spaces and line breaks after the backslash are skipped, then the next
                    // character is asked about; so is the one right after the backslash.
                    std::size_t next = at + 1;
                    while (next < text.size() && isSpace(text[next])) line += text[next++] == '\n';
                    if (next < text.size() && !isAscii(text[next])) return line;
                    at = next == at + 1 ? next : next - 1;
                } else if (opens('"')) {
                    while (at + 1 < text.size() && text[at + 1] == '"') ++at;
                    in = In::Plain;
                }
                break;
            case In::LongLiteral:
                if (opens('\'')) {
                    while (at + 1 < text.size() && text[at + 1] == '\'') ++at;
                    in = In::Plain;
                }
                break;
        }
    }
    return std::nullopt;
}

}  // namespace qm::server
