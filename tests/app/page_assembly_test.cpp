#include "app/page_assembly.h"

#include <gtest/gtest.h>

#include <vector>

#include "keys/base64.h"

namespace qm {
namespace {

std::vector<unsigned char> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PageAssembly, PutsThePictureAndTheFontInPlaceOfTheirPlaceholders) {
    const auto picture = bytes("\x89PNG picture");
    const auto font = bytes(std::string("\0\1\0\0font", 8));
    const std::string page =
        "<style>a{b:url(data:image/png;base64,{{PSI}})}"
        "@font-face{src:url(data:font/ttf;base64,{{FONT}})}</style>";
    const std::string assembled = assemblePage(page, picture, font);
    EXPECT_EQ(assembled, "<style>a{b:url(data:image/png;base64," +
                             base64Encode(std::string_view("\x89PNG picture")) +
                             ")}@font-face{src:url(data:font/ttf;base64," +
                             base64Encode(std::string_view("\0\1\0\0font", 8)) + ")}</style>");
    EXPECT_EQ(assembled.size(),
              page.size() - 15 + (picture.size() + 2) / 3 * 4 + (font.size() + 2) / 3 * 4);
}

TEST(PageAssembly, OnlyTheFirstOfEachIsFilledAndAMissingOneIsLeftAlone) {
    const auto picture = bytes("p");
    const auto font = bytes("f");
    EXPECT_EQ(assemblePage("{{PSI}} {{PSI}} {{FONT}} {{FONT}}", picture, font),
              "cA== {{PSI}} Zg== {{FONT}}");
    EXPECT_EQ(assemblePage("no placeholders", picture, font), "no placeholders");
    EXPECT_EQ(assemblePage("{{FONT}} only", picture, font), "Zg== only");
    // The font is looked for in the page as the picture left it, not in the picture's text.
    EXPECT_EQ(assemblePage("{{PSI}}{{FONT}}", bytes("{{FONT}}"), font), "e3tGT05UfX0=Zg==");
}

}  // namespace
}  // namespace qm
