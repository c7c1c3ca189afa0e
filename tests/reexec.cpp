// reexec.cpp - a death test that starts the test program afresh starts it under the emulator
// the tests run under, where TEST_EMULATOR names one (a cross build's, as "qemu-aarch64 -L DIR").
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {
struct reexec : testing::Environment {
  void SetUp() override {
    const char *emulator = getenv("TEST_EMULATOR");
    if (!emulator || !*emulator) return;
    std::vector<std::string> argv;
    std::istringstream words(emulator);
    for (std::string w; words >> w;) argv.push_back(w);
    for (auto &a : testing::internal::GetArgvs()) argv.push_back(a);
    testing::internal::SetInjectableArgvs(argv);
  }
};
[[maybe_unused]] const testing::Environment *const registered = testing::AddGlobalTestEnvironment(new reexec);
}  // namespace
