/*
 * Builds the share sheet controller over the item and suggested name, and wraps onComplete into
 * the sheet's completion callback.
 */
#include "export/share_activity_view.h"

#include "platform/dispatch_queue.h"

namespace velto {

std::shared_ptr<ui::ViewController> ShareActivityView::makeController() const {
  auto controller = std::make_shared<ui::ShareSheetController>(ui::shareItem(item, suggestedName));
  controller->setCompletion(completion(onComplete));
  return controller;
}

ui::ShareSheetController::Completion ShareActivityView::completion(std::function<void()> onComplete) {
  return [onComplete = std::move(onComplete)](const QString&, bool completed) {
    // The activity name is ignored; an uncompleted share or an empty function queues nothing.
    if (!completed || !onComplete) return;
    platform::DispatchQueue::main()->async(onComplete);
  };
}

}  // namespace velto
