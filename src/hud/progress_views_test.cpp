/*
 * Renders the views into transparent ARGB images and checks the alpha at chosen points. The bar's
 * geometry is also checked directly through fillPath's bounding box and contains(). The last test
 * shows a ProgressHUD in each mode over a grey widget, saves a screenshot of each, and checks that
 * the bezel is painted and that its labels sit inside it with visible ink.
 */
#include "hud/progress_views.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cmath>

#include "hud/progress_hud.h"
#include "platform/testing/build_path.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace kh {
namespace {

// The image starts transparent, so alpha 0 means unpainted. Children are drawn too, which includes
// BackgroundView's material.
QImage render(QWidget& view, QSize size) {
  view.resize(size);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Coordinates are truncated to the containing pixel.
int alphaAt(const QImage& image, double x, double y) {
  return qAlpha(image.pixel(static_cast<int>(x), static_cast<int>(y)));
}

class ProgressViewsTest : public ui::testing::UiFixture {};

TEST_F(ProgressViewsTest, RoundViewDrawsItsProgressClockwiseFromTheTop) {
  RoundProgressView view;
  EXPECT_EQ(view.size(), QSize(37, 37));
  const QSize size(100, 100);
  // At 0: the outline only (edge inked, inside of the arc band empty).
  QImage image = render(view, size);
  // At width 100 the outline's stroke covers radii 48 to 50, so (50,1) is inked. y = 5 lies at
  // radius 45, inside both bands.
  EXPECT_GT(alphaAt(image, 50, 1), 100);
  EXPECT_EQ(alphaAt(image, 50, 5), 0);
  // At 0.25: the band is filled at one o'clock (upper right), not at eleven.
  view.setProgress(0.25f);
  image = render(view, size);
  const double r = 48;
  auto at = [&](double degreesFromTop) {
    const double a = (degreesFromTop - 90) * M_PI / 180;
    return alphaAt(image, 50 + r * std::cos(a), 50 + r * std::sin(a));
  };
  EXPECT_GT(at(30), 200);
  EXPECT_EQ(alphaAt(image, 50 + 46 * std::cos(-120 * M_PI / 180), 50 + 46 * std::sin(-120 * M_PI / 180)), 0);
  view.setProgress(1.0f);
  image = render(view, size);
  // At full progress, four points spread round the circle at radius 46.5 all lie inside the 46–50
  // band.
  for (double d : {10.0, 100.0, 190.0, 280.0}) {
    const double a = (d - 90) * M_PI / 180;
    EXPECT_GT(alphaAt(image, 50 + 46.5 * std::cos(a), 50 + 46.5 * std::sin(a)), 200) << d;
  }
  // The ring style at 0: a faint ring.
  view.setProgress(0);
  view.setAnnular(true);
  image = render(view, size);
  // In ring style the background tint has 10% alpha, so the ring at radius 49 is inked but faint.
  const int ring = alphaAt(image, 50, 1);
  EXPECT_GT(ring, 0);
  EXPECT_LT(ring, 60);
}

TEST_F(ProgressViewsTest, BarFillFollowsTheRoundedEnds) {
  BarProgressView view;
  // The default geometry (120×20) and the size hint (120×10) differ, and both are checked.
  EXPECT_EQ(view.size(), QSize(120, 20));
  EXPECT_EQ(view.sizeHint(), QSize(120, 10));
  const QSizeF size(200, 20);
  EXPECT_TRUE(BarProgressView::fillPath(size, 0).isEmpty());
  // Inside the left end (r = 6, left = 10): the whole left end is filled.
  const QPainterPath leftEnd = BarProgressView::fillPath(size, 0.02f);
  EXPECT_NEAR(leftEnd.boundingRect().right(), 10, 0.5);
  EXPECT_TRUE(leftEnd.contains(QPointF(8, 10)));
  // At 0.5 the fill ends near w/2.
  EXPECT_NEAR(BarProgressView::fillPath(size, 0.5f).boundingRect().right(), 100, 0.5);
  // In the acos branch the right end's curve is followed.
  const QPainterPath nearEnd = BarProgressView::fillPath(size, 0.97f);
  EXPECT_NEAR(nearEnd.boundingRect().right(), 194, 0.5);
  EXPECT_FALSE(nearEnd.contains(QPointF(193, 4.5)));  // outside the rounded corner
  EXPECT_TRUE(nearEnd.contains(QPointF(190, 10)));
  // Amount 200 overshoots the tip at 196, so the NaN from acos becomes 0 and the fill stops at the
  // cap's round edge.
  const QPainterPath full = BarProgressView::fillPath(size, 1.0f);
  EXPECT_TRUE(full.contains(QPointF(195, 10)));
  EXPECT_FALSE(full.contains(QPointF(195, 4.5)));  // the right end stays round
  EXPECT_FALSE(full.contains(QPointF(198, 9)));

  const QImage outline = render(view, size.toSize());
  // The outline path runs at y = 2, and the remaining colour is transparent, so the middle stays
  // empty.
  EXPECT_GT(alphaAt(outline, 100, 2), 100);  // the outline
  EXPECT_EQ(alphaAt(outline, 100, 10), 0);   // nothing inside at 0
  view.setProgress(0.5f);
  const QImage half = render(view, size.toSize());
  // At 0.5 the fill ends at x = 100.
  EXPECT_GT(alphaAt(half, 90, 10), 200);
  EXPECT_EQ(alphaAt(half, 110, 10), 0);
  view.setProgress(1.0f);
  const QImage filled = render(view, size.toSize());
  EXPECT_GT(alphaAt(filled, 193, 10), 200);
}

TEST_F(ProgressViewsTest, SolidBackgroundWithoutColourIsTransparentAndButtonsSizeThemselves) {
  BackgroundView background;
  background.setStyle(BackgroundView::solidColor);
  EXPECT_EQ(background.effectView(), nullptr);
  // A solid style with no colour returns early from paintEvent. The blur style's 90% material
  // shows.
  QImage image = render(background, QSize(40, 40));
  EXPECT_EQ(alphaAt(image, 20, 20), 0);
  background.setStyle(BackgroundView::blur);
  ASSERT_NE(background.effectView(), nullptr);
  image = render(background, QSize(40, 40));
  EXPECT_GT(alphaAt(image, 20, 20), 200);

  ProgressHUDRoundedButton button;
  EXPECT_EQ(button.sizeHint(), QSize(0, 0));
  button.setText("Cancel");
  // A title alone is not enough; a target is needed too.
  EXPECT_EQ(button.sizeHint(), QSize(0, 0));  // no target yet
  int clicks = 0;
  button.addTarget([&] { ++clicks; });
  EXPECT_EQ(button.sizeHint().width(), button.QPushButton::sizeHint().width() + 20);
  button.resize(button.sizeHint());
  EXPECT_EQ(button.cornerRadius(), (button.height() + 1) / 2);
  const QColor selected(10, 200, 30);
  button.setTitleColor(selected, ProgressHUDRoundedButton::State::selected);
  // The border follows the latest title colour even for the selected state.
  EXPECT_EQ(button.borderColor(), selected);
  button.setHighlighted(true);
  QColor expected = selected;
  expected.setAlphaF(0.1f);
  EXPECT_EQ(button.highlightBackground(), expected);
  button.setHighlighted(false);
  EXPECT_EQ(button.highlightBackground().alpha(), 0);
  button.click();
  EXPECT_EQ(clicks, 1);
}

// Creates the screenshot folder if it is missing.
QString outputFolder() {
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder.path();
}

// Ink means any pixel in the area differs from its top-left pixel. An area outside the image
// counts as no ink.
bool hasInk(const QImage& image, const QRect& rect) {
  const QRect area = rect.intersected(image.rect());
  if (area.isEmpty()) return false;
  const QRgb first = image.pixel(area.topLeft());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixel(x, y) != first) return true;
  return false;
}

TEST_F(ProgressViewsTest, Screenshots) {
  ui::ApplicationHost::applyLook();
  // A mid-grey backdrop lets the bezel's pixels be told apart from it.
  auto* grey = new QWidget(&window());
  grey->setGeometry(0, 0, 600, 400);
  grey->setAutoFillBackground(true);
  QPalette palette = grey->palette();
  palette.setColor(QPalette::Window, QColor(128, 128, 128));
  grey->setPalette(palette);
  grey->show();
  struct Shot {
    int mode;
    QString name;
  };
  const Shot shots[] = {{ProgressHUD::text, "hud_text.png"},
                        {ProgressHUD::determinate, "hud_round.png"},
                        {ProgressHUD::determinateHorizontalBar, "hud_bar.png"},
                        {ProgressHUD::annularDeterminate, "hud_annular.png"}};
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name.toStdString());
    ProgressHUD* hud = ProgressHUD::showHUDAddedTo(grey, false);
    hud->setMode(shot.mode);
    if (shot.mode == ProgressHUD::text) {
      hud->label()->setText("Copied Merged");
    } else {
      hud->label()->setText("Loading");
      hud->detailsLabel()->setText("2 of 4");
      hud->setProgress(0.5f);
    }
    // The HUD is laid out before the grab.
    drain();
    hud->layoutNow();
    const QImage image = ui::testing::grab(grey);
    ASSERT_TRUE(image.save(QDir(outputFolder()).filePath(shot.name)));
    const QRect bezel = hud->bezelView()->geometry();
    // Three pixels below the bezel's top centre must differ from the grey backdrop.
    EXPECT_NE(image.pixelColor(bezel.center().x(), bezel.top() + 3), QColor(128, 128, 128));
    for (QLabel* label : {hud->label(), hud->detailsLabel()}) {
      // Text mode leaves the details label empty, so it is skipped.
      if (label->text().isEmpty()) continue;
      EXPECT_TRUE(label->isVisible());
      const QRect where(label->mapTo(grey, QPoint(0, 0)), label->size());
      EXPECT_TRUE(bezel.contains(where)) << label->text().toStdString();
      EXPECT_TRUE(hasInk(image, where)) << label->text().toStdString();
    }
    delete hud;
  }
  delete grey;
}

}  // namespace
}  // namespace kh
