#pragma once
// Builders shared by the analytics tests.
#include <memory>
#include <string>

#include "pulse_analytics/analytics_logs.h"
#include "pulse_analytics/event_properties.h"

namespace tlm::testing {

// An event log with every field the base and the event need (fixed timestamp and device).
std::shared_ptr<EventLog> readyEventLog(std::string name = "event", std::string eventId = "00000000-0000-0000-0000-000000000001");

// A bag with one property of each of the five kinds: "b" boolean true, "d" double 1.5,
// "l" long 2^53+1, "s" string "text", "t" date-time at 2023-11-14T22:13:20.123Z.
std::shared_ptr<EventProperties> bagOfEveryKind();

}  // namespace tlm::testing
