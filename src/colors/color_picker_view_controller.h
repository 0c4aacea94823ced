#pragma once
// The colour picker: a popover with two modes chosen at its top. Colour mode embeds the colour
// editor; palettes mode embeds the palette library in a navigation stack without a bar, from
// which a palette's grid opens. Every colour chosen in either mode goes to the delegate at once;
// Done only closes the popover. Main thread.
//
// Presenting it (the document side's presenter): make it with create(color), set its delegate,
// present it as a popover anchored where the user clicked (set the preferred content size once
// from the view's fitting size; the picker never changes it), then call
// searchForCutout(10, window).
#include <QPointer>
#include <QToolButton>

#include <memory>
#include <optional>

#include "colors/color_view_controller.h"
#include "colors/palettes_table_view_controller.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/view_controller.h"

namespace vl {
class Palette;
class RecentsPalette;
}  // namespace vl

namespace ui {
class Window;
}

namespace velto {

enum class SelectedPickerMode { color = 0, palettes = 1 };
// None for any other value.
std::optional<SelectedPickerMode> selectedPickerModeFromRaw(int raw);

class ColorPickerViewControllerDelegate {
 public:
  virtual ~ColorPickerViewControllerDelegate() = default;
  virtual void colorPickerViewControllerDidPickColor(vl::Color color) = 0;
  // The open document's Recents palette and a palette of its colours; null when not offered.
  virtual std::shared_ptr<vl::RecentsPalette> recentsPaletteForColorPickerViewController() { return nullptr; }
  virtual std::shared_ptr<vl::Palette> documentPaletteForColorPickerViewController() { return nullptr; }
};

class ColorPickerViewController : public ui::ViewController,
                                  public ColorViewControllerDelegate,
                                  public PalettesTableViewControllerDelegate,
                                  public ui::NavigationControllerDelegate {
  Q_OBJECT
 public:
  static constexpr const char* kNibName = "ColorPickerView";
  static constexpr double kBackFadeSeconds = 0.3;
  static constexpr int kCutoutRetries = 10;

  // The only way to make a picker.
  static std::shared_ptr<ColorPickerViewController> create(vl::Color color);
  ~ColorPickerViewController() override;

  std::shared_ptr<ColorPickerViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ColorPickerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  vl::Color color() const { return color_; }
  void setColor(vl::Color color) { color_ = color; }
  SelectedPickerMode currentMode() const { return currentMode_; }

  // Made on first use, then kept for the picker's life.
  const std::shared_ptr<ColorViewController>& colorViewController();
  const std::shared_ptr<PalettesTableViewController>& palettesViewController();
  const std::shared_ptr<ui::NavigationController>& palettesNavController();
  ui::ViewController* currentController() const { return currentController_; }

  // Outlets.
  ui::SegmentedControl* segmentedControl() const { return segmentedControl_; }
  QWidget* containerView() const { return containerView_; }
  QToolButton* addButton() const { return addButton_; }
  QToolButton* backButton() const { return backButton_; }

  // Actions.
  void save();
  void switchMode(ui::SegmentedControl* sender);
  void showColors();
  void showPalettes();
  void addPalette();
  void goBack();

  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
  // Return and Escape reach the colour editor's keypad first: Return finishes the typed entry
  // (the picker stays open when it names no colour), Escape takes it back; then the popover's
  // own Return and Escape follow.
  bool handlePresentedKey(int key) override;

  // Hides the popover's cut-out shadow once it is found below the window, retrying `retries`
  // times, one main-queue step apart.
  virtual void searchForCutout(int retries, ui::Window& window);

  // ColorViewControllerDelegate.
  void colorViewControllerDidChangeColor(vl::Color color) override;
  // PalettesTableViewControllerDelegate.
  void palettesTableViewControllerDidPickColor(vl::Color color) override;
  std::shared_ptr<vl::RecentsPalette> recentsPaletteForPalettesTableViewController() override;
  std::optional<std::shared_ptr<vl::Palette>> documentPaletteForPalettesTableViewController() override;
  // NavigationControllerDelegate.
  void didShowViewController(ui::NavigationController& navigation, ui::ViewController& controller,
                             bool animated) override;

  QString typeName() const override { return "velto.ColorPickerViewController"; }

 protected:
  // For create() and for subclasses (which make themselves the same way).
  explicit ColorPickerViewController(vl::Color color);
  void loadView() override;
  void viewDidLoad() override;

 private:
  std::shared_ptr<ColorPickerViewController> self();
  void embedCurrentController();
  void updateButtons();
  // The grid on top of the palettes stack, if one is.
  PaletteCollectionViewController* topGrid() const;
  bool libraryIsOnTop() const;
  // Whether the picker's view is `widget` or lies below it.
  bool viewLiesBelow(QWidget* widget) const;
  // One breadth-first search of the window; true when the shadow was found and hidden.
  bool hideCutout(QWidget* window) const;

  QPointer<ui::SegmentedControl> segmentedControl_;
  QPointer<QWidget> containerView_;
  QPointer<QToolButton> addButton_;
  QPointer<QToolButton> backButton_;
  std::weak_ptr<ColorPickerViewControllerDelegate> delegate_;
  vl::Color color_;
  SelectedPickerMode currentMode_ = SelectedPickerMode::color;
  std::shared_ptr<ColorViewController> colorViewController_;
  std::shared_ptr<PalettesTableViewController> palettesViewController_;
  std::shared_ptr<ui::NavigationController> palettesNavController_;
  QPointer<ui::ViewController> currentController_;
  bool addButtonHasMenu_ = false;
};

}  // namespace velto
