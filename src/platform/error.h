#pragma once
// The error value every module returns across its boundary (no exception crosses one).
#include <memory>
#include <string>

namespace platform {

struct Error {
  std::string domain;
  long code = 0;
  std::string description;
  std::shared_ptr<const Error> underlying;  // the lower-level error this one wraps, if any

  bool operator==(const Error& other) const {
    return domain == other.domain && code == other.code;
  }
};

}  // namespace platform
