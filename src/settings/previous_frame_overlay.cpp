/*
 * Keeps at most one live observer of the overlay setting for however many holders there are. The
 * observer posts on the main queue, and it is removed when the last shared pointer to it is
 * released.
 */
#include "settings/previous_frame_overlay.h"

#include <mutex>

#include "documents/telemetry.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"

namespace velto {

namespace {

class Announcer {
 public:
  Announcer()
      : token_(platform::UserDefaults::standard().observe(
            kShowPreviousFrameOverlayKey, [](const std::optional<platform::plist::Value>& value) {
              // The writer's thread: the announcement is made on main.
              const bool on = value.has_value() && platform::defaults::boolFrom(*value);
              platform::MainQueue::performOnMain([on] {
                platform::NotificationCenter::defaultCenter().post(kShowPreviousFrameOverlayChangedNotification);
                if (on) Analytics::trackEvent("EnableOnionSkin");
              });
            })) {}
  // Removing the token stops all announcements once the last holder lets go.
  ~Announcer() { token_.remove(); }

 private:
  platform::ObserverToken token_;
};

}  // namespace

std::shared_ptr<void> holdPreviousFrameOverlayAnnouncer() {
  static std::mutex mutex;
  // A weak reference, so the static itself never keeps the announcer alive. A call made while one
  // still lives gets that same object back.
  static std::weak_ptr<Announcer> current;
  std::lock_guard lock(mutex);
  auto announcer = current.lock();
  if (!announcer) {
    announcer = std::make_shared<Announcer>();
    current = announcer;
  }
  return announcer;
}

}  // namespace velto
