/*
 * Maps a core tool to its properties panel and builds each panel's single row of Qt widgets.
 * NumberPanel gives the number panels one pipeline: a field edit goes through accept and a stepper
 * change through adjust, both into apply, which writes through the Number's write closure and then
 * refreshes both controls with show. Constructors check the tool's class with toolAs, which logs
 * and aborts on a mismatch, and bind the read and write closures to the tool. loadView builds the
 * widgets later and reads the current values. Switches and segmented controls write straight into
 * the tool or its ToleranceTool adapter, and text changes post a redraw notification.
 */
#include "editor/properties_panels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <cstdlib>

#include "documents/telemetry.h"
#include "editor/editor_notifications.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "tessellum/core/tools/selection_tools.h"

namespace velto {

// The first matching cast wins, so a tool that derives from several of these classes gets the
// earliest panel in this order. A null tool, or one that matches none of them, gets no panel.
std::shared_ptr<PropertiesViewController> createPropertiesViewController(const std::shared_ptr<vl::Tool>& tool) {
  vl::Tool* raw = tool.get();
  if (raw == nullptr) return nullptr;
  if (dynamic_cast<vl::TextTool*>(raw)) return std::make_shared<TextPropertiesViewController>(tool);
  if (dynamic_cast<vl::EyedropperTool*>(raw)) return std::make_shared<EyedropperPropertiesViewController>(tool);
  if (dynamic_cast<vl::RegionMatching*>(raw)) return std::make_shared<TolerancePropertiesViewController>(tool);
  if (dynamic_cast<vl::ShapeTool*>(raw)) return std::make_shared<ShapePropertiesViewController>(tool);
  if (dynamic_cast<vl::BrightnessTool*>(raw)) return std::make_shared<LightPropertiesViewController>(tool);
  if (dynamic_cast<vl::PencilTool*>(raw)) return std::make_shared<PencilPropertiesViewController>(tool);
  return nullptr;
}

namespace {

// Declared noreturn so callers can branch into it without a following return.
[[noreturn]] void programmingError(const char* what) {
  platform::log::system(what);
  std::abort();
}

// The returned reference points into the object held by the panel's shared_ptr, which keeps it
// alive as long as the panel.
template <typename T>
T& toolAs(const std::shared_ptr<vl::Tool>& tool) {
  auto* cast = dynamic_cast<T*>(tool.get());
  if (cast == nullptr) programmingError("A tool panel was made for a tool of another class");
  return *cast;
}

// The colour is set through the palette's WindowText role, which is the role a QLabel uses for its
// text.
QLabel* whiteLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

}  // namespace

// ----- the number rows -----

QWidget* NumberPanel::makeRow() {
  // Each row is a translucent, fixed 44-high horizontal strip with 10 pixels of side margin and 8
  // pixels between widgets.
  auto* row = new QWidget();
  row->setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(8);
  row->setFixedHeight(44);
  return row;
}

void NumberPanel::addLabel(QWidget* row, const QString& text) {
  row->layout()->addWidget(whiteLabel(text, row));
}

// The field and the stepper are parented to the row, and the Number keeps them through QPointers,
// which read null once the widgets are deleted.
void NumberPanel::addNumber(QWidget* row, Number& number, int minimum, int maximum) {
  auto* field = new MathTextField(row);
  field->setKeyboardType(ui::KeyboardType::numberPad);
  field->setFixedWidth(64);
  auto* stepper = new ui::Stepper(row);
  // Only the stepper is bounded by minimum..maximum; typed text is bounded only by typedValue and
  // coreValue.
  stepper->setRange(minimum, maximum);
  stepper->setStepValue(1);
  row->layout()->addWidget(field);
  row->layout()->addWidget(stepper);
  number.field = field;
  number.stepper = stepper;
  // Both lambdas capture `number` by reference, so it must be a member of this panel. Because the
  // panel is also the connection context, the connections end when the panel is destroyed.
  connect(field, &QLineEdit::editingFinished, this, [this, &number] { accept(number); });
  connect(stepper, &ui::Stepper::valueChanged, this, [this, &number](double) { adjust(number); });
  // The controls start out showing the tool's current value.
  show(number, number.read());
}

void NumberPanel::accept(Number& number) {
  // Without a field, typedValue gets null text.
  if (number.field == nullptr) {
    apply(number, typedValue(nullptr, number.row));
    return;
  }
  const QString text = number.field->text();
  apply(number, typedValue(&text, number.row));
}

void NumberPanel::adjust(Number& number) {
  if (number.stepper == nullptr) {
    // Without a stepper, the row's default value is applied.
    apply(number, number.row.defaultValue);
    return;
  }
  // The value is truncated toward zero, so 3.7 gives 3 and -2.5 gives -2.
  apply(number, static_cast<std::int64_t>(std::trunc(number.stepper->value())));
}

void NumberPanel::apply(Number& number, std::int64_t value) {
  // coreValue turns the 64-bit request into the 32-bit argument that write takes.
  number.write(coreValue(value, number.row));
  // With showsReadBack set, the controls show what the tool kept after the write, so any
  // adjustment the tool made is visible. Otherwise they show the requested value as given.
  show(number, number.row.showsReadBack ? number.read() : value);
}

void NumberPanel::show(Number& number, std::int64_t value) {
  if (number.field != nullptr) number.field->setText(QString::number(value));
  if (number.stepper != nullptr) {
    // Without the blocker, setValue would emit valueChanged, which runs adjust, then apply, then
    // show again.
    const QSignalBlocker blocker(number.stepper.data());
    number.stepper->setValue(double(value));
  }
}

// ----- pencil, light, shape -----

PencilPropertiesViewController::PencilPropertiesViewController(std::shared_ptr<vl::Tool> tool)
    : NumberPanel(std::move(tool)) {
  // Aborts here if the tool is not a pencil tool. The closures capture the tool by reference, and
  // the panel's shared_ptr keeps it alive.
  auto& pencil = toolAs<vl::PencilTool>(this->tool());
  thickness_.row = {true, 1, 1, 1, true};
  thickness_.write = [&pencil](std::int32_t v) { pencil.setLineThickness(v); };
  thickness_.read = [&pencil] { return std::int64_t(pencil.lineThickness()); };
}

void PencilPropertiesViewController::loadView() {
  auto* row = makeRow();
  addLabel(row, QStringLiteral("Thickness"));
  addNumber(row, thickness_, vl::PencilTool::kMinThickness, vl::PencilTool::kMaxThickness);
  setView(row);
}

LightPropertiesViewController::LightPropertiesViewController(std::shared_ptr<vl::Tool> tool)
    : NumberPanel(std::move(tool)) {
  auto& light = toolAs<vl::BrightnessTool>(this->tool());
  // Thickness uses the same row settings as the pencil and shape panels.
  thickness_.row = {true, 1, 1, 1, true};
  thickness_.write = [&light](std::int32_t v) { light.setLineThickness(v); };
  thickness_.read = [&light] { return std::int64_t(light.lineThickness()); };
  // A magnitude beyond 32 bits falls back to the default.
  magnitude_.row = {false, 10, 1, 10, false};
  magnitude_.write = [&light](std::int32_t v) { light.setMagnitude(v); };
  magnitude_.read = [&light] { return std::int64_t(light.magnitude()); };
}

void LightPropertiesViewController::loadView() {
  auto* row = makeRow();
  addLabel(row, QStringLiteral("Thickness"));
  addNumber(row, thickness_, vl::PencilTool::kMinThickness, vl::PencilTool::kMaxThickness);
  addLabel(row, QStringLiteral("Magnitude"));
  addNumber(row, magnitude_, vl::BrightnessTool::kMinMagnitude, vl::BrightnessTool::kMaxMagnitude);
  setView(row);
}

ShapePropertiesViewController::ShapePropertiesViewController(std::shared_ptr<vl::Tool> tool)
    : NumberPanel(std::move(tool)) {
  auto& shape = toolAs<vl::ShapeTool>(this->tool());
  thickness_.row = {true, 1, 1, 1, true};
  thickness_.write = [&shape](std::int32_t v) { shape.setBorderWidth(v); };
  thickness_.read = [&shape] { return std::int64_t(shape.borderWidth()); };
}

void ShapePropertiesViewController::loadView() {
  auto* row = makeRow();
  addLabel(row, QStringLiteral("Border"));
  addNumber(row, thickness_, vl::ShapeTool::kMinBorder, vl::ShapeTool::kMaxBorder);
  addLabel(row, QStringLiteral("Fill"));
  fillSwitch_ = new ui::Switch(row);
  // The switch starts from the tool's fill flag, and each toggle writes it back at once.
  fillSwitch_->setOn(toolAs<vl::ShapeTool>(tool()).shouldFill());
  row->layout()->addWidget(fillSwitch_);
  connect(fillSwitch_, &QCheckBox::toggled, this, [this] { setShouldFill(); });
  setView(row);
}

void ShapePropertiesViewController::setShouldFill() {
  // A missing switch writes false.
  toolAs<vl::ShapeTool>(tool()).setShouldFill(fillSwitch_ != nullptr && fillSwitch_->isOn());
}

// ----- tolerance -----

namespace {

// Forwards each call to the region-matching tool. It holds a reference and does not own the tool.
class RegionMatchingAdapter : public ToleranceTool {
 public:
  explicit RegionMatchingAdapter(vl::RegionMatching& tool) : tool_(tool) {}
  bool contiguous() const override { return tool_.contiguous(); }
  void setContiguous(bool contiguous) override { tool_.setContiguous(contiguous); }
  std::int32_t tolerance() const override { return tool_.tolerance(); }
  void setTolerance(std::int32_t tolerance) override { tool_.setTolerance(tolerance); }
  bool allowsSamplingModeChanges() const override { return tool_.allowsSamplingModeChanges(); }
  std::int32_t samplingMode() const override { return tool_.samplingMode(); }
  void setSamplingMode(std::int32_t mode) override { tool_.setSamplingMode(mode); }

 private:
  vl::RegionMatching& tool_;
};

}  // namespace

std::shared_ptr<ToleranceTool> toleranceToolFor(const std::shared_ptr<vl::Tool>& tool) {
  auto* matching = dynamic_cast<vl::RegionMatching*>(tool.get());
  if (matching == nullptr) return nullptr;
  // The panel holding the adapter holds the tool too.
  return std::make_shared<RegionMatchingAdapter>(*matching);
}

// A given adapter is used as is; otherwise one is derived from the tool. If neither exists, the
// panel aborts here.
TolerancePropertiesViewController::TolerancePropertiesViewController(std::shared_ptr<vl::Tool> tool,
                                                                     std::shared_ptr<ToleranceTool> adapter)
    : NumberPanel(std::move(tool)), adapter_(adapter != nullptr ? std::move(adapter) : toleranceToolFor(this->tool())) {
  if (adapter_ == nullptr) programmingError("The tolerance panel was made for a tool without tolerance settings");
  // The closures capture the raw pointer, which stays valid because adapter_ lives as long as the
  // panel.
  ToleranceTool* a = adapter_.get();
  tolerance_.row = {true, 0, 0, 0, false};
  tolerance_.write = [a](std::int32_t v) { a->setTolerance(v); };
  tolerance_.read = [a] { return std::int64_t(a->tolerance()); };
}

void TolerancePropertiesViewController::loadView() {
  auto* row = makeRow();
  addLabel(row, QStringLiteral("Tolerance"));
  addNumber(row, tolerance_, vl::RegionMatching::kMinTolerance, vl::RegionMatching::kMaxTolerance);
  addLabel(row, QStringLiteral("Contiguous"));
  fillSwitch_ = new ui::Switch(row);
  fillSwitch_->setOn(adapter_->contiguous());
  row->layout()->addWidget(fillSwitch_);
  connect(fillSwitch_, &QCheckBox::toggled, this, [this] { setShouldFill(); });
  // The sample-merged controls exist only when the tool allows sampling-mode changes. Otherwise
  // their pointers stay null and setShouldSampleMerged writes 0.
  if (adapter_->allowsSamplingModeChanges()) {
    sampleMergedLabel_ = whiteLabel(QStringLiteral("Sample Merged"), row);
    row->layout()->addWidget(sampleMergedLabel_);
    sampleMergedSwitch_ = new ui::Switch(row);
    // Only sampling mode 1 shows the switch on; any other mode shows it off.
    sampleMergedSwitch_->setOn(adapter_->samplingMode() == 1);
    row->layout()->addWidget(sampleMergedSwitch_);
    connect(sampleMergedSwitch_, &QCheckBox::toggled, this, [this] { setShouldSampleMerged(); });
  }
  setView(row);
}

void TolerancePropertiesViewController::setShouldFill() {
  adapter_->setContiguous(fillSwitch_ != nullptr && fillSwitch_->isOn());
}

void TolerancePropertiesViewController::setShouldSampleMerged() {
  // && binds tighter than ?:, so an existing switch that is on writes 1 and every other case
  // writes 0.
  adapter_->setSamplingMode(sampleMergedSwitch_ != nullptr && sampleMergedSwitch_->isOn() ? 1 : 0);
}

// ----- eyedropper -----

EyedropperPropertiesViewController::EyedropperPropertiesViewController(std::shared_ptr<vl::Tool> tool)
    : PropertiesViewController(std::move(tool)) {
  (void)toolAs<vl::EyedropperTool>(this->tool());
}

void EyedropperPropertiesViewController::loadView() {
  auto* row = new QWidget();
  row->setAttribute(Qt::WA_TranslucentBackground);
  row->setFixedHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 0, 10, 0);
  typeChooser_ = new ui::SegmentedControl({QStringLiteral("Layer"), QStringLiteral("All Layers")}, row);
  layout->addWidget(typeChooser_);
  const auto source = toolAs<vl::EyedropperTool>(tool()).colorSource();
  // The source value is used directly as the segment index, and choseType writes the index back as
  // the source, so any value outside these two aborts.
  if (source != vl::EyedropperTool::kSourceActiveLayer && source != vl::EyedropperTool::kSourceComposite) {
    programmingError("The eyedropper reports an unknown colour source");
  }
  typeChooser_->setSelectedIndex(source);
  connect(typeChooser_, &ui::SegmentedControl::valueChanged, this, [this](int) { choseType(); });
  setView(row);
}

void EyedropperPropertiesViewController::choseType() {
  // A missing chooser gives -1, which aborts below.
  const int index = typeChooser_ != nullptr ? typeChooser_->selectedIndex() : -1;
  if (index != 0 && index != 1) programmingError("The eyedropper's source chooser has no valid segment");
  toolAs<vl::EyedropperTool>(tool()).setColorSource(index);
}

// ----- text -----

TextPropertiesViewController::TextPropertiesViewController(std::shared_ptr<vl::Tool> tool)
    : NumberPanel(std::move(tool)) {
  auto& text = toolAs<vl::TextTool>(this->tool());
  size_.row = {true, 12, 1, 12, true};
  // Posting the redraw makes the text being typed show the new size at once.
  size_.write = [&text](std::int32_t v) {
    text.setFontSize(v);
    platform::NotificationCenter::defaultCenter().post(kRedrawNotification);
  };
  size_.read = [&text] { return std::int64_t(text.fontSize()); };
}

void TextPropertiesViewController::loadView() {
  auto& text = toolAs<vl::TextTool>(tool());
  auto* row = makeRow();
  fontButton_ = new QPushButton(QString::fromStdString(text.fontName()), row);
  row->layout()->addWidget(fontButton_);
  connect(fontButton_, &QPushButton::clicked, this, [this] { selectFont(); });
  addLabel(row, QStringLiteral("Size"));
  addNumber(row, size_, vl::TextTool::kMinFontSize, vl::TextTool::kMaxFontSize);
  segmentedControl_ = new ui::SegmentedControl({QStringLiteral("Bold"), QStringLiteral("Italic"), QStringLiteral("Underline")}, row);
  segmentedControl_->setAllowsDeselection(true);
  // With several style bits set, for example Bold and Italic, only the Bold segment is shown.
  const int style = text.style();
  // Several bits: the lowest one's segment shows.
  segmentedControl_->setSelectedIndex((style & vl::TextTool::kBold)        ? 0
                                      : (style & vl::TextTool::kItalic)    ? 1
                                      : (style & vl::TextTool::kUnderline) ? 2
                                                                           : -1);
  row->layout()->addWidget(segmentedControl_);
  connect(segmentedControl_, &ui::SegmentedControl::valueChanged, this, [this](int) { changedStyle(); });
  setView(row);
}

// With no font button there is nothing to anchor the popover to, so the event is tracked and
// logged, and the picker is not shown.
void TextPropertiesViewController::selectFont() {
  if (fontButton_ == nullptr) {
    Analytics::trackEvent("NoFontButton");
    platform::log::out("No font button");
    return;
  }
  auto picker = std::make_shared<ui::FontPickerController>();
  // This panel is its own delegate; the cast succeeds because the class derives from
  // ui::FontPickerDelegate.
  picker->setDelegate(std::dynamic_pointer_cast<ui::FontPickerDelegate>(shared_from_this()));
  picker->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  picker->popoverPresentation().sourceView = fontButton_.data();
  picker->popoverPresentation().sourceRect = fontButton_->rect();
  picker->popoverPresentation().permittedArrowDirections = ui::kPopoverArrowUp;
  present(picker, true);
}

void TextPropertiesViewController::didPickFont(ui::FontPickerController& picker) {
  const auto& descriptor = picker.selectedFontDescriptor();
  // When no font was picked, the tool, the button and the canvas stay as they are.
  if (!descriptor) return;
  toolAs<vl::TextTool>(tool()).setFontName(descriptor->postScriptName.toStdString());
  if (fontButton_ != nullptr) fontButton_->setText(descriptor->postScriptName);
  platform::NotificationCenter::defaultCenter().post(kRedrawNotification);
}

void TextPropertiesViewController::changedStyle() {
  const int index = segmentedControl_ != nullptr ? segmentedControl_->selectedIndex() : -1;
  static constexpr std::int32_t kBits[] = {vl::TextTool::kBold, vl::TextTool::kItalic, vl::TextTool::kUnderline};
  // Only one style bit is stored at a time, and deselecting every segment clears the style to 0.
  // For example, if the tool holds Bold and Italic and the user chooses Italic, the style becomes
  // Italic alone.
  toolAs<vl::TextTool>(tool()).setStyle(index >= 0 && index < 3 ? kBits[index] : 0);
  // Like a font or size change: the text being typed shows the new style at once, so what is
  // committed is what was shown.
  platform::NotificationCenter::defaultCenter().post(kRedrawNotification);
}

}  // namespace velto
