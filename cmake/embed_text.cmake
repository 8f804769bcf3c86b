# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_text.cmake
# Writes a C++ file defining `std::string_view FUNCTION()` that returns the input file's bytes.
# The bytes go in as a character array, so no text in the file can end a string literal early.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Twenty bytes a line keep the generated file readable in a diff or a debugger.
string(REGEX REPLACE "(('[^']*',){20})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <string_view>\n\n"
"std::string_view ${FUNCTION}() {\n"
"  static constexpr char kBytes[] = {\n    ${bytes}'\\0'};\n"
"  return {kBytes, ${size}};\n"
"}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
