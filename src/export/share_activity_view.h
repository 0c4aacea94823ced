#pragma once
// The share sheet for one provider, as a declarative screen presents it (presentWhen over the
// screen's sharing item). onComplete runs once, asynchronously on the main queue, after a completed
// hand-over only: a cancel or a failure (an item that gave no bytes) runs nothing.
#include <QString>

#include <functional>
#include <memory>

#include "ui/activity_item_provider.h"
#include "ui/share_sheet.h"
#include "ui/view_controller.h"

namespace velto {

struct ShareActivityView {
  std::shared_ptr<ui::ActivityItemProvider> item;
  std::function<void()> onComplete;
  QString suggestedName;  // without extension; the share sheet adds the type's

  // A new share sheet controller over the item. Main thread.
  std::shared_ptr<ui::ViewController> makeController() const;
  // The share sheet's completion: nothing unless completed, else onComplete queued on main.
  static ui::ShareSheetController::Completion completion(std::function<void()> onComplete);
  // The screen changed: nothing to update.
  void updateController(ui::ViewController&) const {}
};

}  // namespace velto
