// Suites that end every way a suite can, for the stress script's own test (scripts/stress_test.py):
// it registers each suite with CTest as the project does and reads what CTest writes about them.
// Run alone, Hangs never ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/ci.h"

TEST(Passes, one) { SUCCEED(); }

TEST(Fails, first) { SUCCEED(); }
TEST(Fails, rows) {
  for (const char* row : {"first row", "second row"}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::string(row), "first row");
  }
}
TEST(Fails, last) { GTEST_SKIP() << "skipped after a failure"; }

// Skips after more output than CTest keeps of a passed test by default, as a suite's logging may.
TEST(Skips, one) {
  for (int line = 0; line < 64; ++line) std::printf("a line of the suite's log: %d\n", line);
  GTEST_SKIP() << "no display here";
}

// Skips outside CI only; the stress script runs the suites with CI=true.
TEST(NeedsCI, one) { VELTO_SKIP_OUTSIDE_CI("xdotool is not installed"); }

TEST(Aborts, first) { SUCCEED(); }
TEST(Aborts, second) { std::abort(); }

TEST(Segfaults, one) { std::raise(SIGSEGV); }

// CTest's time limit ends it.
TEST(Hangs, first) { SUCCEED(); }
TEST(Hangs, forever) {
  for (;;) ::pause();
}
