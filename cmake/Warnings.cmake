# Every target of ours builds with the same warnings; third-party code is compiled without them.
function(qm_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
endfunction()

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
