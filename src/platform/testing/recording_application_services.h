#pragma once
// An ApplicationServices that records every call and answers as a test tells it. Test helper.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"

namespace platform::testing {

class RecordingApplicationServices final : public ApplicationServices {
 public:
  void openURL(const std::string& url, std::function<void(bool)> completion) override {
    openedURLs.push_back(url);
    if (completion) completion(openURLSucceeds);
  }
  bool supportsAlternateIcons() const override { return alternateIconsSupported; }
  std::optional<std::string> alternateIconName() const override { return iconName; }
  void setAlternateIconName(std::optional<std::string> name,
                            std::function<void(std::optional<Error>)> completion) override {
    iconRequests.push_back(name);
    if (holdIconAnswers) {
      std::lock_guard lock(heldMutex_);
      held_.push_back({std::move(name), std::move(completion)});
      return;
    }
    if (!iconError) iconName = name;
    if (completion) completion(iconError);
  }

  // With holdIconAnswers set, the answers wait here; this gives them (with iconError as it is now)
  // from a worker thread, as the platform answers, and returns once they were given.
  void releaseIconAnswers() {
    std::vector<Held> held;
    {
      std::lock_guard lock(heldMutex_);
      held.swap(held_);
    }
    std::thread worker([this, held = std::move(held)] {
      for (const auto& answer : held) {
        if (!iconError) iconName = answer.name;
        if (answer.completion) answer.completion(iconError);
      }
    });
    worker.join();
  }
  std::size_t heldIconAnswers() const {
    std::lock_guard lock(heldMutex_);
    return held_.size();
  }
  void requestReview() override { ++reviewRequests; }

  // What the fake answers.
  bool openURLSucceeds = true;
  bool alternateIconsSupported = true;
  std::optional<Error> iconError;
  // Keep icon answers until releaseIconAnswers() (by default they come at once, on the caller's thread).
  bool holdIconAnswers = false;

  // What it was asked.
  std::vector<std::string> openedURLs;
  std::vector<std::optional<std::string>> iconRequests;
  std::optional<std::string> iconName;
  int reviewRequests = 0;

 private:
  struct Held {
    std::optional<std::string> name;
    std::function<void(std::optional<Error>)> completion;
  };
  mutable std::mutex heldMutex_;
  std::vector<Held> held_;
};

}  // namespace platform::testing
