# Turns a text file into a C++ header holding its bytes, so that a script can
# ship inside the executable. Run as:
#   cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<identifier> -P embed_text.cmake
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source_name} at build time; do not edit.\n"
  "#pragma once\n\n#include <string_view>\n\n"
  "inline constexpr char ${NAME}Bytes[] = {\n    ${bytes}};\n"
  "inline constexpr std::string_view ${NAME}(${NAME}Bytes, sizeof(${NAME}Bytes));\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
