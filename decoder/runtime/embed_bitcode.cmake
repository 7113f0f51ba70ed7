# Writes the bytes of the bitcode file IN into OUT, a C++ file that defines them for native_bitcode.cpp.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Made by the build from native_steps.cpp's bitcode.\n#include <cstddef>\n"
     "alignas(16) extern const unsigned char native_steps_bitcode[] = {${bytes}};\n"
     "extern const std::size_t native_steps_bitcode_size = sizeof(native_steps_bitcode);\n")
