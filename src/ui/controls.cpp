/*
 * Form controls built on Qt widgets: a stepper, a text field that posts change notifications, a
 * segmented control, a switch, a titled row, a spinning activity indicator, a colour well, a grid
 * layout that reflows with its width, and a helper that keeps one widget over another. The
 * controls keep their state in their own fields and call refresh or update after each change, so
 * button states and painting follow that state. User actions emit a signal only when the value
 * really changes; programmatic setters emit nothing. The segment buttons and the switch draw a
 * focus ring only when focus arrived by keyboard.
 */
#include "ui/controls.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QKeyEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "platform/notification_center.h"
#include "ui/appearance.h"
#include "ui/system_color.h"

namespace ui {

namespace {

// The colour group a control draws its text in: the disabled one while it cannot be used.
QColor textColor(const QWidget& widget, QPalette::ColorRole role) {
  return widget.palette().color(widget.isEnabled() ? QPalette::Active : QPalette::Disabled, role);
}

// A ring around a control that has the keyboard focus (not one that got it by a click).
bool showsFocusRing(const QWidget& widget) {
  return widget.hasFocus() && widget.window() != nullptr && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

}  // namespace

// ----- Stepper

Stepper::Stepper(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  minus_ = new QToolButton(this);
  minus_->setText("\u2212");
  plus_ = new QToolButton(this);
  plus_->setText("+");
  // Both halves start auto-repeating, so holding one keeps stepping; setAutorepeat can switch that
  // off for both.
  for (QToolButton* button : {minus_, plus_}) {
    button->setAutoRepeat(true);
    button->setFixedSize(47, 32);
    // Clicked only: Tab goes on to the next field instead of stopping at each half.
    button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button);
  }
  connect(minus_, &QToolButton::clicked, this, &Stepper::decrement);
  connect(plus_, &QToolButton::clicked, this, &Stepper::increment);
  // Sets the buttons' enabled states from the initial value and range.
  refresh();
}

void Stepper::setValue(double value) {
  // Clamping keeps value_ inside [min_, max_]; unlike stepBy, this emits no valueChanged.
  value_ = std::clamp(value, min_, max_);
  refresh();
}

void Stepper::setRange(double minimum, double maximum) {
  min_ = minimum;
  // A maximum below the minimum is raised to it, so setRange(5, 2) gives the range 5 to 5; the
  // current value is then clamped into the new range.
  max_ = std::max(minimum, maximum);
  setValue(value_);
}

void Stepper::setAutorepeat(bool autorepeat) {
  autorepeat_ = autorepeat;
  minus_->setAutoRepeat(autorepeat);
  plus_->setAutoRepeat(autorepeat);
}

void Stepper::increment() { stepBy(step_); }
void Stepper::decrement() { stepBy(-step_); }

void Stepper::stepBy(double delta) {
  // Clamps at the ends: with value 9.5, step 1 and max 10 the next value is 10, and one more step
  // stays at 10 and returns with no signal.
  const double next = std::clamp(value_ + delta, min_, max_);
  if (next == value_) return;
  value_ = next;
  refresh();
  emit valueChanged(value_);
}

void Stepper::refresh() {
  // Each button is disabled once the value reaches its end of the range, so neither can be pressed
  // without effect.
  minus_->setEnabled(value_ > min_);
  plus_->setEnabled(value_ < max_);
}

// ----- TextField

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
  // textEdited comes from user edits only; setText does not emit it.
  connect(this, &QLineEdit::textEdited, this, [this] {
    // Observers receive this field as the posting object; only user edits reach here.
    platform::NotificationCenter::defaultCenter().post(kTextDidChangeNotification, this);
  });
}

void TextField::setKeyboardType(KeyboardType type) {
  keyboardType_ = type;
  // Keeps the type for later reads and passes it on to the free function, which applies it to this
  // widget.
  ui::setKeyboardType(*this, type);
}

// ----- SegmentedControl

namespace {

constexpr int kSegmentPadding = 12;   // pixels left and right of a title
constexpr int kSegmentFillInset = 2;  // pixels between the track's edge and the selected fill

QColor trackColor() { return SystemColor::systemGray5(); }
QColor selectedFill(bool enabled) { return enabled ? SystemColor::systemGray2() : SystemColor::systemGray4(); }

// One segment: its title over the selected fill, a faint highlight under the pointer or while
// pressed (enabled only); the control draws the track and the separators.
class SegmentButton : public QAbstractButton {
 public:
  SegmentButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    // Checkable but not auto-exclusive: SegmentedControl::refresh sets every checked state itself,
    // which also allows no segment to be selected.
    setCheckable(true);
    setAutoExclusive(false);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Measured in the selected weight, so selecting a segment never changes the layout.
  QSize sizeHint() const override {
    const QFontMetrics metrics(titleFont(true));
    // Width is the title plus padding on both sides; height is at least kHeight, or the font
    // height plus 8 if that is larger.
    return {metrics.horizontalAdvance(text()) + 2 * kSegmentPadding,
            std::max(SegmentedControl::kHeight, metrics.height() + 8)};
  }
  // A segment may shrink down to its padding; paintEvent then elides the title.
  QSize minimumSizeHint() const override { return {2 * kSegmentPadding, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill sits kSegmentFillInset inside the segment, and its radius shrinks by the same
    // amount so it follows the track's curve.
    const QRectF fill = QRectF(rect()).adjusted(kSegmentFillInset, kSegmentFillInset, -kSegmentFillInset, -kSegmentFillInset);
    const double radius = SegmentedControl::kCornerRadius - kSegmentFillInset;
    painter.setPen(Qt::NoPen);
    if (isChecked()) {
      painter.setBrush(selectedFill(isEnabled()));
      painter.drawRoundedRect(fill, radius, radius);
    } else if (isEnabled() && (isDown() || underMouse())) {
      // A white overlay, alpha 36 while pressed and 18 while only hovered.
      painter.setBrush(QColor(255, 255, 255, isDown() ? 36 : 18));
      painter.drawRoundedRect(fill, radius, radius);
    }
    if (showsFocusRing(*this)) {
      painter.setPen(QPen(SystemColor::systemBlue(), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(fill, radius, radius);
    }
    const QFont title = titleFont(isChecked());
    painter.setFont(title);
    painter.setPen(textColor(*this, QPalette::ButtonText));
    // Elided to the width minus one padding, which leaves half a padding on each side of the
    // centred text.
    const QString shown = QFontMetrics(title).elidedText(text(), Qt::ElideRight, width() - kSegmentPadding);
    painter.drawText(rect(), Qt::AlignCenter, shown);
  }

 private:
  QFont titleFont(bool selected) const {
    QFont title = font();
    if (selected) title.setWeight(QFont::DemiBold);
    return title;
  }
};

}  // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setTitles(titles);
}

void SegmentedControl::setTitles(const QStringList& titles) {
  // The old segments are deleted outright, which also ends their connections.
  for (QAbstractButton* button : buttons_) delete button;
  buttons_.clear();
  for (int i = 0; i < titles.size(); ++i) {
    auto* button = new SegmentButton(titles[i], this);
    // clicked comes once, on a release inside the button.
    connect(button, &QAbstractButton::clicked, this, [this, i] { tapped(i); });
    // Each segment as wide as its title asks; room to spare is shared out evenly.
    layout()->addWidget(button);
    buttons_.push_back(button);
  }
  // A selection past the new count drops to -1 (none); an index still in range is kept even if its
  // title changed.
  if (selected_ >= count()) selected_ = -1;
  refresh();
}

QAbstractButton* SegmentedControl::segment(int index) const {
  return index >= 0 && index < count() ? buttons_[index] : nullptr;
}

void SegmentedControl::setSelectedIndex(int index) {
  // Any out-of-range index, including -1, means no selection; no valueChanged is emitted.
  selected_ = index >= 0 && index < count() ? index : -1;
  refresh();
}

void SegmentedControl::tapped(int index) {
  // Qt has already toggled the clicked button off. When deselection is not allowed, refresh checks
  // it again and no signal is sent.
  if (index == selected_) {
    if (!allowsDeselection_) {
      refresh();
      return;
    }
    selected_ = -1;
  } else {
    selected_ = index;
  }
  refresh();
  emit valueChanged(selected_);
}

void SegmentedControl::refresh() {
  for (int i = 0; i < count(); ++i) {
    // Signals are blocked so that the buttons' own toggled signals stay quiet while the selection
    // is applied.
    const QSignalBlocker block(buttons_[i]);
    buttons_[i]->setChecked(i == selected_);
  }
  // The repaint is needed because the separators depend on the selection.
  update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(trackColor());
  painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  // A thin line between two neighbours of which neither is selected.
  painter.setPen(QPen(SystemColor::systemGray3(), 1));
  for (int i = 1; i < count(); ++i) {
    // The line for index i lies on segment i's left edge and is skipped beside the selection: with
    // three segments and the middle one selected, no line is drawn.
    if (i == selected_ || i - 1 == selected_) continue;
    const int x = buttons_[i]->geometry().left();
    painter.drawLine(QPointF(x, height() * 0.25), QPointF(x, height() * 0.75));
  }
}

// ----- Switch

namespace {
constexpr int kSwitchTextGap = 8;  // pixels between the track and a title beside it
constexpr double kDisabledOpacity = 0.4;
}  // namespace

// The tint starts from the shared Appearance and can be changed later by setOnTint.
Switch::Switch(QWidget* parent) : QCheckBox(parent), onTint_(Appearance::shared().switchOnTint) {
  setCursor(Qt::PointingHandCursor);
}

void Switch::setOnTint(const QColor& tint) {
  onTint_ = tint;
  update();
}

QSize Switch::sizeHint() const {
  // Without a title the size is kTrackSize; with one, the gap and the text width are added, and
  // the height grows to the font's if that is taller.
  QSize size = kTrackSize;
  if (!text().isEmpty()) {
    const QFontMetrics metrics(font());
    size.rwidth() += kSwitchTextGap + metrics.horizontalAdvance(text());
    size.setHeight(std::max(size.height(), metrics.height()));
  }
  return size;
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0.5, (height() - kTrackSize.height()) / 2.0 + 0.5, kTrackSize.width() - 1, kTrackSize.height() - 1);
  const double radius = track.height() / 2;
  // A switch that cannot be used now is drawn faded, whatever its state.
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  painter.setPen(Qt::NoPen);
  // The track takes the on tint only when the switch is on, and grey otherwise.
  painter.setBrush(isOn() ? onTint_ : SystemColor::systemGray3());
  painter.drawRoundedRect(track, radius, radius);
  if (isEnabled() && isDown()) {
    // A dark overlay while the switch is held down.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawRoundedRect(track, radius, radius);
  }
  // The knob is a circle 2 pixels inside the track on every side: for a track 30 high it is 26
  // across, at left + 2 when off and at right - 28 when on.
  const double knob = track.height() - 4;
  const double knobX = isOn() ? track.right() - 2 - knob : track.left() + 2;
  painter.setBrush(QColor(Qt::white));
  painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
  if (showsFocusRing(*this)) {
    painter.setPen(QPen(SystemColor::systemBlue(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
  }
  if (!text().isEmpty()) {
    painter.setPen(textColor(*this, QPalette::WindowText));
    // The title is placed after the track and the gap, and takes the rest of the width, vertically
    // centred.
    painter.drawText(QRect(kTrackSize.width() + kSwitchTextGap, 0, width() - kTrackSize.width() - kSwitchTextGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
  }
}

// ----- FormRow

FormRow::FormRow(const QString& title, QWidget* control, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title)), control_(control) {
  setMinimumHeight(kMinimumHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  title_->setWordWrap(true);
  layout->addWidget(title_, 1);
  if (control != nullptr) {
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The title starts in the control's enabled state and follows it through eventFilter, so
    // disabling the control greys its label.
    title_->setEnabled(control->isEnabled());
    control->installEventFilter(this);
  }
}

bool FormRow::eventFilter(QObject* watched, QEvent* event) {
  // Returns false so that the control still handles every event itself.
  if (watched == control_ && event->type() == QEvent::EnabledChange) title_->setEnabled(control_->isEnabled());
  return false;
}

// ----- ActivityIndicator

ActivityIndicator::ActivityIndicator(QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)), color_(SystemColor::systemGray()) {
  // Eight phases at 80 ms each make one full turn every 640 ms.
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    phase_ = (phase_ + 1) % 8;
    update();
  });
  // Stays hidden until startAnimating, and stopAnimating hides it again.
  hide();
}

void ActivityIndicator::startAnimating() {
  animating_ = true;
  timer_->start();
  show();
}

void ActivityIndicator::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void ActivityIndicator::stopAnimating() {
  animating_ = false;
  timer_->stop();
  hide();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const double radius = std::min(width(), height()) / 2.0;
  for (int i = 0; i < 8; ++i) {
    QColor color = color_;
    // Spoke alpha runs from 0.25 to 1 times the colour's own alpha, by (i - phase_) mod 8. With
    // phase_ 3, spoke 3 is the faintest and spoke 2 the brightest, so the bright spoke moves one
    // step on each tick.
    color.setAlphaF(color_.alphaF() * (0.25 + 0.75 * (((i - phase_ + 8) % 8) / 7.0)));
    painter.setPen(QPen(color, radius / 4, Qt::SolidLine, Qt::RoundCap));
    // Each spoke runs from 45% to 90% of the radius and is drawn with a pen a quarter of the
    // radius wide; the rotation that follows turns the next spoke 45 degrees on.
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
    painter.rotate(45);
  }
}

// ----- ColorWell

namespace {
ColorWell::Picker& wellPicker() {
  // One picker is shared by every well, so setPicker replaces it for all of them; an empty picker
  // falls back to the built-in dialog.
  static ColorWell::Picker picker;  // GUI thread only
  return picker;
}
}  // namespace

void ColorWell::setPicker(Picker picker) { wellPicker() = std::move(picker); }

ColorWell::ColorWell(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  // A stop of its form's Tab order, as every other control; a click keeps the keyboard where it was.
  setFocusPolicy(Qt::TabFocus);
  // Marks the well for code that reads isPressedBySpace; keyPressEvent handles Space itself.
  setPressedBySpace(this);
}

void ColorWell::setColor(const QColor& color) {
  // Whole 8-bit channels, whatever spec the colour came in.
  color_ = QColor(color.red(), color.green(), color.blue(), color.alpha());
  if (dialog_ != nullptr) {
    // Signals are blocked so that updating an open dialog does not come back through
    // currentColorChanged and emit colorChanged for a programmatic set.
    const QSignalBlocker block(dialog_);
    dialog_->setCurrentColor(color_);
  }
  update();
}

void ColorWell::pickColor(const QColor& color) {
  const QColor exact(color.red(), color.green(), color.blue(), color.alpha());
  // Rounding to 8-bit channels first means a dialog colour that matches the current one after
  // rounding emits nothing.
  if (exact == color_) return;
  setColor(exact);
  emit colorChanged(color_);
}

void ColorWell::openDialog() {
  // A picker set through setPicker takes over completely, and the dialog is then never created.
  if (const Picker& picker = wellPicker()) {
    picker(*this);
    return;
  }
  if (dialog_ == nullptr) {
    dialog_ = new QColorDialog(this);
    dialog_->setOption(QColorDialog::ShowAlphaChannel);
    dialog_->setOption(QColorDialog::DontUseNativeDialog);
    dialog_->setCurrentColor(color_);  // after the alpha option, or the alpha is lost
    // Non-modal, so the form stays usable while colours apply live through currentColorChanged.
    dialog_->setModal(false);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QColorDialog::currentColorChanged, this, [this](const QColor& color) { pickColor(color); });
  }
  dialog_->show();
  dialog_->raise();
}

void ColorWell::keyPressEvent(QKeyEvent* event) {
  // Space opens the picker, as it presses a button.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    openDialog();
    return;
  }
  // Other keys go on to QWidget, so Tab still moves focus.
  QWidget::keyPressEvent(event);
}

void ColorWell::mouseReleaseEvent(QMouseEvent* event) {
  // Opens only on a left release that is still inside the well, so dragging out cancels the open,
  // as with a button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openDialog();
}

void ColorWell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
  // A checkerboard under the swatch shows its transparency.
  painter.setClipRegion(QRegion(circle.toRect(), QRegion::Ellipse));
  for (int y = 0; y < height(); y += 6) {
    for (int x = 0; x < width(); x += 6) {
      // 6-pixel squares alternate by the parity of (x + y) / 6: the square at (6, 0) is light
      // grey, the one at (6, 6) white.
      painter.fillRect(x, y, 6, 6, ((x + y) / 6) % 2 == 0 ? Qt::white : Qt::lightGray);
    }
  }
  painter.setClipping(false);
  painter.setBrush(color_);
  // A 2-pixel separator ring edges the swatch over the checkerboard.
  painter.setPen(QPen(SystemColor::separator(), 2));
  painter.drawEllipse(circle);
}

// ----- FlowBox

FlowBox::FlowBox(int minimumWidth, int maximumWidth, int spacing, QWidget* parent)
    : QLayout(parent), minWidth_(std::max(1, minimumWidth)), maxWidth_(std::max(minimumWidth, maximumWidth)),
      spacing_(std::max(0, spacing)) {
  // The initialisers keep minWidth_ at least 1 and spacing_ at least 0, so the divisor in
  // columnsFor is never zero, and they keep maxWidth_ no smaller than the minimum given.
  setContentsMargins(0, 0, 0, 0);
}

FlowBox::~FlowBox() {
  // The layout owns its items and deletes them; the widgets inside a deleted item are not deleted
  // by this.
  for (QLayoutItem* item : items_) delete item;
}

void FlowBox::addItem(QLayoutItem* item) {
  items_.push_back(item);
  // Emitted after the item is stored, so a receiver already finds it at count() - 1.
  if (QWidget* widget = item->widget()) emit widgetAdded(widget);
}

QLayoutItem* FlowBox::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[index] : nullptr;
}

QLayoutItem* FlowBox::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[index];
  // Ownership of the item passes to the caller, as QLayout::takeAt requires.
  items_.erase(items_.begin() + index);
  return item;
}

void FlowBox::moveItem(int from, int to) {
  if (from < 0 || from >= count() || to < 0 || to >= count() || from == to) return;
  QLayoutItem* item = items_[from];
  items_.erase(items_.begin() + from);
  // Erases, then inserts at to: moving 0 to 2 in [A, B, C, D] gives [B, C, A, D].
  items_.insert(items_.begin() + to, item);
  invalidate();
}

// Each column needs minWidth_ plus a gap, with one gap fewer than there are columns: width 310,
// minimum 100 and spacing 5 give 315 / 105 = 3 columns, and never fewer than 1.
int FlowBox::columnsFor(int width) const { return std::max(1, (width + spacing_) / (minWidth_ + spacing_)); }

QSize FlowBox::sizeHint() const { return {maxWidth_, heightForWidth(maxWidth_)}; }

// The height follows the width (heightForWidth); the minimum is one column and the tallest item,
// so a wide parent is not held at the height of a single column.
QSize FlowBox::minimumSize() const {
  const QMargins m = contentsMargins();
  int tallest = 0;
  for (const auto& item : items_) {
    if (item->isEmpty()) continue;
    tallest = std::max(tallest, item->hasHeightForWidth() ? item->heightForWidth(minWidth_) : item->sizeHint().height());
  }
  return {minWidth_ + m.left() + m.right(), tallest + m.top() + m.bottom()};
}

// Runs arrange without placing anything, so the height reported and the layout applied come from
// the same code.
int FlowBox::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowBox::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowBox::arrange(const QRect& outer, bool apply) const {
  const QRect rect = outer.marginsRemoved(contentsMargins());
  const int columns = columnsFor(rect.width());
  // Columns share the width left after the gaps, capped at maxWidth_: width 310 with 3 columns and
  // spacing 5 gives (310 - 10) / 3 = 100. Space left over by the cap stays on the side away from
  // where rows start.
  const int columnWidth = std::min(maxWidth_, (rect.width() - (columns - 1) * spacing_) / columns);
  const bool rtl = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
  int y = rect.top();
  // Items fill rows of `columns` slots in order; an empty item keeps its slot and still gets a
  // geometry, but adds no height to its row.
  for (size_t start = 0; start < items_.size(); start += columns) {
    int rowHeight = 0;
    for (size_t i = start; i < std::min(items_.size(), start + columns); ++i) {
      if (items_[i]->isEmpty()) continue;
      const QSize hint = items_[i]->sizeHint();
      const int height = items_[i]->hasHeightForWidth() ? items_[i]->heightForWidth(columnWidth) : hint.height();
      rowHeight = std::max(rowHeight, height);
    }
    if (apply) {
      for (size_t i = start; i < std::min(items_.size(), start + columns); ++i) {
        const int column = static_cast<int>(i - start);
        // In right-to-left layouts column 0 touches the right edge: right + 1 is the edge just
        // past the last pixel, minus (column + 1) column widths and column gaps.
        const int x = rtl ? rect.right() + 1 - (column + 1) * columnWidth - column * spacing_
                          : rect.left() + column * (columnWidth + spacing_);
        items_[i]->setGeometry(QRect(x, y, columnWidth, rowHeight));
      }
    }
    // Every row adds a trailing gap, and the last one is taken back afterwards; with no items the
    // result is just the margins.
    y += rowHeight + spacing_;
  }
  if (!items_.empty()) y -= spacing_;
  const QMargins m = contentsMargins();
  // Height measured from the rect's top, with the margins removed earlier added back.
  return y - rect.top() + m.top() + m.bottom();
}

// ----- pinEdges

namespace {

class Pin : public QObject {
 public:
  // Parented to view, so the pin is deleted together with view; the object name lets pinEdges find
  // it again.
  Pin(QWidget* view, QWidget* other, int inset) : QObject(view), view_(view), other_(other), inset_(inset) {
    setObjectName("ui.pinEdges");
    other->installEventFilter(this);
    apply();
  }
  void apply() {
    // The QPointer members become null when either widget is destroyed, and apply then does
    // nothing.
    if (view_ == nullptr || other_ == nullptr) return;
    QRect rect = other_->rect();
    // When view is not a direct child of other, other's origin is mapped into the coordinates of
    // view's parent, which mapTo requires to be an ancestor of other.
    if (view_->parentWidget() != other_) rect = QRect(other_->mapTo(view_->parentWidget(), QPoint(0, 0)), other_->size());
    view_->setGeometry(rect.adjusted(inset_, inset_, -inset_, -inset_));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Each move or resize of other re-applies the geometry; the event is never consumed.
    if (watched == other_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) apply();
    return false;
  }

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> other_;
  int inset_;
};

}  // namespace

void setPressedBySpace(QWidget* control) {
  // A dynamic property; isPressedBySpace reads it back and gives false when it was never set.
  if (control != nullptr) control->setProperty("velto.pressedBySpace", true);
}

bool isPressedBySpace(const QWidget* widget) {
  return widget != nullptr && widget->property("velto.pressedBySpace").toBool();
}

void pinEdges(QWidget* view, QWidget* other, int inset) {
  // View needs a parent to be placed in; otherwise nothing is pinned.
  if (view == nullptr || other == nullptr || view->parentWidget() == nullptr) return;
  // Any earlier pin on view is deleted first, so a second call leaves one pin, which follows the
  // latest other and inset.
  for (QObject* child : view->children()) {
    if (child->objectName() == QLatin1String("ui.pinEdges") && dynamic_cast<Pin*>(child) != nullptr) delete child;
  }
  new Pin(view, other, inset);
}

}  // namespace ui
