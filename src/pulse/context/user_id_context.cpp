/*
 * Tracks the current user id as the last entry of a history kept across launches, checks user ids
 * against two sets of rules, and tells weakly held observers about changes. The constructor loads
 * the history, appends a fresh entry with no id stamped now, and stores it at once. setUserId
 * ignores an unchanged value; otherwise it restamps the same entry and stores the history. Under
 * the lock it takes strong copies of the live observers, then calls them after releasing it, so an
 * observer may call back into the context. All state is guarded by the recursive lock_.
 */
#include "pulse/context/user_id_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/clock.h"
#include "pulse/context/shared_instance.h"
#include "pulse/util/logger.h"
#include "pulse/util/text.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Built on the first sharedInstance call; a reset makes the next call reload the stored history.
SharedInstance<UserIdContext> sharedUserIdContext;

}  // namespace

UserIdContext::UserIdContext() {
  userIdHistory_ = history::load<UserIdHistoryInfo>(kUserIdHistoryKey);
  TLM_LOG_DEBUG(kPulseLogTag, fmt::format("{} userId(s) in the history.", userIdHistory_.size()));
  currentUserIdInfo_ = std::make_shared<UserIdHistoryInfo>(platform::Clock::shared()->wallNow(), std::nullopt);
  userIdHistory_.push_back(currentUserIdInfo_);
  // Storing here means that even a launch with no setUserId leaves an id-less entry after the
  // previous launch's entry.
  storeHistory();
}

std::shared_ptr<UserIdContext> UserIdContext::sharedInstance() { return sharedUserIdContext.get(); }

void UserIdContext::resetSharedInstance() { sharedUserIdContext.reset(); }

std::optional<std::string> UserIdContext::userId() const {
  std::lock_guard guard(lock_);
  return currentUserIdInfo_->userId;
}

void UserIdContext::storeHistory() {
  history::store(userIdHistory_, kUserIdHistoryKey);
}

void UserIdContext::setUserId(std::optional<std::string> userId) {
  // Each observer receives this call's userId, even if an earlier observer has already set another
  // id, as the nested "bob" case does.
  std::vector<std::shared_ptr<UserIdContextDelegate>> observers;
  {
    std::lock_guard guard(lock_);
    // Both none counts as equal, so none over none also returns before anything is stamped, stored
    // or told.
    if (userId == currentUserIdInfo_->userId) return;
    const auto now = platform::Clock::shared()->wallNow();
    currentUserIdInfo_->timestamp = now;
    currentUserIdInfo_->userId = userId;
    // The current entry is always last, since the constructor, clearUserIdHistory and this method
    // each push it last. Popping and pushing it again keeps one entry per launch.
    if (!userIdHistory_.empty()) userIdHistory_.pop_back();
    userIdHistory_.push_back(currentUserIdInfo_);
    // Stored under the lock, so writes follow the order of the sets.
    storeHistory();
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Stored new userId:{} and timestamp: {}.", userId.value_or("(null)"),
                                              Utility::dateToISO8601(now)));
    // Observers released by their owners leave the table here.
    std::erase_if(delegates_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : delegates_) {
      // The strong copies keep the observers alive through the calls below, even if their owners
      // release them meanwhile.
      if (auto observer = weak.lock()) observers.push_back(std::move(observer));
    }
  }
  // Outside the lock, so an observer may call back into the context.
  for (const auto& observer : observers) observer->userIdContextDidUpdateUserId(*this, userId);
}

std::optional<std::string> UserIdContext::userIdAt(platform::WallTime date) const {
  std::lock_guard guard(lock_);
  for (auto it = userIdHistory_.rbegin(); it != userIdHistory_.rend(); ++it) {
    // Same rule as the session context: the newest entry strictly earlier than date, even when its
    // id is none.
    if ((*it)->timestamp && *(*it)->timestamp < date) return (*it)->userId;
  }
  return std::nullopt;
}

void UserIdContext::clearUserIdHistory() {
  std::lock_guard guard(lock_);
  userIdHistory_.clear();
  // Unlike the session context, the current entry is always kept.
  userIdHistory_.push_back(currentUserIdInfo_);
  storeHistory();
  TLM_LOG_VERBOSE(kPulseLogTag, "Cleared old userIds while keeping current userId.");
}

void UserIdContext::addDelegate(const std::shared_ptr<UserIdContextDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard guard(lock_);
  // Expired slots are pruned first, so the table does not grow with dead entries.
  std::erase_if(delegates_, [](const auto& weak) { return weak.expired(); });
  // Duplicates are detected by pointer identity; adding the same observer twice leaves a single
  // slot.
  const bool present = std::any_of(delegates_.begin(), delegates_.end(),
                                   [&](const auto& weak) { return weak.lock() == delegate; });
  if (!present) delegates_.push_back(delegate);
}

void UserIdContext::removeDelegate(const std::shared_ptr<UserIdContextDelegate>& delegate) {
  std::lock_guard guard(lock_);
  // Removes the given observer and any expired slots in one pass.
  std::erase_if(delegates_, [&](const auto& weak) {
    const auto held = weak.lock();
    return !held || held == delegate;
  });
}

std::vector<std::shared_ptr<UserIdHistoryInfo>> UserIdContext::userIdHistory() const {
  std::lock_guard guard(lock_);
  return userIdHistory_;
}

bool UserIdContext::isUserIdValidForPulse(const std::optional<std::string>& userId) {
  if (!userId) return true;
  // 128 characters of four UTF-8 bytes each count as 256 units and pass; one more character fails.
  if (utf16Length(*userId) > kMaxUserIdLength) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("userId is limited to {} characters.", kMaxUserIdLength));
    return false;
  }
  return true;
}

bool UserIdContext::isUserIdValidForEventCollector(const std::optional<std::string>& userId) {
  if (!userId) return true;
  if (userId->empty()) {
    TLM_LOG_ERROR(kPulseLogTag, "userId must not be empty.");
    return false;
  }
  // Only the first separator counts: for "c:a:b" the prefix is "c" and the rest is "a:b".
  const auto separator = userId->find(kPrefixSeparator);
  if (separator == std::string::npos) return true;
  // For ":y" the prefix is empty and is logged as ''.
  const std::string_view prefix = std::string_view(*userId).substr(0, separator);
  if (prefix != kEventCollectorPrefix) {
    TLM_LOG_ERROR(kPulseLogTag, fmt::format("userId prefix must be '{}', '{}' is not supported.", kEventCollectorPrefix,
                                            sanitizeUtf8(prefix)));
    return false;
  }
  // The separator is the last thing in the id, as in "c:", so nothing follows it.
  if (separator + kPrefixSeparator.size() == userId->size()) {
    TLM_LOG_ERROR(kPulseLogTag, "userId must not be empty.");
    return false;
  }
  return true;
}

std::optional<std::string> UserIdContext::prefixedUserIdFromUserId(const std::optional<std::string>& userId) {
  if (!userId) return std::nullopt;
  // An id with any separator, whatever its prefix, is returned unchanged.
  if (userId->find(kPrefixSeparator) != std::string::npos) return userId;
  // As the tests show, "bob" becomes "c:bob".
  return fmt::format("{}{}{}", kEventCollectorPrefix, kPrefixSeparator, *userId);
}

}  // namespace tlm
