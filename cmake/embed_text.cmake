# Turns a text file into a C++ header holding its bytes, so that a program carries the file
# (a page template, say) without reading it at run time while the file itself stays pleasant to
# edit in the tree. Run as a script:
#   cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<C++ name> -P embed_text.cmake
# The header defines `inline constexpr char NAME[]`, the file's bytes without a terminating
# zero (sizeof gives the file's size). It is rewritten only when its text changes.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
    "// Generated from ${source_name} by cmake/embed_text.cmake: edit that file instead.\n"
    "#pragma once\n\n"
    "inline constexpr char ${NAME}[] = {\n${bytes}\n};\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
