#include "pulse_analytics/analytics_category.h"

#include <mutex>

namespace tlm {

namespace {

std::mutex& categoryLock() {
  static std::mutex lock;
  return lock;
}
std::optional<std::string>& missedPage() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

std::optional<std::string> AnalyticsCategory::missedPageViewName() {
  std::lock_guard lock(categoryLock());
  return missedPage();
}

void AnalyticsCategory::setMissedPageViewName(std::optional<std::string> name) {
  std::lock_guard lock(categoryLock());
  missedPage() = std::move(name);
}

void AnalyticsCategory::resetForTesting() { setMissedPageViewName(std::nullopt); }

}  // namespace tlm
