#pragma once
#include <string_view>

namespace tlm {

// The tag of every line the usage-analytics service writes through the telemetry logger.
inline constexpr std::string_view kAnalyticsLogTag = "PulseAnalytics";

}  // namespace tlm
