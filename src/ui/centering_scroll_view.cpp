/*
 * Keeps one hosted view centred on each axis where it is smaller than the visible area by passing
 * every requested offset through centredOffset before the base setter. setCenteringView moves the
 * view into contentView and centres it at once. touchesBegan tells a weakly held delegate about
 * single touches that land on a ScrollView, then hands the touches on as usual.
 */
#include "ui/centering_scroll_view.h"

namespace ui {

CenteringScrollView::CenteringScrollView(QWidget* parent) : ScrollView(parent) {}

void CenteringScrollView::setCenteringView(QWidget* view) {
  // Setting the same view again keeps it. A different one is detached now, so it leaves
  // contentView at once, and is only deleted later.
  if (centeringView_ != nullptr && centeringView_ != view) {
    QWidget* old = centeringView_;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  centeringView_ = view;
  if (view == nullptr) {
    setContentOffsetBase(QPointF(0, 0));
    return;
  }
  view->setParent(contentView());
  view->show();
  setContentOffsetBase(centredOffset(QPointF(0, 0)));
}

QPointF CenteringScrollView::centredOffset(const QPointF& fallback) const {
  if (centeringView_ == nullptr) return fallback;
  // The visible area is the bounds less the insets (a panel lying over an edge).
  const QSizeF bounds = boundsSize();
  const QMarginsF inset = contentInset();
  const double visibleWidth = bounds.width() - inset.left() - inset.right();
  const double visibleHeight = bounds.height() - inset.top() - inset.bottom();
  const QSizeF frame = QSizeF(centeringView_->size());
  QPointF offset = fallback;
  // Example: visible width 800, no insets, frame 400 wide: x = -(0 + 400 × 0.5) = -200, which puts
  // the view's left edge 200 px in.
  if (frame.width() < visibleWidth) offset.setX(-inset.left() - (visibleWidth - frame.width()) * 0.5);
  if (frame.height() < visibleHeight) offset.setY(-inset.top() - (visibleHeight - frame.height()) * 0.5);
  return offset;
}

void CenteringScrollView::setContentOffset(const QPointF& offset) { setContentOffsetBase(centredOffset(offset)); }

void CenteringScrollView::touchesBegan(const Touches& touches, const TouchEvent& event) {
  // Only a single touch whose hit view is a ScrollView counts; a touch on the hosted view does
  // not.
  if (touches.size() == 1 && dynamic_cast<ScrollView*>(touches.front()->view.data()) != nullptr) {
    if (auto delegate = centeringDelegate_.lock()) delegate->centeringScrollViewDidBeginSingleTouch(*this);
  }
  ScrollView::touchesBegan(touches, event);
}

}  // namespace ui
