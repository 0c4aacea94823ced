/*
 * Tests the sysctl readers and the host and process info two ways: against a test override that
 * scripts what a named value returns, and against the live system compared with uname, nproc and
 * ps output. The Sysctl fixture clears the override after each test, and log lines are checked
 * through platform::log::Capture.
 */
#include "crash_reporter/host_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

#include "crash_reporter/os/sysctl.h"
#include "platform/log.h"

namespace {

namespace os = crash::os;

// Runs a shell command and returns all of its output with trailing newlines and spaces removed;
// empty if the command cannot start.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class Sysctl : public ::testing::Test {
 protected:
  // Runs even when a test fails partway, so a scripted override never reaches later tests.
  void TearDown() override { os::setSysctlOverrideForTesting(nullptr); }
};

TEST_F(Sysctl, StringIsReadAgainWhenItGrows) {
  int calls = 0;
  os::setSysctlOverrideForTesting([&calls](const std::string& name, std::string* value, int*) {
    if (name != "kern.osversion") return false;
    // The first size query sees the short value; every later call sees the grown one.
    *value = ++calls == 1 ? std::string("short", 6) : std::string("a much longer value", 20);
    return true;
  });
  // The read sized for the first 6-byte value meets the 20-byte one and fails, so
  // crash_sysctl_string queries the size again and reads once more.
  char* text = crash_sysctl_string("kern.osversion");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a much longer value");
  EXPECT_EQ(calls, 4) << "size, failed read, size again, read";
  std::free(text);

  // From here every name fails with EACCES, which must come back through errno despite the free
  // inside crash_sysctl_string.
  os::setSysctlOverrideForTesting([](const std::string&, std::string*, int* error) {
    *error = EACCES;
    return true;
  });
  errno = 0;
  EXPECT_EQ(crash_sysctl_string("kern.osversion"), nullptr);
  EXPECT_EQ(errno, EACCES);
  std::int32_t value = 0;
  // The same script makes the integer reader fail.
  EXPECT_FALSE(crash_sysctl_int("hw.logicalcpu_max", &value));
}

TEST_F(Sysctl, ValidUtf8Prefixes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t max;
    std::size_t valid;
  };
  // Each case gives bytes, the max passed and the expected count; e.g. E2 82 AC after "ab" with
  // max 4 needs bytes up to index 4, so only "ab" counts. The \xFF literal is closed before "abc"
  // so the escape does not take a, b and c as more hex digits.
  const Case cases[] = {
      {"ascii", "editor", 6, 6},
      {"16th byte starts a two-byte character", std::string(15, 'a') + "\xC3\xA9", 16, 15},
      {"three-byte character cut by max", "ab\xE2\x82\xAC", 4, 2},
      {"invalid first byte", "\xFF" "abc", 4, 0},
      {"lone continuation byte", "a\x80", 2, 1},
      {"byte-order mark counts", "\xEF\xBB\xBFok", 5, 5},
      {"NUL ends the walk", std::string("ab\0cd", 5), 5, 2},
      {"four-byte character", "\xF0\x9F\x8E\xA8!", 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crash_sysctl_valid_utf8_bytes_max(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.max), c.valid)
        << c.what;
  }
  // Without max the length is strlen's: "h", C3 A9 and "llo" make 6 bytes.
  EXPECT_EQ(crash_sysctl_valid_utf8_bytes(reinterpret_cast<const std::uint8_t*>("h\xC3\xA9llo")), 6U);
}

TEST_F(Sysctl, HostVersionAndItsLogLines) {
  struct Case {
    const char* release;
    crash::HostInfoVersion version;
    bool logsFormat;
  };
  // All three scan to 6.1.0; only "6.1" logs a format line.
  const Case cases[] = {{"6.1.0", {6, 1, 0}, false}, {"6.1", {6, 1, 0}, true}, {"6.1.0-18-amd64", {6, 1, 0}, false}};
  for (const Case& c : cases) {
    platform::log::Capture capture;
    os::setSysctlOverrideForTesting([&c](const std::string& name, std::string* value, int*) {
      if (name != "kern.osrelease") return false;
      *value = std::string(c.release) + '\0';
      return true;
    });
    const auto host = crash::HostInfo::currentHostInfo();
    ASSERT_TRUE(host.has_value()) << c.release;
    EXPECT_EQ(host->darwinVersion().major, c.version.major) << c.release;
    EXPECT_EQ(host->darwinVersion().minor, c.version.minor) << c.release;
    EXPECT_EQ(host->darwinVersion().revision, c.version.revision) << c.release;
    // Only system-stream lines are counted, so other log output does not matter.
    const auto lines = capture.texts(platform::log::Stream::system);
    if (c.logsFormat) {
      ASSERT_EQ(lines.size(), 1U);
      EXPECT_EQ(lines[0], std::string("[CrashReporter] Unexpected kern.osrelease string format: ") + c.release);
      EXPECT_EQ(capture.lines()[0].level, 6);
    } else {
      EXPECT_TRUE(lines.empty()) << c.release;
    }
  }
  platform::log::Capture capture;
  // Every read fails with ENOENT: currentHostInfo returns empty and logs errno's number and
  // strerror text.
  os::setSysctlOverrideForTesting([](const std::string&, std::string*, int* error) {
    *error = ENOENT;
    return true;
  });
  EXPECT_FALSE(crash::HostInfo::currentHostInfo().has_value());
  EXPECT_TRUE(capture.contains(std::string("[CrashReporter] Failed to fetch kern.osrelease value ") +
                               std::to_string(ENOENT) + ": " + std::strerror(ENOENT)));
}

// Reads real values; needs a host where these names resolve and where uname, nproc and ps exist.
TEST_F(Sysctl, LiveValuesAgreeWithTheSystemTools) {
  char* release = crash_sysctl_string("kern.osrelease");
  char* version = crash_sysctl_string("kern.osversion");
  char* machine = crash_sysctl_string("hw.machine");
  ASSERT_NE(release, nullptr);
  ASSERT_NE(version, nullptr);
  ASSERT_NE(machine, nullptr);
  // A char* against a std::string compares the text, not the pointer.
  EXPECT_EQ(release, commandOutput("uname -r"));
  EXPECT_EQ(version, commandOutput("uname -v"));
  EXPECT_EQ(machine, commandOutput("uname -m"));
  std::free(release);
  std::free(version);
  std::free(machine);
  std::int32_t logical = 0, physical = 0, cputype = 0;
  ASSERT_TRUE(crash_sysctl_int("hw.logicalcpu_max", &logical));
  // nproc --all counts every installed processor, which must equal hw.logicalcpu_max.
  EXPECT_EQ(std::to_string(logical), commandOutput("nproc --all"));
  ASSERT_TRUE(crash_sysctl_int("hw.physicalcpu_max", &physical));
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, logical);
  ASSERT_TRUE(crash_sysctl_int("hw.cputype", &cputype));
  errno = 0;
  // This name does not resolve here; a failed read is what crash_log_writer_init treats as a
  // native process.
  EXPECT_FALSE(crash_sysctl_int("sysctl.proc_native", &cputype));
  EXPECT_EQ(errno, ENOENT) << "absent means native";

  const auto host = crash::HostInfo::currentHostInfo();
  ASSERT_TRUE(host.has_value());
  // Only the major number is compared, against the first dot-separated field of uname -r.
  EXPECT_EQ(std::to_string(host->darwinVersion().major), commandOutput("uname -r | cut -d. -f1"));

  const auto self = crash::ProcessInfo::currentProcessInfo();
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->processID(), getpid());
  // echo $(...) re-splits ps's padded columns into words joined by single spaces; the expected
  // side goes through echo too, so both have the same spacing.
  const std::string ps = commandOutput("echo $(ps -o ppid=,comm= -p " + std::to_string(getpid()) + ")");
  EXPECT_EQ(ps, commandOutput("echo " + std::to_string(self->parentProcessID()) + " " + *self->processName()))
      << "ps: " << ps;
  // ps prints the start time to the second in the local time zone; compare in the same form.
  const std::string lstart = commandOutput("LC_ALL=C ps -o lstart= -p " + std::to_string(getpid()));
  const time_t start = self->startTime().tv_sec;
  char formatted[64];
  // %e pads the day with a space; echo on both sides collapses the doubled space.
  std::strftime(formatted, sizeof(formatted), "%a %b %e %H:%M:%S %Y", std::localtime(&start));
  EXPECT_EQ(commandOutput(std::string("echo ") + formatted), commandOutput("echo " + lstart));
  EXPECT_FALSE(crash::ProcessInfo::create(0x7FFFFFF0).has_value()) << "a pid that does not exist";
}

}  // namespace
