/*
 * Tracks usage sessions. In automatic mode, a session begins when tracking starts in the
 * foreground or when the app returns to it after a long enough gap: the tracker mints a random
 * UUID, stores it in the shared session context and hands a start-session log to the delegate.
 * Manual mode leaves new sessions to startSession. Notification handlers record background and
 * foreground times, and the foreground handler calls renewSessionId, which consults
 * hasSessionTimedOut. prepareLog stamps each enqueued log with the current id and records the
 * last-log time that the timeout check reads.
 */
#include "pulse_analytics/session_tracker.h"

#include <fmt/format.h>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "pulse/context/session_context.h"
#include "pulse/util/logger.h"
#include "pulse/util/pulse_user_defaults.h"
#include "pulse/util/utility.h"
#include "pulse_analytics/analytics_log_tag.h"
#include "pulse_analytics/analytics_logs.h"

namespace tlm {

namespace {

platform::WallTime now() { return platform::Clock::shared()->wallNow(); }

double secondsBetween(platform::WallTime later, platform::WallTime earlier) {
  // Fractional seconds, so a 19.9 s gap stays below the 20.0 s timeout instead of rounding up.
  return std::chrono::duration<double>(later - earlier).count();
}

bool isApplicationExtension() {
  const auto bundle = platform::Bundle::main();
  // A process counts as an extension when its executable path runs through an ".appex/" directory;
  // with no main bundle it does not.
  return bundle && bundle->executablePath().string().find(".appex/") != std::string::npos;
}

}  // namespace

SessionTracker::SessionTracker() { PulseUserDefaults::shared()->removeObject(kPastSessionsKey); }

SessionTracker::~SessionTracker() {
  backgroundObserver_.remove();
  foregroundObserver_.remove();
}

void SessionTracker::setDelegate(std::weak_ptr<SessionTrackerDelegate> delegate) {
  std::lock_guard lock(lock_);
  delegate_ = std::move(delegate);
}

void SessionTracker::start() {
  // Callbacks capture a weak pointer so the observers never keep the tracker alive; weak_from_this
  // is empty unless a shared_ptr owns the tracker, and then the callbacks never reach it.
  std::weak_ptr<SessionTracker> weak = weak_from_this();
  platform::ObserverToken background = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kApplicationDidEnterBackgroundNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationDidEnterBackground();
      });
  platform::ObserverToken foreground = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationWillEnterForeground();
      });
  {
    std::lock_guard lock(lock_);
    if (started_ || manual_) return;  // the new observers go away unused
    started_ = true;
    const auto state = Utility::applicationState();
    // started_ is set first because renewSessionId returns early without it. In the background no
    // session begins here, and the foreground handler later starts one if no id is set.
    if (state == ApplicationState::Active || state == ApplicationState::Inactive) renewSessionId();
    // Tokens are kept only on the path that actually starts tracking; stop and the destructor
    // remove them.
    backgroundObserver_ = std::move(background);
    foregroundObserver_ = std::move(foreground);
  }
}

void SessionTracker::stop() {
  platform::ObserverToken background;
  platform::ObserverToken foreground;
  {
    std::lock_guard lock(lock_);
    if (!started_ || manual_) return;
    background = std::move(backgroundObserver_);
    foreground = std::move(foregroundObserver_);
    started_ = false;
    SessionContext::sharedInstance()->setSessionId(std::nullopt);
  }
  background.remove();
  foreground.remove();
}

void SessionTracker::enableManualSessionTracker() {
  std::lock_guard lock(lock_);
  // Once automatic tracking runs, switching to manual is refused and manual_ stays false.
  if (started_) {
    TLM_LOG_INFO(kAnalyticsLogTag, "Manual session tracker should be set before the TLMAnalytics service is started.");
    return;
  }
  manual_ = true;
  TLM_LOG_INFO(kAnalyticsLogTag, "Manual session tracker is enabled.");
}

void SessionTracker::startSession() {
  std::lock_guard lock(lock_);
  if (!manual_) {
    TLM_LOG_INFO(kAnalyticsLogTag, "Can't start new session because manual session tracker is disabled.");
    return;
  }
  // Runs while lock_ is held; the lock is recursive, so the nested lock in sendStartSession does
  // not deadlock.
  sendStartSession();
  TLM_LOG_INFO(kAnalyticsLogTag, fmt::format("Started a new session: {}",
                                             SessionContext::sharedInstance()->sessionId().value_or("(null)")));
}

void SessionTracker::renewSessionId() {
  std::lock_guard lock(lock_);
  if (!started_) return;
  // A missing id starts a session without consulting the timeout, which covers the first return to
  // the foreground after a background start.
  if (!SessionContext::sharedInstance()->sessionId() || hasSessionTimedOut()) sendStartSession();
}

void SessionTracker::sendStartSession() {
  std::lock_guard lock(lock_);
  // Each call mints a fresh id and overwrites the context's previous one, whatever its age.
  const std::string sessionId = platform::Uuid::random().string();
  SessionContext::sharedInstance()->setSessionId(sessionId);
  TLM_LOG_INFO(kAnalyticsLogTag, fmt::format("New session ID: {}", sessionId));
  auto log = std::make_shared<StartSessionLog>();
  log->sid = sessionId;
  // If the delegate is gone the new id is still set, but no start-session log is sent.
  if (auto delegate = delegate_.lock()) delegate->processLog(*this, log);
}

bool SessionTracker::hasSessionTimedOut() {
  std::lock_guard lock(lock_);
  const auto current = now();
  const auto lastLog = lastCreatedLogTime();
  // No recorded log counts as a long silence; start-session logs never pass through prepareLog, so
  // they never set this time.
  const bool noLogForLong = !lastLog || secondsBetween(current, *lastLog) >= kSessionTimeout;
  if (isApplicationExtension()) return noLogForLong;
  const auto& background = lastEnteredBackgroundTime_;
  const auto& foreground = lastEnteredForegroundTime_;
  // Still in the background: the last background entry is later than the last return, and it began
  // at least 20 s ago.
  const bool inBackgroundForLong = background && foreground && *background > *foreground &&
                                   secondsBetween(current, *background) >= kSessionTimeout;
  // A completed stay, measured after the foreground handler has recorded its time. Background at
  // 100 s and return at 120 s gives 20 s, which meets the timeout; with a log at 105 s the silence
  // is only 15 s, so no session starts.
  const bool wasInBackgroundForLong =
      background && foreground && secondsBetween(*foreground, *background) >= kSessionTimeout;
  return noLogForLong && (inBackgroundForLong || wasInBackgroundForLong);
}

void SessionTracker::applicationDidEnterBackground() {
  std::lock_guard lock(lock_);
  if (manual_) {
    TLM_LOG_INFO(kAnalyticsLogTag,
                 "Manual session tracker is enabled. Skip tracking a session status request after enter background.");
    return;
  }
  lastEnteredBackgroundTime_ = now();
}

void SessionTracker::applicationWillEnterForeground() {
  std::lock_guard lock(lock_);
  if (manual_) {
    TLM_LOG_INFO(kAnalyticsLogTag,
                 "Manual session tracker is enabled. Skip tracking a session status request after enter foreground.");
    return;
  }
  // Recorded before renewSessionId so the completed-stay check measures this return.
  lastEnteredForegroundTime_ = now();
  renewSessionId();
}

void SessionTracker::prepareLog(const std::shared_ptr<ChannelUnitProtocol>& channel,
                                const std::shared_ptr<AbstractLog>& log) {
  (void)channel;
  // Start-session and start-service logs are left unstamped and do not move the last-log time; a
  // null log is ignored.
  if (!log || dynamic_cast<const StartSessionLog*>(log.get()) || dynamic_cast<const StartServiceLog*>(log.get())) return;
  if (!dynamic_cast<const NoAutoAssignSessionIdLog*>(log.get())) log->sid = SessionContext::sharedInstance()->sessionId();
  // Stored as a raw tick count so it fits in an atomic and enqueuing threads need not take lock_.
  lastCreatedLogTicks_.store(now().time_since_epoch().count());
}

bool SessionTracker::isStarted() const {
  std::lock_guard lock(lock_);
  return started_;
}

bool SessionTracker::isManualSessionTrackerEnabled() const {
  std::lock_guard lock(lock_);
  return manual_;
}

std::optional<platform::WallTime> SessionTracker::lastCreatedLogTime() const {
  const auto ticks = lastCreatedLogTicks_.load();
  // The minimum tick value marks that no log has been prepared yet.
  if (ticks == kNoTime) return std::nullopt;
  return platform::WallTime(platform::WallTime::duration(ticks));
}

std::optional<platform::WallTime> SessionTracker::lastEnteredForegroundTime() const {
  std::lock_guard lock(lock_);
  return lastEnteredForegroundTime_;
}

std::optional<platform::WallTime> SessionTracker::lastEnteredBackgroundTime() const {
  std::lock_guard lock(lock_);
  return lastEnteredBackgroundTime_;
}

}  // namespace tlm
