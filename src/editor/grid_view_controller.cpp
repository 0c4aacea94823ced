/*
 * Builds the grid form in loadView, fills it from grid_ and connects its signals in viewDidLoad,
 * then turns each control edit into a changed copy of grid_. Every edit method replaces grid_ and
 * calls apply, which passes it to the delegate with registeringUndo false; viewWillDisappear makes
 * the single call with true. viewDidLoad uses the widgets loadView creates, so loadView must run
 * first. The controller must be held by a shared_ptr because viewDidLoad and the wheel tap call
 * shared_from_this.
 */
#include "editor/grid_view_controller.h"

#include <QGridLayout>
#include <QLabel>

#include <charconv>
#include <limits>
#include <string>

#include "colors/present_color_picker.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"

namespace velto {

// A null text reads as "1". Parsing into int64 lets "3000000000" parse and then fail the 32-bit
// bound, giving 1. "-5" parses as -5 and the lower bound turns it into 1. "12" gives 12, while
// "12px" stops early (ptr != last) and gives 1.
std::int32_t gridUnitSide(const QString* text) {
  const std::string s = text != nullptr ? text->toStdString() : std::string("1");
  // A single leading '+' is stepped over because from_chars does not accept it.
  std::size_t start = (!s.empty() && s[0] == '+') ? 1 : 0;
  // Without this check, "+-3" would reach from_chars as "-3"; here it gives 1 at once.
  if (start == 1 && s.size() > 1 && s[1] == '-') return 1;
  std::int64_t value = 0;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  if (first == last) return 1;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || value < 1 || value > std::numeric_limits<std::int32_t>::max()) return 1;
  return static_cast<std::int32_t>(value);
}

GridViewController::GridViewController(vl::Grid grid, std::weak_ptr<GridViewControllerDelegate> delegate)
    : grid_(grid), delegate_(std::move(delegate)) {}

void GridViewController::loadView() {
  auto* view = new QWidget();
  auto* layout = new QGridLayout(view);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setHorizontalSpacing(16);
  layout->setVerticalSpacing(12);
  auto label = [view](const char* text) { return new QLabel(QString::fromLatin1(text), view); };
  toggleSwitch_ = new ui::Switch(view);
  isometricSwitch_ = new ui::Switch(view);
  widthField_ = new MathTextField(view);
  heightField_ = new MathTextField(view);
  for (auto* field : {widthField_.data(), heightField_.data()}) {
    field->setKeyboardType(ui::KeyboardType::numberPad);
    field->setFixedWidth(80);
  }
  colorWheel_ = CommonView::make<ColorWheelView>(view);
  colorWheel_->setInset(4);
  colorWheel_->setFixedSize(32, 32);
  layout->addWidget(label("Show Grid"), 0, 0);
  layout->addWidget(toggleSwitch_, 0, 1, Qt::AlignRight);
  layout->addWidget(label("Isometric"), 1, 0);
  layout->addWidget(isometricSwitch_, 1, 1, Qt::AlignRight);
  layout->addWidget(label("Width"), 2, 0);
  layout->addWidget(widthField_, 2, 1, Qt::AlignRight);
  layout->addWidget(label("Height"), 3, 0);
  layout->addWidget(heightField_, 3, 1, Qt::AlignRight);
  layout->addWidget(label("Color"), 4, 0);
  layout->addWidget(colorWheel_, 4, 1, Qt::AlignRight);
  setView(view);
}

void GridViewController::viewDidLoad() {
  navigationItem().setTitle(QStringLiteral("Grid"));
  navigationItem().setLeftBarButtonItem(ui::BarButtonItem::system(ui::SystemItem::cancel, [this] { cancel(); }));
  // The aliasing constructor shares ownership with the controller's own shared_ptr but points at
  // its ColorWheelViewDelegate part.
  colorWheel_->setDelegate(std::shared_ptr<ColorWheelViewDelegate>(shared_from_this(), this));
  colorWheel_->setColor(grid_.color());
  toggleSwitch_->setOn(grid_.shouldDraw());
  isometricSwitch_->setOn(grid_.isometric());
  widthField_->setText(QString::number(grid_.unitSize().width));
  heightField_->setText(QString::number(grid_.unitSize().height));
  // textEdited passes the raw text of each keystroke, so a half-typed "2*" sets a side of 1 for
  // the moment. editingFinished runs again on focus loss and after Return, when the field's own
  // Return handler may already have replaced "2*8" with "16".
  for (auto* field : {widthField_.data(), heightField_.data()}) {
    connect(field, &QLineEdit::textEdited, this, [this] { sizeChanged(); });
    connect(field, &QLineEdit::editingFinished, this, [this] { sizeChanged(); });
  }
  // The switches toggle the grid's own flags; they do not read the switch.
  connect(toggleSwitch_, &QCheckBox::clicked, this, [this] { toggleGrid(); });
  connect(isometricSwitch_, &QCheckBox::clicked, this, [this] { toggleIsometric(); });
}

void GridViewController::apply() {
  // With registeringUndo false the canvas shows the grid without an undo step; once the delegate
  // is gone nothing happens.
  if (auto delegate = delegate_.lock()) delegate->applyGrid(grid_, false);
}

void GridViewController::sizeChanged() {
  // A destroyed field leaves its QPointer null, and a null text pointer gives that side 1.
  const QString width = widthField_ != nullptr ? widthField_->text() : QString();
  const QString height = heightField_ != nullptr ? heightField_->text() : QString();
  grid_ = grid_.gridByChangingSize({gridUnitSide(widthField_ != nullptr ? &width : nullptr),
                                    gridUnitSide(heightField_ != nullptr ? &height : nullptr)});
  apply();
}

void GridViewController::toggleGrid() {
  grid_ = grid_.toggledGrid();
  apply();
}

void GridViewController::toggleIsometric() {
  grid_ = grid_.toggledIsometricGrid();
  apply();
}

void GridViewController::cancel() {
  // Keeps the changes: closing records them.
  dismissSelf(true);
}

void GridViewController::pickColor(vl::Color color) {
  grid_ = grid_.gridByChangingColor(color);
  apply();
  // Keeps the wheel in step when the colour arrives from the picker.
  if (colorWheel_ != nullptr) colorWheel_->setColor(color);
}

void GridViewController::colorWheelViewWasTapped(ColorWheelView&) {
  auto picker = ColorPickerViewController::create(grid_.color());
  // Only a weak reference is kept, so the picker lives as long as its presentation holds it.
  colorPicker_ = picker;
  // The completion captures a weak pointer, so the pending picker does not keep the dialog alive.
  std::weak_ptr<GridViewController> weak = std::static_pointer_cast<GridViewController>(shared_from_this());
  presentColorPicker(shared_from_this(), picker, colorWheel_.data(), ui::kPopoverArrowRight, {}, [weak] {
    // The canvas keeps showing the dialog's grid while the picker is up.
    if (auto strong = weak.lock()) strong->apply();
  });
}

void GridViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // Presenting the colour picker as a popover calls no disappearance.
  for (auto* field : {widthField_.data(), heightField_.data()}) {
    if (field != nullptr && field->hasFocus()) field->clearFocus();
  }
  if (auto delegate = delegate_.lock()) delegate->applyGrid(grid_, true);
}

}  // namespace velto
