// settings.cpp - the settings, by their names in the environment: the one list of them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "run.h"

extern char **environ;

// Any other variable that starts with QUELT_ is refused as a misspelt one (QUELT_TEST_ ones
// are test builds' hooks).
static const char *const settings[] = {"QUELT_DISPLAY", "QUELT_FRAMES", "QUELT_RECORD"};

void checksettings() {
  for (char **v = environ; *v; v++) {
    const char *name = *v, *eq = strchr(name, '=');
    size_t n = eq ? size_t(eq - name) : strlen(name);
    if (strncmp(name, "QUELT_", 6) != 0 || strncmp(name, "QUELT_TEST_", 11) == 0) continue;
    bool known = false;
    for (const char *s : settings) known = known || (strlen(s) == n && !strncmp(name, s, n));
    if (known) continue;
    std::string all;
    for (size_t k = 0; k < std::size(settings); k++)
      all += std::string(k == 0 ? "" : k + 1 < std::size(settings) ? ", " : " and ") + settings[k];
    devfail("%.*s is not a setting of quelt; the settings are %s", int(n), name, all.c_str());
  }
}

long framessetting(const char *s) {
  char *end;
  errno = 0;
  long n = strtol(s, &end, 10);
  if (!*s || *end || n < 0 || errno || s[0] == '-' || s[0] == '+' || s[0] == ' ')
    devfail("QUELT_FRAMES=%s is not a number of frames; give a whole number such as 700", s);
  return n;
}
