/*
 * Builds the colour picker's popover: a two-segment mode switch, a container that shows one
 * embedded controller at a time, and a row with back and add buttons. The colour editor, the
 * palette library and the bar-less navigation stack around the library are each made on first use
 * and then kept, and embedCurrentController swaps whichever one currentMode_ selects into the
 * container. updateButtons keeps the back and add buttons in step with the mode and with what is
 * on top of the palettes stack; it runs after each embed and after each navigation show. Colours
 * from either child are stored in color_ and passed on to the delegate. A separate path searches
 * the window breadth-first for a cut-out shadow widget and hides it, retrying on the main queue.
 */
#include "colors/color_picker_view_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <deque>

#include "platform/log.h"
#include "platform/main_queue.h"
#include "tessellum/core/palettes/palette.h"
#include "ui/animator.h"
#include "ui/bar_button_item.h"
#include "ui/key_command.h"
#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/window.h"

namespace velto {

// Maps the enum's raw values back: 0 gives colour and 1 gives palettes, while any other value,
// such as 2 or -1, gives no mode.
std::optional<SelectedPickerMode> selectedPickerModeFromRaw(int raw) {
  switch (raw) {
    case 0:
      return SelectedPickerMode::color;
    case 1:
      return SelectedPickerMode::palettes;
    default:
      return std::nullopt;
  }
}

// Uses new because the constructor is protected, which make_shared cannot reach; shared ownership
// is required from the start because self() relies on shared_from_this.
std::shared_ptr<ColorPickerViewController> ColorPickerViewController::create(vl::Color color) {
  return std::shared_ptr<ColorPickerViewController>(new ColorPickerViewController(color));
}

ColorPickerViewController::ColorPickerViewController(vl::Color color) : color_(color) {}

ColorPickerViewController::~ColorPickerViewController() = default;

// Works only once a shared_ptr owns the picker, so it must not be reached from the constructor.
std::shared_ptr<ColorPickerViewController> ColorPickerViewController::self() {
  return std::static_pointer_cast<ColorPickerViewController>(shared_from_this());
}

// The interface "ColorPickerView": the mode switch, the container, and the back and add buttons
// below it.
void ColorPickerViewController::loadView() {
  auto* root = new QWidget;
  root->setObjectName(kNibName);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);

  segmentedControl_ = new ui::SegmentedControl({QObject::tr("Colors"), QObject::tr("Palettes")});
  segmentedControl_->setObjectName("segmentedControl");
  segmentedControl_->setSelectedIndex(0);
  // The captured QPointer becomes null if the control is destroyed, and switchMode treats a null
  // sender as colour mode.
  QPointer<ui::SegmentedControl> control = segmentedControl_;
  // The emitted index is ignored, because switchMode reads selectedIndex itself.
  connect(segmentedControl_, &ui::SegmentedControl::valueChanged, this, [this, control](int) { switchMode(control); });
  column->addWidget(segmentedControl_);

  containerView_ = new QWidget;
  containerView_->setObjectName("containerView");
  column->addWidget(containerView_, 1);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  backButton_ = new QToolButton;
  backButton_->setObjectName("backButton");
  backButton_->setAccessibleName(QObject::tr("Back"));
  backButton_->setIcon(ui::SymbolImage::icon("chevron.left", 20));
  backButton_->setIconSize(QSize(20, 20));
  backButton_->setAutoRaise(true);
  connect(backButton_, &QToolButton::clicked, this, [this] { goBack(); });
  addButton_ = new QToolButton;
  addButton_->setObjectName("addButton");
  addButton_->setAccessibleName(QObject::tr("Add"));
  addButton_->setIcon(ui::SymbolImage::icon("plus", 20));
  addButton_->setIconSize(QSize(20, 20));
  addButton_->setAutoRaise(true);
  connect(addButton_, &QToolButton::clicked, this, [this] {
    // While a menu is attached, the click does nothing here, so the menu's items are the only
    // actions.
    if (!addButtonHasMenu_) addPalette();
  });
  // Both keep their place while hidden, so the row's height does not change between modes.
  for (QToolButton* button : {backButton_.data(), addButton_.data()}) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
  }
  row->addWidget(backButton_);
  row->addStretch(1);
  row->addWidget(addButton_);
  column->addLayout(row);
  setView(root);
}

void ColorPickerViewController::viewDidLoad() {
  setTitle(QObject::tr("Color"));
  // Weak, so the Done button held by the picker's navigation item does not keep the picker alive.
  std::weak_ptr<ColorPickerViewController> weak = self();
  navigationItem().setRightBarButtonItem(ui::BarButtonItem::system(ui::SystemItem::done, [weak] {
    if (auto picker = weak.lock()) picker->save();
  }));
  // currentMode_ starts as colour, so the editor is embedded first.
  embedCurrentController();
}

// The embedded controllers.

const std::shared_ptr<ColorViewController>& ColorPickerViewController::colorViewController() {
  if (!colorViewController_) {
    colorViewController_ = ColorViewController::create();
    colorViewController_->setDelegate(std::static_pointer_cast<ColorViewControllerDelegate>(self()));
    colorViewController_->setColor(color_);
    // Loads the editor's view now, so its size hint and embedding are ready whenever they are
    // first needed.
    colorViewController_->view();
  }
  return colorViewController_;
}

const std::shared_ptr<PalettesTableViewController>& ColorPickerViewController::palettesViewController() {
  if (!palettesViewController_) {
    palettesViewController_ = PalettesTableViewController::create();
    palettesViewController_->setDelegate(std::static_pointer_cast<PalettesTableViewControllerDelegate>(self()));
    palettesViewController_->view();
  }
  return palettesViewController_;
}

const std::shared_ptr<ui::NavigationController>& ColorPickerViewController::palettesNavController() {
  if (!palettesNavController_) {
    // The library is the stack's root; its bar is hidden because the picker's own back button
    // pops.
    palettesNavController_ = std::make_shared<ui::NavigationController>(palettesViewController());
    // As delegate, the picker hears didShowViewController after each push or pop and refreshes its
    // buttons.
    palettesNavController_->setDelegate(std::static_pointer_cast<ui::NavigationControllerDelegate>(self()));
    palettesNavController_->setNavigationBarHidden(true);
    palettesNavController_->view();
  }
  return palettesNavController_;
}

void ColorPickerViewController::embedCurrentController() {
  // Before the view loads this does nothing; the mode stays in currentMode_ and is applied from
  // viewDidLoad.
  if (!isViewLoaded() || containerView_ == nullptr) return;
  if (currentController_ != nullptr) {
    // A shared reference keeps the outgoing controller alive while it is hidden and unparented, so
    // the container does not delete its view; the lazily made fields keep it for reuse.
    std::shared_ptr<ui::ViewController> old = currentController_->shared_from_this();
    old->view()->hide();
    old->view()->setParent(nullptr);
    old->removeFromParent();
    currentController_ = nullptr;
  }
  // Hidden by default; it is shown again only in palettes mode.
  addButton_->hide();
  std::shared_ptr<ui::ViewController> next;
  if (currentMode_ == SelectedPickerMode::palettes) {
    next = palettesNavController();
    addButton_->show();
  } else {
    next = colorViewController();
  }
  // The popover keeps the size of colour mode: every mode fits the editor's size.
  if (containerView_->minimumSize().isEmpty()) {
    const QSize editor = colorViewController()->view()->sizeHint();
    containerView_->setMinimumSize(editor.expandedTo(QSize(ColorViewController::kWidth, 1)));
  }
  addChild(next);
  QWidget* shown = next->view();
  shown->setParent(containerView_);
  ui::pinEdges(shown, containerView_);
  shown->show();
  // Only observed here; ownership stays with the shared_ptr fields.
  currentController_ = next.get();
  updateButtons();
}

PaletteCollectionViewController* ColorPickerViewController::topGrid() const {
  if (!palettesNavController_) return nullptr;
  // Null when the library or any controller that is not a grid is on top.
  return dynamic_cast<PaletteCollectionViewController*>(palettesNavController_->topViewController());
}

bool ColorPickerViewController::libraryIsOnTop() const {
  return palettesNavController_ && palettesViewController_ &&
         palettesNavController_->topViewController() == palettesViewController_.get();
}

void ColorPickerViewController::updateButtons() {
  if (addButton_ == nullptr || backButton_ == nullptr) return;
  PaletteCollectionViewController* grid = currentMode_ == SelectedPickerMode::palettes ? topGrid() : nullptr;
  // The back button is visible only while a grid is on top; it keeps its space while hidden.
  backButton_->setVisible(grid != nullptr);
  const auto& palette = grid ? grid->viewModel().palette.get() : nullptr;
  // Disabled only for a grid that shows a system palette; otherwise enabled, including in colour
  // mode, where it is hidden.
  addButton_->setEnabled(!(grid && palette && palette->isSystemPalette()));
  // Palettes mode with no grid on top gives the add button a two-item menu instead of a plain
  // click action.
  if (currentMode_ == SelectedPickerMode::palettes && grid == nullptr) {
    std::weak_ptr<ColorPickerViewController> weak = self();
    // Wraps one library flow as a menu handler. The handler checks again that the library is on
    // top when it runs, since the stack may have changed after the menu was attached.
    auto run = [weak](void (PalettesTableViewController::*flow)()) {
      return [weak, flow](ui::MenuAction&) {
        auto picker = weak.lock();
        if (picker && picker->libraryIsOnTop()) (picker->palettesViewController_.get()->*flow)();
      };
    };
    ui::attachMenu(addButton_,
                   ui::Menu::make(QString(),
                                  {ui::MenuAction::make(QObject::tr("New Palette"), QString(),
                                                        run(&PalettesTableViewController::newPalette)),
                                   ui::MenuAction::make(QObject::tr("Import from Files"), QString(),
                                                        run(&PalettesTableViewController::showPaletteImportPicker))},
                                  ui::kMenuDisplayInline),
                   true);
    // Tells the click handler to leave the action to the menu.
    addButtonHasMenu_ = true;
  } else {
    // Without a menu, a click reaches addPalette, which adds a colour to the grid on top.
    ui::attachMenu(addButton_, nullptr, true);
    addButtonHasMenu_ = false;
  }
}

// Actions.

void ColorPickerViewController::save() { dismiss(true); }

void ColorPickerViewController::switchMode(ui::SegmentedControl* sender) {
  // Only index 1 means palettes; a null sender or any other index means colour.
  currentMode_ = sender != nullptr && sender->selectedIndex() == 1 ? SelectedPickerMode::palettes
                                                                    : SelectedPickerMode::color;
  embedCurrentController();
  // The key commands depend on the mode, because the editor's commands join only in colour mode.
  ui::setNeedsKeyCommandsUpdate();
}

void ColorPickerViewController::showColors() {
  if (segmentedControl_ == nullptr) return;
  segmentedControl_->setSelectedIndex(0);
  switchMode(segmentedControl_);
}

void ColorPickerViewController::showPalettes() {
  if (segmentedControl_ == nullptr) return;
  segmentedControl_->setSelectedIndex(1);
  switchMode(segmentedControl_);
}

void ColorPickerViewController::addPalette() {
  // With the library on top, this starts a new palette; with a grid on top, it adds the picker's
  // current colour to that palette; otherwise it does nothing.
  if (libraryIsOnTop()) {
    palettesViewController_->newPalette();
  } else if (PaletteCollectionViewController* grid = topGrid()) {
    grid->viewModel().addColor(color_);
  }
}

void ColorPickerViewController::goBack() {
  if (!palettesNavController_) return;
  // Fades over kBackFadeSeconds (0.3 s) in place of the stack's own animation, then pops
  // unanimated; didShowViewController refreshes the buttons.
  ui::fadeTransition(palettesNavController_->view(), ui::Seconds(kBackFadeSeconds));
  palettesNavController_->pop(false);
}

std::vector<std::shared_ptr<ui::KeyCommand>> ColorPickerViewController::keyCommands() const {
  // The commands may outlive the picker, so each handler checks the guard first; const_cast is
  // needed because QPointer takes a non-const pointer.
  QPointer<ColorPickerViewController> guard(const_cast<ColorPickerViewController*>(this));
  std::vector<std::shared_ptr<ui::KeyCommand>> commands = {
      ui::KeyCommand::make(QObject::tr("Show Colors"), "1", ui::KeyCommand::kCommand,
                           [guard](ui::KeyCommand&) {
                             if (guard) guard->showColors();
                           }),
      ui::KeyCommand::make(QObject::tr("Show Palettes"), "2", ui::KeyCommand::kCommand,
                           [guard](ui::KeyCommand&) {
                             if (guard) guard->showPalettes();
                           })};
  // The keyboard reaches the editor's keypad wherever the focus is (often still on the canvas
  // below), ahead of the screen that presented the picker.
  if (currentMode_ == SelectedPickerMode::color && colorViewController_) {
    for (auto& command : colorViewController_->keyCommands()) commands.push_back(std::move(command));
  }
  return commands;
}

bool ColorPickerViewController::handlePresentedKey(int key) {
  if (currentMode_ != SelectedPickerMode::color || !colorViewController_) return false;
  // The key is consumed only when finishKeypadEntry reports false, which keeps the popover open;
  // otherwise false lets the popover's own Return run.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return !colorViewController_->finishKeypadEntry();
  // Escape cancels the typed entry but still returns false, so the popover's Escape follows.
  if (key == Qt::Key_Escape) colorViewController_->cancelKeypadEntry();
  return false;
}

// Relays.

void ColorPickerViewController::colorViewControllerDidChangeColor(vl::Color color) {
  // The editor already shows this colour, so it is only stored and relayed.
  color_ = color;
  if (auto delegate = delegate_.lock()) delegate->colorPickerViewControllerDidPickColor(color);
}

void ColorPickerViewController::palettesTableViewControllerDidPickColor(vl::Color color) {
  color_ = color;
  // Pushes the picked colour into the editor, making it if needed, so returning to colour mode
  // shows that colour.
  const auto& editor = colorViewController();
  editor->setColor(color);
  editor->updateColorViews();
  if (auto delegate = delegate_.lock()) delegate->colorPickerViewControllerDidPickColor(color);
}

std::shared_ptr<vl::RecentsPalette> ColorPickerViewController::recentsPaletteForPalettesTableViewController() {
  auto delegate = delegate_.lock();
  return delegate ? delegate->recentsPaletteForColorPickerViewController() : nullptr;
}

std::optional<std::shared_ptr<vl::Palette>> ColorPickerViewController::documentPaletteForPalettesTableViewController() {
  // Always an answer, so the library always lists the Document row.
  auto delegate = delegate_.lock();
  // Even without a delegate the optional is engaged and holds a null pointer.
  return delegate ? delegate->documentPaletteForColorPickerViewController() : nullptr;
}

void ColorPickerViewController::didShowViewController(ui::NavigationController&, ui::ViewController&, bool) {
  updateButtons();
}

// The cut-out search.

void ColorPickerViewController::searchForCutout(int retries, ui::Window& window) {
  // Each call makes one attempt and schedules none once retries falls below 1, so a count of 10
  // allows at most 10 attempts.
  if (retries < 1) return;
  std::weak_ptr<ColorPickerViewController> weak = self();
  QPointer<ui::Window> target(&window);
  platform::MainQueue::shared()->after(
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(0.0001)), [weak, target, retries] {
        auto picker = weak.lock();
        // Stops quietly if either the picker or the window is gone.
        if (!picker || target == nullptr) return;
        if (picker->hideCutout(target)) {
          platform::log::console("Found cut out");
          return;
        }
        platform::log::console("Searching for cut out again");
        picker->searchForCutout(retries - 1, *target);
      });
}

bool ColorPickerViewController::hideCutout(QWidget* window) const {
  // Breadth-first from the window, one level at a time.
  std::deque<QWidget*> queue{window};
  while (!queue.empty()) {
    QWidget* current = queue.front();
    queue.pop_front();
    const auto children = current->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Children are visited last first, both for matching and for queueing.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      QWidget* child = *it;
      // Matched by a substring of the runtime class name.
      if (QString::fromLatin1(child->metaObject()->className()).contains("UICutoutShadowView")) {
        // The shadow counts only when the picker's view lies below that shadow's parent; otherwise
        // this attempt ends with false and a retry may follow.
        if (!viewLiesBelow(current)) return false;
        child->hide();
        return true;
      }
      queue.push_back(child);
    }
  }
  return false;
}

bool ColorPickerViewController::viewLiesBelow(QWidget* widget) const {
  if (!isViewLoaded() || widget == nullptr) return false;
  std::deque<QWidget*> queue{widget};
  while (!queue.empty()) {
    QWidget* current = queue.front();
    queue.pop_front();
    for (QWidget* child : current->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Compared only against descendants of widget, found breadth-first; const_cast is needed
      // because view() is non-const.
      if (child == const_cast<ColorPickerViewController*>(this)->view()) return true;
      queue.push_back(child);
    }
  }
  return false;
}

}  // namespace velto
