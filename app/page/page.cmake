# The page and what it carries, made ready for the program to embed and for the page tests:
#   QM_PAGE_TEMPLATE  the template with this build's site host filled in (still holding the
#                     {{PSI}} and {{FONT}} placeholders that start-up replaces)
#   QM_BEAD_PICTURE   the bead's face, drawn at build time by make_bead_picture.mjs and then
#                     compressed again by zopflipng, pixel for pixel the same
#   QM_PAGE_FONT      EB Garamond 12 Regular, TrueType, from Debian's fonts-ebgaramond-extra, cut
#                     down to the characters of Western European text; others fall back to the
#                     system's fonts
#   qm_page_assets    the target that makes them, and fails when the assembled page is too large
find_program(QM_NODE node REQUIRED)
find_program(QM_PYFTSUBSET pyftsubset NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(QM_ZOPFLIPNG zopflipng NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_file(QM_PAGE_FONT_SOURCE EBGaramond12-Regular.ttf
          PATHS /usr/share/fonts/truetype/ebgaramond
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(QM_PAGE_TEMPLATE ${PROJECT_BINARY_DIR}/generated/page.html)
configure_file(${CMAKE_CURRENT_LIST_DIR}/page.html ${QM_PAGE_TEMPLATE} @ONLY)

# zlib's best leaves the drawn picture about a tenth larger than zopfli's search of filters and
# deflate choices does, and the picture is most of the page.
set(QM_BEAD_DRAWING ${PROJECT_BINARY_DIR}/generated/bead-drawn.png)
set(QM_BEAD_PICTURE ${PROJECT_BINARY_DIR}/generated/bead.png)
add_custom_command(
    OUTPUT ${QM_BEAD_DRAWING}
    COMMAND ${QM_NODE} ${CMAKE_CURRENT_LIST_DIR}/make_bead_picture.mjs ${QM_BEAD_DRAWING}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_bead_picture.mjs ${CMAKE_CURRENT_LIST_DIR}/png.mjs
    COMMENT "Drawing the bead picture"
    VERBATIM)
add_custom_command(
    OUTPUT ${QM_BEAD_PICTURE}
    COMMAND ${QM_ZOPFLIPNG} -y ${QM_BEAD_DRAWING} ${QM_BEAD_PICTURE}.new
    COMMAND ${CMAKE_COMMAND} -E rename ${QM_BEAD_PICTURE}.new ${QM_BEAD_PICTURE}
    DEPENDS ${QM_BEAD_DRAWING}
    COMMENT "Compressing the bead picture"
    VERBATIM)

# Latin-1 and Latin Extended-A, with the punctuation, currency and symbols that ordinary text
# uses; the layout features a browser applies by itself, and the hinting, are kept.
set(QM_PAGE_FONT ${PROJECT_BINARY_DIR}/generated/page-font.ttf)
set(QM_PAGE_FONT_CHARACTERS
    U+0020-007E U+00A0-017F U+0192 U+02C6-02C7 U+02D8-02DD U+2013-2014 U+2018-201E U+2020-2022
    U+2026 U+2030 U+2039-203A U+20AC U+2122 U+2212 U+FFFD)
string(REPLACE ";" "," QM_PAGE_FONT_CHARACTERS "${QM_PAGE_FONT_CHARACTERS}")
add_custom_command(
    OUTPUT ${QM_PAGE_FONT}
    COMMAND ${QM_PYFTSUBSET} ${QM_PAGE_FONT_SOURCE} --unicodes=${QM_PAGE_FONT_CHARACTERS}
            --layout-features=kern,liga,clig,calt,ccmp,locl,mark,mkmk,rlig,rclt
            --output-file=${QM_PAGE_FONT}
    DEPENDS ${QM_PAGE_FONT_SOURCE}
    COMMENT "Cutting the page's font down to the characters it needs"
    VERBATIM)

# The web view's Windows set_html shows a blank page somewhere above 1.5 million characters; the
# build stops well before that, and keeps the page and its picture near their designed weight.
set(QM_PAGE_LIMIT 550000)
set(QM_PICTURE_LIMIT 280000)
set(QM_PAGE_CHECKED ${PROJECT_BINARY_DIR}/generated/page-size.checked)
add_custom_command(
    OUTPUT ${QM_PAGE_CHECKED}
    COMMAND ${QM_NODE} ${CMAKE_CURRENT_LIST_DIR}/check_page_size.mjs ${QM_PAGE_LIMIT}
            ${QM_PICTURE_LIMIT} ${QM_PAGE_TEMPLATE} ${QM_BEAD_PICTURE} ${QM_PAGE_FONT}
    COMMAND ${CMAKE_COMMAND} -E touch ${QM_PAGE_CHECKED}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/check_page_size.mjs ${QM_PAGE_TEMPLATE} ${QM_BEAD_PICTURE}
            ${QM_PAGE_FONT}
    COMMENT "Checking the size of the assembled page"
    VERBATIM)
add_custom_target(qm_page_assets ALL DEPENDS ${QM_BEAD_PICTURE} ${QM_PAGE_FONT} ${QM_PAGE_CHECKED})
