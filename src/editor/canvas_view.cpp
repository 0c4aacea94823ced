#include "editor/canvas_view.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

#include "editor/static_tiled_layer.h"
#include "platform/main_queue.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/text_tool.h"
#include "tessellum/ui/path_conversions.h"
#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/scroll_view.h"
#include "ui/touch_input_adapter.h"
#include "ui/window.h"

namespace velto {

namespace {

constexpr int kAntsDurationMs = 750;

QRectF scaled(const QRectF& rect, double factor) {
  return QRectF(rect.x() * factor, rect.y() * factor, rect.width() * factor, rect.height() * factor);
}

}  // namespace

CanvasView::CanvasView(std::weak_ptr<CanvasViewDelegate> delegate, QWidget* parent)
    : QWidget(parent), delegate_(std::move(delegate)), background_(vl::SlashyBackground::init()) {
  setAttribute(Qt::WA_AcceptTouchEvents);
  setFocusPolicy(Qt::NoFocus);
  // While it takes typed text for the text tool the view accepts focus like a control; presses on
  // it must still reach the drawing gesture then.
  ui::TouchInputAdapter::setRoutesTouches(this, true);
  QPointer<CanvasView> self(this);

  // The pixels: the snapshot and the stroke in progress are taken on the main thread (see
  // refreshCanvasSource), the compositing runs on the drawing thread.
  canvasLayer_ = std::make_unique<StaticTiledLayer>(this, [source = canvasSource_](vl::Context& context) {
    std::shared_ptr<const CanvasDrawingState> state;
    {
      std::lock_guard lock(source->mutex);
      state = source->state;
    }
    if (state && state->snapshot) state->snapshot->drawInContext(context, 1, state->meld);
  });
  canvasLayer_->setWillDispatch([self] {
    if (self != nullptr) self->refreshCanvasSource();
  });
  canvasLayer_->setContentStamp([source = canvasSource_]() -> std::shared_ptr<const void> {
    std::lock_guard lock(source->mutex);
    return source->state;
  });

  // The overlay draws on its thread from one snapshot of the image and the bounds.
  overlayLayer_ = std::make_unique<StaticTiledLayer>(this, [overlay = overlay_](vl::Context& context) {
    std::shared_ptr<const vl::Image> image;
    QSize bounds;
    {
      std::lock_guard lock(overlay->mutex);
      image = overlay->image;
      bounds = overlay->bounds;
    }
    if (!image) return;
    vl::CGContextPerformBlockPreservingState(context, [&] {
      context.setAlpha(kOverlayAlpha);
      context.setInterpolation(vl::Interpolation::None);
      context.drawImage(*image, vl::RectD{0, 0, double(bounds.width()), double(bounds.height())});
    });
  });
  overlayLayer_->setContentStamp([overlay = overlay_]() -> std::shared_ptr<const void> {
    std::lock_guard lock(overlay->mutex);
    return overlay->image;
  });
  overlayLayer_->setHidden(true);

  // The tool's own drawing happens wholly on the main thread.
  toolLayer_ = std::make_unique<StaticTiledLayer>(this, [self](vl::Context& context) {
    platform::MainQueue::shared()->sync([&] {
      if (self == nullptr || self->canvas_ == nullptr) return;
      auto delegate = self->delegate_.lock();
      auto tool = delegate ? delegate->currentTool() : nullptr;
      if (auto* drawable = dynamic_cast<vl::ToolDrawable*>(tool.get())) {
        drawable->drawInContext(context, self->layerScale_, *self->canvas_);
      }
    });
  });
  toolLayer_->setHidden(true);

  canvasLayer_->setLayerToWidget([self](const QRectF& r) { return self ? scaled(r, self->zoom()) : r; });
  overlayLayer_->setLayerToWidget([self](const QRectF& r) { return self ? scaled(r, self->zoom()) : r; });
  toolLayer_->setLayerToWidget(
      [self](const QRectF& r) { return self ? scaled(r, self->zoom() / self->layerScale()) : r; });

  updateBackgroundLayer();
}

CanvasView::~CanvasView() {
  dropKeyboardProxies();
  canvasObservers_.removeAll();
  {
    std::lock_guard lock(canvasSource_->mutex);
    canvasSource_->state.reset();  // a canvas job still running draws nothing more
  }
  std::lock_guard lock(overlay_->mutex);
  overlay_->image.reset();  // an overlay job still running draws nothing more
}

QSize CanvasView::bounds() const {
  if (!canvas_) return QSize(0, 0);
  const vl::Size size = canvas_->size();
  return QSize(size.width, size.height);
}

std::int32_t CanvasView::roundedScale() const {
  const double value = std::lround(zoom());
  return static_cast<std::int32_t>(std::clamp<double>(value, 1, std::numeric_limits<std::int32_t>::max()));
}

QPointF CanvasView::mapToBounds(QPointF point) const {
  const double z = zoom();
  return z > 0 ? point / z : point;
}

void CanvasView::setTransform(const QTransform& transform) {
  transform_ = transform;
  updateLayerTransforms();
}

void CanvasView::updateLayerTransforms() {
  const bool zooming = enclosingScrollView_ != nullptr && enclosingScrollView_->isZooming();
  if (!zooming) {
    const std::int32_t s = roundedScale();
    if (s != layerScale_) {
      layerScale_ = s;
      updateLayerGeometry();
      updateGrid();
      updateToolLayer();
    }
    updateSelectionMarquee();
  }
  update();
}

// The tiled layers span the canvas as it is now: a layer left at an earlier size would draw no
// tile past it, and paint none.
void CanvasView::updateLayerGeometry() {
  const QSize size = bounds();
  const double ratio = std::max(1.0, devicePixelRatioF());
  canvasLayer_->setGeometry(size, 1);
  overlayLayer_->setGeometry(size, 1);
  toolLayer_->setGeometry(size * layerScale_, ratio);
  {
    std::lock_guard lock(overlay_->mutex);
    overlay_->bounds = size;
  }
}

void CanvasView::setCanvas(std::shared_ptr<vl::Canvas> canvas) {
  // Typing belongs to the canvas it began on: another canvas ends it there, applied.
  if (canvas != canvas_) endToolState();
  canvasObservers_.removeAll();
  canvas_ = std::move(canvas);
  refreshCanvasSource();
  observeCanvas();
  updateLayerGeometry();
  redrawAll();
  updateSelectionMarquee();
}

void CanvasView::refreshCanvasSource() {
  auto snapshot = canvas_ ? canvas_->canvasForDrawing() : nullptr;
  auto meld = makeMeldConfiguration();
  std::lock_guard lock(canvasSource_->mutex);
  const auto& now = canvasSource_->state;
  if (now && now->snapshot == snapshot && now->meld == nullptr && meld == nullptr) return;  // the same pixels
  canvasSource_->state = std::make_shared<const CanvasDrawingState>(CanvasDrawingState{std::move(snapshot), std::move(meld)});
}

void CanvasView::observeCanvas() {
  if (!canvas_) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  const void* object = canvas_.get();
  QPointer<CanvasView> self(this);
  auto changed = [self](const platform::Notification& note) {
    if (self != nullptr) self->canvasChanged(note);
  };
  auto selection = [self](const platform::Notification&) {
    if (self != nullptr) self->updateSelectionMarquee();
  };
  canvasObservers_ += center.addObserver(vl::CanvasChangedNotificationName, object, changed);
  canvasObservers_ += center.addObserver(vl::CanvasTempChangedNotificationName, object, changed);
  // A new size comes before the change of the pixels that goes with it.
  canvasObservers_ += center.addObserver(vl::CanvasSizeChangedNotificationName, object, [self](const platform::Notification&) {
    if (self != nullptr) self->updateLayerGeometry();
  });
  canvasObservers_ += center.addObserver(vl::CanvasSelectionStatusChangedNotificationName, object, selection);
  canvasObservers_ += center.addObserver(vl::SelectionMaskChangedNotificationName, object, selection);
  // The rectangular selection's rubber band is drawn in the tool layer, and this is all it posts.
  canvasObservers_ += center.addObserver(vl::TransientSelectionChangedNotificationName, object,
                                         [self](const platform::Notification&) {
                                           if (self != nullptr) self->updateToolLayer();
                                         });
}

void CanvasView::canvasChanged(const platform::Notification& note) {
  const auto* kindValue = note.value<std::int64_t>(vl::CanvasLayerKey);
  const std::int64_t kind = kindValue != nullptr ? *kindValue : vl::kCanvasLayerPixels;
  std::optional<vl::Rect> rect;
  if (auto found = note.userInfo.find(vl::ChangedRectKey); found != note.userInfo.end()) {
    rect = vl::veltoRectValue(found->second);
  }
  switch (kind) {
    case vl::kCanvasLayerPixels:
      if (rect) {
        canvasLayer_->setNeedsDisplayInRect(QRect(rect->origin.x, rect->origin.y, rect->size.width, rect->size.height));
      } else {
        canvasLayer_->setNeedsDisplay();
      }
      break;
    case vl::kCanvasLayerPreview:
      // A layer hidden since the last tool change (the tool then current drew nothing) is shown
      // and drawn whole for the tool that now draws.
      if (rect && !toolLayer_->isHidden()) {
        const std::int64_t s = layerScale_;
        toolLayer_->setNeedsDisplayInRect(QRect(int(rect->origin.x * s), int(rect->origin.y * s),
                                                int(rect->size.width * s), int(rect->size.height * s)));
      } else {
        updateToolLayer();
      }
      break;
    case vl::kCanvasLayerGrid: updateGrid(); break;
    default: break;
  }
}

void CanvasView::updateBackgroundLayer() {
  backgroundLayer_.clear();
  backgroundLayer_.setScreenScale(static_cast<int>(std::lround(std::max(1.0, devicePixelRatioF()))));
  if (background_) background_->updateLayer(backgroundLayer_);
  // An opaque background hides everything under the view (the canvas shadow's middle, the scroll
  // area's fill): Qt then leaves those out of every repaint.
  setAttribute(Qt::WA_OpaquePaintEvent, backgroundLayer_.isOpaque());
  update();
}

void CanvasView::setBackground(std::shared_ptr<vl::Background> background) {
  background_ = std::move(background);
  updateBackgroundLayer();
}

void CanvasView::setGrid(const vl::Grid& grid) {
  grid_ = grid;
  updateGrid();
}

std::shared_ptr<const vl::Image> CanvasView::overlayImage() const {
  std::lock_guard lock(overlay_->mutex);
  return overlay_->image;
}

void CanvasView::setOverlayImage(std::shared_ptr<const vl::Image> image) {
  const bool shown = image != nullptr;
  {
    std::lock_guard lock(overlay_->mutex);
    overlay_->image = std::move(image);
  }
  overlayLayer_->setHidden(!shown);
  if (shown) overlayLayer_->setNeedsDisplay();
  update();
}

bool CanvasView::isToolLayerVisible() const { return !toolLayer_->isHidden(); }
bool CanvasView::isOverlayVisible() const { return !overlayLayer_->isHidden(); }

void CanvasView::redrawAll() {
  ++redrawAllCount_;
  updateLayerGeometry();
  updateBackgroundLayer();
  canvasLayer_->setNeedsDisplay();
  if (!overlayLayer_->isHidden()) overlayLayer_->setNeedsDisplay();
  updateGrid();
  updateToolLayer();
}

void CanvasView::updateGrid() {
  ++gridUpdates_;
  const std::int32_t s = roundedScale();
  if (grid_.canDrawWithScale(s)) {
    gridBrush_ = vl::patternBrush(grid_.createPatternWithScale(s));
    gridVisible_ = true;
    gridScale_ = s;
  } else {
    gridBrush_ = QBrush();
    gridVisible_ = false;
  }
  update();
}

void CanvasView::updateToolLayer() {
  auto delegate = delegate_.lock();
  auto tool = delegate ? delegate->currentTool() : nullptr;
  if (dynamic_cast<vl::ToolDrawable*>(tool.get()) != nullptr) {
    toolLayer_->setHidden(false);
    toolLayer_->setNeedsDisplay();
  } else {
    toolLayer_->setHidden(true);
  }
  update();
}

void CanvasView::updateSelectionMarquee() {
  if (!canvas_) return;
  ui::Animator::remove(this, kLinePhaseAnimationKey);
  const QRectF before = selectionPath_.boundingRect();
  selectionVisible_ = canvas_->hasSelection();
  if (!selectionVisible_) {
    selectionPath_ = QPainterPath();
    selectionLayer_.setPath({});
    update();
    return;
  }
  const std::int32_t s = roundedScale();
  vl::Path path = marquee_.pathWithScale(s, *canvas_);
  selectionPath_ = vl::toQPainterPath(path);
  selectionLayer_.setPath(std::move(path));
  marqueeScale_ = s;
  (void)before;
  update();

  auto* ants = new QVariantAnimation();
  ants->setStartValue(0.0);
  ants->setEndValue(vl::SelectionLayer::kPeriod);
  ants->setDuration(kAntsDurationMs);
  ants->setLoopCount(-1);
  QPointer<CanvasView> self(this);
  QObject::connect(ants, &QVariantAnimation::valueChanged, this, [self](const QVariant& value) {
    if (self != nullptr) self->setLinePhase(value.toDouble());
  });
  ui::Animator::add(this, kLinePhaseAnimationKey, ants);
}

void CanvasView::setLinePhase(double phase) {
  selectionLayer_.setLineDashPhase(phase);
  if (!selectionVisible_) return;
  // Only the outline's bounds and the pen's reach.
  const double factor = zoom() / std::max<std::int32_t>(1, marqueeScale_);
  update(scaled(selectionPath_.boundingRect(), factor).toAlignedRect().adjusted(-2, -2, 2, 2));
}

QRectF CanvasView::visibleRect() const { return QRectF(visibleRegion().boundingRect()); }

void CanvasView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRectF exposed = QRectF(event->rect());
  // 1: the background at screen scale, anchored at the canvas's top-left.
  backgroundLayer_.paint(painter, QRectF(rect()));
  if (!canvas_) return;
  const double z = zoom() > 0 ? zoom() : 1;
  const QRectF visible = visibleRect();

  // 2 and 3: canvas pixels, magnified without smoothing.
  painter.save();
  painter.scale(z, z);
  canvasLayer_->schedule(scaled(visible, 1 / z));
  canvasLayer_->paint(painter, scaled(exposed, 1 / z));
  if (!overlayLayer_->isHidden()) {
    overlayLayer_->schedule(scaled(visible, 1 / z));
    overlayLayer_->paint(painter, scaled(exposed, 1 / z));
  }
  painter.restore();

  const QSize size = bounds();
  // 4: the grid pattern, built for its own whole-number scale.
  if (gridVisible_ && gridScale_ > 0) {
    const double f = z / gridScale_;
    painter.save();
    painter.scale(f, f);
    painter.setBrushOrigin(0, 0);
    painter.fillRect(QRectF(0, 0, double(size.width()) * gridScale_, double(size.height()) * gridScale_), gridBrush_);
    painter.restore();
  }

  // 5: the tool's drawing.
  if (!toolLayer_->isHidden()) {
    const double f = z / layerScale();
    painter.save();
    painter.scale(f, f);
    toolLayer_->schedule(scaled(visible, 1 / f));
    toolLayer_->paint(painter, scaled(exposed, 1 / f));
    painter.restore();
  }

  // 6 and 7: the outline, white under the ants.
  if (selectionVisible_ && marqueeScale_ > 0) {
    const double f = z / marqueeScale_;
    painter.save();
    painter.scale(f, f);
    QPen pen(Qt::white);
    pen.setWidthF(1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(selectionPath_);
    selectionLayer_.paint(painter);
    painter.restore();
  }
}

void CanvasView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void CanvasView::setSynchronousDrawingForTesting(bool synchronous) {
  canvasLayer_->setSynchronous(synchronous);
  overlayLayer_->setSynchronous(synchronous);
  toolLayer_->setSynchronous(synchronous);
}

int CanvasView::pendingTileCount() const {
  return canvasLayer_->pendingTileCount() + overlayLayer_->pendingTileCount() + toolLayer_->pendingTileCount();
}

std::shared_ptr<const vl::MeldConfiguration> CanvasView::makeMeldConfiguration() {
  auto delegate = delegate_.lock();
  if (!delegate || !canvas_) return nullptr;
  auto tool = delegate->currentTool();
  if (!tool || !tool->shouldUseBezierDrawing()) return nullptr;
  vl::Color color = tool->colorForCanvas(*canvas_, nullptr);
  const auto layer = canvas_->activeLayer();
  const double opacity = layer ? layer->opacity() : 100;
  color.a = static_cast<std::uint8_t>(std::clamp(double(color.a) * opacity / 100.0, 0.0, 255.0));
  // The pixels of the path as the tool keeps them, when it does: a long stroke then costs a tile
  // what lies in it, not the whole path again at every sample.
  if (auto coverage = tool->strokeCoverage()) {
    return vl::MeldConfiguration::initWithCoverage(std::move(coverage), color, tool->blendsWhileDrawing());
  }
  auto path = tool->path();
  if (!path) return nullptr;
  return vl::MeldConfiguration::initWithBezierPath(std::move(*path), color, tool->blendsWhileDrawing());
}

// ---- text input -------------------------------------------------------------------------------

bool CanvasView::canBecomeFirstResponder() const {
  auto delegate = delegate_.lock();
  if (!delegate || !canvas_) return false;
  auto tool = delegate->currentTool();
  return dynamic_cast<vl::TextTool*>(tool.get()) != nullptr && canvas_->toolState() != nullptr;
}

bool CanvasView::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  firstResponder_ = true;
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setFocusPolicy(Qt::StrongFocus);
  setFocus(Qt::OtherFocusReason);
  // A click on a control of the editor that takes no keyboard (a toolbar or panel button) gives it
  // to the closest enclosing view that takes one; while text is typed, those views hand it on here.
  dropKeyboardProxies();
  for (QWidget* around = parentWidget(); around != nullptr && !around->isWindow(); around = around->parentWidget()) {
    if ((around->focusPolicy() & Qt::ClickFocus) == 0 || around->focusProxy() != nullptr) continue;
    around->setFocusProxy(this);
    keyboardProxyOf_.emplace_back(around);
  }
  return true;
}

void CanvasView::dropKeyboardProxies() {
  for (const QPointer<QWidget>& around : keyboardProxyOf_) {
    if (around != nullptr && around->focusProxy() == this) around->setFocusProxy(nullptr);
  }
  keyboardProxyOf_.clear();
}

QWidget* CanvasView::keyboardTakerAround() const {
  QWidget* next = parentWidget();
  while (next != nullptr && (next->focusPolicy() & Qt::ClickFocus) == 0) next = next->parentWidget();
  return next;
}

void CanvasView::resignFirstResponder() {
  firstResponder_ = false;
  setAttribute(Qt::WA_InputMethodEnabled, false);
  dropKeyboardProxies();
  if (hasFocus()) {
    // The keyboard goes back where a click on the canvas puts it, the closest enclosing view that
    // takes focus: from there the editor's key commands answer again. Only without one is it
    // dropped.
    QWidget* next = keyboardTakerAround();
    if (next != nullptr) {
      next->setFocus(Qt::OtherFocusReason);
    } else {
      clearFocus();
    }
  }
  setFocusPolicy(Qt::NoFocus);
}

void CanvasView::focusOutEvent(QFocusEvent* event) { QWidget::focusOutEvent(event); }

bool CanvasView::hasText() const {
  auto delegate = delegate_.lock();
  auto tool = delegate ? delegate->currentTool() : nullptr;
  auto* text = dynamic_cast<vl::TextTool*>(tool.get());
  return text != nullptr && canvas_ != nullptr && text->hasTextInCanvas(*canvas_);
}

void CanvasView::insertText(const QString& typed) {
  auto delegate = delegate_.lock();
  auto tool = delegate ? delegate->currentTool() : nullptr;
  auto* text = dynamic_cast<vl::TextTool*>(tool.get());
  if (text == nullptr || canvas_ == nullptr) return;
  if (typed == "\n") {
    applyTypedText();
    return;
  }
  text->insertText(typed.toStdString(), *canvas_);
}

void CanvasView::applyTypedText() {
  auto delegate = delegate_.lock();
  auto tool = delegate ? delegate->currentTool() : nullptr;
  auto* text = dynamic_cast<vl::TextTool*>(tool.get());
  if (text == nullptr || canvas_ == nullptr) return;
  if (text->hasTextInCanvas(*canvas_)) {
    if (auto layer = text->layerForApplyingInCanvas(*canvas_)) canvas_->mergeLayer(*layer);
    text->clearTransientChangesInCanvas(*canvas_);
    return;
  }
  text->clearTransientChangesInCanvas(*canvas_);
  showOopsAlert();
}

void CanvasView::cancelTypedText() {
  auto delegate = delegate_.lock();
  auto tool = delegate ? delegate->currentTool() : nullptr;
  // The tool tells the editor that the editing ended, which resigns the keyboard.
  if (auto* text = dynamic_cast<vl::TextTool*>(tool.get()); text != nullptr && canvas_ != nullptr) {
    text->clearTransientChangesInCanvas(*canvas_);
  }
  if (firstResponder_) resignFirstResponder();
}

void CanvasView::endToolState() {
  // The text tool tells the editor that the editing ended, which resigns the keyboard.
  if (canvas_ != nullptr) vl::endToolState(*canvas_);
  if (firstResponder_) resignFirstResponder();
}

void CanvasView::showOopsAlert() {
  auto alert = ui::AlertController::create("Oops!", "Please type some text before applying it to the layer.",
                                           ui::AlertStyle::alert);
  alert->addAction("Dismiss", ui::AlertActionStyle::cancel);
  auto* window = dynamic_cast<ui::Window*>(this->window());
  if (window == nullptr) return;
  if (ui::ViewController* top = window->topmostViewController()) top->present(alert, true);
}

void CanvasView::deleteBackward() {
  auto delegate = delegate_.lock();
  auto tool = delegate ? delegate->currentTool() : nullptr;
  if (tool && canvas_) tool->handleKeyEvent(vl::kDeleteBackwardKey, *canvas_);
}

void CanvasView::keyPressEvent(QKeyEvent* event) {
  if (!firstResponder_) {
    QWidget::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: insertText("\n"); break;
    case Qt::Key_Escape: cancelTypedText(); break;
    case Qt::Key_Backspace: deleteBackward(); break;
    default:
      if (event->text().isEmpty() || !event->text().at(0).isPrint()) {
        QWidget::keyPressEvent(event);
        return;
      }
      insertText(event->text());
      break;
  }
  event->accept();
}

bool CanvasView::event(QEvent* event) {
  // While text is typed, Return, Enter and Escape end it here, before any shortcut of the window
  // sees them.
  if (event->type() == QEvent::ShortcutOverride && firstResponder_) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void CanvasView::inputMethodEvent(QInputMethodEvent* event) {
  if (firstResponder_ && !event->commitString().isEmpty()) insertText(event->commitString());
  event->accept();
}

QVariant CanvasView::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return firstResponder_;
  if (query == Qt::ImEnterKeyType) return Qt::EnterKeyDone;
  return QWidget::inputMethodQuery(query);
}

}  // namespace velto
