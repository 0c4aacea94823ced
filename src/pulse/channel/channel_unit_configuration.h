#pragma once
// What a channel unit is configured with: its group, how many logs make a batch, how many batches
// may wait for an answer, and how long waiting logs may wait. Immutable once built, so it is
// shared between threads freely.
#include <cstdint>
#include <string>

namespace tlm {

class ChannelUnitConfiguration {
 public:
  static constexpr std::int64_t kDefaultPriority = 1;
  static constexpr std::uint64_t kDefaultFlushInterval = 6;  // seconds
  static constexpr std::uint64_t kDefaultBatchSizeLimit = 50;
  static constexpr std::uint64_t kDefaultPendingBatchesLimit = 3;

  ChannelUnitConfiguration(std::string groupId, std::int64_t priority, std::uint64_t flushInterval,
                           std::uint64_t batchSizeLimit, std::uint64_t pendingBatchesLimit)
      : groupId(std::move(groupId)),
        priority(priority),
        batchSizeLimit(batchSizeLimit),
        pendingBatchesLimit(pendingBatchesLimit),
        flushInterval(flushInterval) {}
  ChannelUnitConfiguration(std::string groupId, std::uint64_t flushInterval)
      : ChannelUnitConfiguration(std::move(groupId), kDefaultPriority, flushInterval, kDefaultBatchSizeLimit,
                                 kDefaultPendingBatchesLimit) {}
  explicit ChannelUnitConfiguration(std::string groupId)
      : ChannelUnitConfiguration(std::move(groupId), kDefaultFlushInterval) {}

  const std::string groupId;
  // Kept with the configuration; nothing reads it.
  const std::int64_t priority;
  const std::uint64_t batchSizeLimit;
  const std::uint64_t pendingBatchesLimit;
  // Whole seconds.
  const std::uint64_t flushInterval;

  bool operator==(const ChannelUnitConfiguration&) const = default;
};

}  // namespace tlm
