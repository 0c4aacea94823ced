#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include "tessellum/core/color.h"

#include "tessellum/core/testing/fixtures.h"
#include "tessellum/ui/new_image_view.h"
#include "tessellum/ui/ns_image_view.h"
#include "tessellum/ui/qt_conversions.h"
#include "tessellum/ui/testing/qt_application.h"

namespace vl {
namespace {

using testing::ensureApplication;
using testing::rendered;

TEST(QtConversions, ImageIsSharedNotCopied) {
  ensureApplication();
  auto image = testing::patternImage({5, 3}, 4);
  QImage q = toQImage(image);
  EXPECT_EQ(q.constBits(), image->bytes());
  EXPECT_EQ(q.format(), QImage::Format_RGBA8888);
  const Color c = image->pixel(4, 2);
  EXPECT_EQ(q.pixelColor(4, 2), QColor(c.r, c.g, c.b, c.a));
  // The QImage keeps the pixels alive on its own.
  std::weak_ptr<const Image> weak = image;
  image.reset();
  EXPECT_FALSE(weak.expired());
  q = QImage();
  EXPECT_TRUE(weak.expired());
  for (int v = 0; v < 256; v += 5) {
    const Color color{std::uint8_t(v), std::uint8_t(255 - v), 7, std::uint8_t(v / 2)};
    EXPECT_EQ(ColorFromCGColor(toPlatformColor(toQColor(CGColorCreateWithVLColor(color)))), color);
    EXPECT_EQ(toQColor(color), toQColor(CGColorCreateWithVLColor(color)).toRgb());
  }
}

TEST(NSImageView, FunctionalRectFollowsScalingAndPosition) {
  ensureApplication();
  struct Case {
    int scaling, position;
    QRectF expected;
  };
  for (const Case& c : {Case{1, 0, QRectF(0, 25, 100, 50)}, Case{1, 1, QRectF(0, 50, 100, 50)},
                        Case{0, 0, QRectF(42, 46, 16, 8)}, Case{0, 1, QRectF(42, 92, 16, 8)},
                        Case{2, 0, QRectF(0, 0, 100, 100)}}) {
    NSImageView view;
    view.resize(100, 100);
    EXPECT_TRUE(view.functionalRect().isEmpty());
    view.setImage(testing::patternImage({16, 8}, 1));
    view.setScaling(c.scaling);
    view.setPosition(c.position);
    EXPECT_EQ(view.functionalRect(), c.expected) << c.scaling << "/" << c.position;
  }
}

TEST(NSImageView, DrawsWithoutSmoothing) {
  ensureApplication();
  auto image = testing::patternImage({4, 2}, 3);
  // Opaque pixels only, so the comparison is about placement, not alpha rounding.
  Data bytes = image->data();
  for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
  image = Image::create({4, 2}, bytes);
  NSImageView view;
  view.resize(40, 40);
  view.setImage(image);
  const QImage out = rendered(view);  // 10 points per pixel, from y = 10
  for (int y = 10; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const Color c = image->pixel(x / 10, (y - 10) / 10);
      ASSERT_EQ(out.pixelColor(x, y), QColor(c.r, c.g, c.b, 255)) << x << "," << y;
    }
  }
  EXPECT_EQ(out.pixelColor(0, 5).alpha(), 0);
}

// Drawn smaller than it is, as a layer's thumbnail is, a picture loses no line: a one-pixel
// column shows wherever it stands.
TEST(NSImageView, ShrunkLosesNoLine) {
  ensureApplication();
  constexpr std::int32_t kSide = 64;
  constexpr int kViewSide = 56;
  for (std::int32_t column = 0; column < kSide; ++column) {
    SCOPED_TRACE(column);
    Data bytes(std::size_t(kSide) * kSide * 4, 0);
    for (std::int32_t y = 0; y < kSide; ++y) {
      const std::size_t at = (std::size_t(y) * kSide + column) * 4;
      bytes[at] = 255;
      bytes[at + 3] = 255;
    }
    NSImageView view;
    view.resize(kViewSide, kViewSide);
    view.setImage(Image::create({kSide, kSide}, bytes));
    const QImage out = rendered(view);
    int shown = 0;
    for (int x = 0; x < out.width(); ++x) shown = std::max(shown, out.pixelColor(x, kViewSide / 2).alpha());
    EXPECT_GT(shown, 0);
  }
}

// The checkerboard fills the picture's rect under it, from the picture's top left, when asked:
// transparent pixels show its squares, opaque ones cover them, nothing lies outside the picture.
// Faded, picture and board fade as one: no square shows through an opaque pixel.
TEST(NSImageView, DrawsThePictureOnTheCheckerboardWhenAsked) {
  ensureApplication();
  // Two pixels: opaque black, then transparent; shown 44 x 22 from y = 4 in a 44 x 30 view.
  auto image = Image::create({2, 1}, Data{0, 0, 0, 255, 0, 0, 0, 0});
  const QColor light = QColor::fromRgba(NSImageView::kCheckerLight);
  const QColor dark = QColor::fromRgba(NSImageView::kCheckerDark);
  const QColor none(0, 0, 0, 0);
  const auto faded = [](QColor color) {
    color.setAlpha(128);
    return color;
  };
  struct Case {
    bool board;
    double opacity;
    QColor black, firstSquare, secondSquare, belowSquare, outside;
  };
  const Case cases[] = {
      {false, 1.0, Qt::black, none, none, none, none},
      {true, 1.0, Qt::black, light, dark, dark, none},
      {true, 0.5, faded(Qt::black), faded(light), faded(dark), faded(dark), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.board) + " " + std::to_string(c.opacity));
    NSImageView view;
    view.resize(44, 30);
    view.setImage(image);
    view.setShowsCheckerboard(c.board);
    view.setOpacity(c.opacity);
    EXPECT_EQ(view.showsCheckerboard(), c.board);
    const QImage out = rendered(view);
    const auto near = [](QColor seen, QColor wanted) {
      return std::abs(seen.red() - wanted.red()) <= 2 && std::abs(seen.green() - wanted.green()) <= 2 &&
             std::abs(seen.blue() - wanted.blue()) <= 2 && std::abs(seen.alpha() - wanted.alpha()) <= 2;
    };
    const struct {
      QPoint at;
      QColor wanted;
    } probes[] = {{{5, 9}, c.black},         {{16, 20}, c.black},        {{27, 9}, c.firstSquare},
                  {{38, 9}, c.secondSquare}, {{27, 20}, c.belowSquare}, {{27, 1}, c.outside}};
    for (const auto& probe : probes) {
      const QColor seen = out.pixelColor(probe.at);
      EXPECT_TRUE(near(seen, probe.wanted)) << probe.at.x() << "," << probe.at.y() << " " << seen.name(QColor::HexArgb).toStdString()
                                            << " wanted " << probe.wanted.name(QColor::HexArgb).toStdString();
    }
  }
}

TEST(NewImageView, KeepsAspectAndPaintsFillOverTheSlashes) {
  ensureApplication();
  NewImageView view;
  view.resize(120, 90);
  view.setSize({3, 1});
  view.setBackground(SlashyBackground::init());
  EXPECT_EQ(view.previewRect(), QRectF(0, 25, 120, 40));

  // Clear fill: the slashes show, in both of their colours, only inside the rectangle.
  QImage out = rendered(view);
  int front = 0, back = 0;
  for (int y = 25; y < 65; ++y) {
    for (int x = 0; x < 120; ++x) {
      const QColor c = out.pixelColor(x, y);
      if (c == QColor(0xD8, 0xD8, 0xD8)) ++front;
      else if (c == QColor(255, 255, 255)) ++back;
      else FAIL() << "unexpected colour at " << x << "," << y;
    }
  }
  EXPECT_NEAR(double(front) / (front + back), 0.25, 0.02);  // 2 points on, 6 off
  EXPECT_EQ(out.pixelColor(60, 10).alpha(), 0);

  // A half-transparent red fill lies over both colours of the pattern.
  view.setFillColor(PlatformColor{1, 0, 0, 0.5});
  const QImage filled = rendered(view);
  for (int y = 25; y < 65; y += 3) {
    for (int x = 0; x < 120; x += 3) {
      const QColor under = out.pixelColor(x, y), over = filled.pixelColor(x, y);
      ASSERT_EQ(over.alpha(), 255);
      ASSERT_NEAR(over.red(), (255 + under.red()) / 2.0, 1.0);
      ASSERT_NEAR(over.green(), under.green() / 2.0, 1.0);
    }
  }
}

}  // namespace
}  // namespace vl
