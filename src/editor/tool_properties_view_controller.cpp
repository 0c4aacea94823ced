/*
 * Hosts the current tool's property panel above the canvas, with a rounded, shadowed background
 * drawn behind it. The controller's view masks itself to its visible direct children, so only the
 * panel and its background take input and paint. show() replaces any earlier panel with the new
 * one and lays it out; layoutPanel() places it next to its anchor button and clamps it into the
 * host. It then passes the frame to the background view, whose top-left corner radius follows the
 * gap between anchor and panel. The host's resize events, caught by the event filter, repeat the
 * layout.
 */
#include "editor/tool_properties_view_controller.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

#include "ui/dialog_keys.h"
#include "ui/system_color.h"

namespace velto {

// Mask is the union of the visible direct children's rectangles, so parts of the view without a
// child neither paint nor take mouse input.
void SubviewOnlyView::updateMask() {
  QRegion region;
  for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisibleTo(this)) region += child->geometry();
  }
  // An empty mask would mean "no mask" to Qt: keep one point outside the view instead.
  if (region.isEmpty()) region = QRegion(-1, -1, 1, 1);
  setMask(region);
}

PropertiesBackgroundView::PropertiesBackgroundView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// Repaints only when the radius really changes; the cached shadow is rebuilt in the next paint
// because its key includes the radius.
void PropertiesBackgroundView::setTopLeftRadius(double radius) {
  if (radius == topLeftRadius_) return;
  topLeftRadius_ = radius;
  update();
}

void PropertiesBackgroundView::setPanelFrame(const QRect& frame) {
  panelFrame_ = frame;
  // The widget is larger than the panel by the shadow's reach on each side, so the blurred shadow
  // has room around the panel.
  setGeometry(frame.marginsAdded(kShadowReach));
  update();
}

// Only the top-left corner uses the requested radius, capped at kRadius; the other three always
// use kRadius. Each corner is a quadratic curve whose control point is the rectangle's corner.
QPainterPath PropertiesBackgroundView::backgroundPath(const QRectF& b, double radius) {
  const double r = std::min(radius, kRadius), R = kRadius;
  QPainterPath path;
  path.moveTo(b.left() + r, b.top());
  path.lineTo(b.right() - R, b.top());
  path.quadTo(b.topRight(), QPointF(b.right(), b.top() + R));
  path.lineTo(b.right(), b.bottom() - R);
  path.quadTo(b.bottomRight(), QPointF(b.right() - R, b.bottom()));
  path.lineTo(b.left() + R, b.bottom());
  path.quadTo(b.bottomLeft(), QPointF(b.left(), b.bottom() - R));
  path.lineTo(b.left(), b.top() + r);
  path.quadTo(b.topLeft(), QPointF(b.left() + r, b.top()));
  path.closeSubpath();
  return path;
}

// The shadow of the path, blurred by three box passes, cached until size or corner change.
QImage PropertiesBackgroundView::shadowImage() {
  // Cache key is widget size and top-left radius; a new panel size changes the widget size too,
  // through setPanelFrame.
  if (!shadow_.isNull() && shadowSize_ == size() && shadowRadius_ == topLeftRadius_) return shadow_;
  shadowSize_ = size();
  shadowRadius_ = topLeftRadius_;
  // The panel's own rectangle inside the widget, offset by the shadow's left and top reach.
  const QRectF inner = QRectF(QPointF(kShadowReach.left(), kShadowReach.top()), QSizeF(panelFrame_.size()));
  QImage alpha(size(), QImage::Format_Alpha8);
  alpha.fill(0);
  {
    QPainter painter(&alpha);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(backgroundPath(inner.translated(0, kShadowOffsetY), topLeftRadius_),
                     QColor(0, 0, 0, int(std::lround(255 * kShadowOpacity))));
  }
  // Each pass averages a window of 2k+1 pixels; with k = 2, a lone pixel of 255 spreads into five
  // pixels of 51.
  const int w = alpha.width(), h = alpha.height(), k = kShadowBlur / 2;
  std::vector<int> a(std::size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const uchar* line = alpha.constScanLine(y);
    for (int x = 0; x < w; ++x) a[std::size_t(y) * w + x] = line[x];
  }
  auto pass = [&](bool horizontal) {
    std::vector<int> out(a.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int d = -k; d <= k; ++d) {
          const int sx = horizontal ? x + d : x, sy = horizontal ? y : y + d;
          // Samples outside the image count as zero while the divisor stays 2k+1, so the shadow
          // fades toward the widget's edges.
          if (sx >= 0 && sx < w && sy >= 0 && sy < h) sum += a[std::size_t(sy) * w + sx];
        }
        out[std::size_t(y) * w + x] = sum / (2 * k + 1);
      }
    }
    a.swap(out);
  };
  // Three horizontal-then-vertical box passes give a smoother, near-Gaussian falloff than one wide
  // pass.
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  shadow_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(shadow_.scanLine(y));
    // Colour channels stay zero, so the pixel is valid premultiplied black with the blurred alpha.
    for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, a[std::size_t(y) * w + x]);
  }
  return shadow_;
}

void PropertiesBackgroundView::paintEvent(QPaintEvent*) {
  // Nothing is drawn until a frame has been set through layout.
  if (panelFrame_.isEmpty()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, shadowImage());
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF inner = QRectF(QPointF(kShadowReach.left(), kShadowReach.top()), QSizeF(panelFrame_.size()));
  // The panel fill is drawn unshifted over the shadow, which sits kShadowOffsetY lower, so the
  // shadow shows mainly below it.
  painter.fillPath(backgroundPath(inner, topLeftRadius_), ui::SystemColor::systemGray4());
}

void ToolPropertiesViewController::loadView() {
  auto* view = new SubviewOnlyView();
  view->setAttribute(Qt::WA_TranslucentBackground);
  // The controller watches its own view for resizes, handled in eventFilter.
  view->installEventFilter(this);
  setView(view);
  view->updateMask();
}

PropertiesBackgroundView* ToolPropertiesViewController::backgroundView() {
  // Created lazily and without a parent; show() parents it to the host and clear() detaches it
  // again.
  if (backgroundView_ == nullptr) backgroundView_ = new PropertiesBackgroundView();
  return backgroundView_;
}

void ToolPropertiesViewController::show(const std::shared_ptr<PropertiesViewController>& panel, QWidget* anchor) {
  // Detaches any previous panel and background first, so at most one panel is hosted at a time.
  clear();
  current_ = std::make_pair(panel, QPointer<QWidget>(anchor));
  auto* host = view();
  auto* background = backgroundView();
  background->setParent(host);
  background->show();
  addChild(panel);
  QWidget* panelView = panel->view();
  // As the toolbar's buttons: a click on a switch or button of the panel leaves the keyboard with
  // the editor, or with the text being typed on the canvas; its fields still take it.
  ui::keepKeyboardOffClickedControls(panelView);
  if (panelView->parentWidget() != host) panelView->setParent(host);
  panelView->show();
  // Raised after the background is shown, so the panel stays above its background.
  panelView->raise();
  layoutPanel();
}

void ToolPropertiesViewController::clear() {
  if (backgroundView_ != nullptr) {
    backgroundView_->hide();
    backgroundView_->setParent(nullptr);
  }
  if (current_) {
    // Holds its own reference so the panel outlives the reset of current_ below.
    auto panel = current_->first;
    if (panel->isViewLoaded()) {
      panel->view()->hide();
      panel->view()->setParent(nullptr);
    }
    panel->removeFromParent();
  }
  current_.reset();
  // With no child left visible, the mask falls back to the one-point mask outside the view.
  if (isViewLoaded()) static_cast<SubviewOnlyView*>(view())->updateMask();
}

void ToolPropertiesViewController::layoutPanel() {
  if (!isViewLoaded()) return;
  auto* host = static_cast<SubviewOnlyView*>(view());
  if (current_) {
    QWidget* panelView = current_->first->view();
    QWidget* anchor = current_->second;
    // Panel width is the larger of its size hint and minimum size hint, capped at the host's
    // width.
    const int width = std::min(std::max(panelView->sizeHint().width(), panelView->minimumSizeHint().width()),
                               std::max(host->width(), 0));
    int x = 0;
    if (anchor != nullptr) x = host->mapFromGlobal(anchor->mapToGlobal(QPoint(0, 0))).x() + 4;
    // Clamped into the host: with host width 300, panel width 200 and anchor at 150, x = 154
    // becomes 100.
    x = std::max(0, std::min(x, host->width() - width));
    const QRect frame(x, 0, width, kPanelHeight);
    panelView->setGeometry(frame);
    backgroundView()->setPanelFrame(frame);
  }
  host->updateMask();
  fitCorner();
}

void ToolPropertiesViewController::followAnchor() { layoutPanel(); }

void ToolPropertiesViewController::fitCorner() {
  if (!current_ || backgroundView_ == nullptr) return;
  QWidget* anchor = current_->second;
  if (anchor == nullptr) return;
  const int anchorLeft = anchor->mapToGlobal(QPoint(0, 0)).x() + 4;
  const int backgroundLeft = backgroundView_->parentWidget() != nullptr
                                 ? backgroundView_->parentWidget()->mapToGlobal(backgroundView_->panelFrame().topLeft()).x()
                                 : 0;
  // The corner radius is the horizontal gap between the anchor's left edge (plus 4) and the
  // panel's left edge; when the panel lines up with its anchor the gap is 0 and the corner is
  // square.
  backgroundView_->setTopLeftRadius(std::abs(anchorLeft - backgroundLeft));
}

bool ToolPropertiesViewController::eventFilter(QObject* watched, QEvent* event) {
  // Only resizes of the controller's own view trigger layout; all events still go on to the base
  // class.
  if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) layoutPanel();
  return ui::ViewController::eventFilter(watched, event);
}

}  // namespace velto
