#include "base/tidy_text.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(TidyText, TrimsAndFoldsWhiteSpace) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" remind  me\tto\n\ncall Sam ", "remind me to call Sam"},
        {std::string("a\0b", 3), "a b"},
        {"a\x7f\x7f"
         "b\x01",
         "a b"},
        {"caf\xc3\xa9  \xe2\x80\x99", "caf\xc3\xa9 \xe2\x80\x99"},  // high bytes are text
    };
    for (const auto& c : cases) EXPECT_EQ(tidyText(c.in), c.out) << c.in;
}

TEST(TidyText, CutsAt1200BytesOnACharacterBoundary) {
    EXPECT_EQ(tidyText(std::string(5000, 'a')), std::string(1200, 'a'));
    // A two-byte character straddling the mark goes whole.
    const std::string straddling = std::string(1199, 'a') + "\xc3\xa9" + "tail";
    EXPECT_EQ(tidyText(straddling), std::string(1199, 'a'));
    // One that ends exactly at the mark stays.
    const std::string fitting = std::string(1198, 'a') + "\xc3\xa9" + "tail";
    EXPECT_EQ(tidyText(fitting), std::string(1198, 'a') + "\xc3\xa9");
    // White space counts after folding, not before.
    EXPECT_EQ(tidyText(std::string(3000, ' ') + std::string(1200, 'b')), std::string(1200, 'b'));
}

}  // namespace
}  // namespace qm
