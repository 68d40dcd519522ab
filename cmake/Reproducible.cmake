# The same commit builds the same bytes in any folder: paths in debugging information and in
# macros are written relative to the tree, and the Windows linker leaves the PE header's time
# stamp at zero instead of the time of the link. (The build tree's map comes last: the last
# matching map wins, and the build tree may lie inside the source tree.)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
    add_link_options(LINKER:--no-insert-timestamp)
endif()
