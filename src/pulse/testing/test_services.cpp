/*
 * Holds one lazily made, process-wide instance of each of the three test services, each behind its
 * own mutex, and lets tests drop them so that the next `sharedInstance` call makes a fresh one.
 * `resetTestServices` drops all three in turn.
 */
#include "pulse/testing/test_services.h"

#include <mutex>

namespace tlm::testing {

namespace {

template <typename T>
struct Slot {
  std::mutex lock;
  std::shared_ptr<T> instance;
  std::shared_ptr<T> get() {
    std::lock_guard guard(lock);
    // The instance is made on the first `get` and made again after a `reset`, so callers between
    // two resets share one object.
    if (!instance) instance = std::make_shared<T>();
    return instance;
  }
  void reset() {
    // `dropped` is declared before the guard, so it is destroyed after the guard. The old
    // service's destructor therefore runs only after the slot's mutex is released.
    std::shared_ptr<T> dropped;
    std::lock_guard guard(lock);
    dropped = std::move(instance);
  }
};

Slot<TestCrashes>& crashesSlot() {
  static Slot<TestCrashes> slot;
  return slot;
}
Slot<TestAnalytics>& analyticsSlot() {
  static Slot<TestAnalytics> slot;
  return slot;
}
Slot<TestExtra>& extraSlot() {
  static Slot<TestExtra> slot;
  return slot;
}

}  // namespace

std::shared_ptr<const ChannelUnitConfiguration> TestService::channelUnitConfiguration() const {
  // Each call builds a new configuration named by `groupId()`, which is the service name, for
  // example "Crashes".
  return std::make_shared<ChannelUnitConfiguration>(groupId());
}

std::shared_ptr<TestCrashes> TestCrashes::sharedInstance() { return crashesSlot().get(); }
void TestCrashes::resetSharedInstance() { crashesSlot().reset(); }
std::shared_ptr<TestAnalytics> TestAnalytics::sharedInstance() { return analyticsSlot().get(); }
void TestAnalytics::resetSharedInstance() { analyticsSlot().reset(); }
std::shared_ptr<TestExtra> TestExtra::sharedInstance() { return extraSlot().get(); }
void TestExtra::resetSharedInstance() { extraSlot().reset(); }

void resetTestServices() {
  TestCrashes::resetSharedInstance();
  TestAnalytics::resetSharedInstance();
  TestExtra::resetSharedInstance();
}

}  // namespace tlm::testing
