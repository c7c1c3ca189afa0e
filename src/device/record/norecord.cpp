// norecord.cpp - the recorder of a build that has none (the web page): QUELT_RECORD is refused.
#include "record.h"

void recopen(const std::string &path) { devfail("QUELT_RECORD=%s: this build does not record", path.c_str()); }
void recframe(const frameview &) {}
void recend(bool) {}
void recprogress(void (*)()) {}
uint64_t recwritten() { return 0; }
std::string reckept() { return ""; }
std::string recleft() { return ""; }
int64_t recsize() { return -1; }
