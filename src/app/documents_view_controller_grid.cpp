// The browser's grid: its data source, its cells with their pictures and wiggle, and edit mode's
// selection.
#include <algorithm>
#include <cstring>

#include "app/documents_view_controller.h"
#include "documents/cloud_manager.h"
#include "documents/document_format.h"
#include "ui/symbol_image.h"

namespace velto {

namespace {

// Only a file that documentFormatOf reads as an image is captioned "Image"; every other format is
// captioned "Animation".
QString kindCaption(const std::filesystem::path& url) {
  return documentFormatOf(url) == DocumentFormat::image ? QStringLiteral("Image") : QStringLiteral("Animation");
}

// The application image as a drawing-core image (straight-alpha RGBA rows).
std::shared_ptr<const vl::Image> imageFromAsset(const QString& name, QSize size) {
  // A missing asset gives nullptr to the caller, and the caller keeps that result as it is.
  QImage image = ui::AssetImage::named(name, size);
  if (image.isNull()) return nullptr;
  image = image.convertToFormat(QImage::Format_RGBA8888);
  // Each row is copied on its own, so the buffer holds exactly width × 4 bytes per row whatever
  // the image's own stride is; a 64×64 asset gives 16384 bytes.
  platform::Data bytes(std::size_t(image.width()) * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(bytes.data() + std::size_t(y) * image.width() * 4, image.constScanLine(y),
                std::size_t(image.width()) * 4);
  }
  return vl::Image::create({image.width(), image.height()}, std::move(bytes));
}

}  // namespace

// ---- Data source ----------------------------------------------------------------------------

int DocumentsViewController::numberOfSections(ui::CollectionView&) { return kSectionCount; }

// Any section other than kCloudSection counts the local list.
int DocumentsViewController::numberOfItems(ui::CollectionView&, int section) {
  return int(section == kCloudSection ? cloudDocuments_.size() : localDocuments_.size());
}

// Reused cells come back with the last document's title, picture, selection and wiggle, so every
// one of these is set again here.
ui::CollectionViewCell* DocumentsViewController::cellForItem(ui::CollectionView& view,
                                                             const ui::IndexPath& indexPath) {
  ui::CollectionViewCell* dequeued = view.dequeueCell(kCellIdentifier, indexPath);
  auto* cell = qobject_cast<DocumentCell*>(dequeued);
  // A dequeued cell that is not a DocumentCell is handed back without any setup.
  if (cell == nullptr) return dequeued;
  const auto item = document(indexPath);
  const std::filesystem::path url = item->url();
  cell->setDelegate(weakAs<DocumentCellDelegate>());
  cell->setTitle(QString::fromStdString(item->displayName()));
  cell->setSubtitle(kindCaption(url));
  updateSelectionLayer(*cell, indexPath);
  // Both branches are needed: a reused cell can carry a wiggle from before edit mode ended, or
  // lack one that it now needs.
  if (isEditing()) {
    addWiggle(*cell);
  } else {
    removeWiggle(*cell);
  }
  // keepShown is false because a reused cell's picture belonged to another document; without a
  // thumbnail it must show the placeholder.
  showPicture(*cell, url, /*keepShown=*/false);
  return cell;
}

// A new header is loaded on each call; only the cloud section is titled as cloud documents.
QWidget* DocumentsViewController::headerForSection(ui::CollectionView&, int section) {
  StorageHeaderView* header = StorageHeaderView::load();
  header->setObjectName(kHeaderIdentifier);
  header->setTitle(section == kCloudSection ? QStringLiteral("iCloud Documents") : QStringLiteral("Local Documents"));
  return header;
}

// Only the height of the reference size is used.
int DocumentsViewController::headerSize(ui::CollectionView&, int section) {
  return referenceSizeForHeader(section).height();
}

void DocumentsViewController::didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) {
  // The selection lives in editingURLs_ alone; the view keeps none, so every tap arrives here.
  view.deselectItem(indexPath);
  const std::filesystem::path url = document(indexPath)->url();
  // Outside edit mode a tap opens the document and changes no selection.
  if (!isEditing()) {
    // What the person types while it opens is for its editor.
    openDocument(url, ui::beginKeyHandover(*this));
    return;
  }
  // erase returns 0 when the URL was absent, and then it is inserted, so a tap toggles it: two
  // taps leave the document unselected.
  if (!editingURLs_.erase(url)) editingURLs_.insert(url);
  // Only an on-screen cell is redrawn here; a cell that scrolls in later gets its layer from
  // cellForItem.
  if (DocumentCell* cell = visibleDocumentCell(indexPath)) updateSelectionLayer(*cell, indexPath);
  updateEditingButtons();
}

// ---- Cells ----------------------------------------------------------------------------------

DocumentCell* DocumentsViewController::visibleDocumentCell(const ui::IndexPath& indexPath) const {
  // nullptr when there is no collection view, the item is not on screen, or its cell is not a
  // DocumentCell.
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

// editingPaths prunes and sorts the whole selection on every call, so this is linear in the
// selection for each cell.
void DocumentsViewController::updateSelectionLayer(DocumentCell& cell, const ui::IndexPath& indexPath) {
  const std::vector<ui::IndexPath> selected = editingPaths();
  if (std::find(selected.begin(), selected.end(), indexPath) != selected.end()) {
    // The frame is fitted before the layer is shown, so the layer never appears with an old size.
    cell.fitSelectionFrame();
    cell.selectionLayer()->show();
  } else {
    cell.selectionLayer()->hide();
  }
}

// Three cases: a loaded thumbnail shows as the document; a damaged file shows no thumbnail with
// the damaged kind; otherwise the placeholder.
void DocumentsViewController::showPicture(DocumentCell& cell, const std::filesystem::path& url, bool keepShown) {
  auto thumbnail = thumbnailManager().thumbnail(url, kThumbnailSize);
  if (thumbnail != nullptr) {
    cell.setThumbnail(std::move(thumbnail));
    cell.setPictureKind(DocumentCell::PictureKind::document);
  } else if (thumbnailManager().isDamaged(url)) {
    cell.setThumbnail(nullptr);
    cell.setPictureKind(DocumentCell::PictureKind::damaged);
  } else if (!keepShown || cell.thumbnail() == nullptr) {
    cell.setThumbnail(placeholderThumbnail());
    cell.setPictureKind(DocumentCell::PictureKind::placeholder);
  }
}

void DocumentsViewController::addWiggle(DocumentCell& cell) {
  // The shared clock turns every cell, each from the moment it joined, so the cells are not in
  // phase. A swing from -angle to +angle and back is one loop of twice the half period.
  cell.setWiggling(true);
  // The clock takes the cell's address, so the cell is registered with this clock for as long as
  // it wiggles.
  WiggleClock::shared().add(&cell, kWiggleAngle, kWiggleHalfPeriodMs, kWiggleRepeats);
}

// Only the cell's own flag is cleared here.
void DocumentsViewController::removeWiggle(DocumentCell& cell) { cell.setWiggling(false); }

void DocumentsViewController::reconfigureCell(const ui::IndexPath& indexPath) {
  DocumentCell* cell = visibleDocumentCell(indexPath);
  if (cell == nullptr) return;
  // A completion that arrives after a later change may name an item that is gone.
  if (indexPath.item < 0 || indexPath.item >= numberOfItems(*collectionView_, indexPath.section)) return;
  const auto item = document(indexPath);
  // keepShown is true: while no newer thumbnail exists, the picture already shown stays.
  showPicture(*cell, item->url(), /*keepShown=*/true);
  cell->setTitle(QString::fromStdString(item->displayName()));
  cell->setSubtitle(kindCaption(item->url()));
}

// ---- Selection and edit mode ----------------------------------------------------------------

std::vector<ui::IndexPath> DocumentsViewController::editingPaths() {
  // A URL that no longer maps to an index path (deleted or moved away) is erased from editingURLs_
  // here, so each read also prunes the selection.
  std::vector<ui::IndexPath> paths;
  for (auto it = editingURLs_.begin(); it != editingURLs_.end();) {
    if (auto found = indexPath(*it)) {
      paths.push_back(*found);
      ++it;
    } else {
      // erase returns the next iterator, so the loop stays valid while it removes entries.
      it = editingURLs_.erase(it);
    }
  }
  // Sorting gives callers the selection in index-path order, whatever order the set held.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// False for an empty selection. Example: two images and one animation selected gives false,
// because all_of needs every path to be an image.
bool DocumentsViewController::canConvertSelectionToAnimation() {
  const auto paths = editingPaths();
  return !paths.empty() && std::all_of(paths.begin(), paths.end(), [this](const ui::IndexPath& path) {
    return documentFormatOf(document(path)->url()) == DocumentFormat::image;
  });
}

// Example: one cloud image selected enables delete, duplicate, action and convert, but not move,
// which needs a local document and cloud enabled.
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

// The paths are taken before the set is cleared; after clearing, the visible cells to hide could
// no longer be found.
void DocumentsViewController::clearSelection() {
  const auto paths = editingPaths();
  editingURLs_.clear();
  for (const ui::IndexPath& path : paths) {
    if (DocumentCell* cell = visibleDocumentCell(path)) cell->selectionLayer()->hide();
  }
}

// The base state changes first; with no collection view yet, nothing else is done.
void DocumentsViewController::setEditing(bool editing, bool animated) {
  ui::ViewController::setEditing(editing, animated);
  if (collectionView_ == nullptr) return;
  collectionView_->setEditing(editing);
  if (editing) {
    // The buttons are enabled or disabled before they enter the bar.
    updateEditingButtons();
    navigationItem().setLeftBarButtonItems({editButtonItem(), space(), actionButton(), duplicateButton(),
                                            moveButton(), convertToAnimationButton(), deleteButton()});
    // Only visible cells start wiggling here; the others start in cellForItem when they are
    // dequeued.
    for (DocumentCell* cell : visibleDocumentCells()) addWiggle(*cell);
  } else {
    navigationItem().setLeftBarButtonItems({editButtonItem(), space()});
    for (DocumentCell* cell : visibleDocumentCells()) removeWiggle(*cell);
    // Leaving edit mode drops the selection, so the next edit mode starts with nothing selected.
    clearSelection();
  }
}

void DocumentsViewController::toggleEditMode() { setEditing(!isEditing(), true); }


// Made on first use, with the browser as a weak delegate.
ThumbnailManager& DocumentsViewController::thumbnailManager() {
  if (thumbnailManager_ == nullptr) {
    // Bounded: pictures of documents scrolled far away make room for the ones shown now.
    auto cache = std::make_shared<ThumbnailCache>();
    cache->setTotalCostLimit(ThumbnailManager::kCacheByteLimit);
    thumbnailManager_ = std::make_unique<ThumbnailManager>(std::move(cache), weakAs<ThumbnailManagerDelegate>());
  }
  return *thumbnailManager_;
}

std::shared_ptr<const vl::Image> DocumentsViewController::placeholderThumbnail() {
  // The optional is engaged even when it holds nullptr, so a placeholder asset that failed to load
  // is not loaded again.
  if (!placeholderThumbnail_) {
    placeholderThumbnail_ = imageFromAsset(kPlaceholderAsset, QSize(kThumbnailSize.width, kThumbnailSize.height));
  }
  return *placeholderThumbnail_;
}

// A URL that is no longer in either list is ignored.
void DocumentsViewController::thumbnailDidLoad(const std::filesystem::path& url) {
  if (auto found = indexPath(url)) reconfigureCell(*found);
}

void DocumentsViewController::thumbnailFoundDamage(const std::filesystem::path& url) {
  if (auto found = indexPath(url)) reconfigureCell(*found);
}

void DocumentsViewController::documentCellDidTapTitle(DocumentCell& cell) {
  if (collectionView_ == nullptr) return;
  // A cell that is no longer in the view gives no index path and opens no rename prompt.
  if (auto found = collectionView_->indexPathForCell(&cell)) showRenamePrompt(document(*found)->url());
}

}  // namespace velto
