/*
 * RecordingTelemetry installs a private Recorder as the Analytics backend in its constructor and
 * puts back the backend it replaced in its destructor, so recorders nest like scopes. The Recorder
 * turns each backend call into a TelemetryCall and appends it under its mutex, so calls from
 * several threads land in one list. The query methods all work on a copy of that list.
 */
#include "documents/testing/recording_telemetry.h"

#include <algorithm>

namespace velto::testing {

class RecordingTelemetry::Recorder final : public TelemetryBackend {
 public:
  void setTransmissionInterval(unsigned seconds) override {
    TelemetryCall call;
    call.kind = TelemetryCall::Kind::transmissionInterval;
    call.seconds = seconds;
    append(std::move(call));
  }

  void trackEvent(const std::string& name, const TelemetryProperties* properties) override {
    TelemetryCall call;
    call.kind = TelemetryCall::Kind::event;
    call.name = name;
    // A null pointer leaves the optional empty, while a non-null empty map is stored as an empty
    // map, so the two calls compare unequal.
    if (properties != nullptr) call.properties = *properties;
    append(std::move(call));
  }

  void start(const std::string& secret, const std::vector<TelemetryService>& services) override {
    TelemetryCall call;
    call.kind = TelemetryCall::Kind::start;
    call.secret = secret;
    call.services = services;
    append(std::move(call));
  }

  // The copy is taken under the lock, so the caller can read it while other threads keep
  // appending.
  std::vector<TelemetryCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void append(TelemetryCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<TelemetryCall> calls_;
};

// recorder_ is declared before previous_, so it is initialised first and is non-null when handed
// to setBackend.
RecordingTelemetry::RecordingTelemetry()
    : recorder_(std::make_shared<Recorder>()), previous_(Analytics::setBackend(recorder_)) {}

// Nested recorders must be destroyed innermost first; otherwise an outer one would reinstall its
// own predecessor and the inner one would then put the outer recorder back.
RecordingTelemetry::~RecordingTelemetry() { Analytics::setBackend(previous_); }

std::vector<TelemetryCall> RecordingTelemetry::calls() const { return recorder_->calls(); }

std::vector<std::string> RecordingTelemetry::events() const {
  std::vector<std::string> names;
  for (const auto& call : recorder_->calls()) {
    if (call.kind == TelemetryCall::Kind::event) names.push_back(call.name);
  }
  return names;
}

// Each call builds a fresh copy of the event names through events().
std::size_t RecordingTelemetry::eventCount(const std::string& name) const {
  const auto names = events();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// Empties the list but leaves the recorder installed as the backend.
void RecordingTelemetry::clear() { recorder_->clear(); }

}  // namespace velto::testing
