/*
 * Asks the application services to open the product page. When they report failure, an alert on
 * the window's topmost view controller shows the address in a read-only, preselected field, with a
 * copy action and an OK button.
 */
#include "settings/product_page.h"

#include <QLineEdit>

#include <string>

#include "platform/application.h"
#include "platform/pasteboard.h"
#include "settings/feedback_configuration.h"
#include "ui/alert_controller.h"
#include "ui/window.h"

namespace velto {

namespace {

void showPageUnavailable(const std::string& url) {
  ui::Window* window = ui::Window::shared();
  ui::ViewController* top = window != nullptr ? window->topmostViewController() : nullptr;
  // With no window or no view controller to present from, the failure passes silently.
  if (top == nullptr) return;
  const QString address = QString::fromStdString(url);
  auto alert = ui::AlertController::create(QObject::tr(kProductPageAlertTitle), QObject::tr(kProductPageAlertMessage),
                                           ui::AlertStyle::alert);
  alert->addTextField([address](QLineEdit& field) {
    field.setText(address);
    field.setReadOnly(true);
    // The cursor moves to the start before everything is selected, so a long address shows its
    // beginning.
    field.setCursorPosition(0);
    field.selectAll();
  });
  alert->addAction(QObject::tr(kProductPageCopyAction), ui::AlertActionStyle::standard,
                   [url](ui::AlertAction&) { platform::Pasteboard::general()->setString(url); });
  // OK, the cancel-style action, is also the preferred one.
  alert->setPreferredAction(alert->addAction(QObject::tr(kProductPageOKAction), ui::AlertActionStyle::cancel));
  top->present(alert, true);
}

}  // namespace

void openProductPage() {
  auto services = platform::Application::shared().services();
  // Without services nothing is opened and no alert is shown.
  if (services == nullptr) return;
  const std::string url = productPageURL();
  services->openURL(url, [url](bool opened) {
    // The URL is captured by copy, because the completion can run after this function has
    // returned.
    if (!opened) showPageUnavailable(url);
  });
}

}  // namespace velto
