#pragma once
// The endpoints the telemetry sends to unless the application gives a log URL. No public service
// exists for this program, so both lie in the reserved ".invalid" domain and never resolve.
#include <string_view>

namespace tlm {

inline constexpr std::string_view kDefaultIngestionUrl = "https://ingest.pulse.velto.invalid";
inline constexpr std::string_view kDefaultEventCollectorUrl = "https://events.pulse.velto.invalid";

}  // namespace tlm
