#pragma once
// What a test does when the machine lacks something it needs (a network, an outside program):
// outside CI it skips with the reason; in CI (CI=true, set by scripts/test --ci), where the set-up
// installs everything, it fails. Test helper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace platform::testing {

inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace platform::testing

#define VELTO_SKIP_OUTSIDE_CI(reason)                                   \
  do {                                                                  \
    if (::platform::testing::inCI()) FAIL() << reason << " (in CI)"; \
    GTEST_SKIP() << reason;                                             \
  } while (0)
