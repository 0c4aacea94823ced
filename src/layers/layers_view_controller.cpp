/*
 * Shows a canvas's layers as a two-section table: section 0 holds a single add-layer row and
 * section 1 one row per layer, with the topmost layer in the first row. LayersViewController is
 * the table's data source and delegate. setCanvas reloads the table, subscribes to that canvas's
 * notifications and schedules a thumbnail for every layer, and the notification handlers keep
 * rows, selection and thumbnails in step with changes made anywhere. Thumbnails are rendered from
 * a drawing copy on a serial queue, then handed back to the main queue into a per-layer cache; a
 * generation number, bumped on each canvas switch, drops results that arrive late. Row menus,
 * commands and the properties popover anchored to a row's more button all change layers through
 * the canvas.
 */
#include "layers/layers_view_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QToolButton>

#include "documents/telemetry.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/perform_requests.h"
#include "platform/user_defaults.h"
#include "tessellum/core/notifications.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace velto {
namespace {

constexpr const char* kLayerCellId = "LayerCell";
constexpr const char* kAddLayerCellId = "AddLayerCell";
constexpr const char* kRefreshSelector = "updatePreviewReal";
constexpr int kAddSection = 0;
constexpr int kLayerSection = 1;
constexpr double kHiddenThumbnailOpacity = 0.5;
constexpr int kButtonSide = 44;
const QColor kTableBackground(0x14, 0x14, 0x14);

// Integers travel as std::int64_t; any other type counts as missing.
std::optional<std::int64_t> integerValue(const platform::Notification& note, const char* key) {
  if (const auto* value = note.value<std::int64_t>(key)) return *value;
  return std::nullopt;
}

// Fills a widget and what it paints from its base colour (scroll areas' viewports) with a colour.
void fill(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  palette.setColor(QPalette::Base, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QToolButton* makeFlatButton(const QString& symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(ui::SymbolImage::icon(symbol, ui::SymbolImage::kDefaultPointSize, ui::SymbolWeight::regular,
                                        ui::SystemColor::systemBlue()));
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(kButtonSide, kButtonSide);
  button->setStyleSheet("QToolButton { border: none; background: transparent; }");
  return button;
}

}  // namespace

// Rows run top-down while layer indices run bottom-up. With n = 3, row 0 is index 2 and row 2 is
// index 0. A negative row, or one at or past n, gives nothing.
std::optional<std::int64_t> layerIndexForRow(std::int64_t row, std::int64_t n) {
  if (row < 0 || row >= n) return std::nullopt;
  return n - 1 - row;
}

// This is the same mirror, n - 1 - x, so it is its own inverse: with n = 3, index 2 gives row 0.
std::optional<std::int64_t> rowForLayerIndex(std::int64_t index, std::int64_t n) {
  if (index < 0 || index >= n) return std::nullopt;
  return n - 1 - index;
}

// ---- Cells ----

LayerTableViewCell::LayerTableViewCell(QWidget* parent) : ui::TableViewCell(parent) {
  // The layout holds only the more button and a stretch; the thumbnail stays out of it and is
  // placed by hand in layoutThumbnail.
  auto* row = new QHBoxLayout(contentView());
  row->setContentsMargins(4, 0, 4, 0);
  moreButton_ = makeFlatButton("ellipsis", contentView());
  moreButton_->setObjectName("moreButton");
  moreButton_->setToolTip(tr("More"));
  // The filter sees the button's moves and resizes, so the thumbnail follows wherever the layout
  // puts the button.
  moreButton_->installEventFilter(this);
  row->addWidget(moreButton_);
  row->addStretch(1);
  // The thumbnail is parented to the cell rather than the content view and raised above it, so its
  // geometry is in cell coordinates, matching the mapTo(this) used in layoutThumbnail.
  thumbnailView_ = new vl::NSImageView(this);
  thumbnailView_->setObjectName("thumbnailView");
  // Clicks pass through the thumbnail to the cell, so selecting and dragging a row work on it too.
  thumbnailView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  thumbnailView_->setScaling(vl::NSImageView::kScaleProportionally);
  thumbnailView_->setPosition(vl::NSImageView::kCenter);
  // On the checkerboard, as the browser shows documents: dark pixels stand out on the dark list.
  thumbnailView_->setShowsCheckerboard(true);
  thumbnailView_->raise();
  setAutoFillBackground(true);
  // Going through setSelected paints the unselected background once at construction.
  setSelected(false);
}

void LayerTableViewCell::setSelected(bool selected) {
  ui::TableViewCell::setSelected(selected);
  // Each call refills the whole cell, so the background always matches the latest selection state.
  fill(this, selected ? ui::SystemColor::systemGray4() : kTableBackground);
}

void LayerTableViewCell::layoutThumbnail() {
  if (thumbnailView_ == nullptr || moreButton_ == nullptr) return;
  // The largest side is the cell height less the top and bottom margins, never negative.
  int side = std::max(0, height() - kThumbnailBottom - kThumbnailTop);
  const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
  // In a narrow list the thumbnail gives way to the more button rather than cover it: it shrinks
  // to the room between the button and its inset.
  const QRect more(moreButton_->mapTo(this, QPoint(0, 0)), moreButton_->size());
  // For a 240-wide left-to-right cell with an inset of 8, a gap of 4 and the button ending at x
  // 47, room is 240 - 8 - (48 + 4) = 180. Right to left, the button sits on the right and the room
  // lies to its left instead.
  const int room = rightToLeft ? more.left() - kThumbnailGap - kThumbnailInset
                               : width() - kThumbnailInset - (more.right() + 1 + kThumbnailGap);
  // The room caps the square, and a negative room gives 0, so the thumbnail never overlaps the
  // button.
  side = std::clamp(room, 0, side);
  // Right to left, the thumbnail hugs the left inset; otherwise its right edge sits at the right
  // inset.
  const int x = rightToLeft ? kThumbnailInset : width() - side - kThumbnailInset;
  thumbnailView_->setGeometry(x, kThumbnailTop, side, side);
  thumbnailView_->raise();
}

void LayerTableViewCell::resizeEvent(QResizeEvent* event) {
  ui::TableViewCell::resizeEvent(event);
  layoutThumbnail();
}

bool LayerTableViewCell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == moreButton_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) layoutThumbnail();
  return ui::TableViewCell::eventFilter(watched, event);
}

void LayerTableViewCell::changeEvent(QEvent* event) {
  ui::TableViewCell::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) layoutThumbnail();
}

AddLayerTableViewCell::AddLayerTableViewCell(QWidget* parent) : ui::TableViewCell(parent) {
  auto* row = new QHBoxLayout(contentView());
  row->setContentsMargins(4, 0, 4, 0);
  addButton_ = makeFlatButton("plus", contentView());
  addButton_->setObjectName("addButton");
  addButton_->setToolTip(tr("Add Layer"));
  row->addWidget(addButton_);
  row->addStretch(1);
  fill(this, kTableBackground);
  QObject::connect(addButton_, &QToolButton::clicked, this, [this] { add(); });

  // Menu items only run while the cell still exists; once the cell is destroyed the QPointer reads
  // null and the action does nothing.
  QPointer<AddLayerTableViewCell> weakCell(this);
  // The items are built when the menu opens. Each action looks up the weak delegate at click time,
  // so a delegate released in the meantime is skipped.
  auto items = ui::DeferredElement::make([weakCell](std::function<void(ui::MenuElements)> completion) {
    auto call = [weakCell](void (AddLayerTableViewCellDelegate::*member)()) {
      return [weakCell, member](ui::MenuAction&) {
        if (weakCell == nullptr) return;
        if (auto delegate = weakCell->delegate.lock()) ((*delegate).*member)();
      };
    };
    completion({ui::MenuAction::make(tr("New Layer"), "plus.square", call(&AddLayerTableViewCellDelegate::addEmptyLayer)),
                ui::MenuAction::make(tr("Add Layer from Photos Library"), "photo.on.rectangle.angled",
                                     call(&AddLayerTableViewCellDelegate::addLayerFromPhotosLibrary))});
  });
  ui::attachMenu(addButton_, ui::Menu::make("", {items}, ui::kMenuDisplayInline), false);
}

void AddLayerTableViewCell::add() {
  if (auto d = delegate.lock()) d->addEmptyLayer();
}

// ---- The list ----

LayersViewController::LayersViewController() = default;

LayersViewController::~LayersViewController() {
  // Pending delayed refreshes and all observers are dropped here, so no queued call or
  // notification reaches a destroyed list.
  platform::PerformRequests::shared().cancelAll(this);
  canvasObservers_.removeAll();
  sideObserver_.remove();
}

std::shared_ptr<LayersViewController> LayersViewController::strongSelf() {
  // This needs the list to be owned by a shared_ptr. Cells, the popover and the picker get their
  // delegate from it, and thumbnail jobs use it to keep the list alive.
  return std::static_pointer_cast<LayersViewController>(shared_from_this());
}

ui::TableView* LayersViewController::tableView() {
  // The table is created on first use rather than in loadView, so setCanvas and the commands can
  // reach it before the view has loaded.
  if (tableView_ == nullptr) {
    auto* table = new ui::TableView();
    table->setObjectName("layersTable");
    table->setDataSource(this);
    table->setDelegate(this);
    // Reordering goes through canMoveItem, targetForMove and moveItem; editing style none adds no
    // per-row editing control.
    table->setEditing(true);
    table->setEditingStyle(ui::CellEditingStyle::none);
    table->setReorderControlsTrailing(true);
    // A row's menu acts on its layer: the layer becomes the active one first, as on a click.
    table->setSelectsItemForContextMenu(true);
    table->setRowHeightProvider([](int section) { return section == kAddSection ? kAddRowHeight : kLayerRowHeight; });
    table->registerCell(kLayerCellId, [] { return new LayerTableViewCell(); });
    table->registerCell(kAddLayerCellId, [] { return new AddLayerTableViewCell(); });
    fill(table, kTableBackground);
    fill(table->viewport(), kTableBackground);
    tableView_ = table;
  }
  return tableView_;
}

platform::DispatchQueue& LayersViewController::thumbnailQueue() {
  // The queue is created on first use. Being serial, it runs render jobs one at a time, in the
  // order they were scheduled.
  if (!thumbnailQueue_) {
    thumbnailQueue_ = platform::DispatchQueue::createSerial("LayersViewController.thumbnailQueue", platform::QoS::utility);
  }
  return *thumbnailQueue_;
}

platform::Cache<std::shared_ptr<vl::Layer>, std::shared_ptr<const vl::Image>>& LayersViewController::thumbnailCache() {
  if (!thumbnailCache_) {
    // Entries are keyed by the layer's shared pointer, so a layer keeps its thumbnail when it
    // moves to another row.
    thumbnailCache_ = std::make_unique<platform::Cache<std::shared_ptr<vl::Layer>, std::shared_ptr<const vl::Image>>>();
  }
  return *thumbnailCache_;
}

void LayersViewController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("LayersView");
  ui::setBackgroundColor(root, kTableBackground);
  setView(root);
}

void LayersViewController::viewDidLoad() {
  auto* table = tableView();
  table->setParent(view());
  ui::pinEdges(table, view(), 0);
  table->show();
  // The direction is set once here, then again on every right-side change notification, for as
  // long as the view exists.
  selectCorrectOrientation();
  QPointer<LayersViewController> weakSelf(this);
  sideObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kRightSideChangedNotification, nullptr, [weakSelf](const platform::Notification&) {
        if (weakSelf != nullptr) weakSelf->selectCorrectOrientation();
      });
}

void LayersViewController::selectCorrectOrientation() {
  const bool rightSide = platform::UserDefaults::standard().boolean(kRightSideKey);
  // With the right-side setting off, its default, the table is laid out right to left.
  tableView()->setSemanticLayoutDirection(rightSide ? Qt::LeftToRight : Qt::RightToLeft);
}

void LayersViewController::setCanvas(std::shared_ptr<vl::Canvas> canvas) {
  // Before: forget the old canvas's thumbnails and stop listening to it.
  thumbnailCache().removeAll();
  canvasObservers_.removeAll();
  ++canvasGeneration_;
  canvas_ = std::move(canvas);
  // After.
  tableView()->reloadData();
  selectActiveLayerRow();
  if (!canvas_) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  QPointer<LayersViewController> weakSelf(this);
  // bind turns a member handler into an observer that does nothing once the list has been
  // destroyed.
  auto bind = [weakSelf](void (LayersViewController::*handler)(const platform::Notification&)) {
    return [weakSelf, handler](const platform::Notification& note) {
      if (weakSelf != nullptr) ((*weakSelf).*handler)(note);
    };
  };
  platform::ObserverBag bag;
  // Observers are registered for this canvas object only, so notifications from other canvases
  // never reach the handlers.
  const void* object = canvas_.get();
  bag += center.addObserver(vl::CanvasLayerSelectionDidChangeNotificationName, object,
                            bind(&LayersViewController::selectionChanged));
  bag += center.addObserver(vl::CanvasAddedLayerNotificationName, object, bind(&LayersViewController::addedLayer));
  bag += center.addObserver(vl::CanvasRemovedLayerNotificationName, object, bind(&LayersViewController::removedLayer));
  bag += center.addObserver(vl::CanvasSetLayersNotificationName, object, bind(&LayersViewController::reloadLayers));
  bag += center.addObserver(vl::CanvasChangedNotificationName, object, bind(&LayersViewController::updatePreview));
  bag += center.addObserver(vl::LayerPropertiesChangedNotificationName, object,
                            bind(&LayersViewController::layerPropertiesChanged));
  canvasObservers_ = std::move(bag);
  // A thumbnail job is started for each layer of the new canvas.
  refreshAllThumbnails();
}

std::int64_t LayersViewController::layerCount() const { return canvas_ ? canvas_->countOfLayers() : 0; }

std::shared_ptr<vl::Layer> LayersViewController::layerForRow(int row) const {
  if (!canvas_) return nullptr;
  const auto layers = canvas_->layers();
  // The layer list is copied first, then the row is mirrored against its size; a row out of range
  // gives null.
  const auto index = layerIndexForRow(row, std::int64_t(layers.size()));
  return index ? layers[std::size_t(*index)] : nullptr;
}

std::optional<int> LayersViewController::rowForLayer(const vl::Layer& layer) const {
  if (!canvas_) return std::nullopt;
  const auto layers = canvas_->layers();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    // Layers are matched by address, so only the very same layer object has a row.
    if (layers[i].get() == &layer) {
      const auto row = rowForLayerIndex(std::int64_t(i), std::int64_t(layers.size()));
      return row ? std::optional<int>(int(*row)) : std::nullopt;
    }
  }
  return std::nullopt;
}

LayerTableViewCell* LayersViewController::loadedLayerCell(int row) const {
  if (tableView_ == nullptr) return nullptr;
  return qobject_cast<LayerTableViewCell*>(tableView_->cellForItem({kLayerSection, row}));
}

void LayersViewController::selectActiveLayerRow() {
  if (!canvas_) return;
  const auto index = canvas_->indexOfActiveLayer();
  if (index == vl::NotFound) return;
  const auto row = rowForLayerIndex(index, canvas_->countOfLayers());
  if (!row) return;
  auto* table = tableView();
  // A row the table does not hold yet is left unselected.
  if (*row >= table->numberOfItems(kLayerSection)) return;
  const ui::IndexPath path{kLayerSection, int(*row)};
  table->selectItem(path);
  // Centred in the table, as far as the content allows.
  const QRect item = table->itemRect(path);
  const int viewportHeight = table->viewport()->height();
  const int maxY = std::max(0, table->contentSize().height() - viewportHeight);
  const int y = std::clamp(item.center().y() - viewportHeight / 2, 0, maxY);
  table->setContentOffset(QPoint(table->contentOffset().x(), y));
}

// ---- Data source and delegate ----

int LayersViewController::numberOfSections(ui::CollectionView&) { return 2; }

int LayersViewController::numberOfItems(ui::CollectionView&, int section) {
  if (section == kAddSection) return 1;
  if (section == kLayerSection) return int(layerCount());
  return 0;
}

ui::CollectionViewCell* LayersViewController::cellForItem(ui::CollectionView& view, const ui::IndexPath& indexPath) {
  if (indexPath.section == kAddSection) {
    // Cells are reused, so the delegate is set again on every dequeue.
    auto* cell = static_cast<AddLayerTableViewCell*>(view.dequeueCell(kAddLayerCellId, indexPath));
    cell->delegate = std::static_pointer_cast<AddLayerTableViewCellDelegate>(strongSelf());
    return cell;
  }
  auto* cell = static_cast<LayerTableViewCell*>(view.dequeueCell(kLayerCellId, indexPath));
  // A reused cell keeps its earlier connection, and one click would open the popover once per
  // reuse; dropping the list's connections first leaves exactly one.
  QObject::disconnect(cell->moreButton(), nullptr, this, nullptr);
  QPointer<LayersViewController> weakSelf(this);
  QPointer<QToolButton> button(cell->moreButton());
  // Both pointers are checked at click time, so a click after the list or the button is gone does
  // nothing.
  QObject::connect(cell->moreButton(), &QToolButton::clicked, this, [weakSelf, button] {
    if (weakSelf != nullptr && button != nullptr) weakSelf->layerTableViewCellShowMore(button);
  });
  configureThumbnail(*cell, indexPath.item);
  return cell;
}

bool LayersViewController::canMoveItem(ui::CollectionView&, const ui::IndexPath& indexPath) {
  return indexPath.section == kLayerSection;
}

void LayersViewController::moveItem(ui::CollectionView&, const ui::IndexPath& from, const ui::IndexPath& to) {
  if (!canvas_ || from.section != kLayerSection || to.section != kLayerSection) return;
  const auto n = canvas_->countOfLayers();
  // Both rows are mirrored with the same count. With n = 3, dragging row 0 to row 2 moves index 2
  // to index 0.
  const auto source = layerIndexForRow(from.item, n);
  const auto destination = layerIndexForRow(to.item, n);
  if (source && destination) canvas_->moveLayerAtIndex(*source, *destination);
}

bool LayersViewController::shouldSelect(ui::CollectionView&, const ui::IndexPath& indexPath) {
  return indexPath.section == kLayerSection;
}

void LayersViewController::didSelect(ui::CollectionView&, const ui::IndexPath& indexPath) {
  if (indexPath.section != kLayerSection) return;
  if (auto layer = layerForRow(indexPath.item)) canvas_->activateLayer(*layer);
}

ui::IndexPath LayersViewController::targetForMove(ui::CollectionView&, const ui::IndexPath& from,
                                                   const ui::IndexPath& proposed) {
  // A drop proposed on the add row sends the layer back to the row it came from.
  return proposed.section == kAddSection ? from : proposed;
}

std::shared_ptr<ui::Menu> LayersViewController::contextMenu(ui::CollectionView&, const ui::IndexPath& indexPath,
                                                            const QPoint&) {
  return makeMenu(indexPath);
}

std::shared_ptr<ui::Menu> LayersViewController::makeMenu(const ui::IndexPath& indexPath) {
  // There is no menu for the add row or without a canvas.
  if (!canvas_ || indexPath.section != kLayerSection) return nullptr;
  const auto n = canvas_->countOfLayers();
  const auto index = layerIndexForRow(indexPath.item, n);
  QPointer<LayersViewController> weakSelf(this);
  const int row = indexPath.item;
  // Each action recomputes the index against the canvas of that moment: an undo may have
  // removed the row since the menu opened.
  auto withIndex = [weakSelf, row](std::function<void(LayersViewController&, std::int64_t)> body) {
    return [weakSelf, row, body](ui::MenuAction&) {
      if (weakSelf == nullptr || !weakSelf->canvas_) return;
      const auto i = layerIndexForRow(row, weakSelf->canvas_->countOfLayers());
      if (i) body(*weakSelf, *i);
    };
  };
  ui::MenuElements items;
  if (index) {
    // The Hide or Show title reflects the layer's visibility at the moment the menu was built.
    const bool visible = canvas_->layers()[std::size_t(*index)]->visible();
    items.push_back(ui::MenuAction::make(visible ? tr("Hide") : tr("Show"), visible ? "eye.slash" : "eye",
                                         withIndex([row](LayersViewController& list, std::int64_t) {
                                           list.toggleVisibility(row);
                                         })));
  }
  items.push_back(ui::MenuAction::make(tr("Duplicate"), "plus.square.on.square",
                                       withIndex([](LayersViewController& list, std::int64_t i) {
                                         list.canvas_->duplicateLayerAtIndex(i);
                                       })));
  // Merge Down is offered only when a layer lies below this one, that is index 1 or higher.
  if (index && *index >= 1) {
    items.push_back(ui::MenuAction::make(tr("Merge Down"), "arrow.down.to.line",
                                         withIndex([](LayersViewController& list, std::int64_t i) {
                                           const auto layer = list.canvas_->layers()[std::size_t(i)];
                                           list.canvas_->mergeDownLayer(*layer);
                                         })));
  }
  // Delete is offered with two or more layers; the count is checked again at click time, because
  // layers may have gone since the menu opened.
  if (n >= 2) {
    items.push_back(ui::MenuAction::make(
        tr("Delete"), "trash",
        withIndex([](LayersViewController& list, std::int64_t i) {
          if (list.canvas_->countOfLayers() >= 2) list.canvas_->removeLayerAtIndex(i);
        }),
        ui::kMenuElementDestructive));
  }
  return ui::Menu::make("", std::move(items));
}

// ---- Commands ----

void LayersViewController::toggleVisibility(int row) {
  auto layer = layerForRow(row);
  if (!layer) return;
  // Always flip the layer, also for a row scrolled out of view: the editor's toggle command must
  // not silently do nothing. The row dims as the layer tells of the change (layerPropertiesChanged);
  // a row shown later reads the state from the layer.
  layer->setVisible(!layer->visible());
}

void LayersViewController::deleteSelectedLayer() {
  if (!canvas_ || tableView_ == nullptr) return;
  // Only the first selected item is acted on, and only when it is a layer row.
  const auto selected = tableView_->indexPathsForSelectedItems();
  if (selected.empty() || selected.front().section != kLayerSection) return;
  const auto index = layerIndexForRow(selected.front().item, canvas_->countOfLayers());
  // This never removes the last remaining layer.
  if (index && canvas_->countOfLayers() >= 2) canvas_->removeLayerAtIndex(*index);
}

void LayersViewController::duplicateSelectedLayer() {
  if (!canvas_ || tableView_ == nullptr) return;
  const auto selected = tableView_->indexPathsForSelectedItems();
  if (selected.empty() || selected.front().section != kLayerSection) return;
  const auto index = layerIndexForRow(selected.front().item, canvas_->countOfLayers());
  if (index) canvas_->duplicateLayerAtIndex(*index);
}

void LayersViewController::toggleSelectedLayerVisibility() {
  if (!canvas_ || tableView_ == nullptr) return;
  const auto selected = tableView_->indexPathsForSelectedItems();
  if (selected.empty() || selected.front().section != kLayerSection) return;
  toggleVisibility(selected.front().item);
}

void LayersViewController::addEmptyLayer() {
  if (canvas_) canvas_->addNewLayer();
}

void LayersViewController::addLayerFromPhotosLibrary() {
  if (tableView_ == nullptr) return;
  // The picker is anchored on the add button, so the add row must be loaded.
  auto* cell = qobject_cast<AddLayerTableViewCell*>(tableView_->cellForItem({kAddSection, 0}));
  if (cell == nullptr) return;
  QToolButton* button = cell->addButton();
  if (button == nullptr) {
    // Without the add button nothing is presented; the case is recorded by an analytics event and
    // a system log line.
    Analytics::trackEvent("NoAddButton");
    platform::log::system("No add button");
    return;
  }
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setDelegate(std::static_pointer_cast<ui::ImagePickerDelegate>(strongSelf()));
  picker->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  picker->popoverPresentation().sourceView = button;
  picker->popoverPresentation().sourceRect = button->rect();
  present(picker, true);
}

void LayersViewController::didFinishPicking(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) {
  // A picked image that cannot be converted is not pasted, and the picker is left open.
  const auto image = vl::imageFromQImage(info.originalImage);
  if (!image) return;  // the picker stays open for another choice
  if (canvas_) canvas_->pasteLayerWithImage(*image, [] { return true; });
  picker.dismiss(true);
}

void LayersViewController::didCancel(ui::ImagePickerController& picker) { picker.dismiss(true); }

void LayersViewController::layerTableViewCellShowMore(QAbstractButton* sender) {
  if (sender == nullptr || sender->parentWidget() == nullptr || tableView_ == nullptr || !canvas_) return;
  // The button sits in the cell's content view: two steps up.
  auto* cell = qobject_cast<LayerTableViewCell*>(sender->parentWidget()->parentWidget());
  if (cell == nullptr) return;
  // The row is taken from the cell at click time, since rows shift as layers are added or moved.
  const auto path = tableView_->indexPathForCell(cell);
  if (!path || path->section != kLayerSection) return;
  const auto layer = layerForRow(path->item);
  if (!layer) return;
  auto popover = LayerPopoverViewController::create(layer, canvas_);
  popover->delegate = std::static_pointer_cast<LayerPopoverViewControllerDelegate>(strongSelf());
  popover->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  auto& anchor = popover->popoverPresentation();
  anchor.sourceView = sender;
  anchor.sourceRect = sender->rect();
  // A right-to-left list asks for a left arrow, which places the panel to the right of the button;
  // a left-to-right list asks for a right arrow.
  anchor.permittedArrowDirections =
      tableView_->semanticLayoutDirection() == Qt::RightToLeft ? ui::kPopoverArrowLeft : ui::kPopoverArrowRight;
  present(popover, true);
}

void LayersViewController::layerPopoverViewControllerDidChangeVisibility(LayerPopoverViewController& popover) {
  // A layer removed behind the popover has no row, and nothing changes.
  const auto row = rowForLayer(*popover.layer());
  if (!row) return;
  if (auto* cell = loadedLayerCell(*row)) {
    cell->thumbnailView()->setOpacity(popover.layer()->visible() ? 1.0 : kHiddenThumbnailOpacity);
  }
}

// ---- Notifications ----

void LayersViewController::layerPropertiesChanged(const platform::Notification& note) {
  // Whoever changed the layer (its popover, a key, an undo or a redo), its row shows it.
  const auto* layer = note.value<std::shared_ptr<vl::Layer>>(vl::LayerKey);
  // A note whose layer entry is missing or null is ignored.
  if (layer == nullptr || *layer == nullptr) return;
  const auto row = rowForLayer(**layer);
  if (!row) return;
  if (auto* cell = loadedLayerCell(*row)) {
    cell->thumbnailView()->setOpacity((*layer)->visible() ? 1.0 : kHiddenThumbnailOpacity);
  }
}

void LayersViewController::reloadLayers(const platform::Notification&) { tableView()->reloadData(); }

void LayersViewController::addedLayer(const platform::Notification& note) {
  const auto index = integerValue(note, vl::LayerIndexKey);
  if (!index || !canvas_) return;
  // The count already includes the new layer. Example: adding index 3 to what is now 4 layers
  // inserts row 0 at the top.
  const auto row = rowForLayerIndex(*index, canvas_->countOfLayers());
  if (!row) return;
  auto* table = tableView();
  table->beginUpdates();
  table->insertItems({{kLayerSection, int(*row)}});
  table->endUpdates();
}

void LayersViewController::removedLayer(const platform::Notification& note) {
  const auto index = integerValue(note, vl::LayerIndexKey);
  const auto count = integerValue(note, vl::LayerCountKey);
  if (!index || !count) return;
  // The count before the removal names the row the table showed.
  const auto row = rowForLayerIndex(*index, *count);
  if (!row) return;
  auto* table = tableView();
  // Nothing is deleted when the table no longer has that row, for instance after a full reload has
  // already run.
  if (*row >= table->numberOfItems(kLayerSection)) return;
  table->beginUpdates();
  table->deleteItems({{kLayerSection, int(*row)}});
  table->endUpdates();
}

void LayersViewController::selectionChanged(const platform::Notification&) {
  QPointer<LayersViewController> weakSelf(this);
  // Selection is moved on a later turn of the main queue, so it runs after the current
  // notification dispatch has finished.
  platform::MainQueue::shared()->async([weakSelf] {
    if (weakSelf != nullptr) weakSelf->selectActiveLayerRow();
  });
}

void LayersViewController::updatePreview(const platform::Notification& note) {
  // Only notes from this list's canvas that carry user info lead to a refresh.
  if (!canvas_ || note.object != canvas_.get() || note.userInfo.empty()) return;
  // A note that names a canvas layer other than the pixel layer is skipped; a note without that
  // entry goes on.
  if (const auto kind = integerValue(note, vl::CanvasLayerKey); kind && *kind != vl::kCanvasLayerPixels) {
    platform::log::console("Avoiding layer refresh for auxilliary canvas layer");
    return;
  }
  std::vector<std::shared_ptr<vl::Layer>> layers;
  // With the refresh-all key, every layer is refreshed; otherwise only the named layer, if there
  // is one.
  if (note.userInfo.count(vl::ShouldRefreshAllLayersKey) != 0) {
    layers = canvas_->layers();
  } else if (const auto* layer = note.value<std::shared_ptr<vl::Layer>>(vl::LayerKey); layer && *layer) {
    layers.push_back(*layer);
  }
  auto& requests = platform::PerformRequests::shared();
  for (const auto& layer : layers) {
    // Cancelling before each perform debounces per layer: a burst of changes to one layer gives a
    // single render, kRefreshDelay after the last one.
    requests.cancel(this, kRefreshSelector, layer.get());
    QPointer<LayersViewController> weakSelf(this);
    requests.perform(this, kRefreshSelector, layer.get(), kRefreshDelay, [weakSelf, layer] {
      if (weakSelf != nullptr) weakSelf->updatePreviewReal(layer);
    });
  }
}

void LayersViewController::updatePreviewReal(const std::shared_ptr<vl::Layer>& layer) { scheduleRender(layer); }

// ---- Thumbnails ----

void LayersViewController::refreshAllThumbnails() {
  if (!canvas_) return;
  for (const auto& layer : canvas_->layers()) scheduleRender(layer);
}

// Main thread: the job takes a drawing copy, renders on the thumbnail queue and hands the image
// back to the main queue. The job holds the list strongly until its result has been handled.
void LayersViewController::scheduleRender(const std::shared_ptr<vl::Layer>& layer) {
  // The layer must still have a row in the live canvas when the render is scheduled.
  if (!canvas_ || !layer) return;
  const auto row = rowForLayer(*layer);
  if (!row) return;
  // The job works on a drawing copy, so the thumbnail queue never reads the live canvas.
  auto snapshot = canvas_->canvasForDrawing();
  ++renderCount_;
  const std::uint64_t generation = canvasGeneration_;
  // The job captures the row, not the index, and mirrors it against the snapshot's own layer
  // count.
  const int r = *row;
  auto self = strongSelf();
  thumbnailQueue().async([snapshot = std::move(snapshot), r, self = std::move(self), layer, generation]() mutable {
    // Thumbnail queue: touches only the snapshot.
    std::shared_ptr<const vl::Image> image;
    const auto snapshotLayers = snapshot->layers();
    const auto m = std::int64_t(snapshotLayers.size());
    if (const auto index = layerIndexForRow(r, m)) {
      image = snapshot->renderLayer(*snapshotLayers[std::size_t(*index)], kThumbnailMaxSide);
    }
    platform::MainQueue::shared()->async(
        [self = std::move(self), layer = std::move(layer), image = std::move(image), generation]() mutable {
          // A result for a canvas that has since been replaced is dropped.
          if (generation == self->canvasGeneration_ && image) {
            self->thumbnailCache().set(layer, image);
            // The row is looked up again on return, because the layer may have moved or been
            // removed while the render ran.
            if (const auto current = self->rowForLayer(*layer)) {
              if (auto* cell = self->loadedLayerCell(*current)) self->configureThumbnail(*cell, *current);
            }
          }
          self.reset();  // the last reference may go here, on main
        });
  });
}

void LayersViewController::configureThumbnail(LayerTableViewCell& cell, int row) {
  const auto layer = layerForRow(row);
  if (!layer) {
    // A row without a layer shows no image.
    cell.thumbnailView()->setImage(nullptr);
    return;
  }
  const auto cached = thumbnailCache().object(layer);
  // A layer with nothing cached shows no image until its render lands; the row dims to
  // kHiddenThumbnailOpacity (0.5) when the layer is hidden.
  cell.thumbnailView()->setImage(cached ? *cached : nullptr);
  cell.thumbnailView()->setOpacity(layer->visible() ? 1.0 : kHiddenThumbnailOpacity);
}

}  // namespace velto
