#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch_queue.h"
#include "pulse/ingestion/ingestion_protocol.h"

namespace tlm::testing {

// Answers every send with 200 from the global queue, like a transport thread: for benchmarks that
// measure the channel's own work.
class AcceptingIngestion final : public IngestionProtocol {
 public:
  void sendAsync(std::shared_ptr<const LogContainer> data, IngestionCompletion completion) override {
    sendAsync(std::move(data), std::nullopt, std::move(completion));
  }
  void sendAsync(std::shared_ptr<const LogContainer> data, const std::optional<std::string>&,
                 IngestionCompletion completion) override {
    platform::DispatchQueue::global()->async([data, completion] {
      completion(data->batchId.value_or(""), HttpResponse{200, {}}, std::nullopt, std::nullopt);
    });
  }
  bool isReadyToSend() const override { return true; }
  bool isEnabled() const override { return true; }
  void setEnabled(bool, bool) override {}
};

}  // namespace tlm::testing
