#pragma once
// Batches for ingestion tests and benchmarks.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pulse/model/abstract_log.h"
#include "pulse/model/common_schema_log.h"

namespace tlm::testing {

// `count` valid Pulse logs (properties and a full device), batch id "batch-1".
std::shared_ptr<LogContainer> pulseContainer(std::size_t count, std::size_t propertyCount = 2);
// A valid Common Schema log with the given target tokens and ticket keys.
std::shared_ptr<CommonSchemaLog> csLog(const std::string& name, std::vector<std::string> tokens,
                                       std::optional<std::vector<std::string>> ticketKeys = std::nullopt);
std::shared_ptr<LogContainer> containerOf(std::vector<std::shared_ptr<AbstractLog>> logs,
                                          std::string batchId = "batch-1");

}  // namespace tlm::testing
