# Every target of ours builds with the same warnings; third-party code is compiled without them.
function(qm_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion)
    # GCC 12 warns falsely about std::string concatenation when it optimises (a known GCC 12 fault):
    # silenced there alone, so that a real warning stands out.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
endfunction()
