#include "app/app_delegate.h"

#include "ui/appearance.h"
#include "ui/system_color.h"

namespace velto {

namespace {

// Stands where the document browser goes: an empty screen in the system's grey.
class PlaceholderViewController : public ui::ViewController {
 protected:
  void loadView() override {
    auto* view = new QWidget();
    ui::setBackgroundColor(view, ui::SystemColor::systemGray4());
    setView(view);
  }
};

}  // namespace

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

ui::NavigationController& AppDelegate::projectsNavigationController() {
  if (projectsNavigationController_ == nullptr) {
    projectsNavigationController_ =
        std::make_shared<ui::NavigationController>(std::make_shared<PlaceholderViewController>());
    projectsNavigationController_->setToolbarHidden(false);
    projectsNavigationController_->setBarStyle(ui::BarStyle::black);
  }
  return *projectsNavigationController_;
}

ui::Window& AppDelegate::mainWindow() {
  if (mainWindow_ == nullptr) {
    mainWindow_ = std::make_unique<ui::Window>();
    mainWindow_->resize(kWindowWidth, kWindowHeight);
    projectsNavigationController();
    mainWindow_->setRootViewController(projectsNavigationController_);
  }
  return *mainWindow_;
}

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::LaunchOptions&) {
  ui::Appearance& appearance = ui::Appearance::shared();
  appearance.navigationTint = Qt::white;
  appearance.navigationBarTint = Qt::black;
  appearance.opaqueNavigationBar = true;
  appearance.switchOnTint = ui::SystemColor::systemBlue();
  mainWindow().makeKeyAndVisible();
  return true;
}

}  // namespace velto
