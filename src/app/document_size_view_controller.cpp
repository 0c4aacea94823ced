/*
 * Builds the new-document sheet and keeps its width and height fields, their steppers and the
 * canvas preview in step. loadView lays out the widgets and the tab order; viewDidLoad, which runs
 * after it, wires the buttons, the text-change notifications, the steppers and the colour wheel,
 * and gives the preview its first size and clear fill. Typing goes through didChangeSize to the
 * steppers and the preview, and a stepper click goes through stepped to its own field and the
 * preview. size() reads the field texts, so what the fields show is what create() reports.
 * create() and cancel() both dismiss the sheet; only create() reaches the delegate, from the
 * dismissal's completion.
 */
#include "app/document_size_view_controller.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

#include "colors/present_color_picker.h"
#include "tessellum/core/background.h"
#include "tessellum/core/color.h"
#include "tessellum/ui/new_image_view.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/key_handover.h"
#include "ui/navigation_item.h"
#include "ui/trait_collection.h"

namespace velto {

namespace {
constexpr int kInitialSide = 64;
constexpr int kPreviewMinimum = 160;
constexpr int kWheelSide = 44;
}  // namespace

// Keeps only the characters QChar::isDigit accepts and parses them as one base-10 number, so
// "12a3" gives 123 and " 0 07 " gives 7; a minus sign is dropped, so "-5" gives 5.
std::int32_t documentSideFromText(const QString& text) {
  std::string digits;
  for (char32_t c : text.toUcs4()) {
    if (!QChar::isDigit(c)) continue;
    // A digit from another script passes the filter but adds non-ASCII bytes, which from_chars
    // stops at below, so such text gives 1 as a whole.
    digits += QString::fromUcs4(&c, 1).toStdString();
  }
  std::int64_t value = 0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  // Parsing into 64 bits lets ten-digit input be compared with the 32-bit limit; twenty nines
  // overflow even this, fail with an error and give 1.
  const auto [end, error] = std::from_chars(first, last, value);
  if (digits.empty() || error != std::errc() || end != last) return 1;
  // 2147483647 itself gives 1, while 2147483646 passes and is cut to kMaxSide by the line below.
  if (value < 1 || value >= std::numeric_limits<std::int32_t>::max()) return 1;
  // The core makes no canvas with a longer side.
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, vl::kMaxSide));
}

// The constructor is private, so sheets are made here, where self_ is set before viewDidLoad hands
// the colour wheel a shared pointer built from it.
std::shared_ptr<DocumentSizeViewController> DocumentSizeViewController::create(
    std::weak_ptr<DocumentSizeViewControllerDelegate> delegate, DocumentFormat type) {
  std::shared_ptr<DocumentSizeViewController> sheet(new DocumentSizeViewController(std::move(delegate), type));
  // self_ is weak, so the controller holds no reference to itself.
  sheet->self_ = sheet;
  return sheet;
}

DocumentSizeViewController::DocumentSizeViewController(std::weak_ptr<DocumentSizeViewControllerDelegate> delegate,
                                                       DocumentFormat type)
    : delegate_(std::move(delegate)), type_(type) {}

DocumentSizeViewController::~DocumentSizeViewController() = default;

void DocumentSizeViewController::loadView() {
  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  previewContainer_ = new QWidget;
  previewContainer_->setMinimumSize(kPreviewMinimum, kPreviewMinimum);
  column->addWidget(previewContainer_, 1);

  auto* rows = new QGridLayout;
  rows->setHorizontalSpacing(10);
  // Each row starts its field at kInitialSide; the stepper's value is matched to it in
  // viewDidLoad. The stepper range 1..kMaxSide is the same range documentSideFromText brings typed
  // text into.
  auto makeRow = [&](int row, const QString& title, QPointer<ui::TextField>& field, QPointer<ui::Stepper>& stepper) {
    rows->addWidget(new QLabel(title), row, 0);
    field = new ui::TextField;
    field->setText(QString::number(kInitialSide));
    rows->addWidget(field, row, 1);
    stepper = new ui::Stepper;
    stepper->setRange(1, vl::kMaxSide);
    stepper->setStepValue(1);
    stepper->setAutorepeat(true);
    rows->addWidget(stepper, row, 2);
  };
  makeRow(0, tr("Width"), widthField_, widthStepper_);
  makeRow(1, tr("Height"), heightField_, heightStepper_);
  rows->addWidget(new QLabel(tr("Fill")), 2, 0);
  colorWheel_ = CommonView::make<ColorWheelView>(QRect(0, 0, kWheelSide, kWheelSide));
  colorWheel_->setFixedSize(kWheelSide, kWheelSide);
  rows->addWidget(colorWheel_, 2, 1, Qt::AlignLeft);
  column->addLayout(rows);

  auto* buttons = new QHBoxLayout;
  cancelButton_ = new QPushButton(tr("Cancel"));
  createButton_ = new QPushButton(tr("Create"));
  createButton_->setDefault(true);
  buttons->addWidget(cancelButton_);
  buttons->addStretch();
  buttons->addWidget(createButton_);
  column->addLayout(buttons);
  // Tab in reading order: the two sides, the fill colour, then the buttons (the steppers are
  // clicked, not tabbed to).
  colorWheel_->setFocusPolicy(Qt::StrongFocus);
  QWidget::setTabOrder(widthField_, heightField_);
  QWidget::setTabOrder(heightField_, colorWheel_);
  QWidget::setTabOrder(colorWheel_, cancelButton_);
  QWidget::setTabOrder(cancelButton_, createButton_);
  // Every widget exists before the view is set; viewDidLoad uses the buttons, fields and steppers
  // without null checks.
  setView(root);
}

// Returning true marks the key as handled; any other key returns false.
bool DocumentSizeViewController::handlePresentedKey(int key) {
  // Return creates from whatever the fields hold, wherever the focus is; Escape cancels.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    create();
    return true;
  }
  if (key == Qt::Key_Escape) {
    cancel();
    return true;
  }
  return false;
}

void DocumentSizeViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  std::weak_ptr<DocumentSizeViewController> weak = self_;
  // These lambdas capture this directly; the connection's context object is this, so Qt drops them
  // when the controller is destroyed.
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
  connect(createButton_, &QPushButton::clicked, this, [this] { create(); });
  // In a compact width the bottom buttons are hidden and the same actions move to the navigation
  // bar, Create under the done item retitled.
  if (traitCollection().horizontalSizeClass == ui::SizeClass::compact) {
    cancelButton_->hide();
    createButton_->hide();
    // The bar items capture a QPointer rather than this, so a trigger after the controller is
    // destroyed does nothing.
    QPointer<DocumentSizeViewController> self(this);
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::system(ui::SystemItem::cancel, [self] {
      if (self != nullptr) self->cancel();
    }));
    auto createItem = ui::BarButtonItem::system(ui::SystemItem::done, [self] {
      if (self != nullptr) self->create();
    });
    createItem->setTitle(tr("Create"));
    navigationItem().setRightBarButtonItem(createItem);
  }

  // The preview is made here, after loadView created its container; pinEdges with 0 makes it fill
  // the container.
  previewView_ = new vl::NewImageView(previewContainer_);
  ui::pinEdges(previewView_, previewContainer_, 0);
  previewView_->show();

  // Matches the steppers to the kInitialSide text loadView put in the fields.
  widthStepper_->setValue(kInitialSide);
  heightStepper_->setValue(kInitialSide);
  for (ui::TextField* field : {widthField_.data(), heightField_.data()}) {
    field->setKeyboardType(ui::KeyboardType::numberPad);
    field->setAutocorrection(false);
    QPointer<DocumentSizeViewController> self(this);
    // Each keystroke in a field posts a text-change notification, which is sent on to
    // didChangeSize; the observer token is kept in observers_.
    observers_.add(platform::NotificationCenter::defaultCenter().addObserver(
        ui::TextField::kTextDidChangeNotification, field, [self](const platform::Notification&) {
          if (self != nullptr) self->didChangeSize();
        }));
  }
  // A stepper change writes its value into its own field only; the other side is untouched.
  connect(widthStepper_, &ui::Stepper::valueChanged, this, [this] { stepped(widthStepper_, widthField_); });
  connect(heightStepper_, &ui::Stepper::valueChanged, this, [this] { stepped(heightStepper_, heightField_); });

  // The fill starts clear, {0,0,0,0}, on both the wheel and the preview; create() falls back to
  // the same colour if the wheel is gone.
  colorWheel_->setColor(vl::Color{0, 0, 0, 0});
  colorWheel_->setDelegate(std::static_pointer_cast<ColorWheelViewDelegate>(self_.lock()));

  previewView_->setBackground(vl::SlashyBackground::init());
  // 64 x 64 at first, read back from the field texts.
  previewView_->setSize(size());
  previewView_->setFillColor(vl::CGColorCreateWithVLColor(vl::Color{0, 0, 0, 0}));
}

// A field that has been destroyed reads as "1", so that side falls back to 1.
vl::Size DocumentSizeViewController::size() const {
  const QString width = widthField_ != nullptr ? widthField_->text() : QStringLiteral("1");
  const QString height = heightField_ != nullptr ? heightField_->text() : QStringLiteral("1");
  return vl::Size{documentSideFromText(width), documentSideFromText(height)};
}

// Only the steppers and the preview follow the text; the field keeps what was typed, so "0123"
// stays "0123" while the width stepper shows 123.
void DocumentSizeViewController::didChangeSize() {
  const vl::Size now = size();
  if (previewView_ != nullptr) previewView_->setSize(now);
  if (widthStepper_ != nullptr) widthStepper_->setValue(now.width);
  if (heightStepper_ != nullptr) heightStepper_->setValue(now.height);
}

// A null stepper does nothing; otherwise its value is written out as whole-number text, which
// size() then reads back for the preview.
void DocumentSizeViewController::stepped(ui::Stepper* stepper, ui::TextField* field) {
  if (stepper == nullptr) return;
  if (field != nullptr) field->setText(QString::number(static_cast<std::int64_t>(stepper->value())));
  if (previewView_ != nullptr) previewView_->setSize(size());
}

// The picker opens on the wheel's current colour, and its choice comes back through
// colorPickerViewControllerDidPickColor.
void DocumentSizeViewController::colorWheelViewWasTapped(ColorWheelView&) {
  if (colorWheel_ == nullptr) return;
  presentColorPicker(shared_from_this(), ColorPickerViewController::create(colorWheel_->color()), colorWheel_.data(),
                     ui::kPopoverArrowRight);
}

void DocumentSizeViewController::colorPickerViewControllerDidPickColor(vl::Color color) {
  if (colorWheel_ == nullptr) return;
  colorWheel_->setColor(color);
  if (previewView_ != nullptr) previewView_->setFillColor(vl::CGColorCreateWithVLColor(color));
}

// The wheel is made in loadView; without it there is nothing to create from.
void DocumentSizeViewController::create() {
  if (colorWheel_ == nullptr) return;
  // The size is fixed now, at Create; the colour is read from the wheel only when the completion
  // runs.
  const vl::Size chosen = size();
  // The completion copies what it needs instead of capturing this: the delegate weakly, the wheel
  // by QPointer, the size and format by value, so it can run after the sheet has gone.
  std::weak_ptr<DocumentSizeViewControllerDelegate> delegate = delegate_;
  QPointer<ColorWheelView> wheel = colorWheel_;
  const DocumentFormat type = type_;
  // Keys typed while the sheet closes are for what comes next: the new document's editor, which
  // the delegate goes on to hold them for.
  std::shared_ptr<ui::KeyHandover> keys = ui::beginKeyHandover(*this);
  auto created = [delegate, wheel, chosen, type, keys] {
    if (auto listener = delegate.lock()) {
      // A delegate that has gone is skipped; the key handover still ends.
      listener->createDocument(chosen, wheel != nullptr ? wheel->color() : vl::Color{0, 0, 0, 0}, type);
    }
    if (keys != nullptr) keys->end();
  };
  // Also when the colour picker it opened is still on its way out (Return right after Escape
  // closed it): the sheet goes, not only the picker.
  dismissSelf(true, std::move(created));
}

// No completion is passed, so a cancelled sheet never reaches the delegate.
void DocumentSizeViewController::cancel() { dismissSelf(true); }

}  // namespace velto
