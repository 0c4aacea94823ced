#pragma once
// A language-level exception as the program raised it: a name, an optional reason, a dictionary of
// further information and the return addresses of the call stack at the raise. The crash
// reporter records one when an exception ends the program uncaught. Set-up side only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist_value.h"

namespace platform {

class LanguageException {
 public:
  LanguageException(std::string name, std::optional<std::string> reason, plist::Dict userInfo = {},
                    std::vector<std::uint64_t> callStackReturnAddresses = {})
      : name_(std::move(name)),
        reason_(std::move(reason)),
        userInfo_(std::move(userInfo)),
        callStackReturnAddresses_(std::move(callStackReturnAddresses)) {}
  virtual ~LanguageException() = default;

  const std::string& name() const { return name_; }
  const std::optional<std::string>& reason() const { return reason_; }
  // Always a dictionary, possibly empty.
  const plist::Value& userInfo() const { return userInfo_; }
  // The return addresses of the raising call stack, innermost first; empty when none were
  // recorded. Wrappers of exceptions from other runtimes supply their own.
  virtual std::vector<std::uint64_t> callStackReturnAddresses() const { return callStackReturnAddresses_; }

 private:
  std::string name_;
  std::optional<std::string> reason_;
  plist::Value userInfo_;
  std::vector<std::uint64_t> callStackReturnAddresses_;
};

}  // namespace platform

namespace platform {

// The process's handler for a language exception that nothing caught. The slot is one atomic
// function pointer: any thread may set or read it; setting replaces whatever was there.
using UncaughtExceptionHandler = void (*)(const LanguageException& exception);
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler uncaughtExceptionHandler();

}  // namespace platform
