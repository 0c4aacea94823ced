/*
 * Implements the 3 × 3 anchor picker. A click or an arrow key picks a cell index, and setAnchor
 * checks it, repaints and emits anchorChanged. topLeftPositionWithOldSize splits the index into a
 * column (anchor % 3) and a row (anchor / 3) and offsets each axis by them. Painting and
 * hit-testing share cellRect, so the drawn cells and the clickable ones match.
 */
#include "tessellum/ui/canvas_anchor_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vl {

namespace {

// The offset for one axis: start, middle (floored) or end.
std::int32_t offset(int position, std::int32_t oldSide, std::int32_t newSide) {
  // The difference is taken in 64 bits, so sizes near the int32 limits cannot overflow before the
  // halving.
  const std::int64_t difference = std::int64_t(newSide) - oldSide;
  switch (position) {
    case 0: return 0;
    // Halving rounds toward minus infinity. For 15 → 10 the difference −5 gives −(6 / 2) = −3,
    // where plain division would give −2; for 10 → 15 it gives 5 / 2 = 2.
    case 1: return std::int32_t(difference >= 0 ? difference / 2 : -((-difference + 1) / 2));
    default: return std::int32_t(difference);
  }
}

}  // namespace

CanvasAnchorView::CanvasAnchorView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Anchor"));
}

void CanvasAnchorView::setAnchor(int anchor) {
  // Out-of-range values and the current anchor return early, so there is no repaint and
  // anchorChanged is emitted only on a real change.
  if (anchor < 0 || anchor > 8 || anchor == anchor_) return;
  anchor_ = anchor;
  update();
  emit anchorChanged(anchor_);
}

Point CanvasAnchorView::topLeftPositionWithOldSize(Size oldSize, Size newSize) const {
  // Example: anchor 5 (column 2, row 1) with 10 × 20 → 15 × 30 gives (5, 10 / 2 = 5).
  return Point{offset(anchor_ % 3, oldSize.width, newSize.width), offset(anchor_ / 3, oldSize.height, newSize.height)};
}

QRectF CanvasAnchorView::cellRect(int index) const {
  // Thirds are computed in floating point, so the nine cells tile the whole view even when its
  // size is not a multiple of three.
  const double w = width() / 3.0, h = height() / 3.0;
  return QRectF((index % 3) * w, (index / 3) * h, w, h);
}

void CanvasAnchorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = palette().color(hasFocus() ? QPalette::Highlight : QPalette::WindowText);
  for (int i = 0; i < 9; ++i) {
    const QRectF cell = cellRect(i).adjusted(3, 3, -3, -3);
    painter.setPen(QPen(ink, 1));
    painter.setBrush(i == anchor_ ? QBrush(ink) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(cell, 3, 3);
  }
}

void CanvasAnchorView::mousePressEvent(QMouseEvent* event) {
  // The first cell containing the point wins, so a press on a shared edge picks the lower index.
  for (int i = 0; i < 9; ++i) {
    if (cellRect(i).contains(event->position())) {
      setAnchor(i);
      return;
    }
  }
}

void CanvasAnchorView::keyPressEvent(QKeyEvent* event) {
  // Arrow keys clamp at the grid's edges: Right in column 2 asks for the same anchor, and
  // setAnchor then does nothing. Other keys go on to QWidget.
  const int column = anchor_ % 3, row = anchor_ / 3;
  switch (event->key()) {
    case Qt::Key_Left: setAnchor(row * 3 + std::max(0, column - 1)); break;
    case Qt::Key_Right: setAnchor(row * 3 + std::min(2, column + 1)); break;
    case Qt::Key_Up: setAnchor(std::max(0, row - 1) * 3 + column); break;
    case Qt::Key_Down: setAnchor(std::min(2, row + 1) * 3 + column); break;
    default: QWidget::keyPressEvent(event);
  }
}

}  // namespace vl
