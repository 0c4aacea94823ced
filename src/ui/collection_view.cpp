/*
 * Lays out a scrolling grid, or a single horizontal strip, of reusable cells with optional section
 * headers, fed by a data source and observed by a delegate. reloadData reads the counts, relayout
 * turns them into per-section geometry and scroll ranges, and updateVisible asks for cells only in
 * rows near the viewport, sending the others to per-identifier reuse queues. Batch edits queue
 * ops; applyBatch maps each old index path to its new one, so displayed cells, selection and focus
 * follow their items. Cell events are filtered for taps, right-click or hold menus and
 * drag-to-move.
 */
#include "ui/collection_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <set>

#include "ui/animator.h"
#include "ui/desktop_scrolling.h"
#include "ui/log.h"
#include "ui/main_thread.h"
#include "ui/menu.h"

namespace ui {

namespace {
// Kinds of queued batch op, stored in Op::kind. kReloadSection keeps its section in a.section with
// item 0.
enum OpKind { kInsert, kDelete, kReload, kMove, kReloadSection };
// Fade length for cells removed by a batch; batch completions are also delayed by it.
constexpr Seconds kFade{0.2};
// Manhattan distance in viewport pixels a press must travel before a movable cell starts following
// the pointer.
constexpr int kDragThreshold = 6;
// How far a hold may wander and still open the context menu.
constexpr int kHoldSlop = 10;
}  // namespace

// One queued batch edit: a is the affected item or the source of a move; b is used only as a
// move's destination.
struct CollectionView::Op {
  int kind;
  IndexPath a;
  IndexPath b;
};

CollectionView::CollectionView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  viewport()->setMouseTracking(false);
  // The wheel's step, Space-drag and middle drag of every other scrolling view.
  enableDesktopScrolling(this);
}

CollectionView::~CollectionView() = default;

void CollectionView::setLayout(const FlowLayout& layout) {
  layout_ = layout;
  // Before the first load there are no counts to lay out; reloadData lays out then.
  if (loaded_) relayout();
}

void CollectionView::registerCell(const QString& reuseIdentifier, CellFactory factory) {
  factories_[reuseIdentifier] = std::move(factory);
}

// Reuses the most recently queued cell of this identifier, skipping cells already destroyed, and
// resets its selection and state. Only when the queue is empty does it build a new cell through
// the registered factory. The new cell is parented to the viewport and filtered, so its taps,
// menus and drags reach this view. An unregistered identifier logs and returns null, which
// updateVisible treats as no cell.
CollectionViewCell* CollectionView::dequeueCell(const QString& reuseIdentifier, const IndexPath& indexPath) {
  (void)indexPath;
  auto& queue = reuse_[reuseIdentifier];
  while (!queue.empty()) {
    QPointer<CollectionViewCell> cell = queue.back();
    queue.pop_back();
    if (cell == nullptr) continue;
    // Counts how many times this cell has come back out of the queue.
    ++cell->reuses_;
    cell->setSelected(false);
    cell->prepareForReuse();
    return cell;
  }
  auto factory = factories_.find(reuseIdentifier);
  if (factory == factories_.end() || !factory->second) {
    log::system(QString("No cell registered for reuse identifier %1").arg(reuseIdentifier));
    return nullptr;
  }
  CollectionViewCell* cell = factory->second();
  cell->reuseIdentifier_ = reuseIdentifier;
  cell->setParent(viewport());
  cell->installEventFilter(this);
  return cell;
}

int CollectionView::numberOfItems(int section) const {
  // A section out of range has zero items rather than failing.
  return section >= 0 && section < numberOfSections() ? counts_[section] : 0;
}

QSize CollectionView::itemSizeIn(int section) const {
  (void)section;
  return layout_.itemSize;
}

int CollectionView::headerHeightIn(int section) const {
  if (delegate_ == nullptr) return 0;
  // Negative heights from the delegate count as zero.
  return std::max(0, delegate_->headerSize(const_cast<CollectionView&>(*this), section));
}

// Stacks sections along the scroll axis after the leading content inset; each section's top is the
// running sum of the earlier extents. It then sets the scroll bar ranges from the total and
// refreshes the visible cells. itemRect, headerRect and updateVisible read this cached geometry,
// so it must be rebuilt whenever counts, layout, inset or viewport size change.
void CollectionView::relayout() {
  geometry_.assign(counts_.size(), {});
  const int width = viewport()->width();
  const int height = viewport()->height();
  const QMargins& inset = layout_.sectionInset;
  int offset = layout_.horizontal ? contentInset_.left() : contentInset_.top();
  for (size_t s = 0; s < counts_.size(); ++s) {
    SectionGeometry& g = geometry_[s];
    const int count = counts_[s];
    g.top = offset;
    g.item = itemSizeIn(static_cast<int>(s));
    if (count == 0) continue;  // an empty section shows nothing, not even its header
    // One row per section. Here itemsTop is the x of the first item and left is the shared y, as
    // itemRect reads them. The section inset's left and right pad along the row; its top and
    // bottom bound the height the row is centred in.
    if (layout_.horizontal) {
      g.columns = count;
      g.rows = 1;
      g.pitchX = g.item.width() + layout_.minimumInteritemSpacing;
      g.itemsTop = offset + inset.left();
      // Example: height 600, inset top 10 and bottom 10, items 100 high: y = 10 + (580 - 100) / 2
      // = 250.
      g.left = inset.top() + std::max(0, (height - inset.top() - inset.bottom() - g.item.height()) / 2);
      // Both insets plus one pitch per item, less the spacing after the last item.
      g.extent = inset.left() + count * g.pitchX - layout_.minimumInteritemSpacing + inset.right();
    } else {
      g.header = headerHeightIn(static_cast<int>(s));
      const int available = std::max(0, width - inset.left() - inset.right());
      const int spacing = layout_.minimumInteritemSpacing;
      // Columns that fit with spacing between them but not after the last: (available + spacing) /
      // (width + spacing), at least one. Example: available 1000, items 200 wide, spacing 10: 1010
      // / 210 = 4.
      g.columns = std::max(1, (available + spacing) / std::max(1, g.item.width() + spacing));
      g.columns = std::min(g.columns, count);
      // Ceiling division: 9 items in 4 columns take 3 rows.
      g.rows = (count + g.columns - 1) / g.columns;
      // Spare width goes between the columns; a single column sits at the leading inset.
      const int spare = available - g.columns * g.item.width();
      // Example: 4 columns of 200 in 1000 gives spare 200 and pitch 200 + max(10, 66) = 266; the
      // last column ends at 3 × 266 + 200 = 998.
      g.pitchX = g.item.width() + (g.columns > 1 ? std::max(spacing, spare / (g.columns - 1)) : 0);
      if (!layout_.spreadsSpareWidth) g.pitchX = g.item.width() + spacing;
      // If the spread pitch would carry the last column past the available width, the plain pitch
      // is used instead.
      if (g.columns > 1 && (g.columns - 1) * g.pitchX + g.item.width() > available) g.pitchX = g.item.width() + spacing;
      g.left = inset.left();
      if (!layout_.spreadsSpareWidth && layout_.centersColumns) {
        // Centred by the columns that fit, not by this section's items: a short section lines up
        // with a full one.
        const int fit = std::max(1, (available + spacing) / std::max(1, g.item.width() + spacing));
        // Example: available 1000, items 200, spacing 10, fit 4: (1000 - 800 - 30) / 2 = 85 px on
        // each side. headerRect narrows headers by the same band.
        g.band = std::max(0, (available - fit * g.item.width() - (fit - 1) * spacing) / 2);
        g.left += g.band;
      }
      g.pitchY = g.item.height() + layout_.minimumLineSpacing;
      g.itemsTop = offset + g.header + inset.top();
      // Header, both insets and all rows, less the line spacing after the last row.
      g.extent = g.header + inset.top() + g.rows * g.pitchY - layout_.minimumLineSpacing + inset.bottom();
    }
    offset += g.extent;
  }
  const QSize content = contentSize();
  // Page steps equal the viewport, and the ranges end where the content's far edge meets the
  // viewport's. That makes a scroll bar value the content offset of the viewport's top-left.
  horizontalScrollBar()->setPageStep(width);
  verticalScrollBar()->setPageStep(height);
  horizontalScrollBar()->setRange(0, std::max(0, content.width() - width));
  verticalScrollBar()->setRange(0, std::max(0, content.height() - height));
  updateVisible();
}

void CollectionView::setContentInset(const QMargins& inset) {
  // Callers set it again on every layout pass; an unchanged inset needs no relayout.
  if (inset == contentInset_) return;
  contentInset_ = inset;
  if (loaded_) relayout();
}

QSize CollectionView::contentSize() const {
  // Both content insets plus every section's extent along the scroll axis; across the axis the
  // content is just the viewport.
  int total = layout_.horizontal ? contentInset_.left() + contentInset_.right()
                                 : contentInset_.top() + contentInset_.bottom();
  for (const auto& g : geometry_) total += g.extent;
  if (layout_.horizontal) return {total, viewport()->height()};
  return {viewport()->width(), total};
}

QRect CollectionView::itemRect(const IndexPath& ip) const {
  // An unknown section gives an empty rect, which scrollToItem takes as nothing to do.
  if (ip.section < 0 || ip.section >= static_cast<int>(geometry_.size())) return {};
  const SectionGeometry& g = geometry_[ip.section];
  if (layout_.horizontal) return {g.itemsTop + ip.item * g.pitchX, g.left, g.item.width(), g.item.height()};
  // Row-major order: with 4 columns, item 9 is in row 2, column 1.
  const int row = ip.item / g.columns;
  const int column = ip.item % g.columns;
  return {g.left + column * g.pitchX, g.itemsTop + row * g.pitchY, g.item.width(), g.item.height()};
}

QRect CollectionView::headerRect(int section) const {
  if (section < 0 || section >= static_cast<int>(geometry_.size()) || layout_.horizontal) return {};
  const SectionGeometry& g = geometry_[section];
  // Spans the viewport width less the centring band on each side, so a header lines up with
  // centred columns. A zero header height gives an empty rect, which updateHeaders never shows.
  return {g.band, g.top, viewport()->width() - 2 * g.band, g.header};
}

QPoint CollectionView::contentOffset() const {
  return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CollectionView::setContentOffset(const QPoint& offset) {
  horizontalScrollBar()->setValue(offset.x());
  verticalScrollBar()->setValue(offset.y());
  // Runs even when neither value changed. When one does change, the scroll bar has already reached
  // updateVisible through scrollContentsBy.
  updateVisible();
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
  std::vector<IndexPath> result;
  // Only paths with a live cell; a slot whose cell was destroyed is skipped.
  for (const auto& [ip, cell] : displayed_) {
    if (cell != nullptr) result.push_back(ip);
  }
  return result;
}

CollectionViewCell* CollectionView::cellForItem(const IndexPath& ip) const {
  auto found = displayed_.find(ip);
  return found == displayed_.end() ? nullptr : found->second.data();
}

// Linear search over the displayed cells; a queued cell, or any cell not displayed, gives nullopt.
std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) const {
  for (const auto& [ip, shown] : displayed_) {
    if (shown == cell) return ip;
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForItemAt(const QPoint& viewportPoint) const {
  // Converts to content coordinates and tests only displayed items, so a point over an item that
  // has no cell yet finds nothing.
  const QPoint point = viewportPoint + contentOffset();
  for (const auto& [ip, cell] : displayed_) {
    if (itemRect(ip).contains(point)) return ip;
  }
  return std::nullopt;
}

QWidget* CollectionView::makeHeader(int section) {
  return dataSource_ != nullptr ? dataSource_->headerForSection(*this, section) : nullptr;
}

void CollectionView::placeCell(CollectionViewCell* cell, const QRect& viewportRect) { cell->setGeometry(viewportRect); }

// Works out which index paths should have cells at the current offset. Cells whose paths left that
// set go back to the reuse queue without a fade. The data source is asked for cells at newly
// wanted paths, and the rest are moved into place. The cell being dragged is left where the
// pointer put it. Headers and the focus part are refreshed last.
void CollectionView::updateVisible() {
  if (dataSource_ == nullptr || !loaded_) return;
  const QPoint offset = contentOffset();
  const int along = layout_.horizontal ? offset.x() : offset.y();
  const int length = layout_.horizontal ? viewport()->width() : viewport()->height();
  std::set<IndexPath> wanted;
  for (size_t s = 0; s < geometry_.size(); ++s) {
    const SectionGeometry& g = geometry_[s];
    // Sections with no items, or lying wholly outside the viewport along the scroll axis, are
    // skipped.
    if (counts_[s] == 0 || g.top + g.extent < along || g.top > along + length) continue;
    // Rows meeting the viewport, found by arithmetic, plus one row either side.
    const int pitch = layout_.horizontal ? g.pitchX : g.pitchY;
    // Example: offset 1000, itemsTop 200, pitch 110, viewport 600: rows 800 / 110 - 1 = 6 to 1400
    // / 110 + 1 = 13, then clamped to the section's rows.
    int first = (along - g.itemsTop) / std::max(1, pitch) - 1;
    int last = (along + length - g.itemsTop) / std::max(1, pitch) + 1;
    first = std::max(0, first);
    last = std::min(g.rows - 1, last);
    if (layout_.horizontal) {
      // A horizontal section is one row, so the same arithmetic is redone over item indexes,
      // clamped to the item count.
      first = std::max(0, (along - g.itemsTop) / std::max(1, pitch) - 1);
      last = std::min(counts_[s] - 1, (along + length - g.itemsTop) / std::max(1, pitch) + 1);
      for (int i = first; i <= last; ++i) wanted.insert({static_cast<int>(s), i});
    } else {
      for (int row = first; row <= last; ++row) {
        for (int c = 0; c < g.columns; ++c) {
          const int item = row * g.columns + c;
          if (item < counts_[s]) wanted.insert({static_cast<int>(s), item});
        }
      }
    }
  }
  // Removing first puts cells back in the reuse queue, so the data source can dequeue them for the
  // newly wanted paths below.
  for (auto it = displayed_.begin(); it != displayed_.end();) {
    if (wanted.count(it->first) == 0) {
      const IndexPath ip = it->first;
      QPointer<CollectionViewCell> cell = it->second;
      it = displayed_.erase(it);
      if (cell != nullptr) removeCell(ip, cell, false);
    } else {
      ++it;
    }
  }
  for (const IndexPath& ip : wanted) {
    // operator[] inserts an empty slot for a new path. If the data source returns null the slot is
    // erased, so displayed_ keeps no entry without a cell.
    QPointer<CollectionViewCell>& slot = displayed_[ip];
    if (slot == nullptr) {
      CollectionViewCell* cell = dataSource_->cellForItem(*this, ip);
      if (cell == nullptr) {
        displayed_.erase(ip);
        continue;
      }
      slot = cell;
      // dequeueCell cleared the selection, so the cell takes its state from selected_ here.
      cell->setSelected(std::find(selected_.begin(), selected_.end(), ip) != selected_.end());
      placeCell(cell, itemRect(ip).translated(-offset));
      cell->show();
      if (delegate_ != nullptr) delegate_->willDisplay(*this, *cell, ip);
    } else if (slot != dragCell_) {
      placeCell(slot, itemRect(ip).translated(-offset));
    }
  }
  updateHeaders();
  updateFocusPart();
}

// Creates a header through the data source the first time its rect meets the viewport and keeps it
// in headers_. Headers that scroll away are hidden, not deleted. A null header is asked for again
// on the next update.
void CollectionView::updateHeaders() {
  const QPoint offset = contentOffset();
  for (size_t s = 0; s < geometry_.size(); ++s) {
    const int section = static_cast<int>(s);
    const QRect rect = headerRect(section);
    const bool shows = !rect.isEmpty() && rect.translated(-offset).intersects(viewport()->rect());
    auto found = headers_.find(section);
    if (!shows) {
      if (found != headers_.end() && found->second != nullptr) found->second->hide();
      continue;
    }
    if (found == headers_.end() || found->second == nullptr) {
      QWidget* header = makeHeader(section);
      if (header == nullptr) continue;
      header->setParent(viewport());
      headers_[section] = header;
      found = headers_.find(section);
    }
    found->second->setGeometry(rect.translated(-offset));
    found->second->show();
  }
}

// Tells the delegate at once, then hides the cell, restores full opacity and queues it for reuse,
// either now or after a fade when animation is enabled. The QPointer guard makes the deferred step
// do nothing if the cell was destroyed during the fade.
void CollectionView::removeCell(const IndexPath& ip, CollectionViewCell* cell, bool fade) {
  if (delegate_ != nullptr) delegate_->didEndDisplaying(*this, *cell, ip);
  QPointer<CollectionViewCell> guard(cell);
  auto finish = [this, guard] {
    if (guard == nullptr) return;
    guard->hide();
    // Without this reset, a faded cell would come back out of the queue invisible.
    guard->setWindowOpacity(1);
    guard->didEnterReuseQueue();
    reuse_[guard->reuseIdentifier()].push_back(guard);
  };
  if (fade && Animator::isEnabled()) {
    Animator::run(kFade, [&] { Animator::animate(cell, "windowOpacity", 0.0); }, [finish](bool) { finish(); });
  } else {
    finish();
  }
}

// Sends every displayed cell to the reuse queue and deletes all headers. It re-reads the counts,
// with a negative count taken as zero, drops selections that no longer exist, then lays out from
// scratch. Without a data source it does nothing. The first Show, and batches that fall out of
// step with the data source, use it.
void CollectionView::reloadData() {
  if (dataSource_ == nullptr) return;
  for (auto& [ip, cell] : displayed_) {
    if (cell != nullptr) removeCell(ip, cell, false);
  }
  displayed_.clear();
  for (auto& [section, header] : headers_) delete header.data();
  headers_.clear();
  counts_.clear();
  const int sections = dataSource_->numberOfSections(*this);
  for (int s = 0; s < sections; ++s) counts_.push_back(std::max(0, dataSource_->numberOfItems(*this, s)));
  // Example: with 2 sections, a selection in section 3 is dropped, and so is item 5 of a section
  // that now holds 5 items.
  std::erase_if(selected_, [&](const IndexPath& ip) { return ip.section >= sections || ip.item >= counts_[ip.section]; });
  keepFocusOnAnItem();
  // Set before relayout, because relayout's updateVisible returns early until it is true.
  loaded_ = true;
  relayout();
}

void CollectionView::insertItems(const std::vector<IndexPath>& ips) {
  // Outside a batch, each edit wraps itself in a batch of one and is applied at once; inside, it
  // only queues ops for applyBatch.
  if (batchDepth_ == 0) return performBatchUpdates([&] { insertItems(ips); });
  for (const auto& ip : ips) ops_.push_back({kInsert, ip, {}});
}
void CollectionView::deleteItems(const std::vector<IndexPath>& ips) {
  if (batchDepth_ == 0) return performBatchUpdates([&] { deleteItems(ips); });
  for (const auto& ip : ips) ops_.push_back({kDelete, ip, {}});
}
void CollectionView::reloadItems(const std::vector<IndexPath>& ips) {
  if (batchDepth_ == 0) return performBatchUpdates([&] { reloadItems(ips); });
  for (const auto& ip : ips) ops_.push_back({kReload, ip, {}});
}
void CollectionView::moveItem(const IndexPath& from, const IndexPath& to) {
  if (batchDepth_ == 0) return performBatchUpdates([&] { moveItem(from, to); });
  ops_.push_back({kMove, from, to});
}
void CollectionView::reloadSections(const std::vector<int>& sections) {
  if (batchDepth_ == 0) return performBatchUpdates([&] { reloadSections(sections); });
  for (int s : sections) ops_.push_back({kReloadSection, {s, 0}, {}});
}

// Batches nest: only the outermost endBatch applies the queued ops, so every edit made in the
// block, nested batches included, is applied together.
void CollectionView::performBatchUpdates(const std::function<void()>& block, std::function<void(bool)> completion) {
  beginBatch();
  if (block) block();
  endBatch(std::move(completion));
}

void CollectionView::endBatch(std::function<void(bool)> completion) {
  if (batchDepth_ > 0) --batchDepth_;
  if (batchDepth_ > 0) {
    // A nested batch's completion is posted through runOnMain with true; it does not wait for the
    // outer batch to be applied.
    if (completion) runOnMain([completion] { completion(true); });
    return;
  }
  const bool finished = applyBatch();
  if (completion) {
    // Waits for the effective fade length, so it comes after the removal fades; it reports false
    // when any section had to be rebuilt.
    runOnMainAfter(Animator::effective(kFade), [completion, finished] { completion(finished); });
  }
}

// Checks the queued ops against the old counts and the data source's new counts. It then builds,
// per section, the new list of item keys: old paths for items that survive or move, fresh keys for
// new content. Every displayed cell, selected path and the focus is then mapped to where its item
// now sits. A section whose ops disagree with its new count is rebuilt with fresh keys, and false
// is returned. A change in the number of sections reloads everything.
bool CollectionView::applyBatch() {
  std::vector<Op> ops;
  // The queue is emptied before any early return, so ops never carry over into a later batch.
  ops.swap(ops_);
  if (dataSource_ == nullptr) return true;
  // Nothing has been shown yet, so a full load is enough and the ops are dropped.
  if (!loaded_) {
    reloadData();
    return true;
  }
  const int sections = dataSource_->numberOfSections(*this);
  if (sections != numberOfSections()) {
    reloadData();
    return false;
  }
  // Each item is known by a key: its old index path, or a fresh key for new content.
  using Key = IndexPath;
  int fresh = 0;
  // Fresh keys use section -1, which no real index path has, so where never maps them and no cell
  // is carried onto new content.
  auto freshKey = [&fresh] { return Key{-1, fresh++}; };
  std::vector<int> newCounts(sections);
  for (int s = 0; s < sections; ++s) newCounts[s] = std::max(0, dataSource_->numberOfItems(*this, s));

  std::vector<std::set<int>> removed(sections);
  std::vector<std::vector<std::pair<int, std::optional<Key>>>> added(sections);  // index, carried key
  std::vector<bool> invalid(sections, false);
  std::vector<bool> reloadSection(sections, false);
  std::vector<int> deletes(sections), inserts(sections), movesOut(sections), movesIn(sections);
  std::vector<std::set<int>> deleted(sections), moved(sections);
  auto inOld = [&](const IndexPath& ip) { return ip.section >= 0 && ip.section < sections && ip.item >= 0 && ip.item < counts_[ip.section]; };
  auto inNew = [&](const IndexPath& ip) { return ip.section >= 0 && ip.section < sections && ip.item >= 0 && ip.item < newCounts[ip.section]; };
  // An op with a path out of range marks its section for rebuilding; a section index that itself
  // is out of range is ignored.
  auto mark = [&](int section) { if (section >= 0 && section < sections) invalid[section] = true; };
  for (const Op& op : ops) {
    switch (op.kind) {
      case kReloadSection:
        if (op.a.section >= 0 && op.a.section < sections) reloadSection[op.a.section] = true;
        break;
      case kDelete:
      case kReload:
        // A reload is a delete plus an insert at the same index, so its old cell is removed and a
        // new one requested.
        if (!inOld(op.a)) { mark(op.a.section); break; }
        removed[op.a.section].insert(op.a.item);
        deleted[op.a.section].insert(op.a.item);
        ++deletes[op.a.section];
        if (op.kind == kReload) {
          added[op.a.section].push_back({op.a.item, std::nullopt});
          ++inserts[op.a.section];
        }
        break;
      case kInsert:
        if (!inNew(op.a)) { mark(op.a.section); break; }
        added[op.a.section].push_back({op.a.item, std::nullopt});
        ++inserts[op.a.section];
        break;
      case kMove:
        // A move carries its old path as the key, so the cell and selection travel with the item.
        // A bad move marks both sections.
        if (!inOld(op.a) || !inNew(op.b)) { mark(op.a.section); mark(op.b.section); break; }
        removed[op.a.section].insert(op.a.item);
        moved[op.a.section].insert(op.a.item);
        ++movesOut[op.a.section];
        added[op.b.section].push_back({op.b.item, op.a});
        ++movesIn[op.b.section];
        break;
    }
  }
  bool finished = true;
  for (int s = 0; s < sections; ++s) {
    for (int item : deleted[s]) {
      // Deleting and moving the same item contradict each other, so the section is marked.
      if (moved[s].count(item) != 0) invalid[s] = true;
    }
    const int before = counts_[s];
    const int deletedCount = static_cast<int>(deleted[s].size());
    // Example: 10 items, 2 deleted, 1 inserted, 1 moved out, none moved in: 10 - 2 + 1 - 1 + 0 = 8
    // must equal the data source's new count.
    const int expected = before - deletedCount + inserts[s] - static_cast<int>(moved[s].size()) + movesIn[s];
    // Sections being reloaded are exempt, since they are rebuilt with fresh keys anyway.
    if (!reloadSection[s] && (invalid[s] || expected != newCounts[s])) {
      log::system(QString("Invalid batch update in section %1 (before %2, deleted %3, inserted %4, now %5); "
                          "reloading the section")
                      .arg(s).arg(before).arg(deletedCount).arg(inserts[s]).arg(newCounts[s]));
      invalid[s] = true;
      finished = false;
    }
  }
  // New order per section: survivors in old order (deletes first), then additions lowest first.
  std::vector<std::vector<Key>> lists(sections);
  for (int s = 0; s < sections; ++s) {
    if (invalid[s] || reloadSection[s]) {
      // Only fresh keys here, so every cell of the section fades out and new cells are requested.
      for (int i = 0; i < newCounts[s]; ++i) lists[s].push_back(freshKey());
      continue;
    }
    for (int i = 0; i < counts_[s]; ++i) {
      if (removed[s].count(i) == 0) lists[s].push_back({s, i});
    }
    auto additions = added[s];
    // A stable sort keeps ops for the same index in the order they were queued. Each addition goes
    // in at its final index, so going lowest first puts the earlier ones in place. Example:
    // survivors [a, b, c], additions at 0 and 2: [n0, a, b, c], then [n0, a, n2, b, c].
    std::stable_sort(additions.begin(), additions.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [index, carried] : additions) {
      Key key = carried ? *carried : freshKey();
      // A key moved out of a section that is being reloaded is new content there.
      if (carried && (invalid[carried->section] || reloadSection[carried->section])) key = freshKey();
      // An index past the current end appends, so an insertion never goes out of bounds.
      lists[s].insert(lists[s].begin() + std::min<int>(index, static_cast<int>(lists[s].size())), key);
    }
  }
  std::map<Key, IndexPath> where;
  for (int s = 0; s < sections; ++s) {
    for (int i = 0; i < static_cast<int>(lists[s].size()); ++i) {
      // Fresh keys are left out of the map, so nothing old maps onto new content.
      if (lists[s][i].section >= 0) where[lists[s][i]] = {s, i};
    }
  }
  // Cells follow their items; cells of removed items fade out and return to the queue.
  std::map<IndexPath, QPointer<CollectionViewCell>> kept;
  for (auto& [ip, cell] : displayed_) {
    if (cell == nullptr) continue;
    auto found = where.find(ip);
    if (found != where.end()) {
      // A surviving item's cell is re-keyed to its new path; relayout then moves it there.
      kept[found->second] = cell;
    } else {
      // Cells of deleted, reloaded or rebuilt items fade out before reuse.
      removeCell(ip, cell, true);
    }
  }
  displayed_ = std::move(kept);
  std::vector<IndexPath> selection;
  for (const IndexPath& ip : selected_) {
    auto found = where.find(ip);
    // Selected items that were removed drop out of the selection.
    if (found != where.end()) selection.push_back(found->second);
  }
  selected_ = std::move(selection);
  // The keyboard stays on its item wherever it went; on the one now at its place when it went.
  if (focused_) {
    if (auto found = where.find(*focused_); found != where.end()) focused_ = found->second;
  }
  for (int s = 0; s < sections; ++s) {
    if (invalid[s] || reloadSection[s]) {
      // Headers of rebuilt sections are deleted, so updateHeaders asks the data source for new
      // ones.
      if (auto h = headers_.find(s); h != headers_.end()) {
        delete h->second.data();
        headers_.erase(h);
      }
    }
  }
  // Counts change only now, after every mapping above has read the old ones.
  counts_ = newCounts;
  keepFocusOnAnItem();
  relayout();
  return finished;
}

void CollectionView::setEditing(bool editing) {
  if (editing_ == editing) return;
  editing_ = editing;
  if (!editing_ && selected_.size() > 1) {
    // selected_ keeps selection order, so its last element is the most recent selection.
    const IndexPath keep = selected_.back();
    for (const IndexPath& ip : std::vector<IndexPath>(selected_)) {
      if (ip != keep) deselectItem(ip);
    }
  }
  // Runs whether or not anything was deselected.
  relayout();
}

void CollectionView::selectItem(const IndexPath& ip) {
  if (std::find(selected_.begin(), selected_.end(), ip) != selected_.end()) return;
  // Several items stay selected only while editing with multiple selection allowed; otherwise
  // selecting one clears the rest first.
  const bool multiple = editing_ && multipleWhileEditing_;
  if (!multiple) {
    for (const IndexPath& other : std::vector<IndexPath>(selected_)) deselectItem(other);
  }
  selected_.push_back(ip);
  // Only a displayed cell is updated here; other cells take their state from selected_ when
  // updateVisible shows them.
  if (CollectionViewCell* cell = cellForItem(ip)) cell->setSelected(true);
}

void CollectionView::deselectItem(const IndexPath& ip) {
  auto found = std::find(selected_.begin(), selected_.end(), ip);
  if (found == selected_.end()) return;
  selected_.erase(found);
  if (CollectionViewCell* cell = cellForItem(ip)) cell->setSelected(false);
}

std::vector<IndexPath> CollectionView::indexPathsForSelectedItems() const {
  std::vector<IndexPath> result = selected_;
  // A sorted copy; the order inside selected_ is left as it is.
  std::sort(result.begin(), result.end());
  return result;
}

void CollectionView::tapItem(const IndexPath& ip) {
  // Focus moves to the tapped item before the selection changes.
  moveFocus(ip, false);
  actAsTap(ip);
}

// With multiple selection, tapping a selected item deselects it without asking shouldSelect.
// Otherwise shouldSelect may refuse, every other selection is cleared with a didDeselect for each,
// and the item is selected with didSelect. Tapping the only selected item again still reports
// didSelect.
void CollectionView::actAsTap(const IndexPath& ip) {
  if (!allowsSelection_) return;
  const bool multiple = editing_ && multipleWhileEditing_;
  const bool isSelected = std::find(selected_.begin(), selected_.end(), ip) != selected_.end();
  if (multiple && isSelected) {
    deselectItem(ip);
    if (delegate_ != nullptr) delegate_->didDeselect(*this, ip);
    return;
  }
  if (delegate_ != nullptr && !delegate_->shouldSelect(*this, ip)) return;
  if (!multiple) {
    for (const IndexPath& other : std::vector<IndexPath>(selected_)) {
      if (other == ip) continue;
      deselectItem(other);
      if (delegate_ != nullptr) delegate_->didDeselect(*this, other);
    }
  }
  selectItem(ip);
  if (delegate_ != nullptr) delegate_->didSelect(*this, ip);
}

void CollectionView::openContextMenu(const IndexPath& ip, CollectionViewCell* cell, const QPoint& cellPoint,
                                     const QPoint& globalPoint) {
  if (delegate_ == nullptr) return;
  // Held weakly: if the tap's side effects destroy the cell, the viewport becomes the menu's
  // parent.
  QPointer<QWidget> parent(cell);
  if (selectsForMenu_) {
    const bool multiple = editing_ && multipleWhileEditing_;
    const bool isSelected = std::find(selected_.begin(), selected_.end(), ip) != selected_.end();
    // A tap on an item of a multiple selection would take it out. A single selection is tapped
    // again even when it looks current: the delegate may have moved its own mark meanwhile.
    if (!(multiple && isSelected)) tapItem(ip);
    // The tap's delegate callbacks may have cleared the delegate.
    if (delegate_ == nullptr) return;
    if (parent == nullptr) parent = viewport();  // the selection reloaded the cell away
  }
  popUpMenu(delegate_->contextMenu(*this, ip, cellPoint), parent, globalPoint);
}

// Horizontal mode centres the item. Vertical mode scrolls the least amount that brings its top or
// bottom into view and leaves an item already in view alone. Example: viewport 600 high at offset
// 0, item spanning 700 to 799: offset becomes 799 + 1 - 600 = 200. The scroll bars clamp an offset
// beyond their range.
void CollectionView::scrollToItem(const IndexPath& ip) {
  const QRect rect = itemRect(ip);
  if (rect.isEmpty()) return;
  QPoint offset = contentOffset();
  if (layout_.horizontal) {
    offset.setX(rect.center().x() - viewport()->width() / 2);
  } else if (rect.top() < offset.y()) {
    offset.setY(rect.top());
  } else if (rect.bottom() > offset.y() + viewport()->height()) {
    offset.setY(rect.bottom() + 1 - viewport()->height());
  }
  setContentOffset(offset);
}

void CollectionView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (loaded_) relayout();
}

// The base class's viewport scroll is left out. Cells are child widgets placed from the offset, so
// scrolling only moves them into place.
void CollectionView::scrollContentsBy(int dx, int dy) {
  (void)dx;
  (void)dy;
  updateVisible();
}

void CollectionView::setBackgroundColor(const QColor& color) {
  background_ = color;
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Window, color);
  palette.setColor(QPalette::Base, color);  // a scroll area's viewport fills with Base
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(false);
  // Every pixel is painted below, by the fill or by a cell over what it covers.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
  viewport()->update();
}

bool CollectionView::viewportEvent(QEvent* event) {
  // The viewport's first Show loads the data, so a data source set up before showing is read once,
  // then.
  if (event->type() == QEvent::Show && !loaded_) reloadData();
  if (event->type() == QEvent::Paint && background_.isValid()) {
    // Paints only the parts of the damaged region that no cell covers. Source mode makes a
    // translucent colour replace stale pixels rather than blend with them.
    QRegion ground = static_cast<QPaintEvent*>(event)->region();
    for (const auto& [indexPath, cell] : displayed_) {
      if (cell == nullptr || !cell->isVisible() || cell->parentWidget() != viewport()) continue;
      const QRect covered = cell->coveredRect();
      if (!covered.isEmpty()) ground -= covered.translated(cell->pos());
    }
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : ground) painter.fillRect(rect, background_);
  }
  return QAbstractScrollArea::viewportEvent(event);
}

bool CollectionView::canStartDrag(CollectionViewCell* cell, const QPoint& cellPoint) const {
  (void)cell;
  (void)cellPoint;
  // Any point of a movable cell may start a drag.
  return true;
}

bool CollectionView::eventFilter(QObject* watched, QEvent* event) {
  auto* cell = qobject_cast<CollectionViewCell*>(watched);
  // Only cells parented to the viewport are handled; returning true keeps the event from the cell.
  if (cell == nullptr || cell->parentWidget() != viewport()) return QAbstractScrollArea::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const auto ip = indexPathForCell(cell);
      // The press of a cell that is not displayed, such as one waiting in the reuse queue, passes
      // through untouched.
      if (!ip) return false;
      if (mouse->button() == Qt::RightButton) {
        openContextMenu(*ip, cell, mouse->position().toPoint(), mouse->globalPosition().toPoint());
        return true;
      }
      if (mouse->button() != Qt::LeftButton) return false;
      pressPoint_ = cell->mapTo(viewport(), mouse->position().toPoint());
      // A hold that stays in place opens the context menu, as a right click does.
      holdFired_ = false;
      if (delegate_ != nullptr) {
        // Each press bumps the generation, as do moves past kHoldSlop and every release. A timer
        // from an earlier or abandoned press then finds a different generation and does nothing.
        const int generation = ++holdGeneration_;
        QPointer<CollectionViewCell> held(cell);
        QPointer<CollectionView> self(this);
        const QPoint local = mouse->position().toPoint();
        runOnMainAfter(Seconds(kMenuHoldSeconds), [self, held, generation, local] {
          // The view or cell may be gone when the timer fires, and a drag already under way wins
          // over the menu.
          if (self == nullptr || held == nullptr || generation != self->holdGeneration_ || self->dragging_) return;
          const auto at = self->indexPathForCell(held);
          if (!at || self->delegate_ == nullptr) return;
          self->holdFired_ = true;
          // Clearing the drag keeps later moves from dragging the cell beneath the open menu.
          self->dragFrom_.reset();
          self->dragCell_ = nullptr;
          self->openContextMenu(*at, held, local, held->mapToGlobal(local));
        });
      }
      dragFrom_.reset();
      dragCell_ = nullptr;
      // A drag is armed only for items the data source lets move; the cell follows only once the
      // pointer passes kDragThreshold.
      if (dataSource_ != nullptr && dataSource_->canMoveItem(*this, *ip) &&
          canStartDrag(cell, mouse->position().toPoint())) {
        dragFrom_ = *ip;
        dragCell_ = cell;
        grabOffset_ = mouse->position().toPoint();
      }
      dragging_ = false;
      // Presses are not consumed, so the cell still receives them.
      return false;
    }
    case QEvent::MouseMove: {
      const QPoint at = cell->mapTo(viewport(), static_cast<QMouseEvent*>(event)->position().toPoint());
      // Wandering past the slop cancels a pending hold menu, whether or not a drag is armed.
      if ((at - pressPoint_).manhattanLength() > kHoldSlop) ++holdGeneration_;
      if (!dragFrom_ || dragCell_ != cell) return false;
      // Example: after a press at (100, 100), a move to (103, 103), distance 6, starts the drag.
      if (!dragging_ && (at - pressPoint_).manhattanLength() < kDragThreshold) return false;
      dragging_ = true;
      cell->raise();
      // grabOffset_ keeps the pointer at the same spot in the cell while it follows; updateVisible
      // leaves the cell alone as dragCell_.
      cell->move(at - grabOffset_);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = cell->mapTo(viewport(), mouse->position().toPoint());
      ++holdGeneration_;
      if (holdFired_) {
        // The hold opened the context menu: the release is no tap.
        holdFired_ = false;
        return true;
      }
      if (dragging_) {
        finishDrag(at);
        return true;
      }
      dragFrom_.reset();
      dragCell_ = nullptr;
      // A tap needs the release inside the cell, so pressing and then sliding off is not a tap.
      if (mouse->button() == Qt::LeftButton && cell->rect().contains(mouse->position().toPoint())) {
        if (const auto ip = indexPathForCell(cell)) tapItem(*ip);
      }
      return false;
    }
    default:
      return false;
  }
}

// Finds the slot whose centre is nearest the drop point, lets the delegate retarget it and clamps
// the result. Counts, displayed cells, selection and focus are reordered here, before the data
// source is told, so no batch update follows. Every cell is then put back on the grid.
void CollectionView::finishDrag(const QPoint& viewportPoint) {
  const IndexPath from = *dragFrom_;
  dragging_ = false;
  dragFrom_.reset();
  dragCell_ = nullptr;
  // The proposed place: the nearest item slot under the pointer, in the section it falls in.
  const QPoint point = viewportPoint + contentOffset();
  IndexPath proposed = from;
  // On a tie the first slot, in section then item order, is kept.
  int best = std::numeric_limits<int>::max();
  for (int s = 0; s < numberOfSections(); ++s) {
    for (int i = 0; i < counts_[s]; ++i) {
      const int distance = (itemRect({s, i}).center() - point).manhattanLength();
      if (distance < best) {
        best = distance;
        proposed = {s, i};
      }
    }
  }
  IndexPath target = delegate_ != nullptr ? delegate_->targetForMove(*this, from, proposed) : proposed;
  // A target outside every section falls back to the start, which means no move.
  if (target.section < 0 || target.section >= numberOfSections()) target = from;
  // Within one section the last valid index is count - 1, because the item is taken out first;
  // into another section it may go one past the end. Example: into a section of 5 items, 0 to 5;
  // within a section of 5, 0 to 4.
  const int limit = counts_[target.section] - (target.section == from.section ? 1 : 0);
  target.item = std::clamp(target.item, 0, std::max(0, limit));
  if (target != from) {
    // The view moves the cell itself; the data source then only updates its model.
    std::vector<int> saved = counts_;
    std::vector<std::vector<IndexPath>> lists(counts_.size());
    for (size_t s = 0; s < counts_.size(); ++s) {
      for (int i = 0; i < counts_[s]; ++i) lists[s].push_back({static_cast<int>(s), i});
    }
    // Removal comes before insertion: moving item 1 to 3 in [0, 1, 2, 3, 4] gives [0, 2, 3, 1, 4].
    lists[from.section].erase(lists[from.section].begin() + from.item);
    lists[target.section].insert(lists[target.section].begin() + target.item, from);
    std::map<IndexPath, IndexPath> where;
    for (size_t s = 0; s < lists.size(); ++s) {
      // Counts are recomputed, since a move between sections changes two of them.
      counts_[s] = static_cast<int>(lists[s].size());
      for (int i = 0; i < counts_[s]; ++i) where[lists[s][i]] = {static_cast<int>(s), i};
    }
    std::map<IndexPath, QPointer<CollectionViewCell>> kept;
    for (auto& [ip, cell] : displayed_) kept[where[ip]] = cell;
    displayed_ = std::move(kept);
    for (IndexPath& ip : selected_) ip = where[ip];
    if (focused_) focused_ = where[*focused_];
    if (dataSource_ != nullptr) dataSource_->moveItem(*this, from, target);
  }
  // dragCell_ was cleared above, so relayout's updateVisible places the dropped cell with the
  // others.
  relayout();
  for (auto& [ip, cell] : displayed_) {
    if (cell != nullptr) placeCell(cell, itemRect(ip).translated(-contentOffset()));
  }
}

}  // namespace ui
