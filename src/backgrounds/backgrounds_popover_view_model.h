#pragma once
// The background chooser's model: its own manager on the library folder, made at the first read,
// and the library's list as of the last change notification of any manager. Main thread.
#include <memory>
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

}  // namespace velto
