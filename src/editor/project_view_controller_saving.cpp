// The editor's part in saves that fail: the closing save's alert, with the document still open
// behind it, and the alert that autosaves keep failing. The document keeps every change either
// way; these only say so and let the person choose.
#include "editor/project_view_controller.h"
#include "platform/log.h"
#include "ui/alert_controller.h"
#include "ui/save_failure_text.h"

namespace velto {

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
  alert->addAction(QStringLiteral("Discard Changes"), ui::AlertActionStyle::destructive, [weak](ui::AlertAction&) {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    // The file keeps what it holds; the close then has nothing to write.
    platform::log::system("Changes to \"" + strong->document_->localizedName() + "\" discarded after a failed save");
    strong->document_->updateChangeCount(platform::Document::ChangeKind::cleared);
    strong->showProjects();
  });
  alert->addAction(QStringLiteral("Keep Editing"), ui::AlertActionStyle::cancel);
  alert->setPreferredAction(retry);
  presentDismissingCurrent(alert);
}

}  // namespace velto
