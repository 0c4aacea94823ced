#pragma once
// An ApplicationServices that records every call and answers as a test tells it. Test helper.
#include <optional>
#include <string>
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
    if (!iconError) iconName = name;
    if (completion) completion(iconError);
  }
  void requestReview() override { ++reviewRequests; }

  // What the fake answers.
  bool openURLSucceeds = true;
  bool alternateIconsSupported = true;
  std::optional<Error> iconError;

  // What it was asked.
  std::vector<std::string> openedURLs;
  std::vector<std::optional<std::string>> iconRequests;
  std::optional<std::string> iconName;
  int reviewRequests = 0;
};

}  // namespace platform::testing
