#include "ui/presentation_wait.h"

#include <QPointer>

#include <memory>
#include <utility>

#include "platform/main_queue.h"
#include "ui/view_controller.h"

namespace ui {

void performWhenNothingPresented(ViewController& host, std::function<void()> work) {
  ViewController* shown = host.presentedViewController();
  if (shown == nullptr) {
    work();
    return;
  }
  QPointer<ViewController> hostRef(&host);
  auto waiting = std::make_shared<std::function<void()>>(std::move(work));
  QObject::connect(
      shown, &ViewController::dismissed, &host,
      [hostRef, waiting] {
        // A turn later: what the dismissal's completion started (the next panel) is up by then.
        platform::MainQueue::shared()->async([hostRef, waiting] {
          if (hostRef != nullptr) performWhenNothingPresented(*hostRef, std::move(*waiting));
        });
      },
      Qt::SingleShotConnection);
}

}  // namespace ui
