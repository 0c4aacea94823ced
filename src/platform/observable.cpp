/*
 * Routes will-change announcements through one private notification center under a single name,
 * and wraps each handler so it ignores the notification it is given.
 */
#include "platform/observable.h"

namespace platform {

namespace {
constexpr char kWillChange[] = "willChange";
}  // namespace

ObserverToken Observable::onWillChange(std::function<void()> handler) {
  return subscribers_.addObserver(kWillChange, nullptr,
                                  [handler = std::move(handler)](const Notification&) { handler(); });
}

void Observable::objectWillChange() { subscribers_.post(kWillChange); }

}  // namespace platform
