// ascii_test.cpp - the DOS console's text: UTF-8 as plain ASCII, byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "device/dos/ascii.h"

static std::string ascii(const std::string &utf8) {
  asciistate s{};
  std::string out;
  for (unsigned char ch : utf8) {
    int c = toascii(s, ch);
    if (c >= 0) out += char(c);
  }
  return out;
}

TEST(DosText, Utf8BecomesPlainAscii) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"is 100 \u00d7 64 with 8 bits", "is 100 x 64 with 8 bits"},  // the reader's messages
      {"plain\r\n", "plain\r\n"},
      {"caf\u00e9 \u2013 \u201cok\u201d \u2019", "caf? - \"ok\" '"},
      {"\U0001F600!", "?!"},  // four bytes
      {"\xe2\x80 x", " x"},   // a sequence broken off
      {"\x97\xff", "??"},     // stray bytes
  };
  for (auto &t : cases) EXPECT_EQ(ascii(t.in), t.out) << t.in;
}
