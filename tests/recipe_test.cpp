// recipe_test.cpp - the picture recipe of the refusals, README and manual, run with ImageMagick and GraphicsMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "run.h"

namespace {

const std::string quelt = program(QUELT_BIN);

std::string readme() { return slurp(SOURCE_DIR "/README.md"); }

// The first line of text that starts, past its indent, with "convert mine.png".
std::string firstrecipe(const std::string &text, const std::string &indent) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(indent + "convert mine.png", 0) == 0) return line.substr(indent.size());
  return "";
}

// What a refusal gives: the line after "for example: " in what quelt says of a BMP of 640 x 480.
std::string refusalrecipe() {
  folder dir;
  std::string bmp(54, '\0');
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[18] = char(0x80), bmp[19] = 2, bmp[22] = char(0xE0), bmp[23] = 1;
  bmp[26] = 1, bmp[28] = 24;
  std::ofstream(dir / "quelt.bmp", std::ios::binary) << bmp;
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1"});
  EXPECT_EQ(r.status, 2);
  size_t at = r.err.find("for example: ");
  EXPECT_EQ(r.err.rfind("quelt: quelt.bmp is 640 × 480 with 24 bits per pixel; it needs to be 256 × 64,", 0), 0u)
      << r.err;
  if (at == std::string::npos || r.err.empty()) return "";
  return r.err.substr(at + 13, r.err.size() - at - 14);  // to the line's end
}

// A command's status, run by the shell in a folder, its output into log.txt there.
int sh(const folder &dir, const std::string &cmd) {
  return std::system(("cd '" + dir.path + "' && " + cmd + " >log.txt 2>&1").c_str());
}

// The bits per pixel of a BMP's header (0 when it is none).
int depth(const std::string &bmp) {
  if (bmp.size() < 30 || bmp.compare(0, 2, "BM") != 0) return 0;
  return uint8_t(bmp[28]) | uint8_t(bmp[29]) << 8;
}

// Pictures of every common kind, made by the tool itself: what it is, how it is made, its
// name, and whether GraphicsMagick's line writes 24 bits of it (which quelt reduces itself: the
// animation flattened is its last frame, of one colour).
struct kind {
  const char *what, *make, *name;
  bool gm24;
};
const kind kinds[] = {
    {"a PNG with transparency", "-size 300x200 xc:none -fill red -draw 'circle 150,100 150,20'", "alpha.png", false},
    {"a PNG of 16 bits without transparency", "-size 300x200 gradient:blue-yellow", "plain.png", false},
    {"a JPEG photograph", "rose: -resize 640x480!", "photo.jpg", false},
    {"a JPEG in CMYK", "rose: -colorspace CMYK", "cmyk.jpg", false},
    {"a grey JPEG", "rose: -colorspace Gray", "grey.jpg", false},
    {"a GIF", "logo: -resize 320x240", "logo.gif", false},
    {"an animated GIF", "-size 64x48 xc:red xc:green xc:blue -loop 0", "anim.gif", true},
    {"a picture like a photograph: fractal noise", "-size 400x300 plasma:fractal", "noise.png", false},
};

// The recipe with tool in place of convert and each kind of picture in place of mine.png: it
// writes quelt.bmp alone, 256 x 64 with a colour table, and quelt shows it without a word.
void tryrecipe(const std::string &tool, bool gm) {
  std::string line = firstrecipe(readme(), "    "), head = "convert mine.png ";
  ASSERT_EQ(line.rfind(head, 0), 0u) << "no recipe in the README";
  for (auto &k : kinds) {
    SCOPED_TRACE(k.what);
    folder dir;
    ASSERT_EQ(sh(dir, tool + " " + k.make + " " + k.name), 0) << slurp(dir / "log.txt");
    ASSERT_EQ(sh(dir, tool + " " + k.name + " " + line.substr(head.size())), 0) << slurp(dir / "log.txt");
    std::string bmp = slurp(dir / "quelt.bmp");
    std::vector<std::string> names = {k.name, "log.txt", "quelt.bmp"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.names(), names);
    ASSERT_GE(bmp.size(), 26u);
    EXPECT_EQ(bmp.substr(18, 8), std::string("\0\1\0\0\x40\0\0\0", 8)) << "not 256 x 64";
    bool table = !(gm && k.gm24);
    if (table) {
      EXPECT_LE(depth(bmp), 8);
    } else {
      EXPECT_EQ(depth(bmp), 24);
    }
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, table ? "" : "quelt: quelt.bmp has 24 bits per pixel; showing it with its 1 colour\n");
    printf("%s, %s: %d bit%s per pixel\n", tool.c_str(), k.what, depth(bmp), depth(bmp) == 1 ? "" : "s");
  }
}

bool have(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// The line a refusal gives is the README's and the manual's.
TEST(Recipe, IsTheSameLineEverywhere) {
  std::string line = refusalrecipe(), manual = firstrecipe(slurp(SOURCE_DIR "/data/quelt.6.in"), "");
  for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  EXPECT_NE(line, "");
  EXPECT_EQ(firstrecipe(readme(), "    "), line);
  EXPECT_EQ(manual, line);
}

TEST(Recipe, ImageMagick) {
  if (!have("convert -version | grep -q ImageMagick"))
    GTEST_SKIP() << "ImageMagick is not installed (scripts/setup installs it)";
  tryrecipe("convert", false);
}

TEST(Recipe, GraphicsMagick) {
  if (!have("gm version")) GTEST_SKIP() << "GraphicsMagick is not installed (scripts/setup installs it)";
  tryrecipe("gm convert", true);
}
