#include "ui/centering_scroll_view.h"

namespace ui {

CenteringScrollView::CenteringScrollView(QWidget* parent) : ScrollView(parent) {}

void CenteringScrollView::setCenteringView(QWidget* view) {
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
  const QSizeF bounds = boundsSize();
  const QSizeF frame = QSizeF(centeringView_->size());
  QPointF offset = fallback;
  if (frame.width() < bounds.width()) offset.setX((bounds.width() - frame.width()) * -0.5);
  if (frame.height() < bounds.height()) offset.setY((bounds.height() - frame.height()) * -0.5);
  return offset;
}

void CenteringScrollView::setContentOffset(const QPointF& offset) { setContentOffsetBase(centredOffset(offset)); }

void CenteringScrollView::resizeEvent(QResizeEvent* event) {
  ScrollView::resizeEvent(event);
  if (centeringView_ != nullptr) setContentOffsetBase(centredOffset(contentOffset()));
}

void CenteringScrollView::touchesBegan(const Touches& touches, const TouchEvent& event) {
  if (touches.size() == 1 && dynamic_cast<ScrollView*>(touches.front()->view.data()) != nullptr) {
    if (auto delegate = centeringDelegate_.lock()) delegate->centeringScrollViewDidBeginSingleTouch(*this);
  }
  ScrollView::touchesBegan(touches, event);
}

}  // namespace ui
