#pragma once
// The persistent queue of telemetry logs as the channel units see it. The log store implements
// it; channel tests implement it with fakes.
//
// Threads: every operation is meant for the channel group's serial logs queue, except a unit's
// first countLogs, which runs on the thread that builds the unit.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pulse/model/abstract_log.h"

namespace tlm {

class Storage {
 public:
  using Logs = std::vector<std::shared_ptr<AbstractLog>>;
  // The logs of a batch in row order and its new id; an empty list and no id when nothing was
  // loaded.
  using LoadCompletion = std::function<void(const Logs& logs, const std::optional<std::string>& batchId)>;

  virtual ~Storage() = default;

  // Whether the log was stored; the low 8 bits of `flags` are its priority.
  virtual bool saveLog(const std::shared_ptr<AbstractLog>& log, const std::string& groupId, Flags flags) = 0;
  // The number of stored logs of every group.
  virtual std::uint64_t countLogs() = 0;
  // Deletes the group's logs and forgets its batches in flight; the logs deleted.
  virtual Logs deleteLogsWithGroupId(const std::string& groupId) = 0;
  // Deletes the logs of one batch in flight; an unknown batch changes nothing.
  virtual void deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId) = 0;
  // Loads up to `limit` logs of the group not yet in flight and whose target key is not in
  // `excludedTargetKeys` into a new batch. `completion` runs before this returns. Whether more
  // logs than the limit were available.
  virtual bool loadLogsWithGroupId(const std::string& groupId, std::uint64_t limit,
                                   const std::vector<std::string>& excludedTargetKeys,
                                   const LoadCompletion& completion) = 0;
  // Changes the size limit; `completion` (when given) runs exactly once with whether it stands.
  virtual void setMaxStorageSize(std::int64_t sizeInBytes, const std::function<void(bool)>& completion) = 0;
  // Lets go of the files the store holds open, as the process ends; the next operation opens them
  // again. A store that holds nothing open does nothing.
  virtual void close() {}
};

}  // namespace tlm
