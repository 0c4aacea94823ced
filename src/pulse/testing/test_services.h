#pragma once
// Stand-in services for telemetry tests: the crash-reporting-like service (class "TLMCrashes",
// priority 999) and the analytics-like service (class "TLMAnalytics", priority 500), plus a third
// one ("TLMTestExtra") for starting a service after start. Each has its own unit, named like its
// service, and counts what the entry point did to it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pulse/service_abstract.h"

namespace tlm::testing {

class TestService : public ServiceAbstract {
 public:
  TestService(std::string className, std::string serviceName, std::int64_t priority, bool appSecretRequired)
      : className_(std::move(className)),
        serviceName_(std::move(serviceName)),
        priority_(priority),
        appSecretRequired_(appSecretRequired) {}

  std::string groupId() const override { return serviceName_; }
  std::string serviceName() const override { return serviceName_; }
  std::string logTag() const override { return "Pulse" + serviceName_; }
  std::string className() const override { return className_; }
  std::int64_t initializationPriority() const override { return priority_; }
  bool isAppSecretRequired() const override { return appSecretRequired_; }
  std::shared_ptr<const ChannelUnitConfiguration> channelUnitConfiguration() const override;
  void applyEnabledState(bool isEnabled) override {
    ++applyEnabledStateCalls;
    ServiceAbstract::applyEnabledState(isEnabled);
  }

  std::atomic<int> applyEnabledStateCalls{0};

 private:
  const std::string className_;
  const std::string serviceName_;
  const std::int64_t priority_;
  const bool appSecretRequired_;
};

class TestCrashes final : public TestService {
 public:
  static constexpr const char* kClassName = "TLMCrashes";
  TestCrashes() : TestService(kClassName, "Crashes", 999, true) {}
  static std::shared_ptr<TestCrashes> sharedInstance();
  static void resetSharedInstance();
  static ServiceClass serviceClass() { return ServiceClass::of<TestCrashes>(); }
};

class TestAnalytics final : public TestService {
 public:
  static constexpr const char* kClassName = "TLMAnalytics";
  TestAnalytics() : TestService(kClassName, "Analytics", 500, false) {}
  static std::shared_ptr<TestAnalytics> sharedInstance();
  static void resetSharedInstance();
  static ServiceClass serviceClass() { return ServiceClass::of<TestAnalytics>(); }
};

class TestExtra final : public TestService {
 public:
  static constexpr const char* kClassName = "TLMTestExtra";
  TestExtra() : TestService(kClassName, "TestExtra", 500, true) {}
  static std::shared_ptr<TestExtra> sharedInstance();
  static void resetSharedInstance();
  static ServiceClass serviceClass() { return ServiceClass::of<TestExtra>(); }
};

// Drops the three shared instances.
void resetTestServices();

}  // namespace tlm::testing
