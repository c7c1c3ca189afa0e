// tables.cpp - QTABLES.COM: the sine and cosine tables as the DOS build makes them, written
// to TABLES.BIN (seno, then coseno), for the test that sets them against the Linux ones.
#include <cstdio>

#include "quelt.h"

int main() {
  maketables();
  FILE *f = fopen("TABLES.BIN", "wb");
  if (!f || fwrite(seno, 1, 256, f) != 256 || fwrite(coseno, 1, 256, f) != 256 || fclose(f) != 0) return 2;
  return 0;
}
