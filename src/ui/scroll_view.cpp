#include "ui/scroll_view.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/main_queue.h"
#include "ui/animator.h"
#include "ui/touch_input_adapter.h"

namespace ui {

namespace {
constexpr Seconds kScrollAnimation{0.3};
}  // namespace

// The scroll view's own pan: it refuses to start over content that asks to keep its touches.
class ScrollView::ScrollPan : public PanGestureRecognizer {
 public:
  explicit ScrollPan(ScrollView* owner) : owner_(owner) {}

 protected:
  void touchesBegan(const Touches& touches, const TouchEvent& event) override {
    PanGestureRecognizer::touchesBegan(touches, event);
    if (owner_ == nullptr) return;
    for (const TouchPtr& touch : touches) {
      QWidget* hit = touch->view;
      if (hit == nullptr || hit == owner_->contentView() || !owner_->contentView()->isAncestorOf(hit)) continue;
      if (!owner_->touchesShouldCancel(hit)) {
        setState(GestureState::failed);
        return;
      }
    }
  }

 private:
  QPointer<ScrollView> owner_;
};

ScrollView::ScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  contentView_ = new QWidget(viewport());
  // Touches on the background or the bare content belong to the scroll view itself.
  TouchInputAdapter::setHitsParent(viewport());
  TouchInputAdapter::setHitsParent(contentView_);
  pan_ = std::make_shared<ScrollPan>(this);
  pinch_ = std::make_shared<PinchGestureRecognizer>();
  pan_->setRecognizesSimultaneouslyWith(pinch_);
  pan_->attach(this);
  pinch_->attach(this);
  QPointer<ScrollView> self(this);
  pan_->addTarget([self](GestureRecognizer&) {
    if (self != nullptr) self->onPan();
  });
  pinch_->addTarget([self](GestureRecognizer&) {
    if (self != nullptr) self->onPinch();
  });
  layoutContent();
}

ScrollView::~ScrollView() {
  zoomEndTimer_.cancel();
  flashEnd_.cancel();
}

QSizeF ScrollView::boundsSize() const { return QSizeF(viewport()->size()); }

void ScrollView::setContentSize(const QSizeF& size) {
  contentSize_ = size;
  layoutContent();
}

void ScrollView::setContentOffsetBase(const QPointF& offset) {
  if (offset == offset_) return;
  offset_ = offset;
  layoutContent();
  if (auto delegate = delegate_.lock()) delegate->didScroll(*this);
}

void ScrollView::setContentOffsetAnimated(const QPointF& offset, bool animated) {
  if (!animated) {
    setContentOffset(offset);
    return;
  }
  QPointer<ScrollView> self(this);
  Animator::run(kScrollAnimation, [&] { setContentOffset(offset); }, [self](bool) {
    if (self == nullptr) return;
    if (auto delegate = self->delegate_.lock()) delegate->didEndScrollingAnimation(*self);
  });
}

void ScrollView::setContentInset(const QMarginsF& inset) {
  inset_ = inset;
  layoutContent();
}

void ScrollView::setMinimumZoomScale(double scale) {
  if (scale > 0) minimumZoomScale_ = scale;
}

void ScrollView::setMaximumZoomScale(double scale) {
  if (scale > 0) maximumZoomScale_ = scale;
}

void ScrollView::setZoomScale(double scale, bool animated) {
  (void)animated;  // the zoom lands at once; its end is never announced for programmatic zooms
  zoomAbout(scale, QPointF(boundsSize().width() / 2, boundsSize().height() / 2));
}

void ScrollView::zoomAbout(double scale, const QPointF& anchor) {
  auto delegate = delegate_.lock();
  QWidget* zoomView = delegate ? delegate->viewForZooming(*this) : nullptr;
  const double target = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
  if (zoomView == nullptr) return;
  const double old = zoomScale_;
  const QSizeF unscaled = QSizeF(zoomView->size()) / old;
  const QPointF origin = QPointF(zoomView->pos());
  const QPointF contentPoint = (offset_ + anchor - origin) / old;
  zoomScale_ = target;
  const QSizeF scaled = unscaled * target;
  zoomView->resize(QSize(static_cast<int>(std::lround(scaled.width())), static_cast<int>(std::lround(scaled.height()))));
  contentSize_ = QSizeF(zoomView->size());
  layoutContent();
  setContentOffset(contentPoint * target + origin - anchor);
  if (delegate) delegate->didZoom(*this);
}

void ScrollView::setShowsIndicators(bool shows) {
  showsIndicators_ = shows;
  const Qt::ScrollBarPolicy policy = shows ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  layoutContent();
}

void ScrollView::flashScrollIndicators() {
  if (!showsIndicators_) return;
  flashEnd_.cancel();
  flashingIndicators_ = true;
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layoutContent();
  QPointer<ScrollView> self(this);
  flashEnd_ = platform::MainQueue::shared()->after(std::chrono::seconds(1), [self] {
    if (!self) return;
    self->flashingIndicators_ = false;
    self->setShowsIndicators(self->showsIndicators_);
  });
}

bool ScrollView::delaysTouchesOf(const QWidget* content) const {
  return delaysContentTouches_ && content != nullptr && contentView_->isAncestorOf(content);
}

QPointF ScrollView::clampedForUser(const QPointF& offset) const {
  const QSizeF bounds = boundsSize();
  const double minX = -inset_.left();
  const double minY = -inset_.top();
  const double maxX = std::max(minX, contentSize_.width() + inset_.right() - bounds.width());
  const double maxY = std::max(minY, contentSize_.height() + inset_.bottom() - bounds.height());
  return QPointF(std::clamp(offset.x(), minX, maxX), std::clamp(offset.y(), minY, maxY));
}

void ScrollView::layoutContent() {
  const QSize size(static_cast<int>(std::ceil(contentSize_.width())), static_cast<int>(std::ceil(contentSize_.height())));
  contentView_->setGeometry(QRect(QPoint(static_cast<int>(std::lround(-offset_.x())), static_cast<int>(std::lround(-offset_.y()))),
                                  size.expandedTo(QSize(0, 0))));
  syncIndicators();
}

void ScrollView::syncIndicators() {
  syncing_ = true;
  const QSizeF bounds = boundsSize();
  auto sync = [&](QScrollBar* bar, double offset, double minimum, double content, double visible) {
    const int low = static_cast<int>(std::floor(std::min(minimum, offset)));
    const int high = static_cast<int>(std::ceil(std::max(content - visible, offset)));
    bar->setRange(low, std::max(low, high));
    bar->setPageStep(static_cast<int>(visible));
    bar->setValue(static_cast<int>(std::lround(offset)));
  };
  sync(horizontalScrollBar(), offset_.x(), -inset_.left(), contentSize_.width() + inset_.right(), bounds.width());
  sync(verticalScrollBar(), offset_.y(), -inset_.top(), contentSize_.height() + inset_.bottom(), bounds.height());
  syncing_ = false;
}

void ScrollView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutContent();
}

void ScrollView::scrollContentsBy(int dx, int dy) {
  (void)dx;
  (void)dy;
  if (syncing_) return;
  // The user moved an indicator.
  setContentOffset(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
}

void ScrollView::noteZoomEvent() {
  zooming_ = true;
  zoomEndTimer_.cancel();
  QPointer<ScrollView> self(this);
  zoomEndTimer_ = platform::MainQueue::shared()->after(std::chrono::duration_cast<platform::Duration>(kZoomEndDelay), [self] {
    if (self == nullptr || !self->zooming_) return;
    self->zooming_ = false;
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    delegate->didEndZooming(*self, delegate->viewForZooming(*self), self->zoomScale_);
  });
}

void ScrollView::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  if ((event->modifiers() & Qt::ControlModifier) != 0) {
    const double notches = static_cast<double>(angle.y() != 0 ? angle.y() : angle.x()) / kWheelNotch;
    auto delegate = delegate_.lock();
    if (!delegate || delegate->viewForZooming(*this) == nullptr) return;
    noteZoomEvent();
    zoomAbout(zoomScale_ * std::pow(kWheelZoomFactorPerNotch, notches), event->position());
    event->accept();
    return;
  }
  QPointF delta = event->pixelDelta().isNull() ? QPointF(angle) / kWheelNotch * kWheelPixelsPerNotch
                                               : QPointF(event->pixelDelta());
  if ((event->modifiers() & Qt::ShiftModifier) != 0 && delta.x() == 0) delta = QPointF(delta.y(), 0);
  setContentOffset(clampedForUser(offset_ - delta));
  event->accept();
}

void ScrollView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::MiddleButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  middleDragging_ = true;
  dragging_ = true;
  middleLast_ = event->globalPosition();
  event->accept();
}

void ScrollView::mouseMoveEvent(QMouseEvent* event) {
  if (!middleDragging_) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  const QPointF delta = event->globalPosition() - middleLast_;
  middleLast_ = event->globalPosition();
  setContentOffset(clampedForUser(offset_ - delta));
  event->accept();
}

void ScrollView::mouseReleaseEvent(QMouseEvent* event) {
  if (!middleDragging_ || event->button() != Qt::MiddleButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  middleDragging_ = false;
  dragging_ = false;
  event->accept();
}

bool ScrollView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      noteZoomEvent();
      zoomAbout(zoomScale_ * (1.0 + gesture->value()), gesture->position());
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void ScrollView::onPan() {
  switch (pan_->state()) {
    case GestureState::began:
      panStartOffset_ = offset_;
      dragging_ = true;
      [[fallthrough]];
    case GestureState::changed:
      setContentOffset(clampedForUser(panStartOffset_ - pan_->translationIn(this)));
      break;
    default:
      dragging_ = false;
      break;
  }
}

void ScrollView::onPinch() {
  switch (pinch_->state()) {
    case GestureState::began:
      pinchStartScale_ = zoomScale_;
      zooming_ = true;
      zoomEndTimer_.cancel();
      [[fallthrough]];
    case GestureState::changed:
      zoomAbout(pinchStartScale_ * pinch_->scale(), pinch_->locationIn(viewport()));
      break;
    default:
      if (!zooming_) break;
      zooming_ = false;
      if (auto delegate = delegate_.lock()) delegate->didEndZooming(*this, delegate->viewForZooming(*this), zoomScale_);
      break;
  }
}

}  // namespace ui
