/*
 * Builds the icon picker model, lists the two offered icons and carries out a change. selectIcon
 * asks the application services to switch, and their callback hops to the main queue. There
 * finishIconChange, or trackIconChange alone once the model is gone, records the outcome. The
 * selection moves only on success.
 */
#include "settings/app_icon_picker_view.h"

#include "documents/telemetry.h"
#include "platform/application.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace velto {

std::shared_ptr<AppIconPickerView> AppIconPickerView::create() {
  std::shared_ptr<AppIconPickerView> view(new AppIconPickerView());
  // Without services the selection stays at its initial none, which isSelected matches to the
  // default icon, whose resource is also none.
  if (auto services = platform::Application::shared().services()) {
    view->selectedIconName.set(services->alternateIconName());
  }
  return view;
}

const std::vector<AppIcon>& AppIconPickerView::icons() {
  static const std::vector<AppIcon> offered{
      {"Default", "Icon76", std::nullopt},
      {"Black", "IconBlack76", std::string("AppIconBlack")},
  };
  return offered;
}

void trackIconChange(const std::optional<platform::Error>& error, const AppIcon& icon) {
  if (error) {
    Analytics::trackEvent("FailedToChangeAppIcon");
    platform::log::out(error->description);
  } else {
    Analytics::trackEvent("ChangedAppIcon", TelemetryProperties{{"name", icon.name}});
  }
}

void AppIconPickerView::selectIcon(const AppIcon& icon) {
  auto services = platform::Application::shared().services();
  if (services == nullptr) return;
  // Held weakly so a pending request does not keep a closed picker alive.
  std::weak_ptr<AppIconPickerView> weak = weak_from_this();
  services->setAlternateIconName(icon.resource, [weak, icon](std::optional<platform::Error> error) {
    platform::MainQueue::shared()->async([weak, icon, error] {
      if (auto self = weak.lock()) {
        self->finishIconChange(error, icon);
      } else {
        trackIconChange(error, icon);
      }
    });
  });
}

void AppIconPickerView::finishIconChange(const std::optional<platform::Error>& error, const AppIcon& icon) {
  trackIconChange(error, icon);
  // A failed change leaves the previous selection in place.
  if (!error) selectedIconName = icon.resource;
}

}  // namespace velto
