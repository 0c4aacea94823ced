// The browser's storage switching: the cloud list started and stopped with cloud storage, and local
// documents moved to the cloud.
#include "app/documents_view_controller.h"
#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "ui/alert_controller.h"

namespace velto {

void DocumentsViewController::startBrowserQuery() {
  browserQuery_ = DocumentBrowserQuery::create(weakAs<DocumentBrowserQueryDelegate>());
}

void DocumentsViewController::cloudStorageChanged() {
  updateEditingButtons();
  if (!CloudManager::isCloudEnabled()) {
    if (browserQuery_ != nullptr) browserQuery_->stopQuery();
    browserQuery_.reset();
    reloadCloudSection({});
    return;
  }
  // Its first result comes as a plain reload.
  if (browserQuery_ == nullptr) startBrowserQuery();
}

bool DocumentsViewController::inCloudSection(const std::filesystem::path& url) const {
  const auto found = indexPath(url);
  return found && found->section == kCloudSection;
}

void DocumentsViewController::moveToCloud() {
  auto alert = ui::AlertController::create(
      QStringLiteral("Confirmation"),
      QStringLiteral("Are you sure you want to move the selected local documents to iCloud?"), ui::AlertStyle::alert);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  alert->addAction(QStringLiteral("Move"), ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    // The selection as it is now: the lists may have changed while the alert was up.
    for (const std::filesystem::path& url : strong->selectedURLsInBatchOrder()) {
      if (strong->inCloudSection(url)) continue;
      DocumentQueue::shared().addOperation([url] { DocumentManager::shared().moveDocumentToCloud(url); });
    }
  });
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  present(alert, true);
}

}  // namespace velto
