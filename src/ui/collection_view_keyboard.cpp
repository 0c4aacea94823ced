// The collection view's keyboard: the item the keyboard is on, the keys that move it, and Return
// and Space acting on it as a tap does. GUI thread only.
#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>

#include "ui/collection_view.h"
#include "ui/focus_ring.h"

namespace ui {

bool CollectionView::isItem(const IndexPath& ip) const {
  return ip.section >= 0 && ip.section < numberOfSections() && ip.item >= 0 && ip.item < counts_[ip.section];
}

std::optional<IndexPath> CollectionView::firstItem() const {
  for (int s = 0; s < numberOfSections(); ++s) {
    if (counts_[s] > 0) return IndexPath{s, 0};
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::lastItem() const {
  for (int s = numberOfSections() - 1; s >= 0; --s) {
    if (counts_[s] > 0) return IndexPath{s, counts_[s] - 1};
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::itemAfter(const IndexPath& ip) const {
  if (ip.item + 1 < numberOfItems(ip.section)) return IndexPath{ip.section, ip.item + 1};
  for (int s = ip.section + 1; s < numberOfSections(); ++s) {
    if (counts_[s] > 0) return IndexPath{s, 0};
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::itemBefore(const IndexPath& ip) const {
  if (ip.item > 0) return IndexPath{ip.section, ip.item - 1};
  for (int s = ip.section - 1; s >= 0; --s) {
    if (counts_[s] > 0) return IndexPath{s, counts_[s] - 1};
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::itemAbove(const IndexPath& ip) const {
  const int columns = std::max(1, geometry_[ip.section].columns);
  if (ip.item >= columns) return IndexPath{ip.section, ip.item - columns};
  // From the top row into the section above: its item in the same column, on the lowest row that
  // has one (a short last row may not reach that far).
  for (int s = ip.section - 1; s >= 0; --s) {
    if (counts_[s] == 0) continue;
    const int above = std::max(1, geometry_[s].columns);
    const int column = std::min(ip.item % columns, above - 1);
    const int last = counts_[s] - 1;
    const int row = last / above - (column > last % above ? 1 : 0);
    return IndexPath{s, row * above + column};
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::itemBelow(const IndexPath& ip) const {
  const int columns = std::max(1, geometry_[ip.section].columns);
  const int count = counts_[ip.section];
  if (ip.item + columns < count) return IndexPath{ip.section, ip.item + columns};
  // A short last row below without this column: its last item, as a file view goes.
  if (ip.item / columns < (count - 1) / columns) return IndexPath{ip.section, count - 1};
  // From the bottom row into the section below: its top row, in the same column.
  for (int s = ip.section + 1; s < numberOfSections(); ++s) {
    if (counts_[s] == 0) continue;
    return IndexPath{s, std::min(ip.item % columns, std::max(1, geometry_[s].columns) - 1)};
  }
  return std::nullopt;
}

std::optional<IndexPath> CollectionView::itemForKey(int key) const {
  const bool horizontal = layout_.horizontal;
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (horizontal) return std::nullopt;  // one row: nothing above or below
      break;
    default:
      return std::nullopt;
  }
  if (!firstItem()) return std::nullopt;
  if (key == Qt::Key_Home) return firstItem();
  if (key == Qt::Key_End) return lastItem();
  if (!focused_ || !isItem(*focused_)) return firstItem();
  const IndexPath at = *focused_;
  // Each step from where the last one went; at an edge the item stays.
  auto step = [&](std::optional<IndexPath> (CollectionView::*move)(const IndexPath&) const, int times) {
    IndexPath to = at;
    for (int i = 0; i < times; ++i) {
      const auto next = (this->*move)(to);
      if (!next) break;
      to = *next;
    }
    return to;
  };
  const SectionGeometry& g = geometry_[at.section];
  // A page: as many rows (or, in one row, items) as the view shows whole, at least one.
  const int page = horizontal ? std::max(1, viewport()->width() / std::max(1, g.pitchX))
                              : std::max(1, viewport()->height() / std::max(1, g.pitchY));
  switch (key) {
    case Qt::Key_Left: return step(&CollectionView::itemBefore, 1);
    case Qt::Key_Right: return step(&CollectionView::itemAfter, 1);
    case Qt::Key_Up: return step(&CollectionView::itemAbove, 1);
    case Qt::Key_Down: return step(&CollectionView::itemBelow, 1);
    case Qt::Key_PageUp: return step(horizontal ? &CollectionView::itemBefore : &CollectionView::itemAbove, page);
    case Qt::Key_PageDown: return step(horizontal ? &CollectionView::itemAfter : &CollectionView::itemBelow, page);
    default: return std::nullopt;
  }
}

void CollectionView::setFocusedItem(const std::optional<IndexPath>& indexPath) { moveFocus(indexPath, true); }

void CollectionView::moveFocus(std::optional<IndexPath> indexPath, bool byKeyboard) {
  if (indexPath && !isItem(*indexPath)) indexPath.reset();
  focused_ = indexPath;
  keyboardOnItem_ = byKeyboard;
  if (focused_ && byKeyboard && loaded_) {
    QRect rect = itemRect(*focused_);
    // The top row of a section comes with the section's title above it.
    const SectionGeometry& g = geometry_[focused_->section];
    if (!layout_.horizontal && focused_->item < g.columns) rect.setTop(g.top);
    QPoint offset = contentOffset();
    if (layout_.horizontal) {
      if (rect.left() < offset.x()) offset.setX(rect.left());
      else if (rect.right() >= offset.x() + viewport()->width()) offset.setX(rect.right() + 1 - viewport()->width());
    } else if (rect.top() < offset.y()) {
      offset.setY(rect.top());
    } else if (rect.bottom() >= offset.y() + viewport()->height()) {
      offset.setY(rect.bottom() + 1 - viewport()->height());
    }
    if (offset != contentOffset()) setContentOffset(offset);
  }
  updateFocusPart();
}

void CollectionView::keepFocusOnAnItem() {
  if (!focused_ || isItem(*focused_)) return;
  const int count = numberOfItems(focused_->section);
  if (count > 0) {
    focused_->item = std::clamp(focused_->item, 0, count - 1);
  } else {
    focused_.reset();
  }
}

void CollectionView::updateFocusPart() {
  if (!focused_ || !keyboardOnItem_ || !loaded_ || !isItem(*focused_)) {
    clearFocusPart(this);
    return;
  }
  const QRect shown = itemRect(*focused_).translated(-contentOffset()) & viewport()->rect();
  setFocusPart(this, shown.isEmpty() ? QRect() : shown.translated(viewport()->pos()));
}

bool CollectionView::showsFocusedItem() const {
  if (!focused_ || !keyboardOnItem_ || !isItem(*focused_) || !hasFocus()) return false;
  // Outside a window with a focus ring the keyboard shows nowhere else: its focus is enough.
  if (FocusRing::of(this) == nullptr) return true;
  return ringsFocusPartOf(this);
}

void CollectionView::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      if (showsFocusedItem()) {
        event->accept();
        // A key held down acts once.
        if (!event->isAutoRepeat()) actAsTap(*focused_);
        return;
      }
    } else if (const auto to = itemForKey(key)) {
      event->accept();
      moveFocus(*to, true);
      return;
    }
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void CollectionView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Tabbed to: the keyboard shows on its item at once, the first when it was on none.
  const bool tabbed = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  if (tabbed) moveFocus(focused_ && isItem(*focused_) ? focused_ : firstItem(), true);
}

}  // namespace ui
