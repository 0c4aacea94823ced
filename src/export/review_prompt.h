#pragma once
// The review prompt: counts completed shares (of the export sheet and the palette grid together)
// and, from the third on, once per build version, raises its host's "Feedback" alert 1.0 s after a
// completed share, and then only once the person has given the window no key or click for
// `kQuietBeforePrompt`: a question that comes by itself never takes a click or a key meant for what
// the person was doing. "Yes" asks the platform for a store review 0.5 s later. Main thread only;
// the delays run on the main queue through the platform clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace ui {
class AlertController;
}

namespace velto {

class ReviewPrompt : public std::enable_shared_from_this<ReviewPrompt> {
 public:
  // The screen that shows the alert, held weakly by its closures.
  struct Host {
    std::function<void()> raiseAlert;  // sets the host's showRatingAlert
    std::function<bool()> isShown;     // on screen with nothing presented over it
    // When the person last gave the window a key or a click (now while a button is held down);
    // none, or no function: nothing to wait for.
    std::function<std::optional<platform::MonoTime>()> lastInput;
  };
  // The window's own (ui::Window::lastInput of the shared window), for a host on screen.
  static std::optional<platform::MonoTime> lastInputAtWindow();

  static constexpr std::int64_t kReviewThreshold = 3;
  static constexpr std::chrono::milliseconds kReviewPromptDelay{1000};
  static constexpr std::chrono::milliseconds kQuietBeforePrompt{1500};
  static constexpr std::chrono::milliseconds kStoreReviewDelay{500};
  static constexpr const char* kProcessCompletedKey = "processCompleted";
  static constexpr const char* kLastVersionKey = "lastVersionForReview";
  static constexpr const char* kVersionInfoKey = "CFBundleVersion";

  static constexpr const char* kAlertTitle = "Feedback";
  static constexpr const char* kAlertMessage = "Do you enjoy using Velto? This message will not be shown again.";
  static constexpr const char* kNoTitle = "No";
  static constexpr const char* kYesTitle = "Yes";

  static std::shared_ptr<ReviewPrompt> create(Host host);

  // A share completed: count it, print it, and schedule the prompt when it is due.
  void recordProcessCompleted();
  // The delayed step: when the host is still shown, "PromptedForReview", the alert and the stored
  // version; otherwise nothing at all, so a later share prompts again. With a key or a click less
  // than `kQuietBeforePrompt` ago, it waits until that long after it and looks again.
  void showReviewPrompt(const std::string& version);
  void reviewAccepted();
  void reviewDeclined();

  // The alert the host binds to its showRatingAlert ("No", then "Yes"; either closes it).
  std::shared_ptr<ui::AlertController> makeAlert();

 private:
  explicit ReviewPrompt(Host host) : host_(std::move(host)) {}
  Host host_;
};

}  // namespace velto
