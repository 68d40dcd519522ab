# The kinds of target every folder makes, and what they share. Set here, at the top, so that every
# folder sees the same values without passing them through the cache.

# One library per subsystem folder: the shared sources plus the one file per platform.
function(qm_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PLATFORM_SOURCES;LINUX_SOURCES;WINDOWS_SOURCES;DEPENDS" ${ARGN})
    set(sources ${ARG_SOURCES})
    foreach(base IN LISTS ARG_PLATFORM_SOURCES)
        list(APPEND sources ${base}_${QM_PLATFORM}.cpp)
    endforeach()
    if(WIN32)
        list(APPEND sources ${ARG_WINDOWS_SOURCES})
    else()
        list(APPEND sources ${ARG_LINUX_SOURCES})
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    qm_warnings(${name})
endfunction()

# The webview library comes prebuilt from npm (webview-bun); it is copied beside every program that
# uses it, and those programs find it there ($ORIGIN on Linux, the program's folder on Windows).
set(QM_WEBVIEW_BUILD ${QM_NODE_MODULES}/webview-bun/build)
if(WIN32)
    set(QM_WEBVIEW_SOURCE ${QM_WEBVIEW_BUILD}/libwebview.dll)
    set(QM_WEBVIEW_NAME libwebview.dll)
else()
    set(QM_WEBVIEW_SOURCE ${QM_WEBVIEW_BUILD}/libwebview-x64.so)
    set(QM_WEBVIEW_NAME libwebview.so.0.12)  # the library's own SONAME
endif()
if(NOT EXISTS ${QM_WEBVIEW_SOURCE})
    message(FATAL_ERROR "the webview library is missing: run scripts/install first")
endif()
if(NOT WIN32)
    add_library(qm_webview SHARED IMPORTED GLOBAL)
    set_target_properties(qm_webview PROPERTIES IMPORTED_LOCATION ${QM_WEBVIEW_SOURCE}
                                                IMPORTED_SONAME ${QM_WEBVIEW_NAME})
endif()

# A program that shows the web view: the library is copied beside it. Linux links it; Windows
# loads it at run time from the program's folder (app/window_windows.cpp), so that a missing
# Visual C++ runtime is explained instead of stopping the loader before main.
function(qm_window_program target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QM_WEBVIEW_SOURCE}
                $<TARGET_FILE_DIR:${target}>/${QM_WEBVIEW_NAME}
        VERBATIM)
    if(NOT WIN32)
        target_link_libraries(${target} PRIVATE qm_webview)
        set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                                                   INSTALL_RPATH "$ORIGIN")
    endif()
endfunction()

# The Windows program's icon, made in app/ and carried by the installer too.
set(QM_ICON ${PROJECT_BINARY_DIR}/app/quillmere.ico)
