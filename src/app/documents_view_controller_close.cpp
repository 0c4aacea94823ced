// The browser's part when an editor's closing save fails: the document is still open with every
// change, so its editor comes back over the browser and says why.
#include "app/documents_view_controller.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace velto {

void DocumentsViewController::documentDidFailToClose(std::shared_ptr<VeltoDocument> document) {
  platform::log::out("The document could not be closed");
  if (auto editor = presentedEditor(); editor != nullptr && editor->document() == document) {
    editor->presentCloseFailure();
    return;
  }
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  auto bringBack = [weak, document] {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    strong->presentEditor(document);
    // The editor is made now and presented at the main queue's next turn; it says why once it
    // has appeared.
    platform::MainQueue::shared()->async([weak, document] {
      auto browser = weak.lock();
      auto editor = browser != nullptr ? browser->presentedEditor() : nullptr;
      if (editor != nullptr && editor->document() == document) editor->presentCloseFailure();
    });
  };
  // Whatever came up meanwhile (the new-document sheet of a shortcut) makes way: the editor would
  // not be shown over it, and its document would be let go.
  if (presentedViewController() != nullptr) {
    dismiss(false, bringBack);
  } else {
    bringBack();
  }
}

}  // namespace velto
