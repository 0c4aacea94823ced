/*
 * Drives the film strip of an animation's frames: a bar with navigation, add and settings buttons
 * and a drag handle, above a collection view whose data source and delegate is this controller.
 * The selection is a weak pointer to a cel, turned into a position by searching the frames, so it
 * follows its frame through moves and inserts. Edits go to the core animation, whose handlers call
 * back synchronously and update the collection view in batches. Thumbnails come from a byte-capped
 * cache keyed by canvas. Pixel changes of displayed canvases are coalesced into one delayed
 * refresh per canvas.
 */
#include "animation/film_strip_view_controller.h"

#include <QHBoxLayout>

#include "animation/animation_settings_view.h"
#include "animation/frame_cell.h"
#include "animation/frame_pasteboard.h"
#include "platform/main_queue.h"
#include "platform/number_text.h"
#include "platform/perform_requests.h"
#include "tessellum/core/notifications.h"
#include "ui/alert_controller.h"
#include "ui/binding.h"
#include "ui/controls.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace velto {
namespace {

constexpr const char* kCellId = "cell";
constexpr const char* kRefreshSelector = "reallyUpdatedCanvas";
constexpr int kBarButtonSide = 44;

QToolButton* makeBarButton(const QString& symbol, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolTip(tip);
  button->setIcon(ui::SymbolImage::icon(symbol, ui::SymbolImage::kDefaultPointSize, ui::SymbolWeight::regular,
                                        ui::SystemColor::systemBlue()));
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(kBarButtonSide, kBarButtonSide);
  button->setStyleSheet("QToolButton { border: none; background: transparent; }"
                        "QToolButton:disabled { background: transparent; }");
  return button;
}

}  // namespace

// Deleting {2,3} from six frames leaves four: the highest, 3, is below 4, so index 3 is picked.
// Deleting {4,5} from six leaves four: 5 is not below 4, so lowest − 1 = 3, the frame before them,
// is picked. Deleting every frame gives nothing.
std::optional<std::int64_t> selectionAfterDelete(const vl::IndexSet& deleted, std::int64_t newCount) {
  if (deleted.empty()) return std::nullopt;
  const std::int64_t highest = deleted.indices().back();
  const std::int64_t lowest = deleted.indices().front();
  if (highest < newCount) return highest;  // the frame that followed them, now at that index
  if (lowest >= 1 && lowest - 1 < newCount) return lowest - 1;
  return std::nullopt;
}

// Wraps around: with 3 frames, position 2 gives 0. A position out of range, which is any position
// when count is 0, gives nothing.
std::optional<std::int64_t> nextFramePosition(std::int64_t position, std::int64_t count) {
  if (position < 0 || position >= count) return std::nullopt;
  return position == count - 1 ? 0 : position + 1;
}

// Wraps the other way: with 3 frames, position 0 gives 2.
std::optional<std::int64_t> previousFramePosition(std::int64_t position, std::int64_t count) {
  if (position < 0 || position >= count) return std::nullopt;
  return position == 0 ? count - 1 : position - 1;
}

// Inserts just after the selection, or appends when nothing is selected: selected 2 gives 3, and
// no selection with 5 frames gives 5.
std::int64_t addFramePosition(std::optional<std::int64_t> selected, std::int64_t count) {
  return selected ? *selected + 1 : count;
}

// ---- Collection controller ----

ui::CollectionView* FrameCollectionController::collectionView() {
  // Calling view() first makes sure loadView has run and set collectionView_ before it is
  // returned.
  view();
  return collectionView_;
}

void FrameCollectionController::loadView() {
  auto* collection = new ui::CollectionView();
  collection->setObjectName("frameCollection");
  ui::FlowLayout layout;
  layout.horizontal = true;
  // Item size and spacing come from the strip's constants, so the strip and its layout share them.
  layout.itemSize = FilmStripViewController::kItemSize;
  layout.sectionInset = QMargins(FilmStripViewController::kSpacing, 0, FilmStripViewController::kSpacing, 0);
  layout.minimumLineSpacing = FilmStripViewController::kSpacing;
  layout.minimumInteritemSpacing = FilmStripViewController::kSpacing;
  collection->setLayout(layout);
  ui::setBackgroundColor(collection, Qt::black);
  QPalette palette = collection->viewport()->palette();
  palette.setColor(QPalette::Base, Qt::black);
  palette.setColor(QPalette::Window, Qt::black);
  collection->viewport()->setPalette(palette);
  collection->viewport()->setAutoFillBackground(true);
  collection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  collection->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Every cell dequeued under kCellId is a FrameCell, which cellForItem relies on when it casts.
  collection->registerCell(kCellId, [] { return new FrameCell(); });
  // A frame's menu acts on that frame: it becomes the selected one first, as on a click.
  collection->setSelectsItemForContextMenu(true);
  collectionView_ = collection;
  setView(collection);
}

// ---- The strip ----

std::shared_ptr<FilmStripViewController> FilmStripViewController::create(std::shared_ptr<vl::Animation> animation) {
  // Handlers are installed only after the shared pointer exists, because installHandlers calls
  // shared_from_this, which needs an owning shared pointer.
  auto strip = std::make_shared<FilmStripViewController>(std::move(animation));
  strip->installHandlers();
  return strip;
}

FilmStripViewController::FilmStripViewController(std::shared_ptr<vl::Animation> animation)
    : animation_(std::move(animation)) {}

FilmStripViewController::~FilmStripViewController() {
  // Pending delayed refreshes, canvas observers and the animation's handlers are all dropped here,
  // so nothing queued or observed calls back into this controller after it is destroyed.
  platform::PerformRequests::shared().cancelAll(this);
  observed_.clear();
  clearHandlers();
}

FrameCollectionController& FilmStripViewController::collectionController() {
  // Made on first use; the collection view gets this controller as its data source and delegate
  // just once.
  if (!collectionController_) {
    collectionController_ = std::make_shared<FrameCollectionController>();
    auto* collection = collectionController_->collectionView();
    collection->setDataSource(this);
    collection->setDelegate(this);
  }
  return *collectionController_;
}

void FilmStripViewController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("FilmStripView");
  ui::setBackgroundColor(root, Qt::black);
  auto* bar = new QWidget(root);
  bar->setObjectName("drawerBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 4, 0);
  backButton = makeBarButton("chevron.left", tr("Previous Frame"), bar);
  forwardButton = makeBarButton("chevron.right", tr("Next Frame"), bar);
  dragArea = new QLabel(bar);
  dragArea->setObjectName("dragArea");
  dragArea->setAlignment(Qt::AlignCenter);
  dragArea->setPixmap(QPixmap::fromImage(
      ui::SymbolImage::image("line.3.horizontal", 22, ui::SymbolWeight::regular, ui::SystemColor::systemGray())));
  addButton = makeBarButton("plus", tr("Add Frame"), bar);
  settingsButton = makeBarButton("gear", tr("Animation Settings"), bar);
  row->addWidget(backButton);
  row->addWidget(forwardButton);
  row->addWidget(dragArea, 1);
  row->addWidget(settingsButton);
  row->addWidget(addButton);
  // Our stand-in for the handle's pointer look.
  dragArea->setCursor(Qt::SizeVerCursor);
  // The gesture targets hold a QPointer, so a gesture that arrives after the strip is destroyed
  // does nothing.
  QPointer<FilmStripViewController> weakSelf(this);
  pan_ = std::make_shared<ui::PanGestureRecognizer>();
  pan_->addTarget([weakSelf](ui::GestureRecognizer& recognizer) {
    if (weakSelf != nullptr) weakSelf->dragAround(recognizer);
  });
  pan_->attach(dragArea);
  tap_ = std::make_shared<ui::TapGestureRecognizer>();
  tap_->addTarget([weakSelf](ui::GestureRecognizer&) {
    if (weakSelf != nullptr) weakSelf->toggleDrawer();
  });
  tap_->attach(dragArea);
  // The button is passed on as the anchor of the settings popover.
  QObject::connect(settingsButton, &QToolButton::clicked, this, [this] { showSettings(settingsButton); });
  // The add button also carries the add menu; its clicked signal, connected below, adds a frame
  // directly.
  ui::attachMenu(addButton, makeAddMenu(), false);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar->setFixedHeight(kBarHeight);
  column->addWidget(bar);
  QObject::connect(backButton, &QToolButton::clicked, this, [this] { selectPreviousFrame(); });
  QObject::connect(forwardButton, &QToolButton::clicked, this, [this] { selectNextFrame(); });
  QObject::connect(addButton, &QToolButton::clicked, this, [this] { addFrame(); });
  setView(root);
}

void FilmStripViewController::viewDidLoad() {
  auto& controller = collectionController();
  addChild(std::static_pointer_cast<ui::ViewController>(collectionController_));
  // Relies on loadView having given the root a vertical layout; the collection view takes the
  // space under the bar with stretch 1.
  static_cast<QVBoxLayout*>(view()->layout())->addWidget(controller.view(), 1);
  controller.collectionView()->reloadData();
  // Enables the navigation buttons by the frame count after the first load.
  updateNavigationButtons();
}

void FilmStripViewController::setAnimation(std::shared_ptr<vl::Animation> animation) {
  // The order matters. The old animation's handlers are cleared while animation_ still points to
  // it. Queued refreshes, observers and thumbnails of the old canvases are then dropped before the
  // reload. The new animation's handlers go in last.
  clearHandlers();
  animation_ = std::move(animation);
  platform::PerformRequests::shared().cancelAll(this);
  observed_.clear();
  thumbnails_.clear();
  // Reset so that it matches the emptied cache.
  thumbnailBytes_ = 0;
  collectionView()->reloadData();
  updateNavigationButtons();
  installHandlers();
}

void FilmStripViewController::installHandlers() {
  // A null animation gets no handlers. Each handler holds only a weak pointer and does nothing
  // once the strip is gone.
  if (!animation_) return;
  std::weak_ptr<FilmStripViewController> weakSelf =
      std::static_pointer_cast<FilmStripViewController>(shared_from_this());
  animation_->setDeleteHandler([weakSelf](const vl::IndexSet& indices, bool didDelete) {
    if (auto self = weakSelf.lock()) self->framesDeleted(indices, didDelete);
  });
  animation_->setMoveHandler([weakSelf](const vl::IndexSet& source, const vl::IndexSet& destination) {
    if (auto self = weakSelf.lock()) self->frameMoved(source, destination);
  });
  animation_->setInsertHandler([weakSelf](const vl::IndexSet& indices) {
    if (auto self = weakSelf.lock()) self->framesInserted(indices);
  });
  animation_->setDurationChangeHandler([weakSelf](std::int64_t index) {
    if (auto self = weakSelf.lock()) self->durationChanged(index);
  });
  animation_->setSkipChangeHandler([weakSelf](std::int64_t index) {
    if (auto self = weakSelf.lock()) self->skipChanged(index);
  });
}

void FilmStripViewController::clearHandlers() {
  if (!animation_) return;
  // Empty functions replace the handlers, so the core stops calling this strip.
  animation_->setDeleteHandler({});
  animation_->setMoveHandler({});
  animation_->setInsertHandler({});
  animation_->setDurationChangeHandler({});
  animation_->setSkipChangeHandler({});
}

std::optional<std::int64_t> FilmStripViewController::selectedPosition() const {
  // Searches the frames for the selected cel, so the position is right after moves and inserts. An
  // expired cel, or one no longer in the animation, gives nothing.
  const auto frame = selectedFrame_.lock();
  if (!frame || !animation_) return std::nullopt;
  const auto frames = animation_->frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] == frame) return std::int64_t(i);
  }
  return std::nullopt;
}

bool FilmStripViewController::validIndex(const ui::IndexPath& indexPath) const {
  // Only section 0 exists, and an item must lie within the current frame count.
  return animation_ && indexPath.section == 0 && indexPath.item >= 0 && indexPath.item < animation_->countOfFrames();
}

void FilmStripViewController::mark(bool selected) {
  const auto position = selectedPosition();
  if (!position) return;
  // When there is no cell for the position, nothing is done; cellForItem sets the mark again when
  // a cell is made for the frame.
  if (auto* cell = qobject_cast<FrameCell*>(collectionView()->cellForItem({0, int(*position)}))) {
    cell->setFrameSelected(selected);
  }
}

void FilmStripViewController::updateNavigationButtons() {
  // Wrapping needs two or more frames; with one frame, or none, both buttons are disabled.
  const bool several = animation_ && animation_->countOfFrames() >= 2;
  if (backButton) backButton->setEnabled(several);
  if (forwardButton) forwardButton->setEnabled(several);
}

void FilmStripViewController::scrollTo(std::int64_t position) {
  auto* collection = collectionView();
  // Checked against the collection's own count, which can differ from the animation's while an
  // update is under way.
  if (position >= 0 && position < collection->numberOfItems(0)) collection->scrollToItem({0, int(position)});
}

// ---- Commands ----

void FilmStripViewController::selectFrame(ui::IndexPath indexPath, bool scroll) {
  if (!validIndex(indexPath)) return;
  const auto frame = animation_->frames()[std::size_t(indexPath.item)];
  // The old cell is unmarked before selectedFrame_ changes, because mark finds its cell through
  // the current selection.
  mark(false);
  selectedFrame_ = frame;
  mark(true);
  if (auto d = delegate()) d->filmStripViewControllerDidSelectFrame(*this);
  if (scroll) scrollTo(indexPath.item);
}

void FilmStripViewController::selectFirstFrameIfNeeded() {
  // Keeps a selection that is still in the animation and marks its cell again. Otherwise it
  // selects the first frame, or clears the selection when there are no frames.
  if (selectedFrame_.lock() && selectedPosition()) {
    mark(true);
    return;
  }
  mark(false);
  const auto frames = animation_ ? animation_->frames() : std::vector<std::shared_ptr<vl::Cel>>{};
  selectedFrame_ = frames.empty() ? std::weak_ptr<vl::Cel>() : std::weak_ptr<vl::Cel>(frames.front());
  mark(true);
}

void FilmStripViewController::selectNextFrame() {
  const auto position = selectedPosition();
  if (!position) return;
  if (const auto next = nextFramePosition(*position, animation_->countOfFrames())) selectFrame({0, int(*next)}, true);
}

void FilmStripViewController::selectPreviousFrame() {
  const auto position = selectedPosition();
  if (!position) return;
  if (const auto previous = previousFramePosition(*position, animation_->countOfFrames())) {
    selectFrame({0, int(*previous)}, true);
  }
}

void FilmStripViewController::addFrame() {
  if (!animation_) return;
  const auto position = addFramePosition(selectedPosition(), animation_->countOfFrames());
  animation_->insertNewFrameAtIndex(position);
  selectFrame({0, int(position)}, false);  // the insert handler scrolls
}

void FilmStripViewController::duplicateSelectedFrame() {
  if (const auto position = selectedPosition()) duplicateFrame({0, int(*position)});
}

void FilmStripViewController::duplicateFrame(ui::IndexPath indexPath) {
  if (!validIndex(indexPath)) return;
  const int i = indexPath.item;
  // The copy goes right after the original, at i + 1.
  animation_->copyFramesAtIndices(vl::IndexSet{i}, i + 1);
  // Selected once the collection view has taken the insertion.
  std::weak_ptr<FilmStripViewController> weakSelf =
      std::static_pointer_cast<FilmStripViewController>(shared_from_this());
  // i is captured by value, and selectFrame checks it with validIndex when the block runs, so a
  // position no longer valid by then selects nothing.
  platform::MainQueue::shared()->async([weakSelf, i] {
    if (auto self = weakSelf.lock()) self->selectFrame({0, i + 1}, true);
  });
}

void FilmStripViewController::deleteSelectedFrame() {
  // The last frame is never deleted: with fewer than two frames, the call does nothing.
  if (!animation_ || animation_->countOfFrames() < 2) return;
  const auto position = selectedPosition();
  if (!position) return;
  // The removal goes through the core, whose delete handler then updates the collection view and
  // the selection.
  animation_->removeCel(*animation_->frames()[std::size_t(*position)]);
}

void FilmStripViewController::deleteFrame(ui::IndexPath indexPath) {
  // Same rule as deleteSelectedFrame: one frame always remains.
  if (!validIndex(indexPath) || animation_->countOfFrames() < 2) return;
  animation_->removeCel(*animation_->frames()[std::size_t(indexPath.item)]);
}

void FilmStripViewController::setSkipped(bool skipped, ui::IndexPath indexPath) {
  if (!validIndex(indexPath)) return;
  animation_->setSkipped(skipped, vl::IndexSet{indexPath.item});
}

void FilmStripViewController::copyFrame(ui::IndexPath indexPath) {
  if (!validIndex(indexPath)) return;
  const auto frame = animation_->frames()[std::size_t(indexPath.item)];
  // The delegate gets a status message whether or not the copy worked.
  const bool copied = velto::copyFrame(veltoPasteboard(), *frame);
  if (auto d = delegate()) d->filmStripViewController(*this, std::string(copied ? "Copied Frame" : "Cannot Copy Frame"));
}

void FilmStripViewController::pasteFrame(ui::IndexPath after) {
  if (!validIndex(after)) return;
  auto frame = velto::pasteFrame(veltoPasteboard());
  if (!frame) {
    if (auto d = delegate()) d->filmStripViewController(*this, std::string("Cannot Paste Frame"));
    return;
  }
  const int i = after.item;
  // The frame is inserted after the given one and selected right away, unlike duplicateFrame,
  // which waits for the main queue.
  animation_->insertCels({frame}, vl::IndexSet{i + 1});
  selectFrame({0, i + 1}, true);
}

// ---- Drawer, menus and dialogs ----

void FilmStripViewController::dragAround(ui::GestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&recognizer);
  auto d = delegate();
  if (pan == nullptr || !d) return;
  const auto state = pan->state();
  // Began, changed and ended each report the vertical translation in the drag area. Began
  // announces the start before that report, and ended announces the end after it.
  if (state != ui::GestureState::began && state != ui::GestureState::changed && state != ui::GestureState::ended) {
    return;  // cancelled and failed send no end: the drawer stays where it is
  }
  if (state == ui::GestureState::began) d->filmStripViewControllerDidBeginDragging(*this);
  d->filmStripViewController(*this, pan->translationIn(dragArea).y());
  if (state == ui::GestureState::ended) d->filmStripViewControllerDidEndDragging(*this);
}

void FilmStripViewController::toggleDrawer() {
  if (auto d = delegate()) d->filmStripViewControllerToggleDrawer(*this);
}

void FilmStripViewController::showSettings(QWidget* sender) {
  if (!animation_ || sender == nullptr) return;
  // A new settings screen and model are made each time; the popover is anchored to the sender's
  // bounds.
  auto settings = std::make_shared<ui::HostingController>(std::make_unique<AnimationSettingsView>(animation_));
  settings->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  settings->popoverPresentation().sourceView = sender;
  settings->popoverPresentation().sourceRect = sender->rect();
  present(settings, true);
}

std::shared_ptr<ui::Menu> FilmStripViewController::contextMenu(ui::CollectionView&, const ui::IndexPath& indexPath,
                                                               const QPoint&) {
  return makeFrameMenu(indexPath);
}

std::shared_ptr<ui::Menu> FilmStripViewController::makeFrameMenu(ui::IndexPath indexPath) {
  // The index path is captured when the menu is built. Each action runs only while the strip
  // lives, and the called method checks the path again with validIndex.
  if (!validIndex(indexPath)) return nullptr;
  const auto frame = animation_->frames()[std::size_t(indexPath.item)];
  QPointer<FilmStripViewController> weakSelf(this);
  auto act = [weakSelf, indexPath](std::function<void(FilmStripViewController&, ui::IndexPath)> body) {
    return [weakSelf, indexPath, body](ui::MenuAction&) {
      if (weakSelf != nullptr) body(*weakSelf, indexPath);
    };
  };
  ui::MenuElements items;
  items.push_back(ui::MenuAction::make(tr("Duplicate"), "plus.square.on.square",
                                       act([](FilmStripViewController& s, ui::IndexPath p) { s.duplicateFrame(p); })));
  items.push_back(ui::MenuAction::make(tr("Change Duration"), "clock",
                                       act([](FilmStripViewController& s, ui::IndexPath p) { s.showDurationAlert(p); })));
  // Title, symbol and action follow the frame's current state, so this item toggles skipping.
  const bool skipped = frame->isSkipped();
  items.push_back(ui::MenuAction::make(skipped ? tr("Unskip") : tr("Skip"), skipped ? "backward" : "forward",
                                       act([skipped](FilmStripViewController& s, ui::IndexPath p) {
                                         s.setSkipped(!skipped, p);
                                       })));
  items.push_back(ui::MenuAction::make(tr("Copy"), "arrow.up.doc",
                                       act([](FilmStripViewController& s, ui::IndexPath p) { s.copyFrame(p); })));
  // Paste is offered only when the pasteboard can give a frame, and Delete only while two or more
  // frames exist.
  if (canPasteFrame(veltoPasteboard())) {
    items.push_back(ui::MenuAction::make(tr("Paste"), "arrow.down.doc",
                                         act([](FilmStripViewController& s, ui::IndexPath p) { s.pasteFrame(p); })));
  }
  if (animation_->countOfFrames() >= 2) {
    items.push_back(ui::MenuAction::make(tr("Delete"), "trash",
                                         act([](FilmStripViewController& s, ui::IndexPath p) { s.deleteFrame(p); }),
                                         ui::kMenuElementDestructive));
  }
  return ui::Menu::make("", std::move(items));
}

std::shared_ptr<ui::Menu> FilmStripViewController::makeAddMenu() {
  QPointer<FilmStripViewController> weakSelf(this);
  auto items = ui::DeferredElement::make([weakSelf](std::function<void(ui::MenuElements)> completion) {
    completion({ui::MenuAction::make(tr("Add Frame"), "plus.square",
                                     [weakSelf](ui::MenuAction&) {
                                       if (weakSelf != nullptr) weakSelf->addFrame();
                                     }),
                ui::MenuAction::make(tr("Duplicate Frame"), "plus.square.on.square", [weakSelf](ui::MenuAction&) {
                  // Duplicate Frame reads the selection when it is chosen, not when the menu was
                  // built.
                  if (weakSelf == nullptr) return;
                  if (const auto position = weakSelf->selectedPosition()) weakSelf->duplicateFrame({0, int(*position)});
                })});
  });
  return ui::Menu::make("", {items}, ui::kMenuDisplayInline);
}

void FilmStripViewController::showDurationAlert(ui::IndexPath indexPath) {
  if (!validIndex(indexPath)) return;
  const double current = animation_->frames()[std::size_t(indexPath.item)]->duration();
  auto alert = ui::AlertController::create(tr("Change Duration"), tr("Enter the desired duration (in seconds):"),
                                           ui::AlertStyle::alert);
  alert->addAction(tr("Cancel"), ui::AlertActionStyle::cancel);
  QPointer<FilmStripViewController> weakSelf(this);
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  const int index = indexPath.item;  // captured at opening, checked again when "Change" runs
  alert->addAction(tr("Change"), ui::AlertActionStyle::standard, [weakSelf, weakAlert, index](ui::AlertAction&) {
    auto dialog = weakAlert.lock();
    if (!dialog || weakSelf == nullptr) return;
    const auto fields = dialog->textFields();
    // An empty field, or no field, leaves the duration as it is.
    if (fields.empty() || fields.front()->text().isEmpty()) return;
    double seconds = platform::leadingDoubleValue(fields.front()->text().toStdString());
    // The leading number of the text is clamped into the cel's range: a value above kMaxDuration
    // becomes kMaxDuration, and one below kMinDuration becomes kMinDuration.
    seconds = std::max(std::min(seconds, vl::Cel::kMaxDuration), vl::Cel::kMinDuration);
    if (!weakSelf->validIndex({0, index})) return;
    weakSelf->animation_->changeDurationOfFrameAtIndex(index, seconds);
  });
  alert->addTextField([current](QLineEdit& field) {
    ui::setKeyboardType(field, ui::KeyboardType::decimalPad);
    ui::setKeyboardAppearanceDark(field, true);
    // The field opens showing the current duration.
    field.setText(durationText(current));
  });
  present(alert, true);
}

// ---- Data source and delegate ----

int FilmStripViewController::numberOfItems(ui::CollectionView&, int section) {
  // Only section 0 has items; with no animation the strip is empty.
  return section == 0 && animation_ ? int(animation_->countOfFrames()) : 0;
}

std::shared_ptr<const vl::Image> FilmStripViewController::render(const vl::Canvas& canvas) {
  // renderCount_ counts every request, and compositedCount_ counts only those that composite a new
  // image.
  ++renderCount_;
  auto snapshot = canvas.canvasForDrawing();
  // Without a drawing snapshot there is nothing to show: null is returned and the cache is left as
  // it is.
  if (!snapshot) return nullptr;
  // Keyed by the canvas's address; a new entry starts empty and is filled below.
  Thumbnail& entry = thumbnails_[&canvas];
  // Every lookup stamps the entry with a rising use count, which eviction compares.
  entry.used = ++thumbnailUses_;
  // The snapshot is renewed by every change of the canvas: the same one means the same pixels.
  if (entry.image && entry.snapshot.lock() == snapshot) return entry.image;
  ++compositedCount_;
  const auto bytes = [](const Thumbnail& t) { return t.image ? t.image->data().size() : std::size_t{0}; };
  // The old image's bytes come off before it is replaced, so the total stays the sum of the cached
  // images.
  thumbnailBytes_ -= bytes(entry);
  entry.snapshot = snapshot;
  entry.image = snapshot->createImageRep();
  thumbnailBytes_ += bytes(entry);
  auto image = entry.image;
  // Each pass scans for the smallest use stamp and erases that entry. The entry just rendered has
  // the highest stamp, and the size check keeps at least one entry, so a single oversized
  // thumbnail stays cached.
  while (thumbnailBytes_ > kThumbnailCacheBytes && thumbnails_.size() > 1) {
    auto oldest = thumbnails_.begin();
    for (auto it = thumbnails_.begin(); it != thumbnails_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    thumbnailBytes_ -= bytes(oldest->second);
    thumbnails_.erase(oldest);
  }
  return image;
}

ui::CollectionViewCell* FilmStripViewController::cellForItem(ui::CollectionView& view, const ui::IndexPath& indexPath) {
  auto* base = view.dequeueCell(kCellId, indexPath);
  auto* cell = qobject_cast<FrameCell*>(base);
  // A cell of another type, or an invalid index, is returned as dequeued, without content.
  if (cell == nullptr || !validIndex(indexPath)) return base;
  const auto frame = animation_->frames()[std::size_t(indexPath.item)];
  cell->setThumbnail(render(*frame->canvas()));
  cell->setDuration(frame->duration());
  // Compared by cel identity, so a reused cell drops a mark it had from another frame.
  cell->setFrameSelected(selectedFrame_.lock() == frame);
  cell->setSkipped(frame->isSkipped());
  return cell;
}

bool FilmStripViewController::canMoveItem(ui::CollectionView&, const ui::IndexPath&) { return true; }

void FilmStripViewController::moveItem(ui::CollectionView&, const ui::IndexPath& from, const ui::IndexPath& to) {
  // Both ends must name frames, or the core is not told.
  if (!validIndex(from) || !validIndex(to)) return;
  // The collection view has already moved the cell.
  animation_->moveFrameFromIndex(from.item, to.item, false);
}

void FilmStripViewController::didSelect(ui::CollectionView&, const ui::IndexPath& indexPath) {
  selectFrame(indexPath, false);
}

void FilmStripViewController::willDisplay(ui::CollectionView&, ui::CollectionViewCell& cell,
                                          const ui::IndexPath& indexPath) {
  if (!validIndex(indexPath)) return;
  // Observes the canvas the cell now shows, keyed by the cell so that didEndDisplaying can find
  // it. The assignment replaces any entry the reused cell had.
  const auto canvas = animation_->frames()[std::size_t(indexPath.item)]->canvas();
  QPointer<FilmStripViewController> weakSelf(this);
  Observed entry;
  entry.canvas = canvas.get();
  entry.token = platform::NotificationCenter::defaultCenter().addObserver(
      vl::CanvasChangedNotificationName, canvas.get(), [weakSelf](const platform::Notification& note) {
        if (weakSelf != nullptr) weakSelf->canvasDidUpdate(note);
      });
  observed_[&cell] = std::move(entry);
}

void FilmStripViewController::didEndDisplaying(ui::CollectionView&, ui::CollectionViewCell& cell,
                                               const ui::IndexPath&) {
  // Stop observing the canvas this cell was showing, whatever frame its index names now.
  auto it = observed_.find(&cell);
  if (it == observed_.end()) return;
  // A refresh still pending for that canvas is cancelled as well.
  platform::PerformRequests::shared().cancel(this, kRefreshSelector, it->second.canvas);
  observed_.erase(it);
}

void FilmStripViewController::stopObserving(const vl::Canvas* canvas) {
  // Drops the pending refresh and every cell's entry for that canvas, whichever cell holds it.
  platform::PerformRequests::shared().cancel(this, kRefreshSelector, canvas);
  for (auto it = observed_.begin(); it != observed_.end();) {
    it = it->second.canvas == canvas ? observed_.erase(it) : std::next(it);
  }
}

// ---- Thumbnails ----

void FilmStripViewController::canvasDidUpdate(const platform::Notification& note) {
  const auto* kind = note.value<std::int64_t>(vl::CanvasLayerKey);
  // Only pixel changes refresh thumbnails. Notes of other kinds, notes without the key, and all
  // notes while hidden_ is set are ignored.
  if (kind == nullptr || *kind != vl::kCanvasLayerPixels) return;
  if (hidden_) return;
  if (note.object == nullptr) return;
  const auto* canvas = static_cast<const vl::Canvas*>(note.object);
  auto& requests = platform::PerformRequests::shared();
  // Cancelling before scheduling again means a burst of pixel changes gives one refresh,
  // kRefreshDelay after the last change.
  requests.cancel(this, kRefreshSelector, canvas);
  QPointer<FilmStripViewController> weakSelf(this);
  // The raw canvas pointer is only compared with the animation's current canvases and is used only
  // when it still matches one.
  requests.perform(this, kRefreshSelector, canvas, kRefreshDelay, [weakSelf, canvas] {
    if (weakSelf != nullptr) weakSelf->reallyUpdatedCanvas(canvas);
  });
}

void FilmStripViewController::reallyUpdatedCanvas(const vl::Canvas* canvas) {
  // Looks up the canvas's position now, since frames may have moved since the notification. A
  // canvas no longer in the animation is ignored.
  if (!animation_) return;
  const auto canvases = animation_->canvases();
  for (std::size_t i = 0; i < canvases.size(); ++i) {
    if (canvases[i].get() != canvas) continue;
    if (auto* cell = qobject_cast<FrameCell*>(collectionView()->cellForItem({0, int(i)}))) {
      cell->setThumbnail(render(*canvases[i]));
    }
    return;
  }
}

// ---- Handlers (called synchronously inside the core's edits) ----

void FilmStripViewController::framesDeleted(const vl::IndexSet& indices, bool didDelete) {
  if (!didDelete) {
    // The frames are still there: forget their canvases.
    for (const auto& cel : animation_->celsAtIndices(indices)) stopObserving(cel->canvas().get());
    return;
  }
  std::vector<ui::IndexPath> paths;
  for (const auto index : indices) paths.push_back({0, int(index)});
  auto* collection = collectionView();
  // Inside one batch, the selection is moved before the items are deleted. countOfFrames is
  // already the count after deletion, which selectionAfterDelete takes as newCount.
  collection->performBatchUpdates([&] {
    if (const auto chosen = selectionAfterDelete(indices, animation_->countOfFrames())) {
      mark(false);
      selectedFrame_ = animation_->frames()[std::size_t(*chosen)];
      mark(true);
    }
    collection->deleteItems(paths);
    // When no neighbour was found, this falls back to the first frame, or to none.
    selectFirstFrameIfNeeded();
  });
  // Marks the selected cell once the batch has run, and tells the delegate even when the selected
  // frame did not change.
  mark(true);
  if (auto d = delegate()) d->filmStripViewControllerDidSelectFrame(*this);
  updateNavigationButtons();
}

void FilmStripViewController::frameMoved(const vl::IndexSet& source, const vl::IndexSet& destination) {
  // Only the first source and destination indices are used, so a single frame moves.
  if (source.empty() || destination.empty()) return;
  auto* collection = collectionView();
  collection->performBatchUpdates(
      [&] { collection->moveItem({0, int(source.indices().front())}, {0, int(destination.indices().front())}); });
}

void FilmStripViewController::framesInserted(const vl::IndexSet& indices) {
  if (indices.empty()) return;
  std::vector<ui::IndexPath> paths;
  for (const auto index : indices) paths.push_back({0, int(index)});
  auto* collection = collectionView();
  QPointer<FilmStripViewController> weakSelf(this);
  const std::int64_t first = indices.indices().front();
  collection->performBatchUpdates([&] { collection->insertItems(paths); },
                                  [weakSelf, first](bool) {
                                    if (weakSelf != nullptr) weakSelf->scrollTo(first);
                                  });
  updateNavigationButtons();
}

void FilmStripViewController::durationChanged(std::int64_t index) {
  // Only a cell on screen is updated, and only while the index still names a frame.
  if (auto* cell = qobject_cast<FrameCell*>(collectionView()->cellForItem({0, int(index)}))) {
    const auto frames = animation_->frames();
    if (index >= 0 && index < std::int64_t(frames.size())) cell->setDuration(frames[std::size_t(index)]->duration());
  }
}

void FilmStripViewController::skipChanged(std::int64_t index) {
  // Same as durationChanged, for the skipped mark.
  if (auto* cell = qobject_cast<FrameCell*>(collectionView()->cellForItem({0, int(index)}))) {
    const auto frames = animation_->frames();
    if (index >= 0 && index < std::int64_t(frames.size())) cell->setSkipped(frames[std::size_t(index)]->isSkipped());
  }
}

}  // namespace velto
