// The browser's delete: documents go to the desktop's trash, from which a file manager puts them
// back. Where no trash can take one, nothing is removed until the person agrees to remove it for
// good ("Delete Permanently?"). A document whose file went while it was opened gets no editor.
#include <QStringList>

#include "app/documents_view_controller.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "platform/document.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "ui/key_handover.h"
#include "ui/alert_controller.h"
#include "ui/window.h"

namespace velto {

namespace {

// The name the browser shows for a document file.
QString shownName(const DocumentsViewController::DeletedDocument& document) {
  return QString::fromStdString(document.url.stem().string());
}

}  // namespace

void DocumentsViewController::deleteDocuments(std::vector<DeletedDocument> documents) {
  if (documents.empty()) return;
  // Touched on the document queue only, by one operation at a time.
  struct Batch {
    std::size_t remaining = 0;
    std::vector<DeletedDocument> kept;  // no trash could take them
  };
  auto batch = std::make_shared<Batch>();
  batch->remaining = documents.size();
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  for (const DeletedDocument& document : documents) {
    DocumentQueue::shared().addOperation([weak, document, batch] {
      if (DocumentManager::shared().deleteDocument(document.url, document.inCloud) == DeleteOutcome::noTrash) {
        batch->kept.push_back(document);
      }
      // The batch's last delete: those no trash took are asked about together.
      if (--batch->remaining > 0 || batch->kept.empty()) return;
      platform::MainQueue::shared()->async([weak, kept = batch->kept] {
        if (auto strong = weak.lock()) strong->confirmPermanentDeletion(kept);
      });
    });
  }
}

std::shared_ptr<ui::AlertController> DocumentsViewController::makePermanentDeletionAlert(
    const std::vector<DeletedDocument>& documents) {
  QString message;
  if (documents.size() == 1) {
    message = QStringLiteral("There is no trash that can take “%1” where it is stored, so deleting it removes it for "
                             "good. This cannot be undone.")
                  .arg(shownName(documents.front()));
  } else {
    QStringList names;
    for (const DeletedDocument& document : documents) names << QStringLiteral("“%1”").arg(shownName(document));
    message = QStringLiteral("There is no trash that can take these documents where they are stored:\n") +
              names.join(QLatin1Char('\n')) +
              QStringLiteral("\n\nDeleting them removes them for good. This cannot be undone.");
  }
  auto alert = ui::AlertController::create(QStringLiteral("Delete Permanently?"), message, ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Delete"), ui::AlertActionStyle::destructive, [documents](ui::AlertAction&) {
    for (const DeletedDocument& document : documents) {
      DocumentQueue::shared().addOperation(
          [document] { DocumentManager::shared().deleteDocumentPermanently(document.url, document.inCloud); });
    }
  });
  // Return keeps the files: removing them for good takes a click on Delete.
  alert->setPreferredAction(alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel));
  return alert;
}

bool DocumentsViewController::stopOpenOfGoneFile(const std::shared_ptr<VeltoDocument>& document,
                                                 const std::shared_ptr<ui::KeyHandover>& keys) {
  // The document takes its file as gone however it went: a deletion it was asked to let go for, one
  // another program made, or a file no longer there when it had read it.
  if ((document->documentState() & platform::Document::editingDisabled) == 0 || isHeldAfterFailedClose(document)) {
    return false;
  }
  platform::log::out("The file of a document being opened went; its editor does not come");
  if (keys != nullptr) keys->drop();
  // Never edited: the close writes nothing, least of all under the name the file left.
  document->close(nullptr);
  return true;
}

void DocumentsViewController::confirmPermanentDeletion(const std::vector<DeletedDocument>& documents) {
  if (ui::Window* shown = window()) shown->presentOverTopmost(makePermanentDeletionAlert(documents));
}

}  // namespace velto
