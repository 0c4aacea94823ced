/*
 * Builds a popover for one layer of a canvas: a visibility switch, a name field, an opacity
 * slider, a blend-mode menu button, five transform buttons, and merge, duplicate and delete
 * actions. loadView creates and wires the widgets, and viewDidLoad then fills them from the layer
 * and the canvas, each step guarded by a check that its widget exists. Edits write straight to the
 * shared layer or call the canvas. Merge and delete always dismiss the popover, and duplicate
 * dismisses it only when the layer is still in the canvas. Button callbacks hold a QPointer, so a
 * click after the controller is gone does nothing.
 */
#include "layers/layer_popover_view_controller.h"

#include <QHBoxLayout>
#include <QSignalBlocker>

#include <cmath>
#include <QLabel>
#include <QVBoxLayout>

#include <string>

#include "documents/telemetry.h"
#include "ui/alert_controller.h"
#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace velto {
namespace {

constexpr int kMargin = 16;
constexpr int kSpacing = 12;
constexpr int kToolButtonSide = 44;
constexpr int kIconSide = 22;

// The title always becomes the tooltip, which buttonNamed searches by. With showTitle the text
// sits under the icon; otherwise the button is icon-only with a minimum square side.
QToolButton* makeToolButton(const QString& title, const QString& symbol, const QColor& colour, bool showTitle,
                            QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolTip(title);
  button->setIcon(ui::SymbolImage::icon(symbol, ui::SymbolImage::kDefaultPointSize, ui::SymbolWeight::regular, colour));
  button->setIconSize(QSize(kIconSide, kIconSide));
  if (showTitle) {
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  } else {
    button->setMinimumSize(kToolButtonSide, kToolButtonSide);
  }
  return button;
}

}  // namespace

OpacitySlider::OpacitySlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // An integer slider spanning 0 to the layer's maximum opacity in steps of 1/kStepsPerUnit.
  setRange(0, int(vl::Layer::kMaxOpacity) * kStepsPerUnit);
}

// Scales a layer opacity to the nearest slider step.
void OpacitySlider::setValue(double value) { QSlider::setValue(int(std::lround(value * kStepsPerUnit))); }

// Built once. Each inner vector becomes one inline section of the blend menu, in this order.
// chooseBlendMode relies on the menu's children having exactly these group and item positions.
const std::vector<std::vector<BlendModeItem>>& blendModeGroups() {
  static const std::vector<std::vector<BlendModeItem>> groups{
      {{"Normal", 0}},
      {{"Darken", 4}, {"Multiply", 1}, {"Color Burn", 7}, {"Darker Color", 26}},
      {{"Lighten", 5}, {"Screen", 2}, {"Color Dodge", 6}, {"Lighter Color", 27}},
      {{"Overlay", 3}, {"Soft Light", 8}, {"Hard Light", 9}},
      {{"Difference", 10}, {"Exclusion", 11}},
      {{"Hue", 12}, {"Saturation", 13}, {"Color", 14}, {"Luminosity", 15}},
  };
  return groups;
}

std::shared_ptr<LayerPopoverViewController> LayerPopoverViewController::create(std::shared_ptr<vl::Layer> layer,
                                                                               std::shared_ptr<vl::Canvas> canvas) {
  return std::make_shared<LayerPopoverViewController>(std::move(layer), std::move(canvas));
}

LayerPopoverViewController::LayerPopoverViewController(std::shared_ptr<vl::Layer> layer,
                                                       std::shared_ptr<vl::Canvas> canvas)
    : layer_(std::move(layer)), canvas_(std::move(canvas)) {}

void LayerPopoverViewController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("LayerPopoverView");
  root->setMinimumWidth(kWidth);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column->setSpacing(kSpacing);

  auto* top = new QHBoxLayout();
  hiddenSwitch = new ui::Switch(root);
  hiddenSwitch->setToolTip(tr("Visible"));
  nameField = new ui::TextField(root);
  nameField->setPlaceholderText(tr("Name"));
  top->addWidget(hiddenSwitch);
  top->addWidget(nameField, 1);
  column->addLayout(top);

  auto* opacityRow = new QHBoxLayout();
  auto* opacityLabel = new QLabel(tr("Opacity"), root);
  opacitySlider = new OpacitySlider(root);
  opacityRow->addWidget(opacityLabel);
  opacityRow->addWidget(opacitySlider, 1);
  column->addLayout(opacityRow);

  blendModeButton = new QToolButton(root);
  blendModeButton->setObjectName("blendModeButton");
  blendModeButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  blendModeButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(blendModeButton);

  const QColor tint = ui::SystemColor::systemBlue();
  auto* transforms = new QHBoxLayout();
  struct Tool { const char* title; const char* symbol; void (LayerPopoverViewController::*action)(); };
  const Tool tools[] = {
      {"Flip Horizontally", "arrow.left.and.right.righttriangle.left.righttriangle.right",
       &LayerPopoverViewController::flipHorizontal},
      {"Flip Vertically", "arrow.up.and.down.righttriangle.up.righttriangle.down",
       &LayerPopoverViewController::flipVertically},
      {"Rotate 90°", "rotate.right", &LayerPopoverViewController::rotate90},
      {"Rotate 180°", "arrow.triangle.2.circlepath", &LayerPopoverViewController::rotate180},
      {"Rotate 270°", "rotate.left", &LayerPopoverViewController::rotate270},
  };
  // Clicks check the QPointer, so a button outliving the controller calls nothing. The connections
  // use the button as context and end with it.
  QPointer<LayerPopoverViewController> weakSelf(this);
  auto connectAction = [weakSelf](QToolButton* button, void (LayerPopoverViewController::*action)()) {
    QObject::connect(button, &QToolButton::clicked, button, [weakSelf, action] {
      if (weakSelf != nullptr) ((*weakSelf).*action)();
    });
  };
  for (const Tool& tool : tools) {
    auto* button = makeToolButton(tr(tool.title), tool.symbol, tint, false, root);
    connectAction(button, tool.action);
    transforms->addWidget(button);
  }
  column->addLayout(transforms);

  auto* actions = new QHBoxLayout();
  mergeButton = makeToolButton(tr("Merge Down"), "arrow.down.to.line", tint, true, root);
  auto* duplicateButton = makeToolButton(tr("Duplicate"), "plus.square.on.square", tint, true, root);
  deleteButton = makeToolButton(tr("Delete"), "trash", ui::SystemColor::systemRed(), true, root);
  connectAction(mergeButton, &LayerPopoverViewController::mergeDown);
  connectAction(duplicateButton, &LayerPopoverViewController::duplicate);
  connectAction(deleteButton, &LayerPopoverViewController::deleteLayer);
  actions->addWidget(mergeButton);
  actions->addWidget(duplicateButton);
  actions->addWidget(deleteButton);
  column->addLayout(actions);

  // clicked is emitted for user clicks, not for state set from code, so viewDidLoad's setOn does
  // not write back.
  QObject::connect(hiddenSwitch, &QCheckBox::clicked, this, [this] { visibilityToggled(); });
  // Reports while dragged; the core folds consecutive opacity sets on one layer into one step.
  QObject::connect(opacitySlider, &QSlider::valueChanged, this, [this] { opacityChanged(); });
  // textEdited is emitted only for user typing, not for setText. The flag therefore marks a real
  // pending change, and editingFinished (Return or focus loss) writes the name only then.
  QObject::connect(nameField, &QLineEdit::textEdited, this, [this] { nameEdited_ = true; });
  QObject::connect(nameField, &QLineEdit::editingFinished, this, [this] {
    if (nameEdited_) nameChanged();
  });
  setView(root);
}

void LayerPopoverViewController::viewDidLoad() {
  if (hiddenSwitch) hiddenSwitch->setOn(layer_->visible());
  if (opacitySlider) {
    // Blocks valueChanged so setting the initial value does not write the opacity back through
    // opacityChanged.
    const QSignalBlocker quiet(opacitySlider);
    opacitySlider->setValue(layer_->opacity());
  }
  if (nameField) {
    ui::setKeyboardAppearanceDark(*nameField, true);
    nameField->setText(QString::fromStdString(layer_->name()));
  }
  const auto layers = canvas_->layers();
  if (mergeButton) {
    // Merging down needs the layer at index 1 or higher. A layer not found in the canvas leaves
    // the button disabled.
    bool below = false;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      if (layers[i] == layer_) {
        below = i >= 1;
        break;
      }
    }
    mergeButton->setEnabled(below);
  }
  // Deleting needs at least two layers.
  if (deleteButton) deleteButton->setEnabled(layers.size() >= 2);
  if (blendModeButton) {
    QPointer<LayerPopoverViewController> weakSelf(this);
    ui::MenuElements groups;
    for (const auto& group : blendModeGroups()) {
      ui::MenuElements items;
      for (const BlendModeItem& item : group) {
        const std::int32_t number = item.number;
        // Each action captures its own mode number. The menu is rebuilt on every viewDidLoad.
        auto action = ui::MenuAction::make(tr(item.title), {}, [weakSelf, number](ui::MenuAction&) {
          if (weakSelf != nullptr) weakSelf->chooseBlendMode(number);
        });
        action->on = layer_->blendMode() == number;
        // The button's title is the current mode's. If no entry matches, the title is left as it
        // was.
        if (action->on) blendModeButton->setText(action->title);
        items.push_back(action);
      }
      groups.push_back(ui::Menu::make("", std::move(items), ui::kMenuDisplayInline));
    }
    blendMenu_ = ui::Menu::make("", std::move(groups), ui::kMenuSingleSelection);
    ui::attachMenu(blendModeButton, blendMenu_, true);
  }
}

void LayerPopoverViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  // An edit still pending when the popover goes (an outside click) is kept.
  if (nameEdited_) nameChanged();
}

// Sets the mode, then mirrors single selection by hand. It clears every check mark, then marks the
// entry found at the same group and item positions as in blendModeGroups. For example, number 1
// sits at group 1, item 1 ("Multiply").
void LayerPopoverViewController::chooseBlendMode(std::int32_t number) {
  Analytics::trackEvent("SelectBlendMode", {{"mode", std::to_string(number)}});
  layer_->setBlendMode(number);
  // What the platform's single-selection menu does itself: the check mark and the title move.
  if (!blendMenu_) return;
  for (const auto& group : blendMenu_->children) {
    const auto* menu = std::get_if<std::shared_ptr<ui::Menu>>(&group);
    if (menu == nullptr) continue;
    for (const auto& element : (*menu)->children) {
      if (const auto* action = std::get_if<std::shared_ptr<ui::MenuAction>>(&element)) {
        (*action)->on = false;
      }
    }
  }
  for (std::size_t g = 0; g < blendModeGroups().size(); ++g) {
    for (std::size_t i = 0; i < blendModeGroups()[g].size(); ++i) {
      if (blendModeGroups()[g][i].number != number) continue;
      const auto& menu = std::get<std::shared_ptr<ui::Menu>>(blendMenu_->children[g]);
      const auto& action = std::get<std::shared_ptr<ui::MenuAction>>(menu->children[i]);
      action->on = true;
      if (blendModeButton) blendModeButton->setText(action->title);
    }
  }
}

// Matches the translated title used as a tooltip. It returns null before the view is loaded and
// when no button matches.
QToolButton* LayerPopoverViewController::buttonNamed(const QString& toolTip) const {
  if (!isViewLoaded()) return nullptr;
  // view() is not const, hence the cast.
  for (auto* button : const_cast<LayerPopoverViewController*>(this)->view()->findChildren<QToolButton*>()) {
    if (button->toolTip() == toolTip) return button;
  }
  return nullptr;
}

void LayerPopoverViewController::visibilityToggled() {
  if (!hiddenSwitch) return;
  layer_->setVisible(hiddenSwitch->isOn());
  // The delegate is held weakly and is told only if it still exists.
  if (auto d = delegate.lock()) d->layerPopoverViewControllerDidChangeVisibility(*this);
}

void LayerPopoverViewController::opacityChanged() {
  if (opacitySlider) layer_->setOpacity(opacitySlider->value());
}

void LayerPopoverViewController::nameChanged() {
  if (!nameField) return;
  // Clearing the flag first keeps a later editingFinished or disappearance from writing the name
  // again.
  nameEdited_ = false;
  layer_->setName(nameField->text().toStdString());
}

void LayerPopoverViewController::flipHorizontal() { canvas_->flipLayerHorizontally(*layer_); }
void LayerPopoverViewController::flipVertically() { canvas_->flipLayerVertically(*layer_); }
// The core turns counter-clockwise: "Rotate 90°" is a quarter turn clockwise, as its symbol shows.
void LayerPopoverViewController::rotate90() { canvas_->rotateLayer(*layer_, 270); }
// A half turn is the same in both directions.
void LayerPopoverViewController::rotate180() { canvas_->rotateLayer(*layer_, 180); }
// "Rotate 270°" is a quarter turn counter-clockwise, which is 90 for the core.
void LayerPopoverViewController::rotate270() { canvas_->rotateLayer(*layer_, 90); }

void LayerPopoverViewController::mergeDown() {
  // The popover closes after the merge.
  canvas_->mergeDownLayer(*layer_);
  dismiss(true);
}

void LayerPopoverViewController::deleteLayer() {
  // The core refuses removing the last layer and a layer no longer in the canvas.
  canvas_->removeLayer(*layer_);
  dismiss(true);
}

// Finds the layer's index by pointer identity. A layer no longer in the canvas does nothing and
// leaves the popover open.
void LayerPopoverViewController::duplicate() {
  const auto layers = canvas_->layers();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i] == layer_) {
      canvas_->duplicateLayerAtIndex(std::int64_t(i));
      dismiss(true);
      return;
    }
  }
}

}  // namespace velto
