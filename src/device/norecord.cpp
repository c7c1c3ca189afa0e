// norecord.cpp - the recorder of a build that has none (the web page): QUELT_RECORD is refused.
#include <cstdio>

#include "machine.h"

bool recopen(const std::string &path) {
  fprintf(stderr, "quelt: QUELT_RECORD=%s: this build does not record\n", path.c_str());
  return false;
}
void recframe() {}
void recend(bool) {}
std::string reckept() { return ""; }
std::string recleft() { return ""; }
int64_t recsize() { return -1; }
