// The editor's part in saves that fail: the closing save's alert, with the document still open
// behind it, and the alert that autosaves keep failing. The document keeps every change either
// way; these only say so and let the person choose.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "editor/project_view_controller.h"
#include "platform/log.h"
#include "tessellum/core/tools/sampling_tools.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/alert_controller.h"
#include "ui/save_failure_text.h"
#include "ui/window.h"

namespace velto {

namespace {

// The tools an editor left when its document's close failed, until the editor the browser brings
// back for that document takes them. Main thread.
struct LeftTools {
  std::weak_ptr<VeltoDocument> document;
  std::unordered_map<ToolKind, std::shared_ptr<vl::Tool>> tools;
  std::optional<ToolKind> current, last;
};

// Every read drops first what was left for documents that are gone (their editor never came
// back): no tool, with the canvas state it may hold, outlives its document by more than that.
std::vector<LeftTools>& leftTools() {
  static std::vector<LeftTools> left;
  std::erase_if(left, [](const LeftTools& entry) { return entry.document.expired(); });
  return left;
}

// Drops what was left for `document`.
void forgetLeftTools(const VeltoDocument* document) {
  std::erase_if(leftTools(), [document](const LeftTools& left) { return left.document.lock().get() == document; });
}

}  // namespace

std::function<void(bool closed)> ProjectViewController::leaveToolsIfCloseFails() {
  auto left = std::make_shared<LeftTools>(LeftTools{document_, tools_, currentToolKind(), lastTool_});
  return [left](bool closed) {
    const auto document = left->document.lock();
    if (document == nullptr) return;
    forgetLeftTools(document.get());
    if (!closed) leftTools().push_back(*left);
  };
}

ToolKind ProjectViewController::takeToolsLeftByFailedClose() {
  auto& all = leftTools();
  const auto found = std::find_if(all.begin(), all.end(), [this](const LeftTools& left) {
    return left.document.lock() == document_;
  });
  if (found == all.end()) return ToolKind::Pencil;
  LeftTools left = std::move(*found);
  all.erase(found);
  // The tools that tell their editor (the text tool, the eyedropper) tell this one from now on.
  for (auto& [kind, tool] : left.tools) {
    if (auto* text = dynamic_cast<vl::TextTool*>(tool.get())) text->setDelegate(self<vl::TextToolDelegate>());
    if (auto* eyedropper = dynamic_cast<vl::EyedropperTool*>(tool.get())) {
      eyedropper->setDelegate(self<vl::EyedropperToolDelegate>());
    }
    tools_[kind] = std::move(tool);
  }
  lastTool_ = left.last;
  return left.current.value_or(ToolKind::Pencil);
}

void ProjectViewController::observeSaving() {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  observers_ += center.addObserver(platform::kDocumentSaveDidFailNotification, document_.get(),
                                   [weak](const platform::Notification&) {
                                     if (auto strong = weak.lock()) strong->documentSaveDidFail();
                                   });
  // A save that works ends the cause: the next failure in a row may be said again.
  observers_ += center.addObserver(platform::kDocumentStateChangedNotification, document_.get(),
                                   [weak](const platform::Notification&) {
                                     auto strong = weak.lock();
                                     if (strong != nullptr && !strong->document_->saveError()) strong->saidSaveError_.reset();
                                   });
}

void ProjectViewController::documentSaveDidFail() {
  if (saveFailureWaits_) return;
  // An alert that comes by itself never cuts a stroke: it waits until the press is over, and then
  // says the saves fail if they still do.
  if (!canvasViewController_) {
    sayFailingSaves();
    return;
  }
  saveFailureWaits_ = true;
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  canvasViewController_->performAfterStroke([weak] {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    strong->saveFailureWaits_ = false;
    strong->sayFailingSaves();
  });
}

void ProjectViewController::sayFailingSaves() {
  const auto& error = document_->saveError();
  // One failure may be passing (a file briefly locked); the autosave tries again after its delay.
  if (!error || document_->failedSavesInARow() < 2) return;
  if (saidSaveError_ && *saidSaveError_ == *error) return;
  // The closing save has its own alert, with the editor shown again.
  if (!isViewLoaded() || window() == nullptr) return;
  // While the window's quit is under way, its question names the saves that fail: the person's
  // answer to it is never taken away by this alert. Said at the next failing save once the quit
  // is called off.
  if (window()->isQuitting()) return;
  saidSaveError_ = error;
  auto alert = ui::AlertController::create(
      QStringLiteral("Error"),
      ui::saveFailureMessage(*document_, QStringLiteral("cannot")) +
          QStringLiteral(" Your changes are kept while the document stays open, and saving is tried again."),
      ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Dismiss"), ui::AlertActionStyle::standard);
  presentDismissingCurrent(alert);
}

void ProjectViewController::presentCloseFailure() {
  ViewController* root = navigationController() != nullptr ? static_cast<ViewController*>(navigationController()) : this;
  if (window() == nullptr || root->isBeingPresented()) {
    closeFailurePending_ = true;
    return;
  }
  showCloseFailure();
}

void ProjectViewController::showCloseFailure() {
  // The changes of a file that went were kept meanwhile (written again by themselves): where.
  if ((document_->documentState() & platform::Document::editingDisabled) && !document_->hasUnkeptChanges()) {
    presentUnavailable();
    return;
  }
  if (const auto& error = document_->saveError()) saidSaveError_ = error;
  auto alert =
      ui::AlertController::create(QStringLiteral("Error"), ui::saveFailureMessage(*document_), ui::AlertStyle::alert);
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto retry = alert->addAction(QStringLiteral("Try Again"), ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
    if (auto strong = weak.lock()) strong->showProjects();
  });
  // A document whose file went cannot be edited: it stays open only to be kept or exported.
  const bool fileWent = document_->documentState() & platform::Document::editingDisabled;
  alert->addAction(QStringLiteral("Discard Changes"), ui::AlertActionStyle::destructive, [weak](ui::AlertAction&) {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    // The changes are dropped: a file still there keeps what it holds, and of a file that went
    // only a copy kept earlier stays. The close then has nothing to write.
    platform::log::system("Changes to \"" + strong->document_->localizedName() + "\" discarded after a failed save");
    strong->document_->updateChangeCount(platform::Document::ChangeKind::cleared);
    strong->showProjects();
  });
  alert->addAction(fileWent ? QStringLiteral("Keep Open") : QStringLiteral("Keep Editing"), ui::AlertActionStyle::cancel);
  alert->setPreferredAction(retry);
  presentDismissingCurrent(alert);
}

}  // namespace velto
