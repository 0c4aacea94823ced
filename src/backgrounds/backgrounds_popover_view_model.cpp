/*
 * The chooser's model: manager() makes its manager on the first call and keeps it, and
 * startObserving() loads the list on each call but registers for the library's four change
 * notifications only on its first. Each notification calls updateBackgrounds(), which assigns the
 * manager's current list to the published backgrounds_, so the model's watchers hear each reload.
 * The destructor drops every registration, because each callback holds the model's raw `this`.
 */
#include "backgrounds/backgrounds_popover_view_model.h"

#include <cassert>

#include "backgrounds/background_library.h"
#include "platform/main_queue.h"
#include "tessellum/core/background_manager.h"

namespace velto {

// backgrounds_ is bound to *this, so each assignment to it notifies this model's observers; it
// starts as an empty list.
BackgroundsPopoverViewModel::BackgroundsPopoverViewModel() : backgrounds_(*this, {}) {}

// The registrations end before the members they reach.
BackgroundsPopoverViewModel::~BackgroundsPopoverViewModel() { observers_.removeAll(); }

std::shared_ptr<vl::BackgroundManager> BackgroundsPopoverViewModel::manager() {
  // No manager exists until the first caller needs one, so building the model alone touches no
  // library.
  if (!manager_) manager_ = makeBackgroundManager();
  return manager_;
}

void BackgroundsPopoverViewModel::startObserving() {
  updateBackgrounds();
  // The reload above runs on every call; only the registration is guarded, so repeated starts add
  // no duplicate callbacks.
  if (observing_) return;
  observing_ = true;
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {vl::BackgroundManagerBackgroundAddedNotificationName,
                           vl::BackgroundManagerBackgroundRemovedNotificationName,
                           vl::BackgroundManagerBackgroundUpdatedNotificationName,
                           vl::BackgroundManagerBackgroundReplacedNotificationName}) {
    // Each callback captures the raw `this`, which is why the destructor must clear observers_.
    observers_ += center.addObserver(name, nullptr, [this](const platform::Notification&) { updateBackgrounds(); });
  }
}

void BackgroundsPopoverViewModel::updateBackgrounds() {
  // The library and its notifications belong to the main thread.
  assert(platform::MainQueue::isMainThread());
  // Assigning the whole list notifies once per reload, whatever changed.
  backgrounds_ = manager()->allBackgrounds();
}

}  // namespace velto
