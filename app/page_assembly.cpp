#include "app/page_assembly.h"

#include "keys/base64.h"

namespace qm {

namespace {

void fillIn(std::string& page, std::string_view placeholder, std::span<const unsigned char> bytes) {
    const auto at = page.find(placeholder);
    if (at == std::string::npos) return;
    page.replace(at, placeholder.size(), base64Encode(bytes.data(), bytes.size()));
}

}  // namespace

std::string assemblePage(std::string_view pageTemplate, std::span<const unsigned char> picture,
                         std::span<const unsigned char> font) {
    std::string page(pageTemplate);
    fillIn(page, "{{PSI}}", picture);
    fillIn(page, "{{FONT}}", font);
    return page;
}

}  // namespace qm
