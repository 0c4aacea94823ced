/*
 * Lets the user type a new width and height and then either resize (re-anchor) or scale (resample)
 * a list of canvases as a single undo group, with one dialog per action. sizeFieldValue parses
 * field text, and typedSize applies it to both fields and checks the 1..vl::kMaxSide range.
 * buildRows makes the Width and Height rows, each a text field paired with a stepper, keeps the
 * two in step and then calls the subclass's widthEdited or heightEdited hook. Each subclass builds
 * its view in loadView and acts in perform. Each perform closes the dialog after acting and leaves
 * it open when the typed size is rejected.
 */
#include "editor/canvas_size_dialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <string>

#include "platform/error.h"
#include "platform/log.h"
#include "tessellum/core/filters/scale.h"
#include "tessellum/core/undo.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"

namespace velto {

// A null text parses as "1". One leading '+' is accepted, but "+-5" is refused. from_chars must
// consume the whole rest of the string, so "", " 12" and "12px" give nullopt, while "-3" parses as
// -3 and is left for callers to range-check.
std::optional<std::int64_t> sizeFieldValue(const QString* text) {
  const std::string s = text != nullptr ? text->toStdString() : std::string("1");
  const std::size_t start = (!s.empty() && s[0] == '+') ? 1 : 0;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  if (first == last || (start == 1 && *first == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

CanvasSizeViewController::CanvasSizeViewController(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                                                   std::shared_ptr<platform::UndoManager> undoManager,
                                                   QString actionTitle)
    : canvases_(std::move(canvases)), undoManager_(std::move(undoManager)), actionTitle_(std::move(actionTitle)) {}

// Both rows start from the first canvas's size, or 1 x 1 when there are no canvases. The fields
// and steppers are held through QPointer so that the handlers below can tell whether a widget has
// already been destroyed.
void CanvasSizeViewController::buildRows(QGridLayout* layout) {
  QWidget* parent = layout->parentWidget();
  const vl::Size size = canvases_.empty() ? vl::Size{1, 1} : canvases_.front()->size();
  auto row = [&](int at, const char* title, QPointer<MathTextField>& field, QPointer<ui::Stepper>& stepper,
                 std::int32_t value, void (CanvasSizeViewController::*edited)()) {
    layout->addWidget(new QLabel(QString::fromLatin1(title), parent), at, 0);
    field = new MathTextField(parent);
    field->setKeyboardType(ui::KeyboardType::numberPad);
    field->setFixedWidth(90);
    field->setText(QString::number(value));
    stepper = new ui::Stepper(parent);
    stepper->setRange(1, vl::kMaxSide);
    stepper->setStepValue(1);
    stepper->setValue(value);
    layout->addWidget(field, at, 1);
    layout->addWidget(stepper, at, 2);
    QPointer<MathTextField> f = field;
    QPointer<ui::Stepper> st = stepper;
    // Text that does not parse leaves both the stepper and the hook alone.
    connect(field, &QLineEdit::editingFinished, this, [this, f, st, edited] {
      const QString text = f->text();
      auto value = sizeFieldValue(&text);
      if (!value) return;
      if (st != nullptr) {
        // Blocking the stepper's signals keeps its valueChanged handler from overwriting the typed
        // text with the clamped number and from running the hook a second time.
        const QSignalBlocker blocker(st.data());
        st->setValue(double(*value));  // the stepper clamps; the field keeps what was typed
      }
      (this->*edited)();
    });
    connect(stepper, &ui::Stepper::valueChanged, this, [this, f, edited](double v) {
      // The stepper's value is truncated toward zero before it is shown, so 12.9 is written as
      // "12".
      if (f != nullptr) f->setText(QString::number(static_cast<std::int64_t>(std::trunc(v))));
      (this->*edited)();
    });
  };
  row(0, "Width", widthField_, widthStepper_, size.width, &CanvasSizeViewController::widthEdited);
  row(1, "Height", heightField_, heightStepper_, size.height, &CanvasSizeViewController::heightEdited);
}

// Both fields must parse and must lie in 1..vl::kMaxSide. A field that has not been created reads
// as 1. The range check runs before the narrowing casts.
std::optional<vl::Size> CanvasSizeViewController::typedSize() const {
  const QString w = widthField_ != nullptr ? widthField_->text() : QString();
  const QString h = heightField_ != nullptr ? heightField_->text() : QString();
  auto width = sizeFieldValue(widthField_ != nullptr ? &w : nullptr);
  auto height = sizeFieldValue(heightField_ != nullptr ? &h : nullptr);
  if (!width || !height || *width < 1 || *height < 1 || *width > vl::kMaxSide || *height > vl::kMaxSide) {
    return std::nullopt;
  }
  return vl::Size{static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height)};
}

void CanvasSizeViewController::configureForNavigation() {
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::system(ui::SystemItem::cancel, [this] { cancel(); }));
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::titled(actionTitle_, [this] { perform(); }));
  // Calling view() loads the view now, so actionButton_ exists and can be hidden; in navigation,
  // the bar buttons replace it.
  view();
  if (actionButton_ != nullptr) actionButton_->hide();
}

void CanvasSizeViewController::closeDialog() { dismissSelf(true); }

void CanvasSizeViewController::cancel() { closeDialog(); }

// ---- resize ---------------------------------------------------------------------------------

ResizeCanvasViewController::ResizeCanvasViewController(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                                                       std::shared_ptr<platform::UndoManager> undoManager)
    : CanvasSizeViewController(std::move(canvases), std::move(undoManager), QStringLiteral("Resize")) {}

void ResizeCanvasViewController::loadView() {
  auto* view = new QWidget();
  auto* layout = new QGridLayout(view);
  layout->setContentsMargins(20, 16, 20, 16);
  buildRows(layout);
  layout->addWidget(new QLabel(QStringLiteral("Anchor"), view), 2, 0, Qt::AlignTop);
  anchorView_ = new vl::CanvasAnchorView(view);
  anchorView_->setAnchor(vl::CanvasAnchorView::kCenter);
  layout->addWidget(anchorView_, 2, 1, 1, 2);
  actionButton_ = new QPushButton(actionTitle_, view);
  layout->addWidget(actionButton_, 3, 0, 1, 3);
  actionButton_->setDefault(true);  // Return resizes or scales from any field
  connect(actionButton_, &QPushButton::clicked, this, [this] { perform(); });
  setView(view);
}

void ResizeCanvasViewController::perform() {
  auto size = typedSize();
  // An invalid size or a missing undo manager returns without closing, so the user can correct the
  // fields.
  if (!size || undoManager_ == nullptr) return;
  // A canvas already of that size is left alone, whatever the anchor: resizing it would only add
  // an undo step and drop its selection. Confirming an unchanged size just closes the dialog.
  std::vector<std::shared_ptr<vl::Canvas>> changing;
  for (const auto& canvas : canvases_) {
    if (canvas->size() != *size) changing.push_back(canvas);
  }
  if (!changing.empty()) {
    vl::performInGroup(*undoManager_, [&] {
      for (const auto& canvas : changing) {
        // The offset is computed from each canvas's own old size, so canvases of different sizes
        // are each placed correctly for the chosen anchor.
        const vl::Point p = anchorView_->topLeftPositionWithOldSize(canvas->size(), *size);
        canvas->resizeCanvasToSize(*size, p);
      }
    });
  }
  closeDialog();
}

// ---- scale ----------------------------------------------------------------------------------

std::shared_ptr<ScaleCanvasViewController> ScaleCanvasViewController::create(
    std::vector<std::shared_ptr<vl::Canvas>> canvases, std::shared_ptr<platform::UndoManager> undoManager) {
  // The constructor reads canvases_.front() for the aspect ratios, so an empty list gets no
  // dialog.
  if (canvases.empty()) return nullptr;
  return std::shared_ptr<ScaleCanvasViewController>(new ScaleCanvasViewController(std::move(canvases), std::move(undoManager)));
}

ScaleCanvasViewController::ScaleCanvasViewController(std::vector<std::shared_ptr<vl::Canvas>> canvases,
                                                     std::shared_ptr<platform::UndoManager> undoManager)
    : CanvasSizeViewController(std::move(canvases), std::move(undoManager), QStringLiteral("Scale")) {
  const vl::Size size = canvases_.front()->size();
  // For a 160 x 128 canvas, widthToHeight_ is 0.8 and heightToWidth_ is 1.25, so typing a width of
  // 200 makes the height 160.
  widthToHeight_ = double(size.height) / double(size.width);
  heightToWidth_ = double(size.width) / double(size.height);
}

void ScaleCanvasViewController::loadView() {
  auto* view = new QWidget();
  auto* layout = new QGridLayout(view);
  layout->setContentsMargins(20, 16, 20, 16);
  buildRows(layout);
  layout->addWidget(new QLabel(QStringLiteral("Keep Proportions"), view), 2, 0);
  proportionsSwitch_ = new ui::Switch(view);
  proportionsSwitch_->setOn(true);
  layout->addWidget(proportionsSwitch_, 2, 1, 1, 2, Qt::AlignRight);
  algorithmControl_ = new ui::SegmentedControl(
      {QStringLiteral("Nearest Neighbor"), QStringLiteral("Scale2x"), QStringLiteral("Smooth")}, view);
  algorithmControl_->setSelectedIndex(0);
  layout->addWidget(algorithmControl_, 3, 0, 1, 3);
  actionButton_ = new QPushButton(actionTitle_, view);
  layout->addWidget(actionButton_, 4, 0, 1, 3);
  actionButton_->setDefault(true);  // Return resizes or scales from any field
  connect(actionButton_, &QPushButton::clicked, this, [this] { perform(); });
  setView(view);
}

namespace {

// The proportional follow-up, or none when it does not fit 64 bits.
std::optional<std::int64_t> proportional(double ratio, std::int64_t value) {
  const double result = ratio * double(value);
  // 9.2e18 lies just under the largest int64_t (about 9.22e18), which keeps llround's result
  // representable; infinities and NaN are refused first.
  if (!std::isfinite(result) || std::fabs(result) >= 9.2e18) return std::nullopt;
  return std::llround(result);
}

// The proportional value is written to the other field and to its stepper. The stepper's signals
// are blocked, so its valueChanged handler cannot rewrite that field by truncation or call the
// other axis's hook, which would send the change back to the source.
void follow(const QPointer<MathTextField>& source, const QPointer<MathTextField>& target,
            const QPointer<ui::Stepper>& stepper, double ratio) {
  if (source == nullptr || target == nullptr) return;
  const QString text = source->text();
  auto value = sizeFieldValue(&text);
  if (!value) return;
  auto other = proportional(ratio, *value);
  if (!other) return;
  target->setText(QString::number(*other));
  if (stepper != nullptr) {
    const QSignalBlocker blocker(stepper.data());
    stepper->setValue(double(*other));
  }
}

}  // namespace

void ScaleCanvasViewController::widthEdited() {
  // With Keep Proportions off, the two fields change independently.
  if (proportionsSwitch_ != nullptr && proportionsSwitch_->isOn()) follow(widthField_, heightField_, heightStepper_, widthToHeight_);
}

void ScaleCanvasViewController::heightEdited() {
  if (proportionsSwitch_ != nullptr && proportionsSwitch_->isOn()) follow(heightField_, widthField_, widthStepper_, heightToWidth_);
}

void ScaleCanvasViewController::perform() {
  auto size = typedSize();
  if (!size || undoManager_ == nullptr) return;
  std::unique_ptr<vl::ScaleAlgorithm> algorithm;
  // Segment 1 gives Scale2x and segment 2 gives Smooth. Any other index, including a missing
  // control, gives nearest neighbour.
  switch (algorithmControl_ != nullptr ? algorithmControl_->selectedIndex() : 0) {
    case 1: algorithm = std::make_unique<vl::Scale2xScaleAlgorithm>(); break;
    case 2: algorithm = std::make_unique<vl::SmoothScaleAlgorithm>(); break;
    default: algorithm = std::make_unique<vl::NearestNeighborScaleAlgorithm>(); break;
  }
  // Every canvas is asked first: frames of one animation never end at different sizes.
  std::optional<platform::Error> firstRefusal;
  // Every canvas is checked and each refusal is logged, but only the first refusal's description
  // reaches the alert. Nothing is scaled until all canvases have passed.
  for (const auto& canvas : canvases_) {
    platform::Error error;
    if (!algorithm->canScaleCanvas(*canvas, *size, &error)) {
      platform::log::system("Could not resize canvas");
      if (!firstRefusal) firstRefusal = error;
    }
  }
  if (firstRefusal) {
    auto alert = ui::AlertController::create(QStringLiteral("Error"), QString::fromStdString(firstRefusal->description),
                                             ui::AlertStyle::alert);
    alert->addAction(QStringLiteral("Dismiss"), ui::AlertActionStyle::standard);
    // After an error the dialog stays open with its fields as typed.
    present(alert, true);
    return;
  }
  // All canvases are scaled inside one group, so a single undo returns every one of them to its
  // old size.
  vl::performInGroup(*undoManager_, [&] {
    for (const auto& canvas : canvases_) canvas->setCanvasSize(*size, *algorithm);
  });
  closeDialog();
}

}  // namespace velto
