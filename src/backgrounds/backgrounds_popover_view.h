#pragma once
// The background chooser: every background of the library as a 108-point tile, in the library's
// order. A click reports the background to the host, as do Return and Space on the tile the
// keyboard's ring is on (the arrows move it, as over the library's documents); "Cancel" reports
// none; the "+" menu adds a background of a kind and each tile's context menu edits, shares or
// deletes it. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include "backgrounds/backgrounds_popover_view_model.h"
#include "ui/binding.h"

namespace ui {
class BarButtonItem;
class FlowBox;
struct Menu;
class NavigationController;
}  // namespace ui

namespace velto {

class BackgroundPreviewView;

class BackgroundsPopoverView : public ui::Screen {
 public:
  using PickedBackgroundHandler = std::function<void(std::shared_ptr<vl::Background>)>;

  static constexpr int kTileSide = 108;
  static constexpr int kTileSpacing = 20;

  // A null handler is allowed.
  BackgroundsPopoverView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                         PickedBackgroundHandler pickedBackgroundHandler);
  ~BackgroundsPopoverView() override;

  // What the editor and the animation preview present: a new model and chooser in a hosting
  // controller inside a black-barred navigation controller shown as a page sheet. The host
  // dismisses it once its handler has been called.
  static std::shared_ptr<ui::NavigationController> makePresentedController(PickedBackgroundHandler handler);

  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;
  void willAppear() override;

  const std::shared_ptr<BackgroundsPopoverViewModel>& viewModel() const { return viewModel_; }
  BackgroundsPopoverState& state() { return *state_; }

  // The user's actions, as the screen's controls run them.
  void pick(const std::shared_ptr<vl::Background>& background);
  void cancel();
  // The "+" menu's entries ("Flat", "Checkerboard", "Slashed", and "Image" at feature level 16).
  std::shared_ptr<ui::Menu> addMenu() const;
  // A tile's context menu, built at each opening.
  std::shared_ptr<ui::Menu> contextMenu(const std::shared_ptr<vl::Background>& background);

  // What is shown.
  QLabel* helpLabel() const { return help_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The tiles in their order.
  std::vector<BackgroundPreviewView*> tiles() const;
  const std::shared_ptr<ui::BarButtonItem>& addItem() const { return addItem_; }
  const std::shared_ptr<ui::BarButtonItem>& cancelItem() const { return cancelItem_; }

 private:
  std::vector<std::string> tileIds();
  BackgroundPreviewView* makeTile(const std::string& id);
  void share(const std::shared_ptr<vl::Background>& background);

  std::shared_ptr<BackgroundsPopoverViewModel> viewModel_;
  PickedBackgroundHandler pickedBackgroundHandler_;
  std::shared_ptr<BackgroundsPopoverState> state_;
  // The background of each tile key, as of the last refresh.
  std::map<std::string, std::shared_ptr<vl::Background>> entries_;
  QPointer<QLabel> help_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> grid_;
  ui::FlowBox* flow_ = nullptr;
  std::shared_ptr<ui::BarButtonItem> addItem_;
  std::shared_ptr<ui::BarButtonItem> cancelItem_;
};

}  // namespace velto
