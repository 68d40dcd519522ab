# The Windows installer, Quillmere-<version>-setup.exe, made by makensis as part of the build.
find_program(QM_MAKENSIS makensis)
if(NOT QM_MAKENSIS)
    message(WARNING "makensis is missing (Debian nsis): no installer; scripts/install adds it")
    return()
endif()
find_program(QM_STRIP ${QM_MINGW_TRIPLE}-strip REQUIRED)
set(QM_INSTALLER ${PROJECT_BINARY_DIR}/Quillmere-${PROJECT_VERSION}-setup.exe)
set(here ${CMAKE_CURRENT_SOURCE_DIR}/windows)
add_custom_command(
    OUTPUT ${QM_INSTALLER}
    COMMAND ${here}/make_installer.sh $<TARGET_FILE:quillmere> ${QM_WEBVIEW_SOURCE} ${QM_NODE_MODULES}
            ${QM_STRIP} ${QM_MAKENSIS} ${QM_ICON} ${PROJECT_VERSION}
            ${CMAKE_CURRENT_BINARY_DIR}/stage ${QM_INSTALLER} ${QM_SERVICE_HOST}
    DEPENDS quillmere ${here}/make_installer.sh ${here}/stage.sh ${here}/quillmere.nsi
            ${PROJECT_SOURCE_DIR}/third_party/fiat-curve25519/LICENSE ${PROJECT_SOURCE_DIR}/packaging/components.tsv
            ${QM_ICON}
    COMMENT "Making the Windows installer"
    VERBATIM)
add_custom_target(installer ALL DEPENDS ${QM_INSTALLER})
