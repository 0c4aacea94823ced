#pragma once
// The settings screen: five sections of toggles, the pen double-tap picker, the iCloud switch with
// its two alerts, the "App Icon" row (when the platform offers alternate icons) and the social
// link, over a SettingsView. Every control writes its setting at once; "Done" or Escape closes it.
#include <QPointer>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>

#include <memory>

#include "settings/settings_view.h"
#include "ui/binding.h"


class QLabel;



namespace ui {
class BarButtonItem;
class NavigationController;
class Switch;
}  // namespace ui

namespace velto {

class SettingsScreen : public ui::Screen {
 public:
  SettingsScreen();
  ~SettingsScreen() override;

  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;

  SettingsView& model() { return *model_; }

  // The controls, for tests.
  ui::Switch* cloudSwitch() const { return cloud_; }
  ui::Switch* layersRightSwitch() const { return layersRight_; }
  ui::Switch* blendSwitch() const { return blend_; }
  ui::Switch* toolPreviewSwitch() const { return toolPreview_; }
  ui::Switch* oneFingerScrollSwitch() const { return oneFingerScroll_; }
  ui::Switch* previousFrameOverlaySwitch() const { return previousFrameOverlay_; }
  QComboBox* doubleTapPicker() const { return doubleTap_; }
  // Null when alternate icons are not offered.
  QPushButton* appIconRow() const { return appIcon_; }
  QPushButton* socialButton() const { return social_; }
  QScrollArea* scrollArea() const { return scroll_; }
  const std::shared_ptr<ui::BarButtonItem>& doneItem() const { return done_; }

  // Pushes the app icon picker onto the screen's navigation controller.
  void showAppIconPicker();
  void done();

 private:
  std::shared_ptr<SettingsView> model_;
  QPointer<QScrollArea> scroll_;
  QPointer<ui::Switch> cloud_, layersRight_, blend_, toolPreview_, oneFingerScroll_, previousFrameOverlay_;
  QPointer<QComboBox> doubleTap_;
  QPointer<QPushButton> appIcon_;
  QPointer<QPushButton> social_;
  std::shared_ptr<ui::BarButtonItem> done_;
};

// The screen in a hosting controller inside a navigation controller, unpresented, as a page sheet.
std::shared_ptr<ui::NavigationController> makeSettingsController();
// Presents makeSettingsController() from `presenter`, animated, without a completion.
void presentSettingsScreen(ui::ViewController& presenter);

}  // namespace velto
