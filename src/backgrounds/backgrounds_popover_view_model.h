#pragma once
// The background chooser's model: its own manager on the library folder, made at the first read,
// and the library's list as of the last change notification of any manager. Main thread.
#include <memory>
#include <optional>
#include <vector>

#include "platform/notification_center.h"
#include "platform/observable.h"

namespace vl {
class Background;
class BackgroundManager;
}  // namespace vl

namespace velto {

class BackgroundsPopoverViewModel : public platform::Observable {
 public:
  BackgroundsPopoverViewModel();
  ~BackgroundsPopoverViewModel() override;

  // Made by makeBackgroundManager() at the first call, then kept; never null.
  std::shared_ptr<vl::BackgroundManager> manager();
  // Empty until the first load; then manager()->allBackgrounds() in its order.
  const std::vector<std::shared_ptr<vl::Background>>& backgrounds() const { return backgrounds_.get(); }
  platform::Published<std::vector<std::shared_ptr<vl::Background>>>& publishedBackgrounds() { return backgrounds_; }

  // Loads the list; the first call also starts listening to the library's four change
  // notifications from any manager. Later calls only load again. The hosts call it each time
  // the chooser comes on screen.
  void startObserving();
  // Loads the list from the manager.
  void updateBackgrounds();

 private:
  std::shared_ptr<vl::BackgroundManager> manager_;
  platform::Published<std::vector<std::shared_ptr<vl::Background>>> backgrounds_;
  platform::ObserverBag observers_;
  bool observing_ = false;
};

// The background the chooser's editing sheet works on: a new object, or a copy of the library's
// `original` that a save puts in its place. When adding, `original` is a second new object of the
// same kind, used only for its name.
struct EditingState {
  std::shared_ptr<vl::Background> background;
  std::shared_ptr<vl::Background> original;
  bool isAdding = false;
};

// The chooser's own state: the editing sheet is shown while editingState is set.
class BackgroundsPopoverState : public platform::Observable {
 public:
  BackgroundsPopoverState() : editingState(*this, std::nullopt) {}
  platform::Published<std::optional<EditingState>> editingState;
};

}  // namespace velto
