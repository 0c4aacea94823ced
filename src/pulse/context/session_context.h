#pragma once
// The process-wide current session id with a timestamped history kept across launches, so that a
// crash processed at the next launch is stamped with the session current when it happened. Every
// member may be called from any thread: the context guards its current entry and its history
// with its own recursive lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wall_time.h"
#include "pulse/context/history_info.h"

namespace tlm {

class SessionContext {
 public:
  static constexpr std::string_view kSessionIdHistoryKey = "SessionIdHistory";

  // Loads the stored history and appends a fresh current entry without a session id, stamped
  // now; stores nothing until the first change. Use sharedInstance() outside tests.
  SessionContext();
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;

  static std::shared_ptr<SessionContext> sharedInstance();
  static void resetSharedInstance();

  std::optional<std::string> sessionId() const;
  // Stamps the current entry now with `sessionId`, keeps it as the history's last entry and
  // stores the history before returning.
  void setSessionId(std::optional<std::string> sessionId);
  // The session id of the newest entry strictly earlier than `date` (even when that entry has
  // none); none when no entry is earlier.
  std::optional<std::string> sessionIdAt(platform::WallTime date) const;
  void clearSessionHistoryAndKeepCurrentSession(bool keepCurrentSession);

  // A copy of the history, oldest first (the entries themselves are shared).
  std::vector<std::shared_ptr<SessionHistoryInfo>> sessionHistory() const;

 private:
  mutable std::recursive_mutex lock_;
  std::shared_ptr<SessionHistoryInfo> currentSessionInfo_;      // guarded by lock_
  std::vector<std::shared_ptr<SessionHistoryInfo>> sessionHistory_;  // guarded by lock_
};

}  // namespace tlm
