/*
 * Counts completed shares in user defaults and, once the count reaches kReviewThreshold and the
 * stored version differs from the bundle's, schedules the prompt on the main queue. The delayed
 * step checks that the host is shown and reschedules itself until input has been quiet long
 * enough. Only then does it send the event, raise the alert and store the version, so a step that
 * finds the host gone stores nothing and a later share can try again. Every delayed closure holds
 * the prompt weakly, so a freed prompt does nothing.
 */
#include "export/review_prompt.h"

#include "documents/telemetry.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/dispatch_queue.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

namespace velto {

std::shared_ptr<ReviewPrompt> ReviewPrompt::create(Host host) {
  // new is used because the constructor is private and make_shared cannot reach it; owning the
  // object through a shared_ptr is what lets weak_from_this work later.
  return std::shared_ptr<ReviewPrompt>(new ReviewPrompt(std::move(host)));
}

void ReviewPrompt::recordProcessCompleted() {
  auto& defaults = platform::UserDefaults::standard();
  // An absent key reads as 0; the tests show a stored string "7" read as 7, so the count becomes
  // 8.
  const std::int64_t count = defaults.integer(kProcessCompletedKey) + 1;
  defaults.set(kProcessCompletedKey, platform::plist::Value(count));
  platform::log::out("Review: process completed " + std::to_string(count) + " time(s)");

  auto bundle = platform::Bundle::main();
  const std::optional<std::string> version = bundle ? bundle->infoString(kVersionInfoKey) : std::nullopt;
  // With no bundle or no string version there is no prompt, but the count has already been saved.
  if (!version) return;
  const std::optional<std::string> last = defaults.string(kLastVersionKey);
  if (count < kReviewThreshold) return;
  // The tests show a stored number 42 also matching the string "42", so it prompts no more.
  if (last && *last == *version) return;
  std::weak_ptr<ReviewPrompt> weak = weak_from_this();
  platform::DispatchQueue::main()->after(kReviewPromptDelay, [weak, version = *version] {
    if (auto self = weak.lock()) self->showReviewPrompt(version);
  });
}

void ReviewPrompt::showReviewPrompt(const std::string& version) {
  // The host may have closed or have something over it by now: then the prompt did not happen.
  if (!host_.isShown || !host_.isShown()) return;
  if (const std::optional<platform::MonoTime> last = host_.lastInput ? host_.lastInput() : std::nullopt) {
    // Example: a click 900 ms after the share gives quietFrom at 2400 ms, so the step due at 1000
    // ms reschedules itself 1400 ms later.
    const platform::MonoTime quietFrom = *last + kQuietBeforePrompt;
    const platform::MonoTime now = platform::Clock::shared()->now();
    if (now < quietFrom) {
      std::weak_ptr<ReviewPrompt> weak = weak_from_this();
      platform::DispatchQueue::main()->after(quietFrom - now, [weak, version] {
        if (auto self = weak.lock()) self->showReviewPrompt(version);
      });
      return;
    }
  }
  Analytics::trackEvent("PromptedForReview");
  if (host_.raiseAlert) host_.raiseAlert();
  // The version is stored only here, after the alert is raised, so an earlier return leaves the
  // build unprompted.
  platform::UserDefaults::standard().set(kLastVersionKey, platform::plist::Value(version));
}

void ReviewPrompt::reviewAccepted() {
  Analytics::trackEvent("PromptedForReviewPositive");
  std::weak_ptr<ReviewPrompt> weak = weak_from_this();
  platform::DispatchQueue::main()->after(kStoreReviewDelay, [weak] {
    // Only expiry is checked, because the request itself needs nothing from the prompt.
    if (weak.expired()) return;
    if (auto services = platform::Application::shared().services()) services->requestReview();
  });
}

void ReviewPrompt::reviewDeclined() { Analytics::trackEvent("PromptedForReviewNegative"); }

}  // namespace velto
