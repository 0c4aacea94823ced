#include "ui/application_host.h"

#include <QGuiApplication>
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

}  // namespace
}  // namespace ui
