#include "app/documents_view_controller.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "documents/cloud_manager.h"
#include "platform/user_defaults.h"
#include "documents/document_format.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/velto_document.h"
#include "platform/cloud_account.h"
#include "platform/document.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "ui/alert_controller.h"
#include "app/incoming_file.h"
#include "platform/pasteboard.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/animated_importers.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/canvas.h"
#include "export/export_view.h"
#include "export/import_sprite_sheet_view.h"
#include "documents/telemetry.h"
#include "ui/navigation_controller.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "settings/feedback_configuration.h"
#include "settings/feedback_screen.h"
#include "settings/settings_screen.h"
#include "ui/animator.h"
#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace velto {

namespace {

// The browser's view: the collection view fills it; the welcome label, while shown, sits centred
// across and kWelcomeOffsetY from the middle, at least kWelcomeMinimumInset from either side.
class BrowserView final : public QWidget {
 public:
  void setParts(ui::CollectionView* collection, QLabel* welcome) {
    collection_ = collection;
    welcome_ = welcome;
    place();
  }
  void place() {
    if (collection_ != nullptr) collection_->setGeometry(rect());
    if (welcome_ == nullptr || welcome_->isHidden()) return;
    const int inset = DocumentsViewController::kWelcomeMinimumInset;
    const int maxWidth = std::max(1, width() - 2 * inset);
    const int labelWidth = std::min(welcome_->sizeHint().width(), maxWidth);
    const int labelHeight = welcome_->heightForWidth(labelWidth) > 0 ? welcome_->heightForWidth(labelWidth)
                                                                    : welcome_->sizeHint().height();
    const QPoint centre(width() / 2, height() / 2 + DocumentsViewController::kWelcomeOffsetY);
    welcome_->setGeometry(centre.x() - labelWidth / 2, centre.y() - labelHeight / 2, labelWidth, labelHeight);
    welcome_->raise();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  QPointer<ui::CollectionView> collection_;
  QPointer<QLabel> welcome_;
};

QString kindCaption(const std::filesystem::path& url) {
  return documentFormatOf(url) == DocumentFormat::image ? QStringLiteral("Image") : QStringLiteral("Animation");
}

QString toQString(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The application image as a drawing-core image (straight-alpha RGBA rows).
std::shared_ptr<const vl::Image> imageFromAsset(const QString& name, QSize size) {
  QImage image = ui::AssetImage::named(name, size);
  if (image.isNull()) return nullptr;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  platform::Data bytes(std::size_t(image.width()) * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(bytes.data() + std::size_t(y) * image.width() * 4, image.constScanLine(y),
                std::size_t(image.width()) * 4);
  }
  return vl::Image::create({image.width(), image.height()}, std::move(bytes));
}

}  // namespace

std::shared_ptr<DocumentsViewController> DocumentsViewController::create() {
  return std::shared_ptr<DocumentsViewController>(new DocumentsViewController());
}

DocumentsViewController::DocumentsViewController() = default;

DocumentsViewController::~DocumentsViewController() {
  if (collectionView_ != nullptr) {
    collectionView_->setDataSource(nullptr);
    collectionView_->setDelegate(nullptr);
  }
}

template <typename T>
std::weak_ptr<T> DocumentsViewController::weakAs() {
  auto self = std::static_pointer_cast<DocumentsViewController>(shared_from_this());
  return std::shared_ptr<T>(self, static_cast<T*>(this));
}

void DocumentsViewController::loadView() {
  auto* view = new BrowserView();
  ui::setBackgroundColor(view, ui::SystemColor::systemGray4());
  collectionView_ = new ui::CollectionView(view);
  ui::FlowLayout layout;
  layout.itemSize = kItemSize;
  layout.sectionInset = kSectionInset;
  // Tiles keep one spacing from the leading inset, whatever the width or the count: spare width
  // stays on the trailing side instead of pushing a short row's tiles apart.
  layout.spreadsSpareWidth = false;
  collectionView_->setLayout(layout);
  view->setParts(collectionView_, nullptr);
  setView(view);
}

void DocumentsViewController::viewDidLoad() {
  setToolbarItems({settingsButton()});

  localQuery_ = LocalDocumentQuery::create(weakAs<LocalDocumentQueryDelegate>());
  DocumentQueue::shared().addOperation([query = localQuery_] {
    DocumentManager::shared().loadLocalDocuments(
        [query](const std::vector<std::filesystem::path>& urls) { query->documentsLoaded(urls); });
  });

  navigationItem().setLeftBarButtonItems({editButtonItem(), space()});
  navigationItem().setRightBarButtonItem(addButton());

  ui::CollectionView* view = collectionView_;
  if (view == nullptr) return;
  view->setAllowsSelection(true);
  view->setAllowsMultipleSelectionDuringEditing(true);
  // Our collection view keeps cells only for the items meeting the viewport: nothing is
  // prefetched.
  ui::setBackgroundColor(view, ui::SystemColor::systemGray4());
  view->setBackgroundColor(ui::SystemColor::systemGray4());
  view->verticalScrollBar()->setStyleSheet(
      "QScrollBar:vertical { background: transparent; width: 8px; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 150); border-radius: 3px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
  view->setFocusPolicy(Qt::StrongFocus);
  view->registerCell(kCellIdentifier, [] { return DocumentCell::load(); });
  view->setDataSource(this);
  view->setDelegate(this);
  view->reloadData();

  // The switch of cloud storage, the signed-in account and the documents' states, for the
  // browser's life. Every handler touches the grid, so it runs on the main thread.
  const std::weak_ptr<DocumentsViewController> weak =
      std::static_pointer_cast<DocumentsViewController>(shared_from_this());
  const platform::Executor onMain = [](std::function<void()> delivery) {
    if (platform::MainQueue::isMainThread()) {
      delivery();
    } else {
      platform::MainQueue::shared()->async(std::move(delivery));
    }
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {kCloudToggledNotification, platform::cloud::kUbiquityIdentityDidChangeNotification}) {
    observers_ += center.addObserver(
        name, nullptr,
        [weak](const platform::Notification&) {
          if (auto self = weak.lock()) self->cloudStorageChanged();
        },
        onMain);
  }
  // Delivered on the posting (main) thread, while the document is alive.
  observers_ += center.addObserver(platform::kDocumentStateChangedNotification, nullptr,
                                   [weak](const platform::Notification& notification) {
                                     if (auto self = weak.lock()) self->documentStateDidChange(notification);
                                   });
}

void DocumentsViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  if (!appearedOnce_) {
    appearedOnce_ = true;
    // Signed in and never asked: whether to keep documents in the cloud. Either answer is final;
    // enabling announces the switch, which starts the cloud list.
    if (CloudManager::shouldOfferCloud()) {
      auto alert = ui::AlertController::create(QStringLiteral("Sync"),
                                               QStringLiteral("Would you like to sync Velto with iCloud?"),
                                               ui::AlertStyle::alert);
      alert->addAction(QStringLiteral("Enable iCloud"), ui::AlertActionStyle::standard, [](ui::AlertAction&) {
        CloudManager::shared().enable();
        platform::UserDefaults::standard().set(kDoneFirstLaunchKey, true);
      });
      alert->addAction(QStringLiteral("Not Now"), ui::AlertActionStyle::cancel, [](ui::AlertAction&) {
        platform::UserDefaults::standard().set(kDoneFirstLaunchKey, true);
      });
      present(alert, true);
    } else if (CloudManager::isCloudEnabled() && browserQuery_ == nullptr) {
      startBrowserQuery();
    }
  }
  // The grid takes the keyboard focus, so the browser's key commands are on the responder chain.
  if (collectionView_ != nullptr && collectionView_->isVisible()) collectionView_->setFocus();
}

// ---- Lookup ---------------------------------------------------------------------------------

std::shared_ptr<ModelDocument> DocumentsViewController::document(const ui::IndexPath& indexPath) const {
  if (indexPath.section == kCloudSection) return cloudDocuments_.at(std::size_t(indexPath.item));
  return localDocuments_.at(std::size_t(indexPath.item));
}

std::optional<int> DocumentsViewController::localIndex(const std::filesystem::path& url) const {
  for (std::size_t i = 0; i < localDocuments_.size(); ++i) {
    if (localDocuments_[i]->url() == url) return int(i);
  }
  return std::nullopt;
}

std::optional<ui::IndexPath> DocumentsViewController::indexPath(const std::filesystem::path& url) const {
  for (std::size_t i = 0; i < cloudDocuments_.size(); ++i) {
    if (cloudDocuments_[i]->url() == url) return ui::IndexPath{kCloudSection, int(i)};
  }
  for (std::size_t i = 0; i < localDocuments_.size(); ++i) {
    if (localDocuments_[i]->url() == url) return ui::IndexPath{kLocalSection, int(i)};
  }
  return std::nullopt;
}

QSize DocumentsViewController::referenceSizeForHeader(int section) const {
  const bool empty = section == kCloudSection ? cloudDocuments_.empty() : localDocuments_.empty();
  return empty ? QSize(0, 0) : kHeaderSize;
}

// ---- Data source ----------------------------------------------------------------------------

int DocumentsViewController::numberOfSections(ui::CollectionView&) { return kSectionCount; }

int DocumentsViewController::numberOfItems(ui::CollectionView&, int section) {
  return int(section == kCloudSection ? cloudDocuments_.size() : localDocuments_.size());
}

ui::CollectionViewCell* DocumentsViewController::cellForItem(ui::CollectionView& view,
                                                             const ui::IndexPath& indexPath) {
  ui::CollectionViewCell* dequeued = view.dequeueCell(kCellIdentifier, indexPath);
  auto* cell = qobject_cast<DocumentCell*>(dequeued);
  if (cell == nullptr) return dequeued;
  const auto item = document(indexPath);
  const std::filesystem::path url = item->url();
  cell->setDelegate(weakAs<DocumentCellDelegate>());
  cell->setTitle(toQString(item->displayName()));
  cell->setSubtitle(kindCaption(url));
  updateSelectionLayer(*cell, indexPath);
  if (isEditing()) {
    addWiggle(*cell);
  } else {
    removeWiggle(*cell);
  }
  auto thumbnail = thumbnailManager().thumbnail(url, kThumbnailSize);
  cell->setThumbnail(thumbnail != nullptr ? thumbnail : placeholderThumbnail());
  return cell;
}

QWidget* DocumentsViewController::headerForSection(ui::CollectionView&, int section) {
  StorageHeaderView* header = StorageHeaderView::load();
  header->setObjectName(kHeaderIdentifier);
  header->setTitle(section == kCloudSection ? QStringLiteral("iCloud Documents") : QStringLiteral("Local Documents"));
  return header;
}

int DocumentsViewController::headerSize(ui::CollectionView&, int section) {
  return referenceSizeForHeader(section).height();
}

void DocumentsViewController::didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) {
  // The selection lives in editingURLs_ alone; the view keeps none, so every tap arrives here.
  view.deselectItem(indexPath);
  const std::filesystem::path url = document(indexPath)->url();
  if (!isEditing()) {
    openDocument(url);
    return;
  }
  if (!editingURLs_.erase(url)) editingURLs_.insert(url);
  if (DocumentCell* cell = visibleDocumentCell(indexPath)) updateSelectionLayer(*cell, indexPath);
  updateEditingButtons();
}

// ---- Cells ----------------------------------------------------------------------------------

DocumentCell* DocumentsViewController::visibleDocumentCell(const ui::IndexPath& indexPath) const {
  if (collectionView_ == nullptr) return nullptr;
  return qobject_cast<DocumentCell*>(collectionView_->cellForItem(indexPath));
}

std::vector<DocumentCell*> DocumentsViewController::visibleDocumentCells() const {
  std::vector<DocumentCell*> cells;
  if (collectionView_ == nullptr) return cells;
  for (const ui::IndexPath& indexPath : collectionView_->indexPathsForVisibleItems()) {
    if (DocumentCell* cell = visibleDocumentCell(indexPath)) cells.push_back(cell);
  }
  return cells;
}

void DocumentsViewController::updateSelectionLayer(DocumentCell& cell, const ui::IndexPath& indexPath) {
  const std::vector<ui::IndexPath> selected = editingPaths();
  if (std::find(selected.begin(), selected.end(), indexPath) != selected.end()) {
    cell.fitSelectionFrame();
    cell.selectionLayer()->show();
  } else {
    cell.selectionLayer()->hide();
  }
}

void DocumentsViewController::addWiggle(DocumentCell& cell) {
  // The shared clock turns every cell, each from the moment it joined, so the cells are not in
  // phase. A swing from -angle to +angle and back is one loop of twice the half period.
  cell.setWiggling(true);
  WiggleClock::shared().add(&cell, kWiggleAngle, kWiggleHalfPeriodMs, kWiggleRepeats);
}

void DocumentsViewController::removeWiggle(DocumentCell& cell) { cell.setWiggling(false); }

void DocumentsViewController::reconfigureCell(const ui::IndexPath& indexPath) {
  DocumentCell* cell = visibleDocumentCell(indexPath);
  if (cell == nullptr) return;
  // A completion that arrives after a later change may name an item that is gone.
  if (indexPath.item < 0 || indexPath.item >= numberOfItems(*collectionView_, indexPath.section)) return;
  const auto item = document(indexPath);
  auto thumbnail = thumbnailManager().thumbnail(item->url(), kThumbnailSize);
  if (thumbnail != nullptr) {
    cell->setThumbnail(std::move(thumbnail));
  } else if (cell->thumbnail() == nullptr) {
    cell->setThumbnail(placeholderThumbnail());
  }
  cell->setTitle(toQString(item->displayName()));
  cell->setSubtitle(kindCaption(item->url()));
}

// ---- Selection and edit mode ----------------------------------------------------------------

std::vector<ui::IndexPath> DocumentsViewController::editingPaths() {
  std::vector<ui::IndexPath> paths;
  for (auto it = editingURLs_.begin(); it != editingURLs_.end();) {
    if (auto found = indexPath(*it)) {
      paths.push_back(*found);
      ++it;
    } else {
      it = editingURLs_.erase(it);
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool DocumentsViewController::canConvertSelectionToAnimation() {
  const auto paths = editingPaths();
  return !paths.empty() && std::all_of(paths.begin(), paths.end(), [this](const ui::IndexPath& path) {
    return documentFormatOf(document(path)->url()) == DocumentFormat::image;
  });
}

void DocumentsViewController::updateEditingButtons() {
  const auto paths = editingPaths();
  const bool anyLocal = std::any_of(paths.begin(), paths.end(),
                                    [](const ui::IndexPath& path) { return path.section == kLocalSection; });
  deleteButton()->setEnabled(!paths.empty());
  duplicateButton()->setEnabled(!paths.empty());
  moveButton()->setEnabled(anyLocal && CloudManager::isCloudEnabled());
  actionButton()->setEnabled(paths.size() == 1);
  convertToAnimationButton()->setEnabled(canConvertSelectionToAnimation());
}

void DocumentsViewController::clearSelection() {
  const auto paths = editingPaths();
  editingURLs_.clear();
  for (const ui::IndexPath& path : paths) {
    if (DocumentCell* cell = visibleDocumentCell(path)) cell->selectionLayer()->hide();
  }
}

void DocumentsViewController::setEditing(bool editing, bool animated) {
  ui::ViewController::setEditing(editing, animated);
  if (collectionView_ == nullptr) return;
  collectionView_->setEditing(editing);
  if (editing) {
    updateEditingButtons();
    navigationItem().setLeftBarButtonItems({editButtonItem(), space(), actionButton(), duplicateButton(),
                                            moveButton(), convertToAnimationButton(), deleteButton()});
    for (DocumentCell* cell : visibleDocumentCells()) addWiggle(*cell);
  } else {
    navigationItem().setLeftBarButtonItems({editButtonItem(), space()});
    for (DocumentCell* cell : visibleDocumentCells()) removeWiggle(*cell);
    clearSelection();
  }
}

void DocumentsViewController::toggleEditMode() { setEditing(!isEditing(), true); }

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

// ---- Welcome label --------------------------------------------------------------------------

QLabel* DocumentsViewController::welcomeLabel() {
  if (welcomeLabel_ == nullptr) {
    welcomeLabel_ = new QLabel(kWelcomeText);
    welcomeLabel_->setStyleSheet("QLabel { color: white; background: transparent; }");
    welcomeLabel_->setWordWrap(true);
    welcomeLabel_->setAlignment(Qt::AlignCenter);
    welcomeLabel_->hide();
  }
  return welcomeLabel_;
}

void DocumentsViewController::updateWelcomeLabel() {
  auto* browserView = static_cast<BrowserView*>(view());
  QLabel* label = welcomeLabel();
  if (cloudDocuments_.empty() && localDocuments_.empty()) {
    if (label->parentWidget() == browserView && !label->isHidden()) return;
    label->setParent(browserView);
    label->show();
    browserView->setParts(collectionView_, label);
  } else if (label->parentWidget() != nullptr) {
    label->hide();
    label->setParent(nullptr);  // the controller keeps owning it through welcomeLabel_
  }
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

auto systemItem(ui::SystemItem item) {
  return [item](ui::BarButtonItem::Action action) { return ui::BarButtonItem::system(item, std::move(action)); };
}
auto symbolItem(const char* symbol) {
  return [symbol](ui::BarButtonItem::Action action) { return ui::BarButtonItem::symbol(symbol, std::move(action)); };
}

}  // namespace

std::shared_ptr<ui::BarButtonItem> DocumentsViewController::deleteButton() {
  return actionItem(deleteButton_, systemItem(ui::SystemItem::trash), &DocumentsViewController::deleteItems);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::duplicateButton() {
  return actionItem(duplicateButton_, symbolItem("doc.on.doc"), &DocumentsViewController::duplicateItems);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::convertToAnimationButton() {
  return actionItem(convertToAnimationButton_, symbolItem("film"), &DocumentsViewController::convertToAnimation);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::moveButton() {
  return actionItem(moveButton_, symbolItem("icloud.and.arrow.up"), &DocumentsViewController::moveToCloud);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::actionButton() {
  return actionItem(actionButton_, symbolItem("square.and.arrow.up"), &DocumentsViewController::shareItems);
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::settingsButton() {
  const bool made = settingsButton_ != nullptr;
  auto item = actionItem(settingsButton_, symbolItem("gear"), nullptr);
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
  auto item = actionItem(addButton_, systemItem(ui::SystemItem::add), nullptr);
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

ThumbnailManager& DocumentsViewController::thumbnailManager() {
  if (thumbnailManager_ == nullptr) {
    thumbnailManager_ = std::make_unique<ThumbnailManager>(std::make_shared<ThumbnailCache>(),
                                                           weakAs<ThumbnailManagerDelegate>());
  }
  return *thumbnailManager_;
}

std::shared_ptr<const vl::Image> DocumentsViewController::placeholderThumbnail() {
  if (!placeholderThumbnail_) {
    placeholderThumbnail_ = imageFromAsset(kPlaceholderAsset, QSize(kThumbnailSize.width, kThumbnailSize.height));
  }
  return *placeholderThumbnail_;
}

// ---- Reports from the lists and the thumbnail manager ---------------------------------------

void DocumentsViewController::localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) {
  localDocuments_ = documents;
  updateWelcomeLabel();
  if (collectionView_ != nullptr) collectionView_->reloadSections({kLocalSection});
}

void DocumentsViewController::localDocumentAdded(const std::shared_ptr<LocalDocument>& document) {
  // A picture cached for this path shows whatever document had it before (one renamed away or
  // deleted): the new cell loads its own.
  thumbnailManager().invalidate(document->url());
  // Always at the end of the section, whatever its name.
  const int n = int(localDocuments_.size());
  if (collectionView_ == nullptr) {
    localDocuments_.push_back(document);
    return;
  }
  collectionView_->performBatchUpdates([&] {
    localDocuments_.push_back(document);
    updateWelcomeLabel();
    collectionView_->insertItems({{kLocalSection, n}});
  });
  selectionDidFollowLists();
}

void DocumentsViewController::localDocumentRemoved(const std::filesystem::path& url) {
  // Only the local section: the notifications are about local files.
  const auto index = localIndex(url);
  if (!index) return;
  thumbnailManager().invalidate(url);
  editingURLs_.erase(url);
  if (collectionView_ == nullptr) {
    localDocuments_.erase(localDocuments_.begin() + *index);
    return;
  }
  collectionView_->performBatchUpdates([&] {
    localDocuments_.erase(localDocuments_.begin() + *index);
    updateWelcomeLabel();
    collectionView_->deleteItems({{kLocalSection, *index}});
  });
  selectionDidFollowLists();
}

void DocumentsViewController::localDocumentMoved(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto index = localIndex(from);
  if (!index) return;
  // The item keeps its place and its picture, which moves to the new path; nothing stays behind
  // under the old path for a later document there to show.
  thumbnailManager().move(from, to);
  localDocuments_[std::size_t(*index)]->setUrl(to);
  if (editingURLs_.erase(from) != 0) editingURLs_.insert(to);
  if (collectionView_ != nullptr) collectionView_->reloadItems({{kLocalSection, *index}});
  selectionDidFollowLists();
}

bool DocumentsViewController::isValidDelivery(const std::vector<DocumentBrowserAnimation>& animations,
                                              std::size_t oldCount, std::size_t newCount) {
  using Kind = DocumentBrowserAnimation::Kind;
  const auto oldSize = std::int64_t(oldCount);
  const auto newSize = std::int64_t(newCount);
  std::set<std::int64_t> oldSide;  // deleted or moved away
  std::set<std::int64_t> newSide;  // added or moved to
  std::int64_t deletes = 0;
  std::int64_t adds = 0;
  for (const DocumentBrowserAnimation& animation : animations) {
    switch (animation.kind) {
      case Kind::del:
        if (animation.index < 0 || animation.index >= oldSize || !oldSide.insert(animation.index).second) return false;
        ++deletes;
        break;
      case Kind::add:
        if (animation.index < 0 || animation.index >= newSize || !newSide.insert(animation.index).second) return false;
        ++adds;
        break;
      case Kind::update:
        if (animation.index < 0 || animation.index >= newSize) return false;
        break;
      case Kind::move:
        if (animation.index < 0 || animation.index >= oldSize || animation.toIndex < 0 || animation.toIndex >= newSize ||
            !oldSide.insert(animation.index).second || !newSide.insert(animation.toIndex).second) {
          return false;
        }
        break;
      case Kind::reload:
        return false;  // only ever alone
    }
  }
  return oldSize - deletes + adds == newSize;
}

void DocumentsViewController::reloadCloudSection(std::vector<DocumentEntryPtr> entries,
                                                 const std::vector<std::filesystem::path>& changed) {
  // Files listed now but not before may sit where another document was, or may have changed while
  // nothing watched them (cloud storage off): their cells load their own pictures.
  std::set<std::filesystem::path> before;
  for (const auto& entry : cloudDocuments_) before.insert(entry->url());
  for (const auto& entry : entries) {
    if (before.count(entry->url()) == 0) thumbnailManager().invalidate(entry->url());
  }
  for (const auto& url : changed) thumbnailManager().invalidate(url);
  cloudDocuments_ = std::move(entries);
  updateWelcomeLabel();
  if (collectionView_ != nullptr) collectionView_->reloadSections({kCloudSection});
  selectionDidFollowLists();
}

void DocumentsViewController::documentBrowserQueryResultsDidChange(
    const std::vector<DocumentEntryPtr>& entries, const std::vector<DocumentBrowserAnimation>& animations) {
  if (animations.size() == 1 && animations.front().kind == DocumentBrowserAnimation::Kind::reload) {
    reloadCloudSection(entries);
    return;
  }
  if (collectionView_ == nullptr) return;
  if (!isValidDelivery(animations, cloudDocuments_.size(), entries.size())) {
    platform::log::system("Cloud list delivery does not fit the shown list (" + std::to_string(cloudDocuments_.size()) +
                          " before, " + std::to_string(entries.size()) + " after, " +
                          std::to_string(animations.size()) + " changes); reloading the section");
    // What the delivery says changed still gets a fresh picture, where its index names an entry.
    std::vector<std::filesystem::path> changed;
    for (const DocumentBrowserAnimation& animation : animations) {
      const bool named = animation.kind == DocumentBrowserAnimation::Kind::update ||
                         animation.kind == DocumentBrowserAnimation::Kind::add;
      if (named && animation.index >= 0 && std::size_t(animation.index) < entries.size()) {
        changed.push_back(entries[std::size_t(animation.index)]->url());
      }
    }
    reloadCloudSection(entries, changed);
    return;
  }
  // The updated items, known before the batch runs: its completion is made before the batch.
  std::vector<ui::IndexPath> updated;
  for (const DocumentBrowserAnimation& animation : animations) {
    if (animation.kind == DocumentBrowserAnimation::Kind::update) {
      updated.push_back({kCloudSection, int(animation.index)});
    }
  }
  collectionView_->performBatchUpdates(
      [&] {
        const auto& old = cloudDocuments_;
        for (const DocumentBrowserAnimation& animation : animations) {
          const int index = int(animation.index);
          switch (animation.kind) {
            case DocumentBrowserAnimation::Kind::del:
              thumbnailManager().invalidate(old[std::size_t(index)]->url());
              collectionView_->deleteItems({{kCloudSection, index}});
              break;
            case DocumentBrowserAnimation::Kind::add:
              // Whatever was cached for the path belongs to a document that was there before.
              thumbnailManager().invalidate(entries[std::size_t(index)]->url());
              collectionView_->insertItems({{kCloudSection, index}});
              break;
            case DocumentBrowserAnimation::Kind::update:
              // Not reloaded: the cell keeps its picture until the new thumbnail is cached.
              thumbnailManager().invalidate(entries[std::size_t(index)]->url());
              break;
            case DocumentBrowserAnimation::Kind::move:
              collectionView_->moveItem({kCloudSection, index}, {kCloudSection, int(animation.toIndex)});
              break;
            case DocumentBrowserAnimation::Kind::reload:
              break;  // excluded by the check above
          }
        }
        cloudDocuments_ = entries;
        updateWelcomeLabel();
      },
      [weak = std::weak_ptr<DocumentsViewController>(
           std::static_pointer_cast<DocumentsViewController>(shared_from_this())),
       updated](bool finished) {
        if (auto self = weak.lock()) self->cloudBatchDidFinish(finished, updated);
      });
  selectionDidFollowLists();
}

void DocumentsViewController::cloudBatchDidFinish(bool finished, const std::vector<ui::IndexPath>& updated) {
  if (!finished) return;
  for (const ui::IndexPath& path : updated) reconfigureCell(path);
}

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

void DocumentsViewController::documentStateDidChange(const platform::Notification& notification) {
  const auto* weakDocument = notification.value<std::weak_ptr<platform::Document>>(platform::kDocumentKey);
  if (weakDocument == nullptr) return;
  const auto document = std::dynamic_pointer_cast<VeltoDocument>(weakDocument->lock());
  if (document == nullptr) return;
  const auto found = indexPath(document->fileURL());
  if (!found) return;
  DocumentCell* cell = visibleDocumentCell(*found);
  if (cell == nullptr || cell->activityIndicator() == nullptr) return;
  if ((document->documentState() & platform::Document::progressAvailable) != 0) {
    cell->activityIndicator()->startAnimating();
  } else {
    cell->activityIndicator()->stopAnimating();
  }
}

void DocumentsViewController::selectionDidFollowLists() {
  editingPaths();  // forgets files no longer listed
  if (!isEditing()) return;
  updateEditingButtons();
}

void DocumentsViewController::thumbnailDidLoad(const std::filesystem::path& url) {
  if (auto found = indexPath(url)) reconfigureCell(*found);
}

void DocumentsViewController::documentCellDidTapTitle(DocumentCell& cell) {
  if (collectionView_ == nullptr) return;
  if (auto found = collectionView_->indexPathForCell(&cell)) showRenamePrompt(document(*found)->url());
}

// ---- Actions built with their own screens and operations ------------------------------------

void DocumentsViewController::openDocument(const std::filesystem::path& url) {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  platform::MainQueue::shared()->async([weak, url] {
    if (auto strong = weak.lock()) strong->openForEditing(url);
  });
}

void DocumentsViewController::openCreatedDocument(std::optional<std::filesystem::path> url) {
  if (!url) return;
  openDocument(*url);
}

void DocumentsViewController::openForEditing(const std::filesystem::path& url) {
  auto document = std::make_shared<VeltoDocument>(url);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  document->open([weak, document](bool success) {
    auto strong = weak.lock();
    if (strong == nullptr) {
      if (success) document->close(nullptr);
      return;
    }
    if (!success || !document->model()) {
      if (success) document->close(nullptr);
      strong->showOpenFailedAlert();
      return;
    }
    strong->presentEditor(document);
  });
}

void DocumentsViewController::presentEditor(std::shared_ptr<VeltoDocument> document) {
  // Something already up (a second quick click, a file from outside over a sheet) would make the
  // presentation fail: the new document is let go instead.
  if (presentedViewController() != nullptr || editorPending_) {
    document->close(nullptr);
    return;
  }
  const auto factory = editorFactory_ ? editorFactory_ : EditorFactory(&ProjectViewController::create);
  auto editor = factory(document, weakAs<ProjectViewControllerDelegate>());
  if (editor == nullptr) {
    document->close(nullptr);
    showOpenFailedAlert();
    return;
  }
  auto navigation = std::make_shared<ui::NavigationController>(editor);
  navigation->setNavigationBarHidden(true);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
  // This turn builds the editor's views; the next one puts them in the window and starts the
  // transition (its first frame is drawn at the turn after).
  (void)navigation->view();
  editorPending_ = true;
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  platform::MainQueue::shared()->async([weak, navigation, editor, document] {
    auto strong = weak.lock();
    if (strong == nullptr) {
      document->close(nullptr);
      return;
    }
    strong->editorPending_ = false;
    if (strong->presentedViewController() != nullptr) {  // something came up in between
      document->close(nullptr);
      return;
    }
    strong->editor_ = editor;
    strong->present(navigation, true);
  });
}

void DocumentsViewController::showOpenFailedAlert() {
  auto alert = ui::AlertController::create(
      QStringLiteral("Error"),
      QStringLiteral("The document could not be opened. Please make sure it is saved in Velto's modern file format."),
      ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Dismiss"), ui::AlertActionStyle::standard);
  present(alert, true);
}

void DocumentsViewController::documentDidClose(std::shared_ptr<VeltoDocument> document, bool success) {
  if (!success) {
    documentDidFailToClose(std::move(document));
    return;
  }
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

bool DocumentsViewController::inCloudSection(const std::filesystem::path& url) const {
  const auto found = indexPath(url);
  return found && found->section == kCloudSection;
}

void DocumentsViewController::shareItems() {
  const auto urls = selectedURLsInBatchOrder();
  if (urls.empty()) return;
  shareDocument(urls.front());
}

void DocumentsViewController::shareDocument(const std::filesystem::path& url) {
  auto document = std::make_shared<VeltoDocument>(url);
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  document->open([weak, document](bool success) {
    auto strong = weak.lock();
    if (success && strong != nullptr && document->model()) {
      strong->present(ExportView::makePresentedController(*document->model(), document->fileURL()), true);
    } else if (strong != nullptr) {
      strong->showOpenFailedAlert();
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
  for (const std::filesystem::path& url : selectedURLsInBatchOrder()) {
    const bool inCloud = inCloudSection(url);
    DocumentQueue::shared().addOperation([url, inCloud] { DocumentManager::shared().deleteDocument(url, inCloud); });
  }
  clearSelection();
  updateEditingButtons();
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

void DocumentsViewController::showRenamePrompt(const std::filesystem::path& url) {
  const auto found = indexPath(url);
  if (!found) return;
  // Display names already lack the document extension; only a leftover one is removed, so that
  // accepting the prompt unchanged renames nothing.
  QString name = toQString(document(*found)->displayName());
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
      QStringLiteral("Oops!"), QStringLiteral("The name '") + toQString(name) + QStringLiteral("' is already in use."),
      ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  present(alert, true);
}

void DocumentsViewController::showNameNotAllowedAlert(const std::string& name) {
  auto alert = ui::AlertController::create(
      QStringLiteral("Oops!"),
      QStringLiteral("The name '") + toQString(name) + QStringLiteral("' is not allowed: a name cannot be blank, contain '/' or start with '.'."),
      ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  present(alert, true);
}

std::shared_ptr<ui::Menu> DocumentsViewController::contextMenu(ui::CollectionView&, const ui::IndexPath& indexPath,
                                                               const QPoint&) {
  const std::filesystem::path url = document(indexPath)->url();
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
              const bool inCloud = found.section == kCloudSection;
              DocumentQueue::shared().addOperation(
                  [u, inCloud] { DocumentManager::shared().deleteDocument(u, inCloud); });
              self.clearSelection();
              self.updateEditingButtons();
            },
            ui::kMenuElementDestructive)});
}
void DocumentsViewController::newDocumentFromShortcut() { presentNewDocumentSheet(DocumentFormat::image); }

void DocumentsViewController::presentNewDocumentSheet(DocumentFormat format) {
  auto sheet = DocumentSizeViewController::create(weakAs<DocumentSizeViewControllerDelegate>(), format);
  sheet->setPreferredContentSize(ui::compressedFittingSize(sheet->view()));
  if (traitCollection().horizontalSizeClass == ui::SizeClass::regular) {
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    sheet->popoverPresentation().barButtonItem = addButton();
    present(sheet, true);
    return;
  }
  ui::setBackgroundColor(sheet->view(), ui::SystemColor::systemBackground());
  present(std::make_shared<ui::NavigationController>(sheet), true);
}

void DocumentsViewController::createDocument(vl::Size size, vl::Color color, DocumentFormat type) {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  auto completion = [weak](std::optional<std::filesystem::path> url) {
    if (auto strong = weak.lock()) strong->openCreatedDocument(std::move(url));
  };
  DocumentQueue::shared().addOperation([size, color, type, completion] {
    if (type == DocumentFormat::animation) {
      DocumentManager::shared().createAnimationDocument(
          "Untitled", [size, color] { return vl::Animation::initWithFrames({vl::Cel::initWithSize(size, color, 1.0)}); },
          completion);
    } else {
      DocumentManager::shared().createImageDocument(
          "Untitled", [size, color] { return vl::Canvas::initWithSize(size, color); }, completion);
    }
  });
}

ui::MenuElements DocumentsViewController::makeAddMenuElements() {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  auto item = [weak](const QString& title, const char* symbol, void (*run)(DocumentsViewController&)) {
    return ui::MenuAction::make(title, QString::fromUtf8(symbol), [weak, run](ui::MenuAction&) {
      if (auto strong = weak.lock()) run(*strong);
    });
  };
  ui::MenuElements elements;
  elements.push_back(item(QStringLiteral("New Image"), "photo",
                          [](DocumentsViewController& self) { self.presentNewDocumentSheet(DocumentFormat::image); }));
  elements.push_back(item(QStringLiteral("New Animation"), "film", [](DocumentsViewController& self) {
    self.presentNewDocumentSheet(DocumentFormat::animation);
  }));
  if (platform::Pasteboard::general()->hasImages()) {
    elements.push_back(item(QStringLiteral("Import from Pasteboard"), "clipboard",
                            [](DocumentsViewController& self) { self.importFromPasteboard(); }));
  }
  elements.push_back(
      item(QStringLiteral("Import from Files"), "folder", [](DocumentsViewController& self) { self.importFromFiles(); }));
  elements.push_back(item(QStringLiteral("Import from Photos Library"), "photo.on.rectangle.angled",
                          [](DocumentsViewController& self) { self.importFromPhotos(); }));
  elements.push_back(item(QStringLiteral("Import Sprite Sheet"), "square.grid.3x1.below.line.grid.1x2.fill",
                          [](DocumentsViewController& self) { self.importSpriteSheet(); }));
  return elements;
}

void DocumentsViewController::importFromPasteboard() {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  auto completion = [weak](std::optional<std::filesystem::path> url) {
    if (auto strong = weak.lock()) strong->openCreatedDocument(std::move(url));
  };
  auto pasteboard = platform::Pasteboard::general();
  if (auto gif = pasteboard->data(platform::types::kGIF); gif && vl::GifImporter::isFileAnimatedWithData(*gif)) {
    auto animation = vl::Animation::initWithFrames({});
    // Damaged data gives no frames: then the clipboard's still image is taken, as for a still GIF.
    if (animation != nullptr && animation->importFramesFromAnimatedGIFData(*gif) && animation->countOfFrames() > 0) {
      DocumentQueue::shared().addOperation([animation, completion] {
        DocumentManager::shared().createAnimationDocument("Untitled", [animation] { return animation; }, completion);
      });
      return;
    }
  }
  const auto png = pasteboard->imagePNG();
  if (!png) return;
  auto image = vl::decodeImageData(*png);
  if (image == nullptr) return;  // no bitmap, or a side above the core's largest
  DocumentQueue::shared().addOperation([image, completion] {
    DocumentManager::shared().createImageDocument(
        "Untitled", [image] { return vl::Canvas::initWithBitmapImage(*image); }, completion);
  });
}

std::vector<std::string> DocumentsViewController::pickerTypes(bool includingDocuments) {
  namespace types = platform::types;
  std::vector<std::string> list;
  if (includingDocuments) list = {types::kVeltoImage, types::kVeltoAnimation};
  for (const char* type : {types::kPNG, types::kGIF, types::kTIFF, types::kICO, types::kJPEG, types::kBMP, types::kHEIC}) {
    list.emplace_back(type);
  }
  if (platform::TypeRegistry::shared().type(types::kPhotoshop)) {
    list.emplace_back(types::kPhotoshop);
  } else {
    Analytics::trackEvent("NoPhotoshopType");
  }
  return list;
}

void DocumentsViewController::presentDocumentPicker(int tag) {
  auto picker = std::make_shared<ui::DocumentPickerController>(pickerTypes(tag == kFilesPickerTag), true);
  picker->setTag(tag);
  picker->setAllowsMultipleSelection(tag == kFilesPickerTag);
  picker->setFolderPurpose(tag == kSpriteSheetPickerTag ? ui::FolderPurpose::importSpriteSheets
                                                         : ui::FolderPurpose::importPictures);
  picker->setDelegate(weakAs<ui::DocumentPickerDelegate>());
  present(picker, true);
}

void DocumentsViewController::importFromFiles() { presentDocumentPicker(kFilesPickerTag); }

void DocumentsViewController::importSpriteSheet() { presentDocumentPicker(kSpriteSheetPickerTag); }

void DocumentsViewController::importFromPhotos() {
  // The photo library here is a picture dialog on the user's Pictures folder.
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setDelegate(weakAs<ui::ImagePickerDelegate>());
  picker->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  picker->popoverPresentation().barButtonItem = addButton();
  present(picker, true);
}

void DocumentsViewController::didPickDocuments(ui::DocumentPickerController& picker,
                                               const std::vector<std::filesystem::path>& urls) {
  if (picker.tag() == kFilesPickerTag) {
    // The new documents only appear in the grid, through the lists.
    for (const std::filesystem::path& url : urls) (void)importIncomingFile(url, {});
    return;
  }
  if (urls.empty()) return;
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  const std::filesystem::path url = urls.front();
  // The picker is on its way out; the form comes once it is gone.
  platform::MainQueue::shared()->async([weak, url] {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    auto onImport = [weak](std::vector<std::shared_ptr<vl::Cel>> frames) {
      if (auto browser = weak.lock()) browser->importSpriteSheetFrames(std::move(frames));
    };
    strong->present(ImportSpriteSheetView::makePresentedController(url, onImport), true);
  });
}

void DocumentsViewController::importSpriteSheetFrames(std::vector<std::shared_ptr<vl::Cel>> frames) {
  Analytics::trackEvent("ImportSpriteSheet");
  DocumentQueue::shared().addOperation([frames = std::move(frames)] {
    DocumentManager::shared().createAnimationDocument(
        "Sprite Sheet", [frames] { return vl::Animation::initWithFrames(frames); }, {});
  });
}

void DocumentsViewController::didFinishPicking(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) {
  if (info.imageURL.empty()) return;
  (void)importIncomingFile(info.imageURL, {});
  picker.dismiss(true);
}

}  // namespace velto
