/*
 * Builds logs and containers with fixed contents for ingestion tests. pulseContainer fills each
 * log from the model test helpers and gives it numbered properties; csLog builds one Common Schema
 * log with target tokens and optional ticket keys; both end in containerOf, which wraps a list
 * under a batch id.
 */
#include "pulse/testing/ingestion_batches.h"

#include "pulse/model/model_test_support.h"

namespace tlm::testing {

std::shared_ptr<LogContainer> pulseContainer(std::size_t count, std::size_t propertyCount) {
  std::vector<std::shared_ptr<AbstractLog>> logs;
  for (std::size_t i = 0; i < count; ++i) {
    auto log = std::make_shared<LogWithProperties>();
    fillLog(*log);
    log->type = "event";
    log->device = fullDevice();
    log->sid = "6F1C2B8E-7D34-4B4B-9E2A-0C3C5D6E7F80";
    Properties properties;
    for (std::size_t p = 0; p < propertyCount; ++p) {
      // Values differ per log and per property: log 2, property 1 gives key1 = "value 2/1".
      properties["key" + std::to_string(p)] = "value " + std::to_string(i) + "/" + std::to_string(p);
    }
    log->properties = std::move(properties);
    logs.push_back(std::move(log));
  }
  return containerOf(std::move(logs));
}

std::shared_ptr<CommonSchemaLog> csLog(const std::string& name, std::vector<std::string> tokens,
                                       std::optional<std::vector<std::string>> ticketKeys) {
  auto log = std::make_shared<CommonSchemaLog>();
  // A fixed time, so serialized batches are the same from run to run.
  log->timestamp = dateAt(1'700'000'000'123'000);
  log->ver = CommonSchemaLog::kVersion;
  log->name = name;
  log->iKey = "o:a1b2c3d4e5f6";
  for (const auto& token : tokens) log->addTransmissionTargetToken(token);
  // Extensions are made only when ticket keys are given; without them `ext` stays unset.
  if (ticketKeys) {
    log->ext = std::make_shared<CSExtensions>();
    log->ext->protocolExt = std::make_shared<ProtocolExtension>();
    log->ext->protocolExt->ticketKeys = std::move(ticketKeys);
  }
  return log;
}

std::shared_ptr<LogContainer> containerOf(std::vector<std::shared_ptr<AbstractLog>> logs, std::string batchId) {
  return std::make_shared<LogContainer>(std::move(batchId), std::move(logs));
}

}  // namespace tlm::testing
