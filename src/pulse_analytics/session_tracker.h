#pragma once
// Decides when a usage session begins: at start in the foreground, and on return to the
// foreground after at least 20 s with no log in the background. Each new session id goes to the
// shared session context and is announced by a start-session log that the delegate sends; as a
// channel delegate the tracker stamps every other log with the current id.
//
// Locking: the tracker's recursive lock guards its state; the start-session log is sent under it.
// Nothing under it takes the telemetry's configuration mutex. The last-log time is written by
// every enqueuing thread without the lock, so it is atomic. Notification observers are removed
// outside the lock (a removal waits for a delivery in progress, which may wait for the lock).
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/notification_center.h"
#include "platform/wall_time.h"
#include "pulse/channel/channel_protocols.h"

namespace tlm {

class SessionTracker;

class SessionTrackerDelegate {
 public:
  virtual ~SessionTrackerDelegate() = default;
  // Sends the start-session log the tracker made.
  virtual void processLog(SessionTracker& tracker, const std::shared_ptr<AbstractLog>& log) = 0;
};

class SessionTracker : public ChannelDelegate, public std::enable_shared_from_this<SessionTracker> {
 public:
  static constexpr double kSessionTimeout = 20.0;  // seconds
  static constexpr const char* kPastSessionsKey = "PastSessions";

  // Removes the unused "PastSessions" key of the prefixed store.
  SessionTracker();
  ~SessionTracker() override;

  // Held weakly: the delegate is the service that owns the tracker.
  void setDelegate(std::weak_ptr<SessionTrackerDelegate> delegate);

  // Begins automatic tracking (nothing when started or manual): a session now when the
  // application is active or inactive, and the background and foreground notifications.
  void start();
  // Ends automatic tracking and clears the context's session id (nothing when not started or
  // manual).
  void stop();
  // Only before start.
  void enableManualSessionTracker();
  // With manual tracking: a new session now.
  void startSession();

  // A new session when started and there is none or the last one timed out.
  void renewSessionId();
  void sendStartSession();
  bool hasSessionTimedOut();

  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  // Stamps the log with the current session id (except start-session and start-service logs and
  // logs marked not to be stamped) and records the time.
  void prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel, const std::shared_ptr<AbstractLog>& log) override;

  bool isStarted() const;
  bool isManualSessionTrackerEnabled() const;
  std::optional<platform::WallTime> lastCreatedLogTime() const;
  std::optional<platform::WallTime> lastEnteredForegroundTime() const;
  std::optional<platform::WallTime> lastEnteredBackgroundTime() const;

 private:
  mutable std::recursive_mutex lock_;
  bool started_ = false;
  bool manual_ = false;
  std::weak_ptr<SessionTrackerDelegate> delegate_;
  static constexpr platform::WallTime::rep kNoTime = std::numeric_limits<platform::WallTime::rep>::min();
  std::atomic<platform::WallTime::rep> lastCreatedLogTicks_{kNoTime};
  std::optional<platform::WallTime> lastEnteredForegroundTime_;
  std::optional<platform::WallTime> lastEnteredBackgroundTime_;
  platform::ObserverToken backgroundObserver_;
  platform::ObserverToken foregroundObserver_;
};

}  // namespace tlm
