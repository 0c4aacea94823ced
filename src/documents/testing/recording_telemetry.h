#pragma once
// Test helper: while it lives, every call of the telemetry facade is recorded, in order, and
// nothing reaches the previous backend. Restores the previous backend when destroyed.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "documents/telemetry.h"

namespace velto::testing {

struct TelemetryCall {
  enum class Kind { transmissionInterval, event, start };
  Kind kind = Kind::event;
  unsigned seconds = 0;                            // transmissionInterval
  std::string name;                                // event
  std::optional<TelemetryProperties> properties;   // event; none when sent without properties
  std::string secret;                              // start
  std::vector<TelemetryService> services;          // start

  bool operator==(const TelemetryCall&) const = default;
};

class RecordingTelemetry {
 public:
  RecordingTelemetry();
  ~RecordingTelemetry();
  RecordingTelemetry(const RecordingTelemetry&) = delete;
  RecordingTelemetry& operator=(const RecordingTelemetry&) = delete;

  // Every call so far, in the order the facade received them.
  std::vector<TelemetryCall> calls() const;
  // The names of the events so far, in order.
  std::vector<std::string> events() const;
  // How many events named `name` were sent.
  std::size_t eventCount(const std::string& name) const;
  void clear();

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<TelemetryBackend> previous_;
};

}  // namespace velto::testing
