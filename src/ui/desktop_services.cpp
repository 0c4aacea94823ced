/*
 * Implements the desktop's application services on top of Qt and the user defaults. Links must
 * pass the scheme check in isOpenable before they reach the test opener or QDesktopServices. The
 * alternate icon name lives under kAlternateIconKey and is read back through storedIconName, so
 * only a declared name counts. Every completion is posted with runOnMain rather than called
 * inline, so callers see a result only after the current call has returned.
 */
#include "ui/desktop_services.h"

#include <QApplication>
#include <QDesktopServices>

#include "platform/log.h"
#include "platform/user_defaults.h"
#include "ui/main_thread.h"
#include "ui/symbol_image.h"

namespace ui {

namespace {

// A linear search over kAlternateIcons; with the single declared name this is one comparison.
bool declared(const std::string& name) {
  for (const char* icon : DesktopServices::kAlternateIcons) {
    if (name == icon) return true;
  }
  return false;
}

// The stored choice when the application declares it; a stale or edited value means the primary
// icon.
std::optional<std::string> storedIconName() {
  std::optional<std::string> name = platform::UserDefaults::standard().string(DesktopServices::kAlternateIconKey);
  if (name && !declared(*name)) return std::nullopt;
  return name;
}

}  // namespace

bool DesktopServices::isOpenable(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // The scheme is compared lower-cased, so "HTTPS" passes too; a URL that fails to parse is
  // refused whatever its scheme.
  return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

void DesktopServices::openURL(const QUrl& url, std::function<void(bool)> completion) {
  bool opened = false;
  if (!isOpenable(url)) {
    platform::log::system("Refusing to open a link of scheme \"" + url.scheme().toStdString() + "\"",
                          platform::log::kLevelWarning);
  } else {
    // An injected opener replaces QDesktopServices entirely, so tests open nothing on the desktop.
    opened = opener_ ? opener_(url) : QDesktopServices::openUrl(url);
  }
  if (completion) runOnMain([completion = std::move(completion), opened] { completion(opened); });
}

void DesktopServices::openURL(const std::string& url, std::function<void(bool)> completion) {
  // StrictMode turns malformed text into an invalid QUrl, which isOpenable then refuses.
  openURL(QUrl(QString::fromStdString(url), QUrl::StrictMode), std::move(completion));
}

std::optional<std::string> DesktopServices::alternateIconName() const { return storedIconName(); }

QIcon DesktopServices::currentIcon() {
  const std::optional<std::string> name = storedIconName();
  return AssetImage::appIcon(name ? QString::fromStdString(*name) : QString(kPrimaryIcon));
}

void DesktopServices::applyCurrentIcon() { QApplication::setWindowIcon(currentIcon()); }

void DesktopServices::setAlternateIconName(std::optional<std::string> name,
                                           std::function<void(std::optional<platform::Error>)> completion) {
  std::optional<platform::Error> error;
  // An undeclared name leaves both the stored choice and the window icon untouched; only the
  // completion reports it.
  if (name && !declared(*name)) {
    error = platform::Error{kErrorDomain, unknownIcon, "The application declares no icon named " + *name, nullptr};
  } else {
    if (name) {
      platform::UserDefaults::standard().set(kAlternateIconKey, *name);
    } else {
      platform::UserDefaults::standard().remove(kAlternateIconKey);
    }
    // This also runs after a removal, so the window icon falls back to kPrimaryIcon at once.
    applyCurrentIcon();
  }
  if (completion) runOnMain([completion = std::move(completion), error] { completion(error); });
}

void DesktopServices::requestReview() {
  platform::log::system("Review requested (the desktop has no review prompt)", platform::log::kLevelInfo);
}

}  // namespace ui
