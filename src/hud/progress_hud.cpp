/*
 * Draws a progress overlay over its parent widget: a transparent full-size background and a
 * rounded bezel that holds an indicator picked by mode, a one-line title, a wrapping details label
 * and a button, stacked in a column by layoutNow. Showing may wait for a grace time before
 * appear(). Hiding may wait until the minimum show time has passed; then disappear() fades, and
 * can zoom, both graphics effects through one Animator run. done() hides the overlay and, with
 * removeFromSuperViewOnHide set, detaches and deletes it. Queued callbacks hold QPointer guards,
 * so they do nothing once the overlay is gone. A repeating 16 ms timer copies a Progress object's
 * fraction into the indicator.
 */
#include "hud/progress_hud.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "platform/main_queue.h"
#include "platform/timer.h"
#include "ui/brief_message.h"
#include "ui/animator.h"
#include "ui/controls.h"
#include "ui/system_font.h"
#include "ui/window.h"

namespace kh {

namespace {

// duration_cast truncates, so 0.016 s gives 16 ms on a millisecond clock.
platform::Duration seconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

// One line that elides at the end when it gets less width than its text needs.
class HUDLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // A wrapping label keeps Qt's own painting. Otherwise it draws one centred line, elided at the
  // right to the label's width, in the WindowText colour that setTextColor sets.
  void paintEvent(QPaintEvent* event) override {
    if (wordWrap()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignCenter, shown);
  }
};

// Only direct children are stopped and scheduled for deletion; a null target does nothing.
void stopAnimations(QObject* target) {
  if (target == nullptr) return;
  for (auto* animation : target->findChildren<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
    animation->stop();
    animation->deleteLater();
  }
}

// The label's palette is changed on a copy, and WindowText is the role HUDLabel's paintEvent uses
// for its pen.
void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

// ---- Bezel effect ---------------------------------------------------------------------------

void BezelEffect::setOpacity(qreal opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

// boundingRectFor depends on scale_, so Qt must be told the bounds changed; without that, a zoom
// above 1 would be clipped to the widget's own rect.
void BezelEffect::setScale(qreal scale) {
  if (scale == scale_) return;
  scale_ = scale;
  updateBoundingRect();
  update();
}

// Grows about the centre only for scales above 1. Example: a 100x50 rect at scale 1.5 becomes
// 150x75 with the same centre. Below 1 the drawing shrinks inside the original rect, so the rect
// is kept.
QRectF BezelEffect::boundingRectFor(const QRectF& rect) const {
  if (scale_ <= 1) return rect;
  const QPointF c = rect.center();
  return QRectF(c.x() - rect.width() * scale_ / 2, c.y() - rect.height() * scale_ / 2, rect.width() * scale_,
                rect.height() * scale_);
}

// Nothing is drawn at zero opacity. The source's logical size is its pixel size divided by the
// device pixel ratio, and the pixmap is scaled about that rect's centre.
void BezelEffect::draw(QPainter* painter) {
  if (opacity_ <= 0) return;
  QPoint offset;
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
  if (pixmap.isNull()) return;
  painter->save();
  painter->setOpacity(painter->opacity() * opacity_);
  const QRectF source(offset, pixmap.size() / pixmap.devicePixelRatio());
  const QPointF c = source.center();
  painter->translate(c);
  painter->scale(scale_, scale_);
  painter->translate(-c);
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

// ---- Class interface ------------------------------------------------------------------------

ProgressHUDAppearance& ProgressHUD::appearance() {
  // Every HUD reads this one function-local instance, created on first call. Its optional colours
  // override the content colour in updateViewsForColor.
  static ProgressHUDAppearance shared;
  return shared;
}

// The HUD is a child of view and removes itself when hidden; raise() puts it above the view's
// other children.
ProgressHUD* ProgressHUD::showHUDAddedTo(QWidget* view, bool animated) {
  auto* hud = new ProgressHUD(view);
  hud->removeFromSuperViewOnHide = true;
  hud->raise();
  hud->showAnimated(animated);
  return hud;
}

// Text-only, and transparent to clicks. It queues its own animated hide after `seconds`, so the
// caller has nothing to clean up.
ProgressHUD* ProgressHUD::showMessage(QWidget* view, const QString& message, const QString& details, double seconds) {
  auto* hud = showHUDAddedTo(view, true);
  hud->setUserInteractionEnabled(false);
  hud->setMode(ProgressHUD::text);
  hud->label()->setText(message);
  hud->detailsLabel()->setText(details);
  hud->hideAnimated(true, seconds);
  return hud;
}

void installBriefMessages() {
  ui::setBriefMessagePresenter([](QWidget* over, const QString& title, const QString& details) {
    ProgressHUD::showMessage(over, title, details, kBriefMessageSeconds);
  });
}

// Only the newest unfinished HUD is hidden. Returns false when view has none.
bool ProgressHUD::hideHUDForView(QWidget* view, bool animated) {
  ProgressHUD* hud = HUDForView(view);
  if (hud == nullptr) return false;
  hud->removeFromSuperViewOnHide = true;
  hud->hideAnimated(animated);
  return true;
}

// Walks the children from last to first, so the most recently added HUD wins. HUDs already
// finished, for instance still fading out, are skipped.
ProgressHUD* ProgressHUD::HUDForView(QWidget* view) {
  if (view == nullptr) return nullptr;
  const QObjectList& children = view->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* hud = qobject_cast<ProgressHUD*>(*it);
    if (hud != nullptr && !hud->hasFinished()) return hud;
  }
  return nullptr;
}

// ---- Set-up ---------------------------------------------------------------------------------

ProgressHUD::ProgressHUD(QWidget* view) : QWidget(view), superview_(view) {
  // Covers the parent and watches it, so eventFilter can follow later resizes. Without a parent no
  // geometry is set.
  commonSetup();
  if (view != nullptr) {
    setGeometry(view->rect());
    view->installEventFilter(this);
  }
}

ProgressHUD::~ProgressHUD() {
  // Cancels the grace, minimum-show and delayed-hide timers and the progress polling timer.
  graceTimer_.cancel();
  minShowTimer_.cancel();
  hideDelayTimer_.cancel();
  if (displayLink_) displayLink_->cancel();
}

void ProgressHUD::commonSetup() {
  // The default content colour is white at 70% alpha, applied to the labels, button and indicator.
  contentColor_ = QColor(255, 255, 255);
  contentColor_.setAlphaF(0.7f);
  setAutoFillBackground(false);
  hide();  // alpha 0

  // The background spans the HUD and starts fully transparent through its opacity effect; it fades
  // together with the bezel.
  background_ = new BackgroundView(this);
  background_->setStyle(BackgroundView::solidColor);
  background_->setColor(QColor(Qt::transparent));
  background_->setGeometry(rect());
  backgroundEffect_ = new QGraphicsOpacityEffect(background_);
  backgroundEffect_->setOpacity(0);
  background_->setGraphicsEffect(backgroundEffect_);

  bezel_ = new BackgroundView(this);
  bezel_->setCornerRadius(5.0);
  // A widget holds only one graphics effect, so BezelEffect carries both opacity and scale for
  // fading and zooming the bezel.
  bezelEffect_ = new BezelEffect(bezel_);
  bezel_->setGraphicsEffect(bezelEffect_);

  label_ = new HUDLabel(bezel_);
  label_->setFont(ui::systemFont(16, ui::FontWeight::bold));
  label_->setAlignment(Qt::AlignCenter);
  detailsLabel_ = new QLabel(bezel_);
  detailsLabel_->setFont(ui::systemFont(12, ui::FontWeight::bold));
  detailsLabel_->setAlignment(Qt::AlignCenter);
  detailsLabel_->setWordWrap(true);
  button_ = new ProgressHUDRoundedButton(bezel_);
  button_->setFont(ui::systemFont(12, ui::FontWeight::bold));

  updateIndicators();
  // Re-covers the parent when the orientation changes; the QPointer makes the callback a no-op
  // after deletion.
  orientationToken_ = platform::NotificationCenter::defaultCenter().addObserver(
      ui::Window::kOrientationDidChangeNotification, nullptr,
      [self = QPointer<ProgressHUD>(this)](const platform::Notification&) {
        if (self != nullptr) self->fillSuperview();
      });
}

// With interaction off, mouse events pass through to the widgets underneath.
void ProgressHUD::setUserInteractionEnabled(bool enabled) { setAttribute(Qt::WA_TransparentForMouseEvents, !enabled); }

qreal ProgressHUD::backgroundOpacity() const { return backgroundEffect_->opacity(); }

// ---- Properties -----------------------------------------------------------------------------

void ProgressHUD::setMode(int mode) {
  if (mode == mode_) return;
  mode_ = mode;
  updateIndicators();
}

void ProgressHUD::setCustomView(QWidget* view) {
  if (view == customView_) return;
  customView_ = view;
  // A new custom view is only swapped in while customViewMode is active.
  if (mode_ == customViewMode) updateIndicators();
}

void ProgressHUD::setContentColor(const QColor& color) {
  if (color == contentColor_) return;
  contentColor_ = color;
  updateViewsForColor(color);
}

void ProgressHUD::setOffset(QPointF offset) {
  if (offset == offset_) return;
  offset_ = offset;
  // Layout setters only queue a layout through markLayout, so several changes in a row lay out
  // once.
  markLayout();
}

void ProgressHUD::setMargin(double margin) {
  if (margin == margin_) return;
  margin_ = margin;
  markLayout();
}

void ProgressHUD::setMinSize(QSizeF size) {
  if (size == minSize_) return;
  minSize_ = size;
  markLayout();
}

void ProgressHUD::setSquare(bool square) {
  if (square == square_) return;
  square_ = square;
  markLayout();
}

void ProgressHUD::setDefaultMotionEffectsEnabled(bool enabled) {
  if (enabled == motionEffectsEnabled_) return;
  motionEffectsEnabled_ = enabled;
  updateMotionEffects();
}

void ProgressHUD::setProgress(float progress) {
  if (progress == progress_) return;
  progress_ = progress;
  // Only indicators that implement ProgressIndicator take the value; updateIndicators passes the
  // stored value on to later indicators.
  if (auto* indicator = dynamic_cast<ProgressIndicator*>(indicator_.data())) indicator->setProgress(progress);
}

void ProgressHUD::setProgressObject(std::shared_ptr<Progress> progress) {
  if (progress == progressObject_) return;
  progressObject_ = std::move(progress);
  // Polling starts only when the object is non-null and no timer runs. Passing null goes to the
  // cancel branch instead.
  setDisplayLinkActive(true);
}

// ---- Indicator and colours ------------------------------------------------------------------

void ProgressHUD::updateIndicators() {
  QWidget* old = indicator_;
  // The custom view is detached but not deleted, since its caller supplies it; built-in indicators
  // are hidden and deleted later.
  auto replace = [&](QWidget* next) {
    if (old != nullptr && old != next) {
      if (old == customView_) {
        old->hide();
        old->setParent(nullptr);
      } else {
        old->deleteLater();
        old->hide();
      }
    }
    indicator_ = next;
    if (next != nullptr) {
      next->setParent(bezel_);
      next->show();
    }
  };
  switch (mode_) {
    case indeterminate:
      // An existing spinner is kept. A new one is fixed at 37x37, the size layoutNow reserves for
      // spinners.
      if (qobject_cast<ui::ActivityIndicator*>(old) == nullptr) {
        auto* spinner = new ui::ActivityIndicator;
        spinner->setFixedSize(37, 37);
        spinner->setColor(QColor(Qt::white));
        replace(spinner);
        spinner->startAnimating();
      }
      break;
    case determinate:
    case annularDeterminate: {
      // Both determinate modes share one RoundProgressView and only toggle its annular flag.
      auto* round = qobject_cast<RoundProgressView*>(old);
      if (round == nullptr) {
        round = new RoundProgressView;
        replace(round);
      }
      // Leaving the ring style for mode 1 turns it off again.
      round->setAnnular(mode_ == annularDeterminate);
      break;
    }
    case determinateHorizontalBar:
      // Builds a fresh bar on every call, even when one is showing.
      replace(new BarProgressView);
      break;
    case customViewMode:
      // An unchanged custom view is kept; a null custom view leaves no indicator.
      if (customView_ != old) replace(customView_);
      break;
    default:
      // Any other mode, such as text, shows no indicator.
      replace(nullptr);
      break;
  }
  // The new indicator gets the stored progress, then colours are applied and a layout is queued.
  if (auto* indicator = dynamic_cast<ProgressIndicator*>(indicator_.data())) indicator->setProgress(progress_);
  updateViewsForColor(contentColor_);
  markLayout();
}

void ProgressHUD::updateViewsForColor(const QColor& color) {
  // An invalid colour changes nothing.
  if (!color.isValid()) return;
  setTextColor(label_, color);
  setTextColor(detailsLabel_, color);
  button_->setTitleColor(color, ProgressHUDRoundedButton::State::normal);
  // Appearance values win over the content colour. Example: with no round background tint set, the
  // ring background is the content colour at 10% alpha.
  const ProgressHUDAppearance& look = appearance();
  if (auto* spinner = qobject_cast<ui::ActivityIndicator*>(indicator_.data())) {
    spinner->setColor(look.activityIndicatorColor.value_or(color));
  } else if (auto* round = qobject_cast<RoundProgressView*>(indicator_.data())) {
    QColor faint = color;
    faint.setAlphaF(0.1f);
    round->setProgressTintColor(look.roundProgressTintColor.value_or(color));
    round->setBackgroundTintColor(look.roundBackgroundTintColor.value_or(faint));
  } else if (auto* bar = qobject_cast<BarProgressView*>(indicator_.data())) {
    bar->setProgressColor(look.barProgressColor.value_or(color));
    bar->setLineColor(look.barLineColor.value_or(color));
  } else if (indicator_ != nullptr) {
    // Other indicators, such as a custom view, get the colour through a dynamic "tintColor"
    // property.
    indicator_->setProperty("tintColor", color);
  }
}

void ProgressHUD::updateMotionEffects() {
  if (motionEffectsEnabled_) {
    // Only the two key names are kept; enabling again while the list is filled leaves it as it is.
    if (motionEffects_.empty()) motionEffects_ = {QStringLiteral("center.x"), QStringLiteral("center.y")};
  } else {
    motionEffects_.clear();
  }
}

// ---- Layout ---------------------------------------------------------------------------------

void ProgressHUD::markLayout() {
  // One queued layout per batch. layoutNow clears the flag, so if resizeEvent lays out first, the
  // queued call finds the flag false and skips.
  if (layoutPending_) return;
  layoutPending_ = true;
  QPointer<ProgressHUD> self(this);
  platform::MainQueue::shared()->async([self] {
    if (self != nullptr && self->layoutPending_) self->layoutNow();
  });
}

// A resize lays out at once instead of queuing, so the bezel never trails the new size.
void ProgressHUD::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  background_->setGeometry(rect());
  layoutNow();
}

// The margin m is used twice: between the HUD edge and the bezel, and between the bezel edge and
// the content. Example: a 300x200 HUD with m = 20 allows a bezel of at most 260x160 and content at
// most 220 wide.
void ProgressHUD::layoutNow() {
  layoutPending_ = false;
  const double m = margin_;
  const double maxBezelWidth = std::max(0.0, width() - 2 * m);
  const double maxBezelHeight = std::max(0.0, height() - 2 * m);
  const double maxContentWidth = std::max(0.0, maxBezelWidth - 2 * m);

  struct Item {
    QWidget* view;
    QSizeF size;
  };
  auto natural = [&](QWidget* view) -> QSizeF {
    // Null or hidden views and empty labels take zero size and, further down, get no spacing.
    if (view == nullptr || view->isHidden()) return QSizeF(0, 0);
    view->ensurePolished();
    if (view == label_ && label_->text().isEmpty()) return QSizeF(0, 0);
    if (view == detailsLabel_) {
      if (detailsLabel_->text().isEmpty()) return QSizeF(0, 0);
      // As wide as its lines unwrapped (a wrapped label's own hint is a guess that breaks a short
      // path in two), wrapped only beyond the room there is.
      const QMargins margins = detailsLabel_->contentsMargins();
      // Width of the whole text on one line plus the contents margins, twice the label margin and
      // one pixel; it is capped at maxContentWidth and the height is asked for that width.
      const int oneLine = detailsLabel_->fontMetrics().size(0, detailsLabel_->text()).width() + margins.left() +
                          margins.right() + 2 * detailsLabel_->margin() + 1;
      const double w = std::min<double>(oneLine, maxContentWidth);
      return QSizeF(w, detailsLabel_->heightForWidth(static_cast<int>(w)));
    }
    if (qobject_cast<ui::ActivityIndicator*>(view) != nullptr) return QSizeF(37, 37);
    QSize hint = view->sizeHint();
    if (!hint.isValid()) hint = view->size();
    // The title keeps its full hint width, since it elides when painted and is cut to innerWidth
    // later; other views are capped at maxContentWidth.
    return QSizeF(std::min<double>(hint.width(), view == label_ ? hint.width() : maxContentWidth), hint.height());
  };
  std::vector<Item> column;
  for (QWidget* view : {indicator_.data(), static_cast<QWidget*>(label_), static_cast<QWidget*>(detailsLabel_),
                        static_cast<QWidget*>(button_)}) {
    if (view == nullptr) continue;
    column.push_back({view, natural(view)});
  }
  double widest = 0, contentHeight = 0;
  bool anyAbove = false;
  std::vector<double> spacing(column.size(), 0);
  // kSpacing goes only before a shown item that has a shown item above it. Example: a 37-high
  // spinner and a 20-high title with empty details and button give 37 + kSpacing + 20.
  for (std::size_t i = 0; i < column.size(); ++i) {
    const bool shown = !column[i].size.isEmpty();
    if (shown && anyAbove) spacing[i] = kSpacing;
    if (shown) anyAbove = true;
    widest = std::max(widest, column[i].size.width());
    contentHeight += column[i].size.height() + spacing[i];
  }
  double bezelWidth = widest + 2 * m;
  double bezelHeight = contentHeight + 2 * m;
  // The minimum size applies only when one of its sides is positive. Square takes the larger side,
  // and the clamp to the available room that follows can undo both.
  if (minSize_.width() > 0 || minSize_.height() > 0) {
    bezelWidth = std::max(bezelWidth, minSize_.width());
    bezelHeight = std::max(bezelHeight, minSize_.height());
  }
  if (square_) {
    const double side = std::max(bezelWidth, bezelHeight);
    bezelWidth = bezelHeight = side;
  }
  bezelWidth = std::min(bezelWidth, maxBezelWidth);
  bezelHeight = std::min(bezelHeight, maxBezelHeight);
  // The offset centre is clamped so the bezel stays m inside the HUD. std::max keeps the range
  // valid when the bezel fills the room. Example: width 300, bezel 200, m 20 gives cx in [120,
  // 180], so an offset of 100 (cx 250) becomes 180.
  double cx = width() / 2.0 + offset_.x();
  double cy = height() / 2.0 + offset_.y();
  cx = std::clamp(cx, m + bezelWidth / 2, std::max(m + bezelWidth / 2, width() - m - bezelWidth / 2));
  cy = std::clamp(cy, m + bezelHeight / 2, std::max(m + bezelHeight / 2, height() - m - bezelHeight / 2));
  const QRect bezelRect(static_cast<int>(std::round(cx - bezelWidth / 2)),
                        static_cast<int>(std::round(cy - bezelHeight / 2)), static_cast<int>(std::round(bezelWidth)),
                        static_cast<int>(std::round(bezelHeight)));
  bezel_->setGeometry(bezelRect);

  const double innerWidth = std::max(0.0, bezelWidth - 2 * m);
  // When the minimum size or square makes the bezel taller than its content, the column is centred
  // vertically.
  double y = m + std::max(0.0, (bezelHeight - 2 * m - contentHeight) / 2);
  for (std::size_t i = 0; i < column.size(); ++i) {
    QSizeF size = column[i].size;
    // A too-wide item shrinks to the inner width. Only the details label is measured again, so its
    // wrapped height grows; the others keep their height.
    if (size.width() > innerWidth) {
      size.setWidth(innerWidth);
      if (column[i].view == detailsLabel_) size.setHeight(detailsLabel_->heightForWidth(static_cast<int>(innerWidth)));
    }
    y += spacing[i];
    // Each item is centred horizontally in bezel coordinates.
    const double x = (bezelWidth - size.width()) / 2;
    column[i].view->setGeometry(QRect(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)),
                                      static_cast<int>(std::round(size.width())),
                                      static_cast<int>(std::round(size.height()))));
    y += size.height();
  }
}

bool ProgressHUD::eventFilter(QObject* watched, QEvent* event) {
  if (watched == superview_ && event->type() == QEvent::Resize) fillSuperview();
  return QWidget::eventFilter(watched, event);
}

void ProgressHUD::fillSuperview() {
  if (parentWidget() != nullptr) setGeometry(parentWidget()->rect());
}

// ---- Showing and hiding ---------------------------------------------------------------------

void ProgressHUD::showAnimated(bool animated) {
  // Clears finished_ so a pending grace timer may still show the HUD. A hide before the grace time
  // runs out sets finished_, and the timer then skips appear().
  minShowTimer_.cancel();
  useAnimation_ = animated;
  finished_ = false;
  if (graceTime > 0) {
    graceTimer_.cancel();
    QPointer<ProgressHUD> self(this);
    graceTimer_ = platform::MainQueue::shared()->after(seconds(graceTime), [self] {
      if (self != nullptr && !self->finished_) self->appear();
    });
  } else {
    appear();
  }
}

// Stops any running fade so a hide in progress turns around, and records the start time that the
// minimum show time is measured from.
void ProgressHUD::appear() {
  stopAnimations(bezelEffect_);
  stopAnimations(backgroundEffect_);
  animatingOut_ = false;
  hideDelayTimer_.cancel();
  showStarted_ = platform::Clock::shared()->now();
  show();  // alpha 1
  raise();
  layoutNow();
  setDisplayLinkActive(true);
  updateMotionEffects();
  if (useAnimation_) {
    animateIn(true, animationType, nullptr);
  } else {
    bezelEffect_->setOpacity(1);
    backgroundEffect_->setOpacity(1);
  }
}

// finished_ is set first. If the HUD has been visible for less than minShowTime, the hide waits
// out the rest. Example: minShowTime 1.0 and 0.3 s shown give a delay of 0.7 s. A HUD that never
// appeared hides at once.
void ProgressHUD::hideAnimated(bool animated) {
  graceTimer_.cancel();
  useAnimation_ = animated;
  finished_ = true;
  if (minShowTime > 0 && showStarted_) {
    const double shown =
        std::chrono::duration<double>(platform::Clock::shared()->now() - *showStarted_).count();
    if (shown < minShowTime) {
      QPointer<ProgressHUD> self(this);
      minShowTimer_.cancel();
      minShowTimer_ = platform::MainQueue::shared()->after(seconds(minShowTime - shown), [self] {
        // useAnimation_ is read when the timer fires, so the latest hide call's flag wins.
        if (self != nullptr) self->disappear(self->useAnimation_);
      });
      return;
    }
  }
  disappear(useAnimation_);
}

// A new delayed hide replaces a pending one.
void ProgressHUD::hideAnimated(bool animated, double delaySeconds) {
  hideDelayTimer_.cancel();
  QPointer<ProgressHUD> self(this);
  hideDelayTimer_ = platform::MainQueue::shared()->after(seconds(delaySeconds), [self, animated] {
    if (self != nullptr) self->hideAnimated(animated);
  });
}

void ProgressHUD::disappear(bool animated) {
  hideDelayTimer_.cancel();
  // Fades only a HUD that was shown. Resetting showStarted_ before the fade means a second
  // disappear during it takes the direct path.
  if (animated && showStarted_) {
    showStarted_.reset();
    QPointer<ProgressHUD> self(this);
    animateIn(false, animationType, [self] {
      if (self != nullptr) self->done();
    });
  } else {
    showStarted_.reset();
    bezelEffect_->setOpacity(0);
    backgroundEffect_->setOpacity(1);
    done();
  }
}

void ProgressHUD::animateIn(bool animatingIn, int type, std::function<void()> completion) {
  // zoom resolves to zoomIn when showing and zoomOut when hiding. A start scale is set only from
  // full transparency, so a reversal mid-fade goes on from the current scale.
  if (type == zoom) type = animatingIn ? zoomIn : zoomOut;
  stopAnimations(bezelEffect_);
  stopAnimations(backgroundEffect_);
  if (animatingIn && bezelEffect_->opacity() == 0) {
    if (type == zoomIn) bezelEffect_->setScale(0.5);
    if (type == zoomOut) bezelEffect_->setScale(1.5);
  }
  animatingOut_ = !animatingIn;
  std::optional<qreal> endScale;
  // Showing always ends at scale 1. Hiding ends at 0.5 for zoomOut and 1.5 for zoomIn, and a plain
  // fade keeps the scale.
  if (animatingIn) {
    endScale = 1.0;
  } else if (type == zoomOut) {
    endScale = 0.5;
  } else if (type == zoomIn) {
    endScale = 1.5;
  }
  const qreal endAlpha = animatingIn ? 1.0 : 0.0;
  QPointer<BezelEffect> bezel = bezelEffect_;
  QPointer<QGraphicsOpacityEffect> background = backgroundEffect_;
  ui::Animator::run(
      ui::Seconds(kAnimationSeconds), ui::Spring{1.0, 0.0},
      [&] {
        if (endScale) ui::Animator::animate(bezelEffect_, "scale", *endScale);
        ui::Animator::animate(bezelEffect_, "opacity", endAlpha);
        ui::Animator::animate(backgroundEffect_, "opacity", endAlpha);
      },
      [self = QPointer<ProgressHUD>(this), bezel, background, endScale, endAlpha, animatingIn,
       completion = std::move(completion)](bool) {
        if (self == nullptr) return;
        // A newer run took over: it sets its own end values.
        if (self->animatingOut_ == animatingIn) return;
        // The end values are set directly after the run, so an interrupted run still ends in its
        // final state.
        stopAnimations(bezel);
        stopAnimations(background);
        if (endScale && bezel) bezel->setScale(*endScale);
        if (bezel) bezel->setOpacity(endAlpha);
        if (background) background->setOpacity(endAlpha);
        if (!animatingIn) self->animatingOut_ = false;
        if (completion) completion();
      });
}

// Polling stops every time. Hiding and removal happen only after a hide request (finished_), and
// removal only with removeFromSuperViewOnHide.
void ProgressHUD::done() {
  setDisplayLinkActive(false);
  bool removed = false;
  if (finished_) {
    hide();  // alpha 0
    if (removeFromSuperViewOnHide) {
      if (superview_ != nullptr) superview_->removeEventFilter(this);
      setParent(nullptr);
      removed = true;
    }
  }
  // completionBlock may delete the HUD, so the guard is checked before the delegate is called.
  QPointer<ProgressHUD> self(this);
  if (auto block = completionBlock) block();
  if (self == nullptr) return;
  if (auto listener = delegate.lock()) listener->hudWasHidden(*this);
  // deleteLater defers deletion until control returns to the event loop, after the listener has
  // been called.
  if (self != nullptr && removed) deleteLater();
}

void ProgressHUD::setDisplayLinkActive(bool active) {
  // Polls every 16 ms only while a progress object exists; a second activation does nothing, and
  // deactivation or a null object cancels the timer.
  if (active && progressObject_ != nullptr) {
    if (displayLink_ != nullptr) return;
    QPointer<ProgressHUD> self(this);
    displayLink_ = platform::Timer::start(
        platform::MainQueue::shared(), platform::TimerSchedule::repeating(seconds(0.016), seconds(0.016)), [self] {
          if (self != nullptr && self->progressObject_ != nullptr) {
            self->setProgress(static_cast<float>(self->progressObject_->fractionCompleted()));
          }
        });
  } else if (displayLink_ != nullptr) {
    displayLink_->cancel();
    displayLink_.reset();
  }
}

}  // namespace kh
