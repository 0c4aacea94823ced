#include "app/app_delegate.h"

#include "app/documents_view_controller.h"
#include "ui/appearance.h"
#include "ui/system_color.h"

namespace velto {

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

ui::NavigationController& AppDelegate::projectsNavigationController() {
  if (projectsNavigationController_ == nullptr) {
    projectsNavigationController_ =
        std::make_shared<ui::NavigationController>(documentsViewController());
    projectsNavigationController_->setToolbarHidden(false);
    projectsNavigationController_->setBarStyle(ui::BarStyle::black);
  }
  return *projectsNavigationController_;
}

std::shared_ptr<DocumentsViewController> AppDelegate::documentsViewController() {
  if (documentsViewController_ == nullptr) documentsViewController_ = DocumentsViewController::create();
  return documentsViewController_;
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
