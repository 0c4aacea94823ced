/*
 * Checks InternalBackgroundLayer pixel by pixel. Each test renders the view offscreen through the
 * shared testing helpers and compares every pixel with a function of (x, y). The tests cover flat
 * and checkered fills, a changed background set again, the three image placements with smoothing
 * off, a second paint from the kept raster, and repainting after a resize.
 */
#include "tessellum/ui/internal_background_layer.h"

#include <functional>

#include <QApplication>

#include <gtest/gtest.h>

#include "tessellum/ui/testing/qt_application.h"

namespace vl {
namespace {

using testing::ensureApplication;
using testing::rendered;

QColor q(Color c) { return QColor(c.r, c.g, c.b, c.a); }

// Every pixel of the view against `expected(x, y)`.
::testing::AssertionResult everyPixel(const QImage& image, const std::function<QColor(int, int)>& expected) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Stops at the first mismatch and reports its position and both colours in hex ARGB, so a
      // failure names one pixel instead of thousands.
      if (image.pixelColor(x, y) != expected(x, y)) {
        return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << image.pixelColor(x, y).name(QColor::HexArgb).toStdString()
                                             << " instead of " << expected(x, y).name(QColor::HexArgb).toStdString();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

const Color kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255};
const Color kFill{40, 40, 40, 255};

// 2 × 2 pixels: red green / blue yellow.
std::shared_ptr<const Image> quadrants() {
  Data bytes;
  // Four bytes per pixel, r, g, b, a, row by row: the top row is red, green and the bottom row is
  // blue, yellow.
  for (Color c : {kRed, kGreen, kBlue, kYellow}) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  return Image::create({2, 2}, bytes);
}

TEST(InternalBackgroundLayer, FlatAndCheckeredFillTheView) {
  ensureApplication();
  InternalBackgroundLayer view;
  view.resize(50, 30);
  // With no background the view stays fully transparent.
  EXPECT_TRUE(everyPixel(rendered(view), [](int, int) { return QColor(0, 0, 0, 0); }));  // nothing without one
  auto flat = MonotoneBackground::initWithName("Sky", Color{10, 20, 200, 255});
  view.setBackground(flat);
  EXPECT_TRUE(everyPixel(rendered(view), [](int, int) { return QColor(10, 20, 200); }));
  // The same object again, changed: redrawn with its new state.
  flat->setColor(kGreen);
  view.setBackground(flat);
  EXPECT_TRUE(everyPixel(rendered(view), [](int, int) { return q(kGreen); }));

  // A chooser tile: 108 × 108 points of 8-point checks.
  view.resize(108, 108);
  auto checks = CheckeredBackground::init();
  view.setBackground(checks);
  // A check takes color() where x / 8 + y / 8 is odd and backColor() where it is even, so (0, 0)
  // shows the back colour and (8, 0) the front one.
  EXPECT_TRUE(everyPixel(rendered(view), [&](int x, int y) {
    return q((x / 8 + y / 8) % 2 ? checks->color() : checks->backColor());
  }));
  view.setBackground(nullptr);
  EXPECT_TRUE(everyPixel(rendered(view), [](int, int) { return QColor(0, 0, 0, 0); }));
}

TEST(InternalBackgroundLayer, ImagePlacementWithoutSmoothing) {
  ensureApplication();
  auto background = ImageBackground::init();
  background->setColor(kFill);
  background->setImage(quadrants());
  // With smoothing off, each image pixel scales to a solid block, so exact colours can be
  // compared.
  background->setAllowSmoothing(false);
  const auto quadrant = [](int column, int row) { return q(row ? (column ? kYellow : kBlue) : (column ? kGreen : kRed)); };
  struct Case {
    ImageBackground::Options options;
    std::function<QColor(int, int)> expected;
  };
  // With a 2 × 2 image in 200 × 100, fit scales by min(100, 50) = 50, so (x − 50) / 50 picks the
  // column. Cover scales by max = 100 and shifts up by 50, so (y + 50) / 100 picks the row.
  const Case cases[] = {
      // 200 × 100: stretched, 2 × 2 pixels of 100 × 50.
      {ImageBackground::kStretch, [&](int x, int y) { return quadrant(x / 100, y / 50); }},
      // Fit: a 100 × 100 square in the middle, the colour either side.
      {ImageBackground::kFit, [&](int x, int y) { return x < 50 || x >= 150 ? q(kFill) : quadrant((x - 50) / 50, y / 50); }},
      // Cover: 200 × 200 centred, so the middle 100 rows show, 50 of each image row.
      {ImageBackground::kCover, [&](int x, int y) { return quadrant(x / 100, (y + 50) / 100); }},
  };
  for (const Case& c : cases) {
    // Each case uses a new view, so no raster kept from the previous placement can carry over.
    InternalBackgroundLayer view;
    view.resize(200, 100);
    background->setOptions(c.options);
    view.setBackground(background);
    EXPECT_TRUE(everyPixel(rendered(view), c.expected)) << "options " << int(c.options);
    // Painted again from the kept raster: the same picture.
    EXPECT_TRUE(everyPixel(rendered(view), c.expected)) << "options " << int(c.options) << ", second paint";
  }

  // With smoothing allowed the stretched edges blend.
  background->setOptions(ImageBackground::kStretch);
  background->setAllowSmoothing(true);
  InternalBackgroundLayer smooth;
  smooth.resize(200, 100);
  smooth.setBackground(background);
  // Point (100, 25) lies on the seam between the red and green halves of the top row, where
  // filtering mixes the two.
  const QColor middle = rendered(smooth).pixelColor(100, 25);
  EXPECT_NE(middle, q(kRed));
  EXPECT_NE(middle, q(kGreen));
}

TEST(InternalBackgroundLayer, ResizingRepaintsOverTheNewRect) {
  ensureApplication();
  auto background = ImageBackground::init();
  background->setColor(kFill);
  background->setImage(quadrants());
  background->setAllowSmoothing(false);
  InternalBackgroundLayer view;
  view.resize(200, 100);
  view.setBackground(background);  // fit, the default
  (void)rendered(view);
  view.resize(100, 200);
  // Now the square sits in the vertical middle.
  EXPECT_TRUE(everyPixel(rendered(view), [&](int x, int y) {
    // At 100 × 200, fit scales by min(50, 100) = 50. The square is 100 × 100, centred vertically
    // over rows 50 to 149, with the fill colour above and below.
    if (y < 50 || y >= 150) return q(kFill);
    const int row = (y - 50) / 50, column = x / 50;
    return q(row ? (column ? kYellow : kBlue) : (column ? kGreen : kRed));
  }));
}

}  // namespace
}  // namespace vl
