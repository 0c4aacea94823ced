#pragma once
// The application services the desktop offers: opening links in the user's programs, the
// alternate application icon (shown as the window icon; its name kept in the user defaults) and
// the review request (logged: the desktop has no review prompt). GUI thread only; completions run
// later on the GUI thread.
#include <QIcon>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/error.h"

namespace ui {

class DesktopServices final : public platform::ApplicationServices {
 public:
  static constexpr const char* kAlternateIconKey = "AlternateIconName";
  static constexpr const char* kErrorDomain = "velto.DesktopServices";
  enum ErrorCode { unknownIcon = 1 };
  // The alternate icons the application declares.
  static constexpr const char* kAlternateIcons[] = {"AppIconBlack"};
  // The primary icon's name: the one the desktop entry names in the icon theme.
  static constexpr const char* kPrimaryIcon = "velto";

  // Links of these schemes only: anything else could start arbitrary handlers of the desktop.
  static bool isOpenable(const QUrl& url);
  // Opens with the desktop's program for the link; `completion(false)` when refused or failed.
  // Tests replace the opener.
  void openURL(const QUrl& url, std::function<void(bool)> completion = {});
  void openURL(const std::string& url, std::function<void(bool)> completion) override;
  void setOpenerForTesting(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }

  bool supportsAlternateIcons() const override { return true; }
  std::optional<std::string> alternateIconName() const override;
  // None selects the primary icon. An undeclared name fails and changes nothing.
  void setAlternateIconName(std::optional<std::string> name,
                            std::function<void(std::optional<platform::Error>)> completion) override;
  // The icon the windows show for the current choice, at every size it is drawn at.
  static QIcon currentIcon();
  // Every window of the program shows the current choice: at launch and after each change.
  static void applyCurrentIcon();

  void requestReview() override;

 private:
  std::function<bool(const QUrl&)> opener_;
};

}  // namespace ui
