// The page as shown: the carried template with the bead picture and the font put in.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qm {

// Replaces the first "{{PSI}}" with the base64 text of the picture, then the first "{{FONT}}" of
// the result with that of the font. A placeholder that is not there is left alone.
std::string assemblePage(std::string_view pageTemplate, std::span<const unsigned char> picture,
                         std::span<const unsigned char> font);

// The template, the bead picture and the font carried inside the program.
std::span<const unsigned char> carriedPageTemplateBytes();
std::string_view carriedPageTemplate();
std::span<const unsigned char> carriedBeadPicture();
std::span<const unsigned char> carriedPageFont();

}  // namespace qm
