/*
 * Exercises DesktopServices through its public calls under the UI fixture: link opening with a
 * recording opener, the icon choice as stored in the user defaults and shown as the application's
 * window icon, and the review log line. drain() runs the posted completions, so each check of a
 * result comes after it.
 */
#include "ui/desktop_services.h"

#include <QApplication>

#include "platform/user_defaults.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class DesktopServicesTest : public testing::UiFixture {};

TEST_F(DesktopServicesTest, OpensOnlyWebAndMailLinks) {
  DesktopServices services;
  QStringList opened;
  services.setOpenerForTesting([&](const QUrl& url) {
    opened << url.toString();
    return true;
  });
  struct Case {
    const char* url;
    bool expected;
  };
  // Two accepted schemes and three refused inputs, including text that does not parse as a URL;
  // only the first two may reach the opener, as the final check confirms.
  for (const Case& c : {Case{"https://example.org/help", true}, Case{"mailto:someone@example.org", true},
                        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                        Case{"not a url at all", false}}) {
    std::optional<bool> result;
    services.openURL(QUrl(c.url), [&](bool ok) { result = ok; });
    EXPECT_FALSE(result.has_value());  // completions come later, on main
    drain();
    EXPECT_EQ(result, c.expected) << c.url;
  }
  EXPECT_EQ(opened, QStringList({"https://example.org/help", "mailto:someone@example.org"}));
}

TEST_F(DesktopServicesTest, AlternateIconIsKeptAndShownAsTheWindowIcon) {
  DesktopServices services;
  EXPECT_EQ(services.alternateIconName(), std::nullopt);
  const QImage primary = QApplication::windowIcon().pixmap(64).toImage();

  // Seeded with an empty error so that only the completion can clear it; a callback that never ran
  // would fail the check below.
  std::optional<platform::Error> error{platform::Error{}};
  services.setAlternateIconName("AppIconBlack", [&](std::optional<platform::Error> e) { error = e; });
  drain();
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(services.alternateIconName(), "AppIconBlack");
  EXPECT_EQ(platform::UserDefaults::standard().string(DesktopServices::kAlternateIconKey), "AppIconBlack");
  const QImage black = QApplication::windowIcon().pixmap(64).toImage();
  // Compared with the icon captured before the change, so this shows the window icon really
  // switched.
  EXPECT_NE(black, primary);

  services.setAlternateIconName("Rainbow", [&](std::optional<platform::Error> e) { error = e; });
  drain();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, DesktopServices::unknownIcon);
  EXPECT_EQ(services.alternateIconName(), "AppIconBlack");  // unchanged

  // An empty completion is allowed here; afterwards the key must be gone from the defaults, not
  // stored as an empty value.
  services.setAlternateIconName(std::nullopt, {});
  drain();
  EXPECT_EQ(services.alternateIconName(), std::nullopt);
  EXPECT_FALSE(platform::UserDefaults::standard().object(DesktopServices::kAlternateIconKey).has_value());
}

TEST_F(DesktopServicesTest, ReviewRequestIsLogged) {
  DesktopServices().requestReview();
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(logLines()[0].contains("Review requested"));
}

}  // namespace
}  // namespace ui
