#pragma once
// Page tracking's state shared with the service: the name of the page that appeared while the
// service could not take it, tracked when the service is enabled. Any thread.
#include <optional>
#include <string>

namespace tlm {

class AnalyticsCategory {
 public:
  static std::optional<std::string> missedPageViewName();
  static void setMissedPageViewName(std::optional<std::string> name);
  static void resetForTesting();
};

}  // namespace tlm
