/*
 * Keeps the current session id as the last entry of a history loaded at construction, and rewrites
 * the stored history on every change so the next launch can read it. The constructor appends a
 * fresh entry with no id, stamped now, and stores nothing. setSessionId restamps and renames that
 * same entry object instead of adding one, so each launch leaves at most one entry. sessionIdAt
 * walks from newest to oldest. Every member takes the recursive lock_.
 */
#include "pulse/context/session_context.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "pulse/context/shared_instance.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Built on the first sharedInstance call; resetSharedInstance drops it, so the next call
// constructs a new context that reloads the stored history.
SharedInstance<SessionContext> sharedSessionContext;

}  // namespace

SessionContext::SessionContext() {
  sessionHistory_ = history::load<SessionHistoryInfo>(kSessionIdHistoryKey);
  TLM_LOG_DEBUG(kPulseLogTag, fmt::format("{} session(s) in the history.", sessionHistory_.size()));
  // Nothing is stored here, so a launch that never sets an id leaves the stored history unchanged.
  currentSessionInfo_ = std::make_shared<SessionHistoryInfo>(platform::Clock::shared()->wallNow(), std::nullopt);
  sessionHistory_.push_back(currentSessionInfo_);
}

std::shared_ptr<SessionContext> SessionContext::sharedInstance() { return sharedSessionContext.get(); }

void SessionContext::resetSharedInstance() { sharedSessionContext.reset(); }

std::optional<std::string> SessionContext::sessionId() const {
  std::lock_guard guard(lock_);
  return currentSessionInfo_->sessionId;
}

void SessionContext::setSessionId(std::optional<std::string> sessionId) {
  std::lock_guard guard(lock_);
  // The current entry is always the last one: a new session of this launch overwrites it, so the
  // history keeps one entry (the last session) per earlier launch.
  if (!sessionHistory_.empty()) sessionHistory_.pop_back();
  const auto now = platform::Clock::shared()->wallNow();
  // The history holds this same object, so it is changed in place and then pushed back as the last
  // entry. After a clear without keeping it, the pop is skipped and the push puts it back.
  currentSessionInfo_->sessionId = std::move(sessionId);
  currentSessionInfo_->timestamp = now;
  sessionHistory_.push_back(currentSessionInfo_);
  // Storing under the lock writes concurrent sets in the order they happened.
  history::store(sessionHistory_, kSessionIdHistoryKey);
  TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("Stored new session with id:{} and timestamp: {}.",
                                            currentSessionInfo_->sessionId.value_or("(null)"),
                                            Utility::dateToISO8601(now)));
}

std::optional<std::string> SessionContext::sessionIdAt(platform::WallTime date) const {
  std::lock_guard guard(lock_);
  for (auto it = sessionHistory_.rbegin(); it != sessionHistory_.rend(); ++it) {
    // With entries "s2" at 10:00 and none at 11:00, a date of 10:30 gives "s2". A date of exactly
    // 11:00 skips the 11:00 entry and also gives "s2". A date of 11:01 gives none.
    if ((*it)->timestamp && *(*it)->timestamp < date) return (*it)->sessionId;
  }
  return std::nullopt;
}

void SessionContext::clearSessionHistoryAndKeepCurrentSession(bool keepCurrentSession) {
  std::lock_guard guard(lock_);
  sessionHistory_.clear();
  // With false, the history stays empty until the next setSessionId puts the current entry back.
  if (keepCurrentSession) sessionHistory_.push_back(currentSessionInfo_);
  history::store(sessionHistory_, kSessionIdHistoryKey);
  TLM_LOG_VERBOSE(kPulseLogTag, "Cleared old sessions.");
}

std::vector<std::shared_ptr<SessionHistoryInfo>> SessionContext::sessionHistory() const {
  std::lock_guard guard(lock_);
  return sessionHistory_;
}

}  // namespace tlm
