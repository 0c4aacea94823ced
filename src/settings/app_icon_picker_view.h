#pragma once
// The app icon picker's model: the offered icons and the alternate icon name now in use. A tap
// asks the application services for the change; their answer, on any thread, comes back to the
// main queue as finishIconChange. Main thread. Qt-free.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/observable.h"

namespace velto {

struct AppIcon {
  std::string name;             // the caption, and the icon's identity in the grid
  std::string previewResource;  // the asset shown as the 76-point preview
  std::optional<std::string> resource;  // the alternate icon name; none for the primary icon

  bool operator==(const AppIcon&) const = default;
  const std::string& id() const { return name; }
};

class AppIconPickerView : public platform::Observable, public std::enable_shared_from_this<AppIconPickerView> {
 public:
  // Reads the services' current alternate icon name (none without services).
  static std::shared_ptr<AppIconPickerView> create();

  static const std::vector<AppIcon>& icons();

  platform::Published<std::optional<std::string>> selectedIconName{*this, std::nullopt};

  bool isSelected(const AppIcon& icon) const { return icon.resource == selectedIconName.get(); }

  // Asks for `icon` (also when it is the current one). The answer reaches finishIconChange on the
  // main queue; when the model is gone by then, the outcome is still tracked.
  void selectIcon(const AppIcon& icon);
  // Tracks the outcome; on success the selection moves to `icon`.
  void finishIconChange(const std::optional<platform::Error>& error, const AppIcon& icon);

 private:
  AppIconPickerView() = default;
};

// The outcome's usage event, tracked whether or not a picker still shows (the icon did change).
void trackIconChange(const std::optional<platform::Error>& error, const AppIcon& icon);

}  // namespace velto
