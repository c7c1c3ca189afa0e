// builtin.cpp - the built-in picture loaded in a test's own process.
#include <filesystem>

#include "common.h"
#include "run.h"

void loadbuiltin() {
  devuse(&nullhost, -1);
  devreset();
  folder empty;
  auto home = std::filesystem::current_path();
  std::filesystem::current_path(empty.path);
  testing::internal::CaptureStderr();  // the notice that there is no quelt.bmp
  setmode(0x13);
  readpalette();
  loadpalette();
  free(pal);
  readtexture();
  testing::internal::GetCapturedStderr();
  std::filesystem::current_path(home);
  maketables();
}
