#include "platform/testing/platform_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "platform/application.h"
#include "platform/cloud_account.h"
#include "platform/file_coordinator.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/perform_requests.h"
#include "platform/user_defaults.h"
#include "platform/write_all.h"

namespace platform::testing {

namespace {
constexpr char kVeltoHome[] = "VELTO_HOME";
constexpr char kDataHome[] = "XDG_DATA_HOME";

void restore(const char* name, const std::optional<std::string>& saved) {
  if (saved) {
    ::setenv(name, saved->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}
}  // namespace

void PlatformFixture::SetUp() {
  // A table test may start each row afresh by calling SetUp again without TearDown: the earlier
  // row's data root goes below, and the environment saved first is the one TearDown restores.
  const std::filesystem::path earlier = std::exchange(dataRoot_, {});
  if (earlier.empty()) {
    savedVeltoHome_.reset();
    savedDataHome_.reset();
    if (const char* previous = std::getenv(kVeltoHome)) savedVeltoHome_ = previous;
    if (const char* previous = std::getenv(kDataHome)) savedDataHome_ = previous;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a temporary data root";
  dataRoot_ = pattern;
  ::setenv(kVeltoHome, dataRoot_.c_str(), 1);
  // What the program moves to the desktop's trash lands in the test's own trash.
  ::setenv(kDataHome, (dataRoot_ / "xdg-data").c_str(), 1);
  NotificationCenter::resetForTesting();
  UserDefaults::setForTesting(UserDefaults::createInMemory());
  PerformRequests::resetForTesting();
  Application::shared().resetForTesting();
  FileCoordinator::resetForTesting();
  cloud::Account::setForTesting(nullptr);
  clock_.emplace();
  runLoop_.emplace();
  log::resetSinksForTesting();
  // Tests keep the machine's system log clean: their system-log lines go to stderr only.
  log::setSink(log::Stream::system,
               [](const log::Line& line) { (void)writeAll(STDERR_FILENO, line.text + "\n"); });
  if (!earlier.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(earlier, ec);
  }
}

void PlatformFixture::TearDown() {
  // The run loop goes first: dropping its leftover blocks may release timers of the clock.
  runLoop_.reset();
  // Their watchers let go of their folders here, before the data root goes.
  FileCoordinator::resetForTesting();
  cloud::Account::setForTesting(nullptr);
  PerformRequests::resetForTesting();
  clock_.reset();
  Application::shared().resetForTesting();
  UserDefaults::resetForTesting();
  NotificationCenter::resetForTesting();
  log::resetSinksForTesting();
  restore(kVeltoHome, savedVeltoHome_);
  restore(kDataHome, savedDataHome_);
  if (!dataRoot_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dataRoot_, ec);
    dataRoot_.clear();
  }
}

}  // namespace platform::testing
