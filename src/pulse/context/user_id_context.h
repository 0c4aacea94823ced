#pragma once
// The process-wide current user id with a timestamped history kept across launches (for crashes
// processed at the next launch), the rules of user ids of the two ingestions, and weakly held
// observers of changes. Every member may be called from any thread: the context guards its
// current entry, its history and its observers with its own recursive lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wall_time.h"
#include "pulse/context/history_info.h"

namespace tlm {

class UserIdContext;

// Told of every change of the user id, on the thread that made it, outside the context's lock.
class UserIdContextDelegate {
 public:
  virtual ~UserIdContextDelegate() = default;
  virtual void userIdContextDidUpdateUserId(UserIdContext& /*context*/, const std::optional<std::string>& /*userId*/) {}
};

class UserIdContext {
 public:
  static constexpr std::string_view kUserIdHistoryKey = "UserIdHistory";
  // Longest user id the Pulse ingestion accepts, in UTF-16 units.
  static constexpr std::size_t kMaxUserIdLength = 256;
  static constexpr std::string_view kEventCollectorPrefix = "c";
  static constexpr std::string_view kPrefixSeparator = ":";

  // Loads the stored history, appends a fresh current entry without a user id, stamped now, and
  // stores the history at once. Use sharedInstance() outside tests.
  UserIdContext();
  UserIdContext(const UserIdContext&) = delete;
  UserIdContext& operator=(const UserIdContext&) = delete;

  static std::shared_ptr<UserIdContext> sharedInstance();
  static void resetSharedInstance();

  std::optional<std::string> userId() const;
  // A change stamps the current entry now, stores the history and then tells the observers, in
  // the order they were added; setting the current value again does nothing.
  void setUserId(std::optional<std::string> userId);
  // The user id of the newest entry strictly earlier than `date` (even when that entry has none);
  // none when no entry is earlier.
  std::optional<std::string> userIdAt(platform::WallTime date) const;
  // Keeps only the current entry, and stores.
  void clearUserIdHistory();

  // Observers are held weakly; adding one twice keeps one registration.
  void addDelegate(const std::shared_ptr<UserIdContextDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<UserIdContextDelegate>& delegate);

  std::vector<std::shared_ptr<UserIdHistoryInfo>> userIdHistory() const;

  // Rules of the two ingestions; a refusal is an ERROR line naming the reason.
  static bool isUserIdValidForPulse(const std::optional<std::string>& userId);
  static bool isUserIdValidForEventCollector(const std::optional<std::string>& userId);
  // "c:" + id for an id without ":"; an id with one is answered as it is.
  static std::optional<std::string> prefixedUserIdFromUserId(const std::optional<std::string>& userId);

 private:
  void storeHistory();  // under lock_

  mutable std::recursive_mutex lock_;
  std::shared_ptr<UserIdHistoryInfo> currentUserIdInfo_;           // guarded by lock_
  std::vector<std::shared_ptr<UserIdHistoryInfo>> userIdHistory_;  // guarded by lock_
  std::vector<std::weak_ptr<UserIdContextDelegate>> delegates_;    // guarded by lock_
};

}  // namespace tlm
