/*
 * Colour editor built from a saturation/value square, hue and alpha strips, an HSB/RGB/Hex
 * segment, and four number rows, each a display-only field with a stepper, all inside a scroll
 * view. color_ is the one shared state. Every input (the three strips through their delegates, the
 * steppers, the hex keypad) writes color_ and pushes it to the other views. finishChange then
 * refreshes the rows and tells the delegate. loadView builds the widgets; viewDidLoad then wires
 * the delegates, which needs shared_from_this. Hex mode swaps the rows for a lazily created keypad
 * and commits or rejects its pending entry on leaving.
 */
#include "colors/color_view_controller.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "tessellum/core/color.h"
#include "ui/alert_controller.h"
#include "ui/controls.h"
#include "ui/key_command.h"
#include "ui/system_font.h"
#include "ui/window.h"

namespace velto {

namespace {

constexpr int kSide = 20;               // the controls' left and right margin
constexpr int kSquareTop = 10;          // content rectangles, in the content view
// Each block sits 10 below the one above: square 10 to 210, hue 220 to 250, alpha 260 to 290,
// segment 300 to 328, rows from 338.
constexpr int kHueTop = 220;
constexpr int kAlphaTop = 260;
constexpr int kStripHeight = 30;
constexpr int kPickerTop = 300;
constexpr int kPickerHeight = 28;
constexpr int kRowsTop = 338;
constexpr int kBottomPadding = 10;
constexpr int kKeypadGap = 10;

// The content rectangle is where the control draws. The frame starts kMarkerOverhang further up
// and left and takes the size sizeForContent gives, so markers overhanging the content stay inside
// the widget.
template <typename T>
T* placeControl(QWidget* parent, QRect content) {
  T* control = CommonView::make<T>(parent);
  control->setGeometry(QRect(content.topLeft() - QPoint(kMarkerOverhang, kMarkerOverhang),
                             ColorControl::sizeForContent(content.size())));
  return control;
}

// A channel field the editor writes and nobody types in: no focus, caret, selection or menu; it
// reads as a value beside its stepper.
void makeDisplayOnly(ui::TextField* field) {
  field->setReadOnly(true);
  field->setFocusPolicy(Qt::NoFocus);
  // Clicks pass through to whatever lies under the field, so it can never take input.
  field->setAttribute(Qt::WA_TransparentForMouseEvents);
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setFrame(false);
  field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; padding-right: 6px; }"));
}

// A stepper's value as a whole number in [0, maximum].
int stepperValue(const ui::Stepper* stepper, int maximum) {
  if (stepper == nullptr) return 0;
  // Truncates toward zero, then clamps. For example 100.7 gives 100 and -3 gives 0; a null stepper
  // also gives 0.
  const double value = std::trunc(stepper->value());
  return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(maximum)));
}

}  // namespace

// Content touches are not delayed, so a press on a colour control reaches it at once.
ColorScrollView::ColorScrollView(QWidget* parent) : ui::ScrollView(parent) { setDelaysContentTouches(false); }

// False for the four colour-control types, so a drag that starts on them stays with the control
// instead of scrolling. True for every other widget.
bool ColorScrollView::touchesShouldCancel(QWidget* contentView) {
  return dynamic_cast<SaturationValueView*>(contentView) == nullptr && dynamic_cast<AlphaView*>(contentView) == nullptr &&
         dynamic_cast<HueView*>(contentView) == nullptr && dynamic_cast<HorizontalGradientView*>(contentView) == nullptr;
}

// Row origin plus four rows plus the bottom padding: 338 + 4·kRowHeight + 10.
int ColorViewController::rowsContentHeight() const { return kRowsTop + 4 * kRowHeight + kBottomPadding; }

void ColorViewController::loadView() {
  auto* view = new QWidget();
  // Fixed width, and every child below is laid out against kWidth.
  view->setFixedWidth(kWidth);  // the width constraint
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  scrollView_ = new ColorScrollView(view);
  scrollView_->setObjectName(QStringLiteral("scrollView"));
  scrollView_->setFrameShape(QFrame::NoFrame);
  scrollView_->viewport()->setAutoFillBackground(false);
  // The number rows fit: indicators only while the keypad shows.
  scrollView_->setShowsIndicators(false);
  layout->addWidget(scrollView_);

  // Every control is placed in this content widget by absolute geometry. switchColorMode later
  // searches its children for the tagged rows.
  auto* content = new QWidget(scrollView_->contentView());
  content->setObjectName(QStringLiteral("scrollViewContentView"));
  scrollViewContentView_ = content;
  saturationValueView_ = placeControl<SaturationValueView>(content, {kSide, kSquareTop, 200, 200});
  hueView_ = placeControl<HueView>(content, {kSide, kHueTop, 200, kStripHeight});
  alphaView_ = placeControl<AlphaView>(content, {kSide, kAlphaTop, 200, kStripHeight});

  // Index 0 is HSB, 1 is RGB and 2 is Hex. The rest of the file reads the mode only from
  // selectedIndex.
  colorModePicker_ = new ui::SegmentedControl({tr("HSB"), tr("RGB"), tr("Hex")}, content);
  colorModePicker_->setGeometry(kSide, kPickerTop, 200, kPickerHeight);
  colorModePicker_->setSelectedIndex(0);
  QObject::connect(colorModePicker_, &ui::SegmentedControl::valueChanged, this,
                   [this] { switchColorMode(colorModePicker_); });

  // Rows 0 to 2 are the colour channels, relabelled per mode; row 3 is alpha.
  const QString titles[4] = {QStringLiteral("H:"), QStringLiteral("S:"), QStringLiteral("V:"), QStringLiteral("A:")};
  for (int row = 0; row < 4; ++row) {
    auto* line = new QWidget(content);
    // The tag lets switchColorMode find whole rows to hide for the keypad and show again.
    line->setProperty("tag", kNumberRowTag);
    line->setGeometry(kSide, kRowsTop + row * kRowHeight, 200, kRowHeight);
    auto* label = new QLabel(titles[row], line);
    label->setGeometry(0, 0, 28, kRowHeight);
    label->setStyleSheet(QStringLiteral("color: white;"));
    auto* field = new ui::TextField(line);
    makeDisplayOnly(field);
    field->setGeometry(30, 4, 60, kRowHeight - 8);
    auto* stepper = new ui::Stepper(line);
    // Starting ranges only; updateFields resets the channel ranges for the mode. Alpha keeps 255,
    // since updateFields passes no maximum for it.
    stepper->setRange(0, row == 3 ? 255 : 100);
    stepper->setStepValue(1);
    stepper->setAutorepeat(true);
    // An ordinary control inside the scroll view: its clicks are not scroll view touches.
    stepper->setFocusPolicy(Qt::ClickFocus);
    // Falls back to a fixed size when the stepper gives no valid hint. The stepper is
    // right-aligned in the 200-wide row and centred vertically.
    const QSize hint = stepper->sizeHint().isValid() ? stepper->sizeHint() : QSize(94, 28);
    stepper->setGeometry(200 - hint.width(), (kRowHeight - hint.height()) / 2, hint.width(), hint.height());
    // The label arrays hold only the three channel rows, because the accessors are 1-based over
    // them; alpha has its own fields.
    if (row < 3) {
      labels_[row] = label;
      colorFields_[row] = field;
      steppers_[row] = stepper;
    } else {
      alphaField_ = field;
      alphaStepper_ = stepper;
    }
    // The row index is captured, so each stepper reaches its own channel handler.
    QObject::connect(stepper, &ui::Stepper::valueChanged, this, [this, row, stepper] {
      switch (row) {
        case 0: step1(stepper); break;
        case 1: step2(stepper); break;
        case 2: step3(stepper); break;
        default: stepAlpha(stepper); break;
      }
    });
  }
  content->resize(kWidth, rowsContentHeight());
  scrollView_->setContentSize(QSizeF(content->size()));
  // The pad idiom (the desktop's): the scroll view is as high as the number rows' content.
  scrollView_->setFixedHeight(rowsContentHeight());
  setView(view);
}

void ColorViewController::viewDidLoad() {
  // Delegates are set here, not in loadView, because they need a shared pointer to this
  // controller; they get weak pointers.
  auto self = std::dynamic_pointer_cast<ColorViewController>(shared_from_this());
  saturationValueView_->setDelegate(std::weak_ptr<SaturationValueViewDelegate>(self));
  alphaView_->setDelegate(std::weak_ptr<AlphaViewDelegate>(self));
  hueView_->setDelegate(std::weak_ptr<HueViewDelegate>(self));
  updateColorViews();
  updateFields();
}

// Rows are numbered 1 to 3. Any other number, including the alpha row, gives nullptr.
QLabel* ColorViewController::label(int row) const { return row >= 1 && row <= 3 ? labels_[row - 1].data() : nullptr; }
ui::TextField* ColorViewController::colorField(int row) const {
  return row >= 1 && row <= 3 ? colorFields_[row - 1].data() : nullptr;
}
ui::Stepper* ColorViewController::stepper(int row) const {
  return row >= 1 && row <= 3 ? steppers_[row - 1].data() : nullptr;
}

// Created on first use, by hex mode, updateFields or switchColorMode. Its delegate is this
// controller, held weakly.
HexViewController& ColorViewController::hexVC() {
  if (!hexVC_) {
    hexVC_ = HexViewController::create();
    hexVC_->setDelegate(std::weak_ptr<HexViewControllerDelegate>(
        std::dynamic_pointer_cast<ColorViewController>(shared_from_this())));
  }
  return *hexVC_;
}

// True for any segment but 0, so Hex counts as RGB here. The step handlers then write channels
// directly.
bool ColorViewController::isRGB() const { return colorModePicker_ && colorModePicker_->selectedIndex() != 0; }

void ColorViewController::pushSquare() {
  if (!saturationValueView_) return;
  saturationValueView_->setColor(color_);
  // The cached image is dropped so the square redraws its gradient for the new colour.
  saturationValueView_->clearImage();
  saturationValueView_->setNeedsLayout();
}

void ColorViewController::pushHue() {
  if (!hueView_) return;
  hueView_->setHue(vl::ColorToHSVColor(color_).hue);
  hueView_->setNeedsLayout();
}

void ColorViewController::updateAlphaView() {
  if (!alphaView_) return;
  alphaView_->setColor(color_);
  // The strip's gradient always runs from transparent black to opaque black; only the colour set
  // on the view changes.
  alphaView_->gradientView()->setStartColor({0, 0, 0, 0});
  alphaView_->gradientView()->setEndColor({0, 0, 0, 255});
  alphaView_->setNeedsLayout();
}

void ColorViewController::updateColorViews() {
  pushSquare();
  updateAlphaView();
  pushHue();
  // A colour pushed in from outside must reach the rows too, or the next stepper press would
  // start from the old colour.
  updateFields();
}

// Segment 1 shows RGB with 255 ranges. Segment 0, or -1 when nothing is selected, shows HSB with
// ranges 360/100/100. Hex pushes the colour into the keypad, creating it if needed. Alpha always
// shows color_'s alpha value, with no range change.
void ColorViewController::updateFields() {
  const int segment = colorModePicker_ ? colorModePicker_->selectedIndex() : 0;
  auto show = [](ui::TextField* field, ui::Stepper* stepper, int value, std::optional<int> maximum) {
    if (field) field->setText(QString::number(value));
    if (stepper) {
      if (maximum) stepper->setRange(0, *maximum);
      stepper->setValue(value);
    }
  };
  if (segment == 1) {
    show(colorFields_[0], steppers_[0], color_.r, 255);
    show(colorFields_[1], steppers_[1], color_.g, 255);
    show(colorFields_[2], steppers_[2], color_.b, 255);
    show(alphaField_, alphaStepper_, color_.a, std::nullopt);
  } else if (segment <= 0) {
    const vl::HSVColor hsv = vl::ColorToHSVColor(color_);
    show(colorFields_[0], steppers_[0], hsv.hue, 360);
    show(colorFields_[1], steppers_[1], hsv.saturation, 100);
    show(colorFields_[2], steppers_[2], hsv.value, 100);
    show(alphaField_, alphaStepper_, hsv.alpha, std::nullopt);
  } else {
    hexVC().setColor(color_);
  }
}

void ColorViewController::switchColorMode(QObject* sender) {
  // The sender is the mode segment. Without it the code falls back to HSB.
  auto* picker = qobject_cast<ui::SegmentedControl*>(sender);
  const int segment = picker ? picker->selectedIndex() : 0;
  if (segment == 0 || segment == 1) {
    // Leaving Hex mode: a pending keypad entry is first committed, or rejected with an alert. The
    // rows come back and the keypad is detached, so showsKeypad turns false.
    HexViewController& keypad = hexVC();
    if (keypad.isViewLoaded()) {
      if (keypad.view()->parentWidget() != nullptr) leaveKeypad();
      if (scrollViewContentView_) {
        for (QObject* child : scrollViewContentView_->children()) {
          auto* widget = qobject_cast<QWidget*>(child);
          if (widget && widget->property("tag").toInt() == kNumberRowTag) widget->show();
        }
      }
      keypad.view()->hide();
      keypad.view()->setParent(nullptr);
    }
    const bool hsb = segment == 0;
    const QString titles[3] = {hsb ? QStringLiteral("H:") : QStringLiteral("R:"),
                               hsb ? QStringLiteral("S:") : QStringLiteral("G:"),
                               hsb ? QStringLiteral("V:") : QStringLiteral("B:")};
    for (int row = 0; row < 3; ++row) {
      if (labels_[row]) labels_[row]->setText(titles[row]);
    }
    // Restores the rows' content size and scrolls to the top, undoing what Hex mode set.
    if (scrollViewContentView_ && scrollView_) {
      scrollView_->setShowsIndicators(false);
      scrollViewContentView_->resize(kWidth, rowsContentHeight());
      scrollView_->setContentSize(QSizeF(scrollViewContentView_->size()));
      scrollView_->setContentOffset(QPointF(0, 0));
    }
    updateFields();
    // Key commands depend on showsKeypad, so they are rebuilt on every mode change.
    ui::setNeedsKeyCommandsUpdate();
    return;
  }
  // The keypad gets the current colour before it shows.
  updateFields();
  if (!scrollViewContentView_) return;
  for (QObject* child : scrollViewContentView_->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && widget->property("tag").toInt() == kNumberRowTag) widget->hide();
  }
  QWidget* keypad = hexVC().view();
  keypad->setParent(scrollViewContentView_);
  // Picker bottom is 300 + 28 − 1 = 327. The +1 and the gap give top = 338 = kRowsTop, the same as
  // the fallback 300 + 28 + 10.
  const int top = (picker ? picker->geometry().bottom() + 1 : kPickerTop + kPickerHeight) + kKeypadGap;
  // The keypad takes the rows' place: all of it in view, nothing to scroll.
  const int height = std::max(rowsContentHeight() - top, keypad->minimumSizeHint().height());
  keypad->setGeometry(0, top, kWidth, height);
  keypad->show();
  scrollViewContentView_->resize(kWidth, top + height);
  if (scrollView_) {
    scrollView_->setContentSize(QSizeF(scrollViewContentView_->size()));
    scrollView_->setContentOffset(QPointF(0, 0));
    scrollView_->flashScrollIndicators();
  }
  ui::setNeedsKeyCommandsUpdate();
}

// True only in Hex mode with the keypad view loaded and attached to a parent.
bool ColorViewController::showsKeypad() const {
  return colorModePicker_ && colorModePicker_->selectedIndex() >= 2 && hexVC_ && hexVC_->isViewLoaded() &&
         hexVC_->view()->parentWidget() != nullptr;
}

std::vector<std::shared_ptr<ui::KeyCommand>> ColorViewController::keyCommands() const {
  if (!showsKeypad()) return {};
  // The commands hold the keypad weakly, so a command that outlives it does nothing.
  std::weak_ptr<HexViewController> keypad = hexVC_;
  std::vector<std::shared_ptr<ui::KeyCommand>> commands;
  // Each digit presses its key, either case (Shift or Caps Lock); Backspace presses delete.
  for (const QChar digit : QString::fromLatin1(HexViewController::kDigits)) {
    auto press = [keypad, digit](ui::KeyCommand&) {
      if (auto strong = keypad.lock()) strong->pressDigit(digit);
    };
    commands.push_back(ui::KeyCommand::make(tr("Type %1").arg(digit), QString(digit), 0, press));
    if (digit.isLetter()) {
      commands.push_back(ui::KeyCommand::make(tr("Type %1").arg(digit), QString(digit), ui::KeyCommand::kShift, press));
    }
  }
  commands.push_back(ui::KeyCommand::make(tr("Delete"), ui::KeyCommand::kInputBackspace, 0, [keypad](ui::KeyCommand&) {
    if (auto strong = keypad.lock(); strong && strong->deleteKey()) strong->deleteKey()->click();
  }));
  return commands;
}

// True when no keypad is showing, or when the keypad accepts the entry. Otherwise it alerts with
// the typed digits, read before finishing, and returns false.
bool ColorViewController::finishKeypadEntry() {
  if (!showsKeypad()) return true;
  const QString typed = hexVC_->hexColor();
  if (hexVC_->finishEntry()) return true;
  sayNoColor(typed, false);
  return false;
}

void ColorViewController::cancelKeypadEntry() {
  if (showsKeypad()) hexVC_->cancelEntry();
}

void ColorViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // A disappearing editor commits or drops the pending keypad entry, so nothing typed is left half
  // entered.
  if (showsKeypad()) leaveKeypad();
}

// When the entry cannot be committed it is cancelled. The alert then also names the colour that
// was kept.
void ColorViewController::leaveKeypad() {
  const QString typed = hexVC().hexColor();
  if (hexVC_->finishEntry()) return;
  hexVC_->cancelEntry();
  sayNoColor(typed, true);
}

void ColorViewController::sayNoColor(const QString& digits, bool dropped) {
  const QString title = tr("Not a Color");
  QString message = tr("“#%1” is not a color: type six hexadecimal digits (RRGGBB), or eight with the opacity "
                       "(RRGGBBAA).")
                        .arg(digits);
  if (dropped) message += QLatin1Char(' ') + tr("The color stays #%1.").arg(HexViewController::digitsOf(color_));
  // The picker going away can present nothing more: a legacy alert shows over whatever comes.
  bool closing = false;
  // Walks up the parent chain; any ancestor being dismissed counts as closing.
  for (const ui::ViewController* c = this; c != nullptr; c = c->parentViewController()) {
    closing = closing || c->isBeingDismissed();
  }
  if (closing || window() == nullptr) {
    ui::showLegacyAlert(title, message, tr("OK"));
    return;
  }
  auto alert = ui::AlertController::create(title, message, ui::AlertStyle::alert);
  // OK is the only action, a cancel-style action marked as preferred.
  alert->setPreferredAction(alert->addAction(tr("OK"), ui::AlertActionStyle::cancel));
  present(alert, true);
}

// The rows are refreshed before the delegate hears of the change, so they already show the colour
// reported.
void ColorViewController::finishChange() {
  updateFields();
  if (auto delegate = delegate_.lock()) delegate->colorViewControllerDidChangeColor(color_);
}

// The square already shows the colour it reported, and hue is unchanged, so only the alpha strip
// needs it.
void ColorViewController::saturationValueViewDidChangeColor(vl::Color color) {
  color_ = color;
  updateAlphaView();
  finishChange();
}

void ColorViewController::hueViewDidChangeHue(int hue) {
  // Goes through HSV, so only the hue changes. The hue is clamped to 0..360 first.
  vl::HSVColor hsv = vl::ColorToHSVColor(color_);
  hsv.hue = static_cast<std::uint16_t>(std::clamp(hue, 0, 360));
  color_ = vl::ColorFromHSVColor(hsv);
  pushSquare();
  updateAlphaView();
  finishChange();
}

void ColorViewController::alphaViewDidChangeAlpha(int alpha) {
  // Alpha is clamped to 0..255. The strip that reported it is not pushed back.
  color_.a = static_cast<std::uint8_t>(std::clamp(alpha, 0, 255));
  pushSquare();
  finishChange();
}

// The keypad can change every channel, so all three colour views follow.
void ColorViewController::hexViewControllerDidChangeColor(vl::Color color) {
  color_ = color;
  pushHue();
  pushSquare();
  updateAlphaView();
  finishChange();
}

// In RGB the first row is red, set directly and pushed to every view. In HSB it is hue, clamped to
// 0..360 and rebuilt through HSV.
void ColorViewController::step1(QObject* sender) {
  auto* stepper = qobject_cast<ui::Stepper*>(sender);
  if (isRGB()) {
    color_.r = static_cast<std::uint8_t>(stepperValue(stepper, 255));
    updateColorViews();
  } else {
    vl::HSVColor hsv = vl::ColorToHSVColor(color_);
    hsv.hue = static_cast<std::uint16_t>(stepperValue(stepper, 360));
    color_ = vl::ColorFromHSVColor(hsv);
    pushHue();
    updateAlphaView();
    pushSquare();
  }
  finishChange();
}

// In RGB the second row is green; in HSB it is saturation, rebuilt through HSV while hue and value
// stay.
void ColorViewController::step2(QObject* sender) {
  auto* stepper = qobject_cast<ui::Stepper*>(sender);
  if (isRGB()) {
    color_.g = static_cast<std::uint8_t>(stepperValue(stepper, 255));
    updateColorViews();
  } else {
    vl::HSVColor hsv = vl::ColorToHSVColor(color_);
    hsv.saturation = static_cast<std::uint8_t>(stepperValue(stepper, 255));
    color_ = vl::ColorFromHSVColor(hsv);
    pushSquare();
    updateAlphaView();
  }
  finishChange();
}

// In RGB the third row is blue; in HSB it is value, rebuilt through HSV.
void ColorViewController::step3(QObject* sender) {
  auto* stepper = qobject_cast<ui::Stepper*>(sender);
  if (isRGB()) {
    color_.b = static_cast<std::uint8_t>(stepperValue(stepper, 255));
    updateColorViews();
  } else {
    vl::HSVColor hsv = vl::ColorToHSVColor(color_);
    hsv.value = static_cast<std::uint8_t>(stepperValue(stepper, 255));
    color_ = vl::ColorFromHSVColor(hsv);
    pushSquare();
    updateAlphaView();
  }
  finishChange();
}

// Only alpha changes. The alpha strip and the square take it, then the rows refresh and the
// delegate is told.
void ColorViewController::stepAlpha(QObject* sender) {
  color_.a = static_cast<std::uint8_t>(stepperValue(qobject_cast<ui::Stepper*>(sender), 255));
  updateAlphaView();
  pushSquare();
  finishChange();
}

}  // namespace velto
