// The browser's document actions: its bar items and key commands, a document's context menu, and
// what they start: opening in the editor, sharing, duplicating, deleting, renaming, converting.
#include <algorithm>
#include <utility>

#include "app/documents_view_controller.h"
#include "documents/cloud_manager.h"
#include "documents/document_format.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/velto_document.h"
#include "export/export_view.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "settings/feedback_configuration.h"
#include "settings/feedback_screen.h"
#include "settings/settings_screen.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "ui/alert_controller.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/open_failure_text.h"

namespace velto {

std::vector<std::shared_ptr<ui::KeyCommand>> DocumentsViewController::keyCommands() const {
  QPointer<DocumentsViewController> self(const_cast<DocumentsViewController*>(this));
  auto command = [&self](const char* title, QString input, void (DocumentsViewController::*action)()) {
    return ui::KeyCommand::make(title, std::move(input), ui::KeyCommand::kCommand, [self, action](ui::KeyCommand&) {
      if (self != nullptr && action != nullptr) (self.data()->*action)();
    });
  };
  return {command("New Document", "N", &DocumentsViewController::newDocumentFromShortcut),
          command("Toggle Edit Mode", "E", &DocumentsViewController::toggleEditMode),
          command("Duplicate", "D", &DocumentsViewController::duplicateItems),
          command("Delete", ui::KeyCommand::kInputBackspace, &DocumentsViewController::deleteItems),
          command("Share", "Y", &DocumentsViewController::shareItems)};
}

// ---- Items made on first use ----------------------------------------------------------------

std::shared_ptr<ui::BarButtonItem> DocumentsViewController::space() {
  if (space_ == nullptr) {
    space_ = ui::BarButtonItem::system(ui::SystemItem::fixedSpace);
    space_->setWidth(kSpaceWidth);
  }
  return space_;
}

std::shared_ptr<ui::BarButtonItem> DocumentsViewController::actionItem(
    std::shared_ptr<ui::BarButtonItem>& slot,
    const std::function<std::shared_ptr<ui::BarButtonItem>(ui::BarButtonItem::Action)>& make,
    void (DocumentsViewController::*action)()) {
  if (slot == nullptr) {
    QPointer<DocumentsViewController> self(this);
    slot = make([self, action] {
      if (self != nullptr && action != nullptr) (self.data()->*action)();
    });
  }
  return slot;
}

namespace {

// Each icon item says its name when the pointer rests on it.
auto systemItem(ui::SystemItem item, const char* name) {
  return [item, name](ui::BarButtonItem::Action action) {
    auto made = ui::BarButtonItem::system(item, std::move(action));
    made->setToolTip(QString::fromUtf8(name));
    return made;
  };
}
auto symbolItem(const char* symbol, const char* name) {
  return [symbol, name](ui::BarButtonItem::Action action) {
    auto made = ui::BarButtonItem::symbol(symbol, std::move(action));
    made->setToolTip(QString::fromUtf8(name));
    return made;
  };
}

}  // namespace

std::shared_ptr<ui::BarButtonItem> DocumentsViewController::deleteButton() {
  return actionItem(deleteButton_, systemItem(ui::SystemItem::trash, "Delete"), &DocumentsViewController::deleteItems);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::duplicateButton() {
  return actionItem(duplicateButton_, symbolItem("doc.on.doc", "Duplicate"), &DocumentsViewController::duplicateItems);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::convertToAnimationButton() {
  return actionItem(convertToAnimationButton_, symbolItem("film", "Convert to Animation"), &DocumentsViewController::convertToAnimation);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::moveButton() {
  return actionItem(moveButton_, symbolItem("icloud.and.arrow.up", "Move to iCloud"), &DocumentsViewController::moveToCloud);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::actionButton() {
  return actionItem(actionButton_, symbolItem("square.and.arrow.up", "Share"), &DocumentsViewController::shareItems);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::settingsButton() {
  const bool made = settingsButton_ != nullptr;
  auto item = actionItem(settingsButton_, symbolItem("gear", "Settings"), nullptr);
  if (!made) {
    // No action of its own: a click opens the gear's menu.
    QPointer<DocumentsViewController> self(this);
    auto showSettings = ui::MenuAction::make(tr("Show Settings"), "gear", [self](ui::MenuAction&) {
      if (self != nullptr) presentSettingsScreen(*self);
    });
    auto sendFeedback = ui::MenuAction::make(tr("Send Feedback"), "envelope", [self](ui::MenuAction&) {
      if (self != nullptr) presentFeedbackForm(*self);
    });
    auto learnAbout = ui::MenuAction::make(tr("Learn About Velto for macOS"), "desktopcomputer",
                                           [](ui::MenuAction&) { openProductPage(); });
    item->setMenu(ui::Menu::make(QString(), {sendFeedback, learnAbout, showSettings}, ui::kMenuDisplayInline), true);
  }
  return item;
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::addButton() {
  const bool made = addButton_ != nullptr;
  auto item = actionItem(addButton_, systemItem(ui::SystemItem::add, "Add"), nullptr);
  if (!made) {
    // A click opens the menu, rebuilt at each opening.
    const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
    auto deferred = ui::DeferredElement::make(
        [weak](const std::function<void(ui::MenuElements)>& completion) {
          auto strong = weak.lock();
          completion(strong != nullptr ? strong->makeAddMenuElements() : ui::MenuElements{});
        },
        false);
    item->setMenu(ui::Menu::make(QString(), {deferred}, ui::kMenuDisplayInline), true);
  }
  return item;
}
// ---- Actions built with their own screens and operations ------------------------------------

void DocumentsViewController::openDocument(const std::filesystem::path& url,
                                           std::shared_ptr<ui::KeyHandover> keys) {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  platform::MainQueue::shared()->async([weak, url, keys] {
    if (auto strong = weak.lock()) strong->openForEditing(url, keys);
  });
}

void DocumentsViewController::openCreatedDocument(std::optional<std::filesystem::path> url,
                                                  std::shared_ptr<ui::KeyHandover> keys) {
  if (!url) {
    // Nothing comes: what was typed for its editor goes, never into the browser.
    if (keys != nullptr) keys->drop();
    return;
  }
  openDocument(*url, std::move(keys));
}

void DocumentsViewController::openForEditing(const std::filesystem::path& url,
                                             std::shared_ptr<ui::KeyHandover> keys) {
  // A document whose closing save failed is still open with its changes: that one comes back,
  // never a second one read from the older file.
  if (auto held = heldAfterFailedClose(url)) {
    bringBack(held);
    return;
  }
  if (auto opening = openings_.find(url); opening != openings_.end()) {
    // On its way already (a second click on it): it is read once, and what is typed from this
    // click on is for its editor too. The earlier handover hands on to this one.
    if (keys != nullptr) {
      if (opening->second->keys != nullptr) opening->second->keys->end();
      opening->second->keys = std::move(keys);
    }
    return;
  }
  auto opening = std::make_shared<Opening>(Opening{std::move(keys)});
  openings_[url] = opening;
  auto document = std::make_shared<VeltoDocument>(url);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  document->open([weak, document, url, opening](bool success) {
    std::shared_ptr<ui::KeyHandover> keys = std::move(opening->keys);
    auto strong = weak.lock();
    if (strong == nullptr) {
      if (success) document->close(nullptr);
      return;
    }
    if (auto found = strong->openings_.find(url); found != strong->openings_.end() && found->second == opening) {
      strong->openings_.erase(found);
    }
    if (!success || !document->model()) {
      if (success) document->close(nullptr);
      // Gone before it could be read (deleted or moved away: the name is gone): the open stops,
      // with nothing to say. A file the disk would not let it look at or read is said as not opened,
      // with the disk's reason.
      if (!success && platform::FileManager::stampOf(url).gone()) return;
      strong->showOpenFailedAlert(*document);
      return;
    }
    strong->presentEditor(document, std::move(keys));
  });
}

void DocumentsViewController::presentEditor(std::shared_ptr<VeltoDocument> document,
                                            std::shared_ptr<ui::KeyHandover> keys,
                                            std::optional<std::uint64_t> waitedSince) {
  if (stopOpenOfGoneFile(document, keys)) return;
  // Something already up (another document's editor, a file from outside over a sheet) would make
  // the presentation fail: the document waits for it to go. One on its way out is no longer up: the
  // editor follows it, with the keys typed for it.
  if (shownAndStaying() || editorPending_) {
    letGoUnshown(document, std::move(keys), waitedSince);
    return;
  }
  const auto factory = editorFactory_ ? editorFactory_ : EditorFactory(&ProjectViewController::create);
  auto editor = factory(document, weakAs<ProjectViewControllerDelegate>());
  if (editor == nullptr) {
    if (isHeldAfterFailedClose(document)) {
      editorCannotComeBack(document);
      return;
    }
    document->close(nullptr);
    showOpenFailedAlert(*document);
    return;
  }
  auto navigation = std::make_shared<ui::NavigationController>(editor);
  navigation->setNavigationBarHidden(true);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  // This turn builds the editor's views; the next one puts them in the window and starts the
  // transition (its first frame is drawn at the turn after).
  (void)navigation->view();
  editorPending_ = true;
  pendingEditorFile_ = document->fileURL();
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  platform::MainQueue::shared()->async([weak, navigation, editor, document, keys, waitedSince] {
    if (auto strong = weak.lock()) {
      strong->presentBuiltEditor(navigation, editor, document, keys, waitedSince);
    } else {
      document->close(nullptr);
    }
  });
}

bool DocumentsViewController::shownAndStaying() const {
  const ui::ViewController* shown = presentedViewController();
  return shown != nullptr && !shown->isClosing();
}

void DocumentsViewController::presentBuiltEditor(const std::shared_ptr<ui::NavigationController>& navigation,
                                                 const std::shared_ptr<ProjectViewController>& editor,
                                                 const std::shared_ptr<VeltoDocument>& document,
                                                 const std::shared_ptr<ui::KeyHandover>& keys,
                                                 std::optional<std::uint64_t> waitedSince) {
  if (ui::ViewController* leaving = presentedViewController(); leaving != nullptr && leaving->isClosing()) {
    // The editor before it (or a sheet) is being dismissed: this one stays on its way, the keys
    // still held for it, and comes once that one has gone. A turn later: a panel asked for while
    // it closed (Ctrl+N's sheet) comes first, and this one then waits for the browser to be free.
    const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
    connect(
        leaving, &ui::ViewController::dismissed, this,
        [weak, navigation, editor, document, keys, waitedSince] {
          platform::MainQueue::shared()->async([weak, navigation, editor, document, keys, waitedSince] {
            if (auto strong = weak.lock()) {
              strong->presentBuiltEditor(navigation, editor, document, keys, waitedSince);
            } else {
              document->close(nullptr);
            }
          });
        },
        Qt::SingleShotConnection);
    return;
  }
  editorPending_ = false;
  pendingEditorFile_.clear();
  if (stopOpenOfGoneFile(document, keys)) {
    bringBackFailedClosesWhenFree();
    return;
  }
  if (presentedViewController() != nullptr) {  // something came up in between
    letGoUnshown(document, keys, waitedSince);  // one that waited waits again with its mark
    return;
  }
  if (waitedSince && turnedToBrowserSince(*waitedSince)) {
    // Waited for what was up, and the person has turned to the browser while the editor was
    // made: it never comes over the screen they type at.
    document->close(nullptr);
    bringBackFailedClosesWhenFree();
    return;
  }
  // From here its editor holds it.
  forgetFailedClose(document);
  editor_ = editor;
  present(navigation, true);
  // The editor has the keyboard: what was typed on the way goes to it.
  if (keys != nullptr) keys->end();
}

void DocumentsViewController::showOpenFailedAlert(const VeltoDocument& document) {
  QString message = ui::openFailureMessage(document);
  if (message.isEmpty()) {
    message = QStringLiteral(
        "The document could not be opened. Please make sure it is saved in Velto's modern file format.");
  }
  auto alert = ui::AlertController::create(QStringLiteral("Error"), message, ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Dismiss"), ui::AlertActionStyle::standard);
  present(alert, true);
}

void DocumentsViewController::documentDidClose(std::shared_ptr<VeltoDocument> document, bool success) {
  if (!success) {
    documentDidFailToClose(std::move(document));
    return;
  }
  forgetFailedClose(document);
  // An editor that closed on its own (its file went away) is still up: it goes now.
  if (auto editor = editor_.lock(); editor != nullptr && editor->document() == document) {
    if (auto* navigation = dynamic_cast<ui::NavigationController*>(presentedViewController());
        navigation != nullptr && navigation->topViewController() == editor.get()) {
      dismiss(true);
    }
  }
  // The close has saved the file: a fresh load reads what was saved, and no load queued earlier
  // may put the old picture back. The cell keeps its picture until the new one arrives
  // (thumbnailDidLoad updates it in place).
  refreshThumbnail(document->fileURL());
}

void DocumentsViewController::refreshThumbnail(const std::filesystem::path& url) {
  thumbnailManager().invalidate(url);
  (void)thumbnailManager().thumbnail(url, kThumbnailSize);
}

std::vector<std::filesystem::path> DocumentsViewController::selectedURLsInBatchOrder() {
  std::vector<ui::IndexPath> paths = editingPaths();
  std::stable_sort(paths.begin(), paths.end(), [](const ui::IndexPath& a, const ui::IndexPath& b) {
    return (a.section == kLocalSection) > (b.section == kLocalSection);
  });
  std::vector<std::filesystem::path> urls;
  urls.reserve(paths.size());
  for (const ui::IndexPath& path : paths) urls.push_back(document(path)->url());
  return urls;
}

void DocumentsViewController::convertToAnimation() {
  for (const std::filesystem::path& url : selectedURLsInBatchOrder()) convertDocumentToAnimation(url);
  clearSelection();
  updateEditingButtons();
}

void DocumentsViewController::convertDocumentToAnimation(const std::filesystem::path& url) {
  auto document = std::make_shared<VeltoDocument>(url);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  document->open([weak, document](bool success) {
    if (auto strong = weak.lock()) {
      strong->convertOpenedDocument(document, success);
    } else if (success) {
      document->close(nullptr);
    }
  });
}

void DocumentsViewController::convertOpenedDocument(std::shared_ptr<VeltoDocument> document, bool success) {
  if (!success) return;
  const auto* canvasModel =
      document->model() ? std::get_if<std::shared_ptr<vl::CanvasDocumentModel>>(&*document->model()) : nullptr;
  if (canvasModel == nullptr || *canvasModel == nullptr) {
    document->close(nullptr);
    return;
  }
  // The cel takes the source canvas itself: nothing edits the source, and the archive reads it on
  // the document queue before the source is closed.
  auto cel = vl::Cel::initWithCanvas((*canvasModel)->canvas(), 1.0);
  const std::string name = document->fileURL().stem().string();
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  DocumentQueue::shared().addOperation([name, cel, document, weak] {
    DocumentManager::shared().createAnimationDocument(
        name, [cel] { return vl::Animation::initWithFrames({cel}); },
        [document, weak](std::optional<std::filesystem::path> url) {
          platform::MainQueue::shared()->async([document, weak, url] {
            document->close(nullptr);
            // The new animation may take the path of a document renamed or deleted before: its
            // picture is made from its own file.
            if (auto strong = weak.lock(); strong != nullptr && url) strong->refreshThumbnail(*url);
          });
        });
  });
}

void DocumentsViewController::shareItems() {
  const auto urls = selectedURLsInBatchOrder();
  if (urls.empty()) return;
  shareDocument(urls.front());
}

void DocumentsViewController::shareDocument(const std::filesystem::path& url) {
  // What the person types while the document is read is for its export sheet, as for an editor.
  std::shared_ptr<ui::KeyHandover> keys = ui::beginKeyHandover(*this);
  if (sharing_ != nullptr && sharing_->url == url) {
    // Asked again while it is read (a second click on Share): it is read once, and the keys from
    // this request on are for its sheet too. The earlier handover hands on to this one.
    if (sharing_->keys != nullptr) sharing_->keys->end();
    sharing_->keys = std::move(keys);
    return;
  }
  // Another document asked for since: the one read before gets no sheet.
  auto sharing = std::make_shared<Sharing>(Sharing{url, std::move(keys)});
  sharing_ = sharing;
  auto document = std::make_shared<VeltoDocument>(url);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  document->open([weak, document, sharing](bool success) {
    std::shared_ptr<ui::KeyHandover> keys = std::move(sharing->keys);
    auto strong = weak.lock();
    const bool asked = strong != nullptr && strong->sharing_ == sharing;
    if (asked) strong->sharing_.reset();
    if (!asked) {
      if (keys != nullptr) keys->drop();
    } else if (!success || !document->model()) {
      if (keys != nullptr) keys->drop();
      strong->showOpenFailedAlert(*document);
    } else if (strong->shownAndStaying()) {
      // Something the person turned to meanwhile is up (an editor they opened): no sheet over it.
      if (keys != nullptr) keys->drop();
      platform::log::out("The export sheet is not shown: something else is up");
    } else {
      // Once what is on its way out has gone, if anything is.
      auto sheet = ExportView::makePresentedController(*document->model(), document->fileURL());
      strong->present(sheet, true);
      // The sheet has the keyboard: what was typed on the way goes to it.
      if (keys != nullptr) keys->endIn(*sheet);
    }
    // The sheet holds the model; the file is let go at once, also when nothing was presented.
    if (success) document->close(nullptr);
  });
}

void DocumentsViewController::duplicateItems() {
  for (const ui::IndexPath& path : [this] {
         auto paths = editingPaths();
         std::stable_sort(paths.begin(), paths.end(), [](const ui::IndexPath& a, const ui::IndexPath& b) {
           return (a.section == kLocalSection) > (b.section == kLocalSection);
         });
         return paths;
       }()) {
    const std::filesystem::path url = document(path)->url();
    const bool inCloud = CloudManager::isCloudEnabled();
    DocumentQueue::shared().addOperation(
        [url, inCloud] { DocumentManager::shared().duplicateDocument(url, inCloud, {}); });
  }
  clearSelection();
  updateEditingButtons();
}

void DocumentsViewController::deleteItems() {
  std::vector<DeletedDocument> documents;
  for (const std::filesystem::path& url : selectedURLsInBatchOrder()) documents.push_back({url, inCloudSection(url)});
  deleteDocuments(std::move(documents));
  clearSelection();
  updateEditingButtons();
}

void DocumentsViewController::showRenamePrompt(const std::filesystem::path& url) {
  const auto found = indexPath(url);
  if (!found) return;
  // Display names already lack the document extension; only a leftover one is removed, so that
  // accepting the prompt unchanged renames nothing.
  QString name = QString::fromStdString(document(*found)->displayName());
  for (const QString& extension : {QStringLiteral(".vli"), QStringLiteral(".vla")}) {
    if (name.endsWith(extension, Qt::CaseInsensitive)) name.chop(extension.size());
  }
  auto alert = ui::AlertController::create(QStringLiteral("Rename"),
                                           QStringLiteral("Enter a new name for the selected document:"),
                                           ui::AlertStyle::alert);
  alert->addTextField([name](QLineEdit& field) {
    field.setText(name);
    ui::setKeyboardAppearanceDark(field, true);
  });
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  const std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(QStringLiteral("Rename"), ui::AlertActionStyle::standard, [weak, weakAlert, url](ui::AlertAction&) {
    auto strong = weak.lock();
    auto prompt = weakAlert.lock();
    if (strong == nullptr || prompt == nullptr || prompt->textFields().empty()) return;
    const QString text = prompt->textFields().front()->text();
    if (text.isEmpty() || !strong->indexPath(url)) return;
    strong->renameDocument(url, text.toStdString());
  });
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  present(alert, true);
}

void DocumentsViewController::renameDocument(const std::filesystem::path& url, const std::string& name) {
  const auto found = indexPath(url);
  if (found && document(*found)->displayName() == name) return;
  std::string extension = url.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  DocumentFormat format;
  if (extension == ".vli") {
    format = DocumentFormat::image;
  } else if (extension == ".vla") {
    format = DocumentFormat::animation;
  } else {
    return;
  }
  // A name that would leave the documents folder or hide the file is refused as such, not as taken.
  if (!DocumentManager::isValidDocumentName(name)) {
    showNameNotAllowedAlert(name);
    return;
  }
  const bool inCloud = inCloudSection(url);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  DocumentQueue::shared().addOperation([weak, url, name, format, inCloud] {
    DocumentManager::shared().isNameAvailable(name, format, inCloud, [weak, url, name, inCloud](bool available) {
      if (available) {
        DocumentQueue::shared().addOperation(
            [url, name, inCloud] { DocumentManager::shared().renameDocument(url, name, inCloud); });
        return;
      }
      platform::MainQueue::shared()->async([weak, name] {
        if (auto strong = weak.lock()) strong->showNameInUseAlert(name);
      });
    });
  });
}

void DocumentsViewController::showNameInUseAlert(const std::string& name) {
  auto alert = ui::AlertController::create(
      QStringLiteral("Oops!"), QStringLiteral("The name '") + QString::fromStdString(name) + QStringLiteral("' is already in use."),
      ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  present(alert, true);
}

void DocumentsViewController::showNameNotAllowedAlert(const std::string& name) {
  auto alert = ui::AlertController::create(
      QStringLiteral("Oops!"),
      QStringLiteral("The name '") + QString::fromStdString(name) + QStringLiteral("' is not allowed: a name cannot be blank, contain '/' or start with '.'."),
      ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  present(alert, true);
}

std::shared_ptr<ui::Menu> DocumentsViewController::contextMenu(ui::CollectionView&, const ui::IndexPath& indexPath,
                                                               const QPoint&) {
  const std::filesystem::path url = document(indexPath)->url();
  // The menu acts on what is highlighted: in edit mode a document outside the selection becomes
  // the selection before its menu opens, as a right click does in a file manager.
  if (isEditing() && editingURLs_.count(url) == 0) {
    clearSelection();
    editingURLs_.insert(url);
    if (DocumentCell* cell = visibleDocumentCell(indexPath)) updateSelectionLayer(*cell, indexPath);
    updateEditingButtons();
  }
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  // Each item looks its document up again: the lists may have changed while the menu was open.
  auto item = [weak, url](const char* title, const char* symbol, const char* missing,
                          void (*run)(DocumentsViewController&, const std::filesystem::path&, const ui::IndexPath&),
                          unsigned attributes) {
    return ui::MenuAction::make(
        QString::fromUtf8(title), QString::fromUtf8(symbol),
        [weak, url, missing, run](ui::MenuAction&) {
          auto strong = weak.lock();
          if (strong == nullptr) return;
          const auto found = strong->indexPath(url);
          if (!found) {
            platform::log::system(std::string("No more document for ") + missing);
            return;
          }
          run(*strong, url, *found);
        },
        attributes);
  };
  return ui::Menu::make(
      QString(),
      {item("Share", "square.and.arrow.up", "sharing",
            [](DocumentsViewController& self, const std::filesystem::path& u, const ui::IndexPath&) { self.shareDocument(u); },
            0),
       item("Rename", "pencil", "renaming",
            [](DocumentsViewController& self, const std::filesystem::path& u, const ui::IndexPath&) {
              self.showRenamePrompt(u);
            },
            0),
       item("Duplicate", "doc.on.doc", "duplication",
            [](DocumentsViewController& self, const std::filesystem::path& u, const ui::IndexPath&) {
              DocumentManager::shared().copyDocumentIntoStorage(u, {});
              self.clearSelection();
              self.updateEditingButtons();
            },
            0),
       item("Delete", "trash", "deletion",
            [](DocumentsViewController& self, const std::filesystem::path& u, const ui::IndexPath& found) {
              self.deleteDocuments({{u, found.section == kCloudSection}});
              self.clearSelection();
              self.updateEditingButtons();
            },
            ui::kMenuElementDestructive)});
}
}  // namespace velto
