#include "ui/application_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>

#include "platform/device.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class ApplicationHostTest : public testing::UiFixture {};

TEST_F(ApplicationHostTest, ReportsThePrimaryScreenToTheDevice) {
  platform::Device::setScreenSize(std::nullopt);
  ApplicationHost::reportScreen();
  const auto size = platform::Device::screenSize();
  ASSERT_TRUE(size.has_value());
  const QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(size->width, qRound(screen->size().width() * screen->devicePixelRatio()));
  EXPECT_GT(size->height, 0);
  platform::Device::setScreenSize(std::nullopt);
}

// The brightest pixel in a horizontal band of a rendered menu: the item's text.
int brightestIn(const QImage& image, const QRect& band) {
  int best = 0;
  for (int y = band.top(); y <= band.bottom(); ++y)
    for (int x = band.left(); x <= band.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
  return best;
}

TEST_F(ApplicationHostTest, DisabledMenuItemsReadDimmerThanEnabledOnes) {
  const QPalette saved = QApplication::palette();
  ApplicationHost::applyLook();
  QMenu menu;
  menu.addAction("Copy Selection");
  menu.addAction("Paste")->setEnabled(false);
  menu.adjustSize();
  const QImage image = menu.grab().toImage();
  const QRect enabled = menu.actionGeometry(menu.actions()[0]).intersected(image.rect());
  const QRect disabled = menu.actionGeometry(menu.actions()[1]).intersected(image.rect());
  const int enabledText = brightestIn(image, enabled);
  const int disabledText = brightestIn(image, disabled);
  EXPECT_GT(enabledText, 200);
  EXPECT_LT(disabledText, enabledText - 60) << "a disabled item must not look as bright as an enabled one";
  QApplication::setPalette(saved);
}

}  // namespace
}  // namespace ui
