# Where every dependency comes from: Debian packages, and npm packages under node_modules/
# (installed by scripts/install with npm ci --ignore-scripts). Nothing of theirs is committed but
# one file in third_party/, whose origin is recorded beside it.

set(QM_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules CACHE PATH "npm packages of the project")

# ML-KEM-768: PQClean's portable C sources, compiled here. PQClean's randombytes.c is left out on
# purpose: keys/ defines PQCLEAN_randombytes over the system generator.
set(QM_PQCLEAN ${QM_NODE_MODULES}/pqclean/deps/PQClean)
if(NOT EXISTS ${QM_PQCLEAN}/crypto_kem/ml-kem-768/clean/kem.c)
    message(FATAL_ERROR "PQClean sources are missing: run scripts/install first")
endif()
file(GLOB QM_MLKEM_SOURCES ${QM_PQCLEAN}/crypto_kem/ml-kem-768/clean/*.c)
add_library(pqclean_mlkem768 STATIC ${QM_MLKEM_SOURCES} ${QM_PQCLEAN}/common/fips202.c)
target_include_directories(pqclean_mlkem768 SYSTEM PUBLIC ${QM_PQCLEAN}/crypto_kem/ml-kem-768/clean
                                                          ${QM_PQCLEAN}/common)
set_target_properties(pqclean_mlkem768 PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)

# X25519: fiat-crypto's formally verified Curve25519, one C file from Debian's kernel source package
# (one comment reworded, as ORIGIN says). The build refuses a copy that is not byte for byte the
# one its ORIGIN records.
set(QM_FIAT ${PROJECT_SOURCE_DIR}/third_party/fiat-curve25519)
file(STRINGS ${QM_FIAT}/ORIGIN QM_FIAT_RECORDED REGEX "^sha256\t")
string(REGEX REPLACE "^sha256\t" "" QM_FIAT_RECORDED "${QM_FIAT_RECORDED}")
file(SHA256 ${QM_FIAT}/curve25519-fiat32.c QM_FIAT_FOUND)
if(NOT QM_FIAT_FOUND STREQUAL QM_FIAT_RECORDED)
    message(FATAL_ERROR "third_party/fiat-curve25519/curve25519-fiat32.c is not the recorded file "
                        "(SHA-256 ${QM_FIAT_FOUND}, recorded ${QM_FIAT_RECORDED})")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QM_FIAT}/curve25519-fiat32.c ${QM_FIAT}/ORIGIN)
add_library(fiat_curve25519 STATIC ${QM_FIAT}/curve25519-fiat32.c)
target_include_directories(fiat_curve25519 PRIVATE ${QM_FIAT}/compat)
target_include_directories(fiat_curve25519 SYSTEM PUBLIC ${QM_FIAT}/include)
set_target_properties(fiat_curve25519 PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)

# libgcrypt: the Linux sealing layer (AES-256-GCM) and certificate thumbprints there. Windows has
# both in the system (DPAPI, CryptoAPI) and links no libgcrypt.
if(NOT WIN32)
    find_path(QM_GCRYPT_INCLUDE gcrypt.h REQUIRED)
    find_library(QM_GCRYPT_LIBRARY NAMES gcrypt REQUIRED)
    find_library(QM_GPGERROR_LIBRARY NAMES gpg-error REQUIRED)
    add_library(qm_gcrypt INTERFACE)
    target_link_libraries(qm_gcrypt INTERFACE ${QM_GCRYPT_LIBRARY} ${QM_GPGERROR_LIBRARY})
endif()

# nlohmann/json is header-only. The cross build must not see the rest of the host's /usr/include,
# so it gets a folder of its own that holds only nlohmann/.
find_path(QM_NLOHMANN_PARENT nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QM_NLOHMANN_INCLUDE ${PROJECT_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${QM_NLOHMANN_INCLUDE})
file(CREATE_LINK ${QM_NLOHMANN_PARENT}/nlohmann ${QM_NLOHMANN_INCLUDE}/nlohmann SYMBOLIC)
add_library(qm_json INTERFACE)
target_include_directories(qm_json SYSTEM INTERFACE ${QM_NLOHMANN_INCLUDE})

# GoogleTest: Debian's library natively; for the cross build, Debian's sources compiled with MinGW.
if(QM_TESTS AND NOT QM_FUZZ)
    if(WIN32)
        set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/third_party/googletest
                         EXCLUDE_FROM_ALL SYSTEM)
    else()
        find_package(GTest REQUIRED)
        find_package(benchmark REQUIRED)
    endif()
endif()

# WINHTTP, CRYPT32 and bcrypt are not among the libraries Windows always maps from System32
# (KnownDLLs): imported the ordinary way, the loader would look for them in the program's own
# folder first, before main could narrow the search, and the bare program run from a Downloads
# folder would take whatever lay beside it. They are delay-loaded instead: the first call loads
# the library, from System32 alone (app/window_windows.cpp). Targets named as the system's import
# libraries take their place wherever a folder links them: first the delay-import library of the
# functions cmake/delay-load/<name>.def lists, then the ordinary import library for any other (a
# test's). The windows/imports test keeps those others out of Quillmere.exe.
if(WIN32)
    if(NOT CMAKE_DLLTOOL)
        message(FATAL_ERROR "MinGW's dlltool was not found")
    endif()
    foreach(library IN ITEMS crypt32 winhttp bcrypt)
        find_library(QM_IMPORT_${library} ${library} REQUIRED)
        set(definitions ${PROJECT_SOURCE_DIR}/cmake/delay-load/${library}.def)
        set(folder ${PROJECT_BINARY_DIR}/delay-load)
        set(delayed ${folder}/lib${library}-delayed.a)
        # Made in its folder: dlltool names the library's symbols after the path it is given,
        # which is then the same in every build tree.
        file(MAKE_DIRECTORY ${folder})
        add_custom_command(
            OUTPUT ${delayed}
            COMMAND ${CMAKE_DLLTOOL} --input-def ${definitions}
                    --output-delaylib lib${library}-delayed.a
            WORKING_DIRECTORY ${folder}
            DEPENDS ${definitions}
            COMMENT "Making the delay-import library of ${library}"
            VERBATIM)
        add_custom_target(qm_${library}_delayed DEPENDS ${delayed})
        add_library(${library} INTERFACE)
        target_link_libraries(${library} INTERFACE ${delayed} ${QM_IMPORT_${library}})
        add_dependencies(${library} qm_${library}_delayed)
    endforeach()
endif()
