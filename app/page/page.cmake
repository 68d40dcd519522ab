# The page and what it carries, made ready for the program to embed and for the page tests:
#   QM_PAGE_TEMPLATE  the template with this build's site host filled in (still holding the
#                     {{PSI}} and {{FONT}} placeholders that start-up replaces)
#   QM_BEAD_PICTURE   the bead's face, drawn at build time by make_bead_picture.mjs
#   QM_PAGE_FONT      EB Garamond 12 Regular, TrueType, from Debian's fonts-ebgaramond-extra
#   qm_page_assets    the target that draws the bead picture
find_program(QM_NODE node REQUIRED)
find_file(QM_PAGE_FONT EBGaramond12-Regular.ttf
          PATHS /usr/share/fonts/truetype/ebgaramond
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(QM_PAGE_TEMPLATE ${PROJECT_BINARY_DIR}/generated/page.html)
configure_file(${CMAKE_CURRENT_LIST_DIR}/page.html ${QM_PAGE_TEMPLATE} @ONLY)

set(QM_BEAD_PICTURE ${PROJECT_BINARY_DIR}/generated/bead.png)
add_custom_command(
    OUTPUT ${QM_BEAD_PICTURE}
    COMMAND ${QM_NODE} ${CMAKE_CURRENT_LIST_DIR}/make_bead_picture.mjs ${QM_BEAD_PICTURE}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_bead_picture.mjs ${CMAKE_CURRENT_LIST_DIR}/png.mjs
    COMMENT "Drawing the bead picture"
    VERBATIM)
add_custom_target(qm_page_assets ALL DEPENDS ${QM_BEAD_PICTURE})
