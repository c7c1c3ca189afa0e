# embed.cmake - writes the bytes of IN as a C++ array, builtin[], into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" body "${body}")
file(WRITE ${OUT} "// builtin.cpp - made from assets/quelt.bmp by tools/embed.cmake; do not edit.\n"
  "extern const unsigned char builtin[] = {\n${body}\n};\n"
  "extern const unsigned builtinsize = ${size};\n")
