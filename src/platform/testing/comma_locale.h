#pragma once
// A C library locale whose decimal separator is a comma, for the tests that check that numbers are
// read and written the same whatever the locale. Test helper; the locale is process-wide, so not
// for concurrent tests.
#include <string>

namespace platform::testing {

// Sets LC_ALL to "de_DE.UTF-8" for the life of the object, then puts the old locale back. The
// system's own is used when it has one; otherwise the locale is built once per build tree with
// localedef from the sources of Debian's "locales" package (in the build folder's
// "test-locales/") and loaded from there. `active()` tells whether a comma locale is in force;
// when not, `error()` says why and nothing changed.
class ScopedCommaLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";

  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  bool active() const { return active_; }
  const std::string& error() const { return error_; }

 private:
  std::string previous_;
  bool active_ = false;
  std::string error_;
};

}  // namespace platform::testing
