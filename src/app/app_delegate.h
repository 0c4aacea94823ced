#pragma once
// The application delegate: once launched, sets the look of bars and switches and builds the one
// window, a navigation controller (black opaque bar, white tint, toolbar shown) around the
// document browser.
#include <memory>

#include "platform/application.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace velto {

class DocumentsViewController;

class AppDelegate : public platform::ApplicationDelegate {
 public:
  static constexpr int kWindowWidth = 1024;
  static constexpr int kWindowHeight = 768;

  AppDelegate();
  ~AppDelegate() override;

  // Runs on the main thread once the application has launched.
  bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;

  ui::Window& mainWindow();
  ui::NavigationController& projectsNavigationController();
  // The browser, the navigation controller's root; made once and kept for the application's life.
  std::shared_ptr<DocumentsViewController> documentsViewController();

 private:
  std::shared_ptr<DocumentsViewController> documentsViewController_;
  std::unique_ptr<ui::Window> mainWindow_;
  std::shared_ptr<ui::NavigationController> projectsNavigationController_;
};

}  // namespace velto
