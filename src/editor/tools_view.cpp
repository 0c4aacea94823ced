/*
 * Implements the editor's tools strip and its buttons. Each ToolView paints its icon white over a
 * rounded highlight whose bottom squares off while its tool's panel is shown. ToolsView places a
 * scroll view, two end fades and two chevrons, and recomputes them through layoutStrip on every
 * resize and every added tool. When the tools do not fit, layoutStrip sets wholeToolsOnly_ and
 * shownWidth_, which the wheel handler, drag settling, paging and scroll-into-view read to snap
 * the offset to multiples of ToolView::kWidth. Taps reach toolViewPressed through per-button
 * recognizers and are forwarded to the weakly held delegate.
 */
#include "editor/tools_view.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QWheelEvent>

#include "colors/color_views.h"
#include "documents/telemetry.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "ui/desktop_scrolling.h"
#include "ui/gesture_recognizers.h"
#include "ui/scroll_view.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"
#include "ui/view_controller.h"

namespace velto {

// The highlight behind the current tool's icon: its bounds with the chosen corners rounded.
class RoundedRectView : public ShapeView {
  // CommonView::make builds this view, so it needs the protected constructor and commonSetup.
  friend class CommonView;

 public:
  static constexpr double kCornerRadius = 6.0;
  bool squareBottom() const { return squareBottom_; }
  // Only the flag changes here; the path is rebuilt in layoutSubviews on the next layout pass.
  void setSquareBottom(bool square) {
    squareBottom_ = square;
    setNeedsLayout();
  }

 protected:
  using ShapeView::ShapeView;
  void commonSetup() override { shapeLayer().setFillColor(ui::SystemColor::systemGray4()); }
  // The outline runs clockwise from the end of the top-left corner, and each arcTo sweeps -90
  // degrees between edges. For example, a 32 x 32 bounds with c = 6 gives a top edge from x 6 to
  // 26 and a top-right arc inside (20, 0, 12, 12).
  void layoutSubviews() override {
    const QRectF r = rect();
    const double c = kCornerRadius;
    QPainterPath path;
    path.moveTo(r.left() + c, r.top());
    path.lineTo(r.right() - c, r.top());
    path.arcTo(QRectF(r.right() - 2 * c, r.top(), 2 * c, 2 * c), 90, -90);
    // Square bottom corners let the 38-point highlight run straight down to the button's lower
    // edge.
    if (squareBottom_) {
      path.lineTo(r.right(), r.bottom());
      path.lineTo(r.left(), r.bottom());
    } else {
      path.lineTo(r.right(), r.bottom() - c);
      path.arcTo(QRectF(r.right() - 2 * c, r.bottom() - 2 * c, 2 * c, 2 * c), 0, -90);
      path.lineTo(r.left() + c, r.bottom());
      path.arcTo(QRectF(r.left(), r.bottom() - 2 * c, 2 * c, 2 * c), 270, -90);
    }
    path.lineTo(r.left(), r.top() + c);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c, 2 * c), 180, -90);
    path.closeSubpath();
    shapeLayer().setPath(path);
  }

 private:
  bool squareBottom_ = false;
};

namespace {

// The icon painted white through its alpha.
QPixmap whiteThroughAlpha(const QImage& image, QSize size) {
  // A null image yields a fully transparent pixmap of the requested size. Otherwise the image is
  // scaled to fit inside `size`, keeping its aspect ratio.
  QImage scaled = image.isNull() ? QImage() : image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  if (scaled.isNull()) return QPixmap::fromImage(out);
  QPainter painter(&out);
  // This centres the scaled icon. For example, a 22 x 16 result in a 22 x 22 pixmap is drawn at
  // (0, 3).
  const QPoint at((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2);
  painter.drawImage(at, scaled);
  // SourceIn keeps the drawn icon's alpha and replaces its colour with white, so transparent
  // pixels stay transparent.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(out.rect(), Qt::white);
  painter.end();
  return QPixmap::fromImage(out);
}

}  // namespace

ToolView::ToolView(QWidget* parent) : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
  // The highlight and the icon ignore the mouse, so presses land on the ToolView itself, where
  // addTool attaches the tap recognizer.
  selectionView_ = CommonView::make<RoundedRectView>(this);
  selectionView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  selectionView_->hide();
  imageView_ = new QLabel(this);
  imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  imageView_->setFixedSize(22, 22);
  relayout();
}

void ToolView::setImage(const QImage& image) {
  image_ = image;
  // The raw image is kept, and the pixmap is rendered at the label's fixed 22 x 22 size.
  imageView_->setPixmap(whiteThroughAlpha(image, imageView_->size()));
}

void ToolView::setSelected(bool selected) {
  selected_ = selected;
  selectionView_->setVisible(selected);
}

void ToolView::setHasProperties(bool has) {
  hasProperties_ = has;
  relayout();
}

void ToolView::setPropertiesVisible(bool visible) {
  propertiesVisible_ = visible;
  relayout();
}

QWidget* ToolView::selectionView() const { return selectionView_; }

// propertiesVisible_ starts true, so a tool with a panel gets the tall square-bottomed highlight
// as soon as it is selected.
bool ToolView::highlightHasSquareBottom() const { return hasProperties_ && propertiesVisible_; }

void ToolView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void ToolView::relayout() {
  const bool tall = highlightHasSquareBottom();
  selectionView_->setSquareBottom(tall);
  // The highlight is 32 wide at x 4 in the 40-point button, and 38 tall when square-bottomed, else
  // 32. The icon sits at x (40 - 22) / 2 = 9 and y 38 / 2 - 3 - 11 = 5, so it is centred 3 points
  // above the middle.
  selectionView_->setGeometry(4, 0, 32, tall ? 38 : 32);
  imageView_->move((width() - 22) / 2, height() / 2 - 3 - 11);
}

// The strip's scroll view. While the strip shows whole tools only, a notch of the wheel moves one
// tool and a touchpad's points add up to whole tools, so the strip never rests on part of one.
class ToolsView::ToolsScrollView : public ui::ScrollView {
 public:
  explicit ToolsScrollView(ToolsView* owner) : ui::ScrollView(owner), owner_(owner) {}

 protected:
  void wheelEvent(QWheelEvent* event) override {
    // Normal scrolling applies when the strip fits every tool, when its owner is gone, or when
    // Control is held.
    if (owner_ == nullptr || !owner_->wholeToolsOnly_ || (event->modifiers() & Qt::ControlModifier) != 0) {
      ui::ScrollView::wheelEvent(event);
      return;
    }
    const QPointF distance = ui::wheelScrollDistance(*event);
    // The strip only scrolls sideways: a plain turn of the wheel moves it too.
    double along = distance.x() != 0 ? distance.x() : distance.y();
    // Without a pixel delta the distance is rescaled so one wheel notch equals one tool width (40
    // points).
    if (event->pixelDelta().isNull()) along = along / ui::wheelNotchPoints() * ToolView::kWidth;
    if (along == 0) {
      event->accept();
      return;
    }
    // A turn the other way starts afresh.
    if ((along > 0) != (pendingPoints_ > 0)) pendingPoints_ = 0;
    pendingPoints_ += along;
    // The quotient is truncated toward zero, and the remainder carries over to the next event. For
    // example, seven touchpad deltas of 7 sum to 49, giving 1 tool with 9 points left; -45 gives
    // -1 tool with -5 left.
    const int tools = static_cast<int>(pendingPoints_ / ToolView::kWidth);
    pendingPoints_ -= tools * ToolView::kWidth;
    if (tools != 0) owner_->scrollByTools(tools);
    event->accept();
  }

 private:
  QPointer<ToolsView> owner_;
  double pendingPoints_ = 0;
};

// The strip answers its scroll view through this small object, since a scroll view holds its
// delegate by weak pointer.
class ToolsView::ScrollDelegate : public ui::ScrollViewDelegate {
 public:
  // owner_ is a QPointer, so callbacks arriving after the strip is destroyed do nothing.
  explicit ScrollDelegate(ToolsView* owner) : owner_(owner) {}
  void didScroll(ui::ScrollView&) override {
    if (owner_ != nullptr) owner_->didScroll();
  }
  void didEndScrollingAnimation(ui::ScrollView&) override {
    if (owner_ != nullptr) owner_->didEndScrollingAnimation();
  }

 private:
  QPointer<ToolsView> owner_;
};

ToolsView::ToolsView(QWidget* parent) : QWidget(parent) {
  scrollView_ = new ToolsScrollView(this);
  // This inset serves the wide layout; layoutStrip replaces it when the strip is narrow.
  scrollView_->setContentInset(QMarginsF(0, 0, kEndInset, 0));
  scrollView_->setShowsIndicators(false);
  scrollDelegate_ = std::make_shared<ScrollDelegate>(this);
  scrollView_->setDelegate(scrollDelegate_);
  // A scroll area's viewport paints its palette's base colour.
  scrollView_->viewport()->setBackgroundRole(QPalette::Window);
  ui::setBackgroundColor(scrollView_->viewport(), Qt::black);
  ui::setBackgroundColor(scrollView_->contentView(), Qt::black);

  leftFade_ = CommonView::make<HorizontalGradientView>(this);
  leftFade_->setStartColor(vl::Color{0, 0, 0, 255});
  leftFade_->setEndColor(vl::Color{0, 0, 0, 0});
  leftFade_->setAttribute(Qt::WA_TransparentForMouseEvents);
  rightFade_ = CommonView::make<HorizontalGradientView>(this);
  rightFade_->setStartColor(vl::Color{0, 0, 0, 0});
  rightFade_->setEndColor(vl::Color{0, 0, 0, 255});
  rightFade_->setAttribute(Qt::WA_TransparentForMouseEvents);

  // `direction` is -1 for the left chevron and +1 for the right one, and a click pages that way.
  auto makeMore = [this](const char* symbol, int direction) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(ui::SymbolImage::icon(QString::fromLatin1(symbol), 12, ui::SymbolWeight::semibold,
                                          ui::SystemColor::systemGray()));
    button->setIconSize(QSize(12, 12));
    button->setToolTip(tr("More Tools"));
    // On the bar's black, over whatever tool lies under the end.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: black; padding: 0; }"));
    button->hide();
    connect(button, &QToolButton::clicked, this, [this, direction] { scrollPage(direction); });
    return button;
  };
  leftMore_ = makeMore("chevron.left", -1);
  rightMore_ = makeMore("chevron.right", 1);
  // A drag may leave part of a tool showing: the strip then settles on the nearest whole one. The
  // scroll view's own target (registered first) has ended the drag by then.
  QPointer<ToolsView> self(this);
  scrollView_->panGestureRecognizer().addTarget([self](ui::GestureRecognizer& pan) {
    const ui::GestureState state = pan.state();
    if (self != nullptr && (state == ui::GestureState::ended || state == ui::GestureState::cancelled)) {
      self->settleOnWholeTool(true);
    }
  });

  // The key is set at once rather than after the nudge, so a strip destroyed within the delay
  // still counts as having flashed. The -6 offset is undone in didEndScrollingAnimation.
  auto& defaults = platform::UserDefaults::standard();
  if (!defaults.boolean(kDidFlashKey)) {
    QPointer<ToolsView> weak(this);
    platform::MainQueue::shared()->after(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kNudgeDelay)), [weak] {
          if (weak == nullptr) return;
          weak->shouldNudgeBackScroller_ = true;
          weak->scrollView_->setContentOffsetAnimated(QPointF(-6, 0), true);
        });
    defaults.set(kDidFlashKey, platform::plist::Value(true));
  }
}

ToolsView::~ToolsView() = default;

// The 8 points of width are the two kScrollInset gaps of 4.
QSize ToolsView::sizeHint() const { return {int(tools_.size()) * ToolView::kWidth + 8, kHeight}; }

void ToolsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutStrip();
}

void ToolsView::layoutStrip() {
  const int w = width(), h = height();
  const int tools = int(toolViews_.size()) * ToolView::kWidth;
  // With 14 tools (560 points), a width of 520 gives 512 < 570, so whole tools only. A width of
  // 700 gives 692, which is not below 570.
  wholeToolsOnly_ = !toolViews_.empty() && w - 2 * kScrollInset < tools + kEndInset;
  if (wholeToolsOnly_) {
    // As many whole tools as fit between the two chevrons, the chevrons right beside them.
    shownWidth_ = std::max(1, (w - 2 * kMoreButtonWidth) / ToolView::kWidth) * ToolView::kWidth;
    // There is no end inset here, so the furthest offset also starts on a whole tool.
    scrollView_->setContentInset(QMarginsF());
    scrollView_->setGeometry(kMoreButtonWidth, 0, shownWidth_, h);
    leftMore_->setGeometry(0, 0, kMoreButtonWidth, h);
    rightMore_->setGeometry(kMoreButtonWidth + shownWidth_, 0, kMoreButtonWidth, h);
  } else {
    shownWidth_ = std::max(0, w - 2 * kScrollInset);
    scrollView_->setContentInset(QMarginsF(0, 0, kEndInset, 0));
    scrollView_->setGeometry(kScrollInset, 0, shownWidth_, h);
    leftMore_->setGeometry(0, 0, kMoreButtonWidth, h);
    rightMore_->setGeometry(w - kMoreButtonWidth, 0, kMoreButtonWidth, h);
  }
  leftFade_->setGeometry(0, 0, kLeftFadeWidth, h);
  rightFade_->setGeometry(w - kRightFadeWidth, 0, kRightFadeWidth, h);
  // The fades sit above the scroll view; updateMoreButtons then raises the chevrons above the
  // fades.
  leftFade_->raise();
  rightFade_->raise();
  settleOnWholeTool(false);
  updateMoreButtons();
}

void ToolsView::updateMoreButtons() {
  if (leftMore_ == nullptr || scrollView_ == nullptr) return;
  const double offset = scrollView_->contentOffset().x();
  // `end` is the largest offset, including the right inset. In the wide layout it can be negative,
  // which keeps the right chevron hidden.
  const double end = scrollView_->contentSize().width() + scrollView_->contentInset().right() - shownWidth_;
  // Half a point of slack: the nudge and animated scrolls end on fractions.
  leftMore_->setVisible(offset > 0.5);
  rightMore_->setVisible(offset < end - 0.5);
  leftMore_->raise();
  rightMore_->raise();
}

double ToolsView::wholeToolOffset(double x) const {
  // If the content is narrower than the shown width, `end` is 0. Example: 560 content and 200
  // shown give end 360, and x = 75 rounds to 2 tools, so the result is 80.
  const double end = std::max(0.0, scrollView_->contentSize().width() - shownWidth_);
  return std::clamp(std::round(x / ToolView::kWidth) * ToolView::kWidth, 0.0, end);
}

void ToolsView::scrollByTools(int tools) {
  // Counting starts from the snapped offset, so from 75, one tool on lands on 120, not 115.
  const double from = wholeToolOffset(scrollView_->contentOffset().x());
  scrollView_->setContentOffset(QPointF(wholeToolOffset(from + tools * ToolView::kWidth), 0));
}

void ToolsView::settleOnWholeTool(bool animated) {
  // While the first-run nudge is pending, snapping is skipped so it does not cancel the nudge.
  if (!wholeToolsOnly_ || shouldNudgeBackScroller_) return;
  const QPointF offset = scrollView_->contentOffset();
  const QPointF settled(wholeToolOffset(offset.x()), 0);
  if (settled != offset) scrollView_->setContentOffsetAnimated(settled, animated);
}

void ToolsView::scrollPage(int direction) {
  // The shown tools but one, so the last one shown stays in sight as a landmark.
  scrollByTools(direction * std::max(1, shownWidth_ / ToolView::kWidth - 1));
}

void ToolsView::addTool(const Tool& tool) {
  // The row is created on the first add. With zero margins and spacing, tool i sits at i * 40,
  // which the snapping arithmetic relies on.
  if (stackView_ == nullptr) {
    stackView_ = new QWidget(scrollView_->contentView());
    auto* layout = new QHBoxLayout(stackView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stackView_->move(0, 0);
    ui::setBackgroundColor(stackView_, Qt::black);
    stackView_->show();
  }
  tools_.push_back(tool);
  auto* view = new ToolView(stackView_);
  view->setImage(tool.icon);
  // setSelectedToolTag and toolViewPressed use the tag as an index into toolViews_ and tools_, so
  // each tag must equal the tool's position in insertion order.
  view->setTag(tool.tag);
  view->setHasProperties(tool.hasProperties);
  // The title and the key that chooses it, shown after the platform's hover delay.
  view->setToolTip(QStringLiteral("%1 (%2)").arg(QString::fromStdString(tool.name), QString::fromStdString(tool.key)));
  static_cast<QHBoxLayout*>(stackView_->layout())->addWidget(view);
  toolViews_.push_back(view);
  // Each button gets its own recognizer, which reports the tapped view to toolViewPressed once the
  // tap is recognized.
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  QPointer<ToolsView> self(this);
  tap->addTarget([self](ui::GestureRecognizer& recognizer) {
    if (self != nullptr && recognizer.state() == ui::kGestureRecognized) self->toolViewPressed(recognizer.view());
  });
  tap->attach(view);
  // The row and content sizes are set by hand to count × 40 by 38, and then the strip is laid out
  // again for the new tool count.
  const QSize size(int(toolViews_.size()) * ToolView::kWidth, ToolView::kHeight);
  stackView_->resize(size);
  scrollView_->setContentSize(QSizeF(size));
  layoutStrip();
}

void ToolsView::setSelectedToolTag(std::optional<int> tag) {
  const auto old = selectedToolTag_;
  selectedToolTag_ = tag;
  // Out-of-range tags highlight nothing, but they are still stored as the selected tag.
  auto at = [this](int t) -> ToolView* {
    return t >= 0 && t < int(toolViews_.size()) ? toolViews_[std::size_t(t)] : nullptr;
  };
  // The old highlight is cleared before the new one is set, so choosing the same tag twice leaves
  // it selected.
  if (old) {
    if (auto* view = at(*old)) view->setSelected(false);
  }
  if (tag) {
    if (auto* view = at(*tag)) {
      view->setSelected(true);
      scrollToolIntoView(*view);
    }
  }
}

void ToolsView::scrollToolIntoView(const ToolView& tool) {
  // With room for every tool nothing is hidden.
  if (!wholeToolsOnly_) return;
  // Example: 200 points shown at offset 0, and tool 13 at left 520 ends at 560 > 200, so the
  // offset becomes wholeToolOffset(360), which is 360.
  const double left = tool.mapTo(scrollView_->contentView(), QPoint(0, 0)).x();
  const double offset = wholeToolOffset(scrollView_->contentOffset().x());
  if (left < offset) {
    scrollView_->setContentOffset(QPointF(wholeToolOffset(left), 0));
  } else if (left + tool.width() > offset + shownWidth_) {
    scrollView_->setContentOffset(QPointF(wholeToolOffset(left + tool.width() - shownWidth_), 0));
  }
}

void ToolsView::toolViewPressed(QWidget* sender) {
  auto* view = qobject_cast<ToolView*>(sender);
  if (view == nullptr) return;
  // A clicked tool comes whole into view (a drag may not have settled yet), whichever it is.
  scrollToolIntoView(*view);
  // Tapping the highlighted button only toggles its panel flag and reports it. No selection or
  // UseTool event follows.
  if (view->isSelected()) {
    view->setPropertiesVisible(!view->propertiesVisible());
    if (auto delegate = delegate_.lock()) delegate->toolsView(*this, view->propertiesVisible());
    return;
  }
  const int tag = view->tag();
  if (tag < 0 || tag >= int(tools_.size())) return;
  const Tool& tool = tools_[std::size_t(tag)];
  setSelectedToolTag(tool.tag);
  auto delegate = delegate_.lock();
  if (delegate == nullptr) return;
  // Each button's own flag is passed, so a tool whose panel was hidden comes back with it hidden.
  delegate->toolsView(*this, tool.tag, view->propertiesVisible());
  // The event is recorded only when the delegate returns a name.
  if (auto name = delegate->currentToolName()) Analytics::trackEvent("UseTool", {{"tool", *name}});
}

void ToolsView::didScroll() {
  updateMoreButtons();
  // The chevrons are updated before the delegate hears of the scroll.
  if (auto delegate = delegate_.lock()) delegate->toolsViewDidScroll(*this);
}

void ToolsView::didEndScrollingAnimation() {
  // The flag is cleared before scrolling back, so the return animation's end does nothing and
  // whole-tool settling resumes.
  if (!shouldNudgeBackScroller_) return;
  shouldNudgeBackScroller_ = false;
  scrollView_->setContentOffsetAnimated(QPointF(0, 0), true);
}

void makeToolItems(ToolsView& toolsView) {
  // Tools are added in toolItems() order, and addTool lays the strip out again after each one.
  for (const auto& tool : toolItems()) toolsView.addTool(tool);
}

}  // namespace velto
