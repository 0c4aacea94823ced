#include "platform/testing/comma_locale.h"

#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "platform/testing/build_path.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/wait.h"

namespace platform::testing {

namespace {

namespace fs = std::filesystem;

// Whether the named locale could be set and writes numbers with a comma.
bool setComma() {
  if (std::setlocale(LC_ALL, ScopedCommaLocale::kName) == nullptr) return false;
  const std::lconv* conventions = std::localeconv();
  return conventions != nullptr && std::string(conventions->decimal_point) == ",";
}

// The folder holding the built locale, made on the first call in this build tree; empty with
// `error` set when it cannot be made. Test binaries running at once each build into their own
// folder and the first rename wins.
fs::path builtLocales(std::string& error) {
  const fs::path root = binaryPath("test-locales");
  const fs::path target = root / ScopedCommaLocale::kName;
  if (fs::exists(target / "LC_NUMERIC")) return root;
  const fs::path building = root / ("building-" + std::to_string(::getpid()));
  std::error_code ignored;
  fs::remove_all(building, ignored);
  fs::create_directories(building, ignored);
  const int status = runChildProcess(
      {"localedef", "--quiet", "-i", "de_DE", "-f", "UTF-8", (building / ScopedCommaLocale::kName).string()});
  if (fs::exists(building / ScopedCommaLocale::kName / "LC_NUMERIC")) {
    fs::rename(building / ScopedCommaLocale::kName, target, ignored);
  }
  fs::remove_all(building, ignored);
  if (!fs::exists(target / "LC_NUMERIC")) {
    error = "localedef -i de_DE -f UTF-8 failed (exit " + std::to_string(status) +
            "); the Debian package \"locales\" (scripts/debian-packages.txt) holds its sources";
    return {};
  }
  return root;
}

}  // namespace

ScopedCommaLocale::ScopedCommaLocale() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  previous_ = current != nullptr ? current : "C";
  if (setComma()) {
    active_ = true;
    return;
  }
  const fs::path folder = builtLocales(error_);
  if (folder.empty()) {
    std::setlocale(LC_ALL, previous_.c_str());
    return;
  }
  {
    // The C library looks for locales in LOCPATH while it is set; once loaded, the locale stays
    // in use without it, and the system's locales are found again for the way back.
    ScopedEnv localePath("LOCPATH", folder.c_str());
    active_ = setComma();
  }
  if (!active_) {
    error_ = std::string("the locale built in ") + folder.string() + " does not load";
    std::setlocale(LC_ALL, previous_.c_str());
  }
}

ScopedCommaLocale::~ScopedCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace platform::testing
