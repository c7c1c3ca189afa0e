// saver_test.cpp - the screen saver's arguments as Windows gives them, read from whole command
// lines: its forms of /s, /p and /c, and all else left to the demo.
#include <gtest/gtest.h>

#include "device/window/saver.h"

namespace {

TEST(SaverArguments, AsWindowsGivesThem) {
  const struct {
    const wchar_t *line;
    int how;
    uint64_t window;
  } cases[] = {
      {L"quelt.scr", saverargs::none, 0},
      {L"\"C:\\Program Files\\quelt\\quelt.scr\" /s", saverargs::full, 0},
      {L"quelt.scr /S", saverargs::full, 0},
      {L"quelt.exe -s", saverargs::full, 0},
      {L"quelt.scr /p 1234", saverargs::preview, 1234},
      {L"quelt.scr /P:1234", saverargs::preview, 1234},
      {L"\"C:\\a b\\quelt.scr\"  -p  \t65612", saverargs::preview, 65612},
      {L"quelt.scr /p", saverargs::preview, 0},
      {L"quelt.scr /p x12", saverargs::preview, 0},
      {L"quelt.scr /p 12x", saverargs::preview, 0},
      {L"quelt.scr /c", saverargs::settings, 0},
      {L"quelt.scr /c:4567", saverargs::settings, 4567},
      {L"quelt.scr /C", saverargs::settings, 0},
      {L"quelt.scr /a", saverargs::none, 0},  // Windows 95's password: nothing of ours
      {L"quelt.scr /start", saverargs::none, 0},
      {L"quelt.scr s", saverargs::none, 0},
      {L"quelt.scr /", saverargs::none, 0},
      {L"quelt.scr -", saverargs::none, 0},
      {L"quelt.scr hello /s", saverargs::none, 0},  // only the first argument counts
      {L"\"C:\\quelt /s\\quelt.exe\"", saverargs::none, 0},
      {L"C:\\quelt\\quelt.exe /s", saverargs::full, 0},
      {L"", saverargs::none, 0},
  };
  for (auto &c : cases) {
    saverargs a = saverarguments(c.line);
    std::wstring line = c.line;
    std::string said(line.begin(), line.end());
    EXPECT_EQ(int(a.how), c.how) << said;
    EXPECT_EQ(a.window, c.window) << said;
  }
  EXPECT_EQ(int(saverarguments(nullptr).how), saverargs::none);
}

}  // namespace
