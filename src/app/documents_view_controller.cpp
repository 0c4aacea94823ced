#include "app/documents_view_controller.h"

#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "documents/cloud_manager.h"
#include "documents/document_format.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/velto_document.h"
#include "platform/cloud_account.h"
#include "platform/document.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "ui/navigation_controller.h"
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
  ui::setBackgroundColor(view->viewport(), ui::SystemColor::systemGray4());
  QPalette viewport = view->viewport()->palette();  // a scroll area's viewport fills with Base
  viewport.setColor(QPalette::Base, ui::SystemColor::systemGray4());
  view->viewport()->setPalette(viewport);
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
    // The question whether to keep documents in the cloud comes with the settings menu; with
    // cloud storage already on, the cloud list starts now.
    if (CloudManager::isCloudEnabled() && browserQuery_ == nullptr) startBrowserQuery();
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
  // Its own animation object per cell, so the cells are not in phase. A swing from -angle to
  // +angle and back is one loop of twice the half period.
  auto* animation = new QPropertyAnimation(&cell, "rotation");
  animation->setDuration(2 * kWiggleHalfPeriodMs);
  animation->setKeyValueAt(0, -kWiggleAngle);
  animation->setKeyValueAt(0.5, kWiggleAngle);
  animation->setKeyValueAt(1, -kWiggleAngle);
  animation->setLoopCount(kWiggleRepeats);
  cell.setWiggling(true);
  ui::Animator::add(&cell, kShakeKey, animation);
}

void DocumentsViewController::removeWiggle(DocumentCell& cell) {
  ui::Animator::remove(&cell, kShakeKey);
  cell.setWiggling(false);
}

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
      if (self != nullptr) (self.data()->*action)();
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
      if (self != nullptr) (self.data()->*action)();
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
  auto item = actionItem(settingsButton_, symbolItem("gear"), &DocumentsViewController::showSettingsMenu);
  if (!made) {
    // The gear's menu opens on the first click.
    QPointer<DocumentsViewController> self(this);
    auto showSettings = ui::MenuAction::make(tr("Show Settings"), "gear", [self](ui::MenuAction&) {
      if (self != nullptr) presentSettingsScreen(*self);
    });
    auto sendFeedback = ui::MenuAction::make(tr("Send Feedback"), "envelope", [self](ui::MenuAction&) {
      if (self != nullptr) presentFeedbackForm(*self);
    });
    item->setMenu(ui::Menu::make(QString(), {sendFeedback, showSettings}, ui::kMenuDisplayInline), true);
  }
  return item;
}
std::shared_ptr<ui::BarButtonItem> DocumentsViewController::addButton() {
  return actionItem(addButton_, systemItem(ui::SystemItem::add), &DocumentsViewController::showAddMenu);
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
  thumbnailManager().cache().remove(url);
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
  // The item keeps its place; the old thumbnail stays cached, the reloaded cell asks for the new.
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

void DocumentsViewController::reloadCloudSection(std::vector<DocumentEntryPtr> entries) {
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
    reloadCloudSection(entries);
    return;
  }
  std::vector<ui::IndexPath> updated;
  collectionView_->performBatchUpdates(
      [&] {
        const auto& old = cloudDocuments_;
        for (const DocumentBrowserAnimation& animation : animations) {
          const int index = int(animation.index);
          switch (animation.kind) {
            case DocumentBrowserAnimation::Kind::del:
              thumbnailManager().cache().remove(old[std::size_t(index)]->url());
              collectionView_->deleteItems({{kCloudSection, index}});
              break;
            case DocumentBrowserAnimation::Kind::add:
              collectionView_->insertItems({{kCloudSection, index}});
              break;
            case DocumentBrowserAnimation::Kind::update:
              // Not reloaded: the cell keeps its picture until the new thumbnail is cached.
              updated.push_back({kCloudSection, index});
              thumbnailManager().cache().remove(entries[std::size_t(index)]->url());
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
  if (presentedViewController() != nullptr) return;
  auto document = std::make_shared<VeltoDocument>(url);
  const std::weak_ptr<DocumentsViewController> weak =
      std::static_pointer_cast<DocumentsViewController>(shared_from_this());
  document->open([weak, document](bool success) {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    if (!success) {
      platform::log::system("Could not open the document " + document->fileURL().filename().string());
      return;
    }
    auto editor = ProjectViewController::create(
        document, std::shared_ptr<ProjectViewControllerDelegate>(strong, static_cast<ProjectViewControllerDelegate*>(strong.get())));
    if (editor == nullptr) {
      document->close([](bool) {});
      return;
    }
    strong->editor_ = editor;
    auto navigation = std::make_shared<ui::NavigationController>(editor);
    navigation->setNavigationBarHidden(true);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    strong->present(navigation, true);
  });
}

void DocumentsViewController::documentDidClose(std::shared_ptr<VeltoDocument>, bool) {
  if (presentedViewController() != nullptr) dismiss(true);
}
void DocumentsViewController::showRenamePrompt(const std::filesystem::path&) {}
void DocumentsViewController::shareItems() {}
void DocumentsViewController::duplicateItems() {}
void DocumentsViewController::deleteItems() {}
void DocumentsViewController::moveToCloud() {}
void DocumentsViewController::convertToAnimation() {}
void DocumentsViewController::showAddMenu() {}
void DocumentsViewController::newDocumentFromShortcut() {}
void DocumentsViewController::showSettingsMenu() {}

}  // namespace velto
