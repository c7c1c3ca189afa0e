// tables_test.cpp - the sine and cosine tables: characteristic entries and symmetries.
#include "common.h"

// Checks the 256 entries of each table that maketables() fills, first against fixed values at
// chosen indices, then by the symmetries and counts that hold over a whole turn.
struct Entry {
  int i, s, c;
};

TEST(Tables, CharacteristicEntries) {
  maketables();
  const Entry entries[] = {
      {0, 0, 127},     {1, 3, 126},      {16, 48, 117},  {20, 59, 112},  {32, 89, 89},
      {44, 112, 59},   {48, 117, 48},    {59, 126, 15},  {63, 126, 3},   {64, 127, 0},
      {65, 126, -3},   {96, 89, -89},    {127, 3, -126}, {128, 0, -127}, {129, -3, -126},
      {160, -89, -89}, {172, -112, -59}, {192, -127, 0}, {224, -89, 89}, {255, -3, 126}};
  for (auto e : entries) {
    EXPECT_EQ(seno[e.i], e.s) << "seno[" << e.i << "]";
    EXPECT_EQ(coseno[e.i], e.c) << "coseno[" << e.i << "]";
  }
  EXPECT_EQ(i, 256);
}

TEST(Tables, Symmetries) {
  maketables();
  int sums = 0, sumc = 0, s126 = 0, sm126 = 0, c126 = 0, cm126 = 0, s127 = 0, c127 = 0;
  for (int k = 0; k < 256; k++) {
    EXPECT_EQ(coseno[k], seno[(k + 64) % 256]) << k;
    // At k = 0 the index wraps to 0, so seno[0] must equal its own negative.
    EXPECT_EQ(seno[(256 - k) % 256], -seno[k]) << k;
    // Beyond 128 the index 128 - k would be negative.
    if (k <= 128) {
      EXPECT_EQ(seno[128 - k], seno[k]) << k;
    }
    sums += seno[k], sumc += coseno[k];
    s126 += seno[k] == 126, sm126 += seno[k] == -126, c126 += coseno[k] == 126, cm126 += coseno[k] == -126;
    s127 += seno[k] == 127 || seno[k] == -127, c127 += coseno[k] == 127 || coseno[k] == -127;
  }
  EXPECT_EQ(sums, 0);
  EXPECT_EQ(sumc, 0);
  // Five on each side of the peak at 64: 59 to 63, mirrored in 65 to 69.
  EXPECT_EQ(s126, 10);
  EXPECT_EQ(sm126, 10);
  EXPECT_EQ(c126, 10);
  EXPECT_EQ(cm126, 10);
  // Both signs count together: 127 at 64 and -127 at 192.
  EXPECT_EQ(s127, 2);
  EXPECT_EQ(c127, 2);
}
