// The browser's part when an editor's closing save fails: the document is still open with every
// change. Its editor comes back over the browser and says why; while something else is shown
// (another document's editor, a sheet) nothing of it is dismissed: the browser holds the document,
// says the failure over what is shown, and brings the editor back once the browser shows nothing
// again. A held document is never let go with its changes: it is open, so quitting asks about it.
// A document opened for the editor while something else was up waits the same way, after them.
#include <algorithm>
#include <utility>

#include "app/documents_view_controller.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "ui/save_failure_text.h"
#include "ui/window.h"

namespace velto {

void DocumentsViewController::documentDidFailToClose(std::shared_ptr<VeltoDocument> document) {
  platform::log::out("The document could not be closed");
  if (auto editor = presentedEditor(); editor != nullptr && editor->document() == document && editor->window() != nullptr) {
    editor->presentCloseFailure();
    return;
  }
  if (isHeldAfterFailedClose(document)) {
    // Its editor is on its way back, or it cannot come back: the failure is said there.
    return;
  }
  failedCloses_.push_back({document, true});
  if (presentedViewController() != nullptr || editorPending_) {
    sayFailedClose(document, true);
    bringBackFailedClosesWhenFree();
    return;
  }
  bringBack(document);
}

bool DocumentsViewController::isHeldAfterFailedClose(const std::shared_ptr<VeltoDocument>& document) const {
  return std::any_of(failedCloses_.begin(), failedCloses_.end(),
                     [&](const FailedClose& held) { return held.document == document; });
}

std::shared_ptr<VeltoDocument> DocumentsViewController::heldAfterFailedClose(const std::filesystem::path& url) const {
  for (const FailedClose& held : failedCloses_) {
    if (held.document->fileURL() == url) return held.document;
  }
  return nullptr;
}

void DocumentsViewController::bringBack(const std::shared_ptr<VeltoDocument>& document) {
  presentEditor(document);
  // The editor is made now and presented at the main queue's next turn; it says why once it has
  // appeared.
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  platform::MainQueue::shared()->async([weak, document] {
    auto browser = weak.lock();
    auto editor = browser != nullptr ? browser->presentedEditor() : nullptr;
    if (editor != nullptr && editor->document() == document) editor->presentCloseFailure();
  });
}

void DocumentsViewController::bringBackFailedClosesWhenFree() {
  const auto next = std::find_if(failedCloses_.begin(), failedCloses_.end(),
                                 [](const FailedClose& held) { return held.comesBack; });
  if ((next == failedCloses_.end() && waitingOpens_.empty()) || waitingForFreeBrowser_) return;
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  auto lookAgain = [weak] {
    // A turn later: whatever the dismissal's completion started (an editor that opens) comes first.
    platform::MainQueue::shared()->async([weak] {
      if (auto strong = weak.lock()) {
        strong->waitingForFreeBrowser_ = false;
        strong->bringBackFailedClosesWhenFree();
      }
    });
  };
  if (ui::ViewController* shown = presentedViewController()) {
    waitingForFreeBrowser_ = true;
    connect(shown, &ui::ViewController::dismissed, this, lookAgain, Qt::SingleShotConnection);
    return;
  }
  if (editorPending_) {
    // Presented at the main queue's next turn: then there is something to wait for.
    waitingForFreeBrowser_ = true;
    lookAgain();
    return;
  }
  if (next != failedCloses_.end()) {
    bringBack(next->document);
  } else {
    WaitingOpen open = waitingOpens_.front();
    waitingOpens_.erase(waitingOpens_.begin());
    if (turnedToBrowserSince(open.inputsAtRoot)) {
      // Asked for before what the person does now: it never comes over the browser they type at.
      open.document->close(nullptr);
    } else {
      presentEditor(open.document, nullptr, open.inputsAtRoot);
    }
  }
  // The others wait for this one's editor to go.
  bringBackFailedClosesWhenFree();
}

void DocumentsViewController::letGoUnshown(const std::shared_ptr<VeltoDocument>& document,
                                           std::shared_ptr<ui::KeyHandover> keys,
                                           std::optional<std::uint64_t> waitedSince) {
  if (isHeldAfterFailedClose(document)) {
    if (keys != nullptr) keys->drop();
    bringBackFailedClosesWhenFree();
    return;
  }
  const std::filesystem::path url = document->fileURL();
  if (editorComesFor(url)) {
    // Already in the editor, or about to be: this copy goes, and what was typed for it goes to
    // that editor.
    document->close(nullptr);
    if (keys != nullptr) keys->end();
    return;
  }
  // What was typed for it was not for what is up now: it goes. The document itself waits, once.
  if (keys != nullptr) keys->drop();
  const bool waiting = std::any_of(waitingOpens_.begin(), waitingOpens_.end(),
                                   [&](const WaitingOpen& held) { return held.document->fileURL() == url; });
  if (waiting) {
    document->close(nullptr);
    return;
  }
  // One that was already waiting comes with its own mark: what the person did at the browser since
  // it first began to wait counts.
  WaitingOpen open{document, 0};
  if (waitedSince) {
    open.inputsAtRoot = *waitedSince;
  } else if (const ui::Window* shown = window()) {
    open.inputsAtRoot = shown->inputsAtRoot();
  }
  waitingOpens_.push_back(open);
  bringBackFailedClosesWhenFree();
}

bool DocumentsViewController::turnedToBrowserSince(std::uint64_t inputsAtRoot) const {
  const ui::Window* shown = window();
  return shown != nullptr && shown->inputsAtRoot() != inputsAtRoot;
}

bool DocumentsViewController::editorComesFor(const std::filesystem::path& url) const {
  if (editorPending_) return pendingEditorFile_ == url;
  const auto editor = presentedEditor();
  const ui::ViewController* shown = presentedViewController();
  return editor != nullptr && editor->document() != nullptr && editor->document()->fileURL() == url &&
         shown != nullptr && !shown->isBeingDismissed();
}

void DocumentsViewController::editorCannotComeBack(const std::shared_ptr<VeltoDocument>& document) {
  for (FailedClose& held : failedCloses_) {
    if (held.document == document) held.comesBack = false;
  }
  sayFailedClose(document, false);
}

void DocumentsViewController::forgetFailedClose(const std::shared_ptr<VeltoDocument>& document) {
  failedCloses_.erase(std::remove_if(failedCloses_.begin(), failedCloses_.end(),
                                     [&](const FailedClose& held) { return held.document == document; }),
                      failedCloses_.end());
}

void DocumentsViewController::sayFailedClose(const std::shared_ptr<VeltoDocument>& document, bool comesBack) {
  ui::Window* shown = window();
  if (shown == nullptr) return;
  const QString kept = comesBack ? QStringLiteral(" Your changes are kept, and the document opens again once you are "
                                                  "back at your documents.")
                                 : QStringLiteral(" Your changes are kept while the program runs; quitting asks "
                                                  "about them.");
  auto alert = ui::AlertController::create(QStringLiteral("Error"), ui::saveFailureMessage(*document) + kept,
                                           ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("OK"), ui::AlertActionStyle::standard);
  shown->presentOverTopmost(alert);
}

}  // namespace velto
