/*
 * Checks the size badge. Its label text and size hint follow setSize(), and, drawn on a white
 * page, it shows rounded corners, a dark body and light text. The screenshot is also saved to the
 * test output folder.
 */
#include "editor/size_hud_view.h"

#include <QDir>

#include "platform/testing/build_path.h"
#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace velto {
namespace {

class SizeHUDViewTest : public ui::testing::UiFixture {};

TEST_F(SizeHUDViewTest, TextFollowsTheSize) {
  SizeHUDView badge;
  EXPECT_TRUE(badge.label()->text().isEmpty());  // never set: no text
  EXPECT_EQ(badge.size(), (vl::Size{0, 0}));
  struct Case {
    vl::Size size;
    const char* text;
  };
  // The repeated -3x5 case sets a size equal to the current one. Negative values print with their
  // minus sign.
  for (const Case& c : {Case{{1024, 768}, "Size: 1024x768"}, Case{{-3, 5}, "Size: -3x5"}, Case{{-3, 5}, "Size: -3x5"},
                        Case{{16, 8}, "Size: 16x8"}}) {
    badge.setSize(c.size);
    EXPECT_EQ(badge.label()->text(), QString(c.text));
    EXPECT_EQ(badge.size(), c.size);
    EXPECT_FALSE(badge.label()->wordWrap());
    // 12 is twice kInset: the label is padded by 6 on each side.
    EXPECT_EQ(badge.sizeHint(), badge.label()->sizeHint() + QSize(12, 12));
  }
}

TEST_F(SizeHUDViewTest, ScreenshotOnAWhitePage) {
  auto* page = new QWidget(&window());
  page->setGeometry(0, 0, 200, 100);
  ui::setBackgroundColor(page, Qt::white);
  page->show();
  auto* badge = new SizeHUDView(page);
  badge->setSize({16, 8});
  badge->resize(badge->sizeHint());
  badge->move(20, 20);
  badge->show();
  drain();
  // The label sits kInset (6) in from every edge of the badge.
  EXPECT_EQ(badge->label()->geometry(), QRect(QPoint(6, 6), badge->rect().size() - QSize(12, 12)));
  const QImage shot = grab(page).convertToFormat(QImage::Format_RGB32);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(shot.save(folder.filePath("size-hud.png")));
  // Rounded and clipped: the corner shows the page.
  EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::white));
  // The label's rectangle holds both the dark badge and the light text.
  const QRect text = badge->label()->geometry().translated(badge->pos());
  // A gray level below 80 counts as badge body and above 180 as text. More than 10 light pixels
  // means glyphs were actually drawn.
  int dark = 0, light = 0;
  for (int y = text.top(); y <= text.bottom(); ++y) {
    for (int x = text.left(); x <= text.right(); ++x) {
      const int v = qGray(shot.pixel(x, y));
      if (v < 80) ++dark;
      if (v > 180) ++light;
    }
  }
  EXPECT_GT(dark, 0);
  EXPECT_GT(light, 10);
  // This point is 3 px in from the badge's left edge at mid height: inside the rounded shape but
  // left of the label's 6 px inset. Only the background is there, and it must be dark.
  EXPECT_LT(qGray(shot.pixel(badge->x() + 3, badge->y() + badge->rect().height() / 2)), 80);
}

}  // namespace
}  // namespace velto
