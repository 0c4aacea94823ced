/*
 * Tests the colour controls, the view factory, the colour value type, the marker shapes, the
 * gradient and the colour wheel. The math functions are checked directly with worked values. Views
 * are built on a fixture window through CommonView::make, driven by mouse events sent to the
 * window, and checked through delegate records, marker geometry, render counts and grabbed pixels.
 * Reads from whole-window grabs scale point coordinates by the grab's device pixel ratio.
 */
#include "colors/color_controls.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QTest>

#include <set>
#include <unordered_map>

#include "colors/color_control_math.h"
#include "colors/color_views.h"
#include "colors/color_wheel_view.h"
#include "platform/testing/build_path.h"
#include "tessellum/core/color.h"
#include "tessellum/ui/ns_image_view.h"
#include "ui/gesture_recognizer.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

// Made when missing, under the build's test output.
QString outputFolder() {
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder.path();
}

vl::Color hsv(int hue, int saturation, int value) {
  return vl::ColorFromHSVColor({static_cast<std::uint16_t>(hue), static_cast<std::uint8_t>(saturation),
                                static_cast<std::uint8_t>(value), 255});
}

vl::Color pixelAt(const vl::Data& pixels, int width, int x, int y) {
  // Rows of width RGBA pixels: (x, y) starts at byte (y · width + x) · 4.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

class CountingView : public CommonView {
  friend class CommonView;

 public:
  int setups = 0;
  int fieldSeenBySetup = 0;

 protected:
  // field_ is 42 only once this constructor has run, so seeing 42 in commonSetup shows the factory
  // calls setup after construction.
  explicit CountingView(QWidget* parent) : CommonView(parent), field_(42) {}
  void commonSetup() override {
    ++setups;
    fieldSeenBySetup = field_;
  }

 private:
  int field_ = 0;
};

// One object serving all four delegate kinds, recording every call in order.
struct Recorder : SaturationValueViewDelegate, HueViewDelegate, AlphaViewDelegate, ColorWheelViewDelegate {
  void saturationValueViewDidChangeColor(vl::Color color) override { colors.push_back(color); }
  void hueViewDidChangeHue(int hue) override { hues.push_back(hue); }
  void alphaViewDidChangeAlpha(int alpha) override { alphas.push_back(alpha); }
  void colorWheelViewWasTapped(ColorWheelView& wheel) override { taps.push_back(&wheel); }
  std::vector<vl::Color> colors;
  std::vector<int> hues;
  std::vector<int> alphas;
  std::vector<ColorWheelView*> taps;
};

class ColorControlsTest : public ui::testing::UiFixture {
 protected:
  template <typename T>
  T* place(QRect content) {
    T* view = CommonView::make<T>(&window());
    // content is the wanted content rectangle; the widget is moved out by the overhang and grown
    // by it on each side, so contentRect() lands on content.
    view->setGeometry(QRect(content.topLeft() - QPoint(kMarkerOverhang, kMarkerOverhang),
                            ColorControl::sizeForContent(content.size())));
    view->show();
    drain();
    return view;
  }
  // A left-button drag through the window, as the mouse delivers it.
  void drag(QWidget* view, const std::vector<QPoint>& points) {
    QWidget* target = &window();
    auto inWindow = [&](QPoint p) { return view->mapTo(target, p); };
    // The press takes the first point, the moves the inner points and the release the last, so a
    // two-point drag sends no move; events go to the window, not to the control.
    QTest::mousePress(target, Qt::LeftButton, {}, inWindow(points.front()));
    for (std::size_t i = 1; i + 1 < points.size(); ++i) QTest::mouseMove(target, inWindow(points[i]));
    QTest::mouseRelease(target, Qt::LeftButton, {}, inWindow(points.back()));
    drain();
  }
  static QPoint contentPoint(const ColorControl* view, int x, int y) { return view->contentRect().topLeft() + QPoint(x, y); }
};

// make must run only the most derived commonSetup, exactly once, and a later resize and layout
// must not run it again.
TEST_F(ColorControlsTest, TheFactoryRunsTheMostDerivedSetUpOnceAfterTheFields) {
  auto* view = CommonView::make<CountingView>(&window());
  EXPECT_EQ(view->setups, 1);
  EXPECT_EQ(view->fieldSeenBySetup, 42);
  view->resize(30, 30);
  drain();
  EXPECT_EQ(view->setups, 1);
}

// Alpha alone tells these two colours apart, both for equality and as a hash key.
TEST(ColorValue, EqualityAndHashingKeepEveryChannel) {
  const vl::Color red{255, 0, 0, 255};
  const vl::Color halfRed{255, 0, 0, 128};
  EXPECT_NE(red, halfRed);
  EXPECT_EQ(red, (vl::Color{255, 0, 0, 255}));
  EXPECT_EQ(std::hash<vl::Color>{}(red), std::hash<vl::Color>{}(vl::Color{255, 0, 0, 255}));
  std::unordered_map<vl::Color, int> counts;
  ++counts[red];
  ++counts[halfRed];
  ++counts[red];
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[red], 2);
  EXPECT_EQ(counts[halfRed], 1);
}

TEST_F(ColorControlsTest, ShapesFillTheirBoundsAndFollowResizes) {
  // The triangle points down: its top edge spans the bounds and its apex sits at the bottom
  // centre.
  EXPECT_EQ(TriangleView::trianglePath(QRectF(0, 0, 8, 6)).toFillPolygon(),
            QPolygonF({QPointF(0, 0), QPointF(8, 0), QPointF(4, 6), QPointF(0, 0)}));
  auto* triangle = CommonView::make<TriangleView>(QRect(10, 10, 0, 0), &window());
  auto* circle = CommonView::make<CircleView>(QRect(100, 10, 0, 0), &window());
  triangle->show();
  circle->show();
  drain();
  // Zero-sized: nothing is painted, nothing fails.
  EXPECT_TRUE(grab(triangle).isNull() || grab(triangle).size().isEmpty());
  triangle->resize(40, 30);
  circle->resize(40, 40);
  drain();
  const QImage t = grab(triangle);
  EXPECT_EQ(QColor(t.pixel(20, 2)), QColor(Qt::white));   // along the top edge
  EXPECT_EQ(QColor(t.pixel(20, 26)), QColor(Qt::white));  // near the apex
  EXPECT_NE(QColor(t.pixel(2, 26)), QColor(Qt::white));   // below the left slope
  const QImage c = grab(circle);
  EXPECT_EQ(QColor(c.pixel(20, 1)), QColor(Qt::white));  // the ring touches the top edge...
  EXPECT_EQ(QColor(c.pixel(38, 20)), QColor(Qt::white));  // ...and the right one, inscribed
  EXPECT_NE(QColor(c.pixel(20, 20)), QColor(Qt::white));  // hollow
  EXPECT_NE(QColor(c.pixel(1, 1)), QColor(Qt::white));    // corners stay bare
}

TEST_F(ColorControlsTest, TheGradientRunsFromStartToEnd) {
  auto* gradient = CommonView::make<HorizontalGradientView>(QRect(0, 0, 200, 20), &window());
  // Both ends default to opaque black, and setting one end leaves the other.
  EXPECT_EQ(gradient->startColor(), (vl::Color{0, 0, 0, 255}));
  EXPECT_EQ(gradient->endColor(), (vl::Color{0, 0, 0, 255}));
  gradient->setStartColor({0, 0, 0, 0});
  EXPECT_EQ(gradient->endColor(), (vl::Color{0, 0, 0, 255}));
  QImage layer(200, 20, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  gradient->render(&layer, QPoint(), QRegion(), QWidget::DrawChildren);
  QImage picture(200, 20, QImage::Format_ARGB32);
  picture.fill(Qt::white);
  // Composited on white, so the transparent start shows white and the opaque black end stays
  // black.
  QPainter(&picture).drawImage(0, 0, layer);
  EXPECT_GT(qGray(picture.pixel(0, 10)), 245);
  EXPECT_LT(qGray(picture.pixel(199, 10)), 10);
}

TEST(ColorControlMath, TouchesMapToValues) {
  struct Square {
    double x, y;
    int saturation, value;
  };
  // (-5, -5) clamps to saturation 0, value 100; (100, 0) is half the span, saturation 50; (0, 150)
  // gives value 100 - 75 = 25; (199.9, 1.9) truncates to 99 and 100 - 0 = 100.
  for (const Square& c : {Square{-5, -5, 0, 100}, Square{250, 250, 100, 0}, Square{100, 0, 50, 100},
                          Square{0, 150, 0, 25}, Square{199.9, 1.9, 99, 100}}) {
    EXPECT_EQ(saturationValueForTouch(c.x, c.y), std::make_pair(c.saturation, c.value)) << c.x << "," << c.y;
  }
  struct Strip {
    double x;
    int expected;
  };
  // On a 300-wide strip 150 gives 180; 299, 300 and 900 all give 358, since positions clamp to
  // width - 1 and truncate.
  for (const Strip& c : {Strip{-3, 0}, Strip{150, 180}, Strip{299, 358}, Strip{300, 358}, Strip{900, 358}}) {
    EXPECT_EQ(hueForTouch(c.x, 300), c.expected) << c.x;
  }
  EXPECT_EQ(hueForTouch(10, 0), 0);
  // 100 is half the span: 127.5 truncates to 127.
  for (const Strip& c : {Strip{-1, 0}, Strip{100, 127}, Strip{200, 255}, Strip{500, 255}}) {
    EXPECT_EQ(alphaForTouch(c.x), c.expected) << c.x;
  }
  // Saturation 50, value 25 on 200 × 200: x = 200 · 50 / 100 = 100, y = 200 - 50 - 1 = 149.
  EXPECT_EQ(saturationValueMarker(200, 200, 50, 25), std::make_pair(100.0, 149.0));
  EXPECT_EQ(saturationValueMarker(200, 200, 0, 100).second, -1.0);
  EXPECT_EQ(saturationValueMarker(200, 200, 0, 0).second, 199.0);
  EXPECT_EQ(hueMarker(300, 180), 150.0);
  EXPECT_EQ(alphaMarker(255), 200.0);
  EXPECT_EQ(alphaMarker(0), 0.0);
}

TEST(ColorControlMath, PicturesKeepTheirCellsAtEverySize) {
  // Under 100 pixels the cells are empty: all transparent. No size, no pixels.
  const auto small = renderSaturationValuePixels(99, 99, 30);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(renderSaturationValuePixels(0, 0, 30).empty());
  EXPECT_TRUE(renderHuePixels(0, 10).empty());

  // 450 wide: cells of ⌊450 / 100⌋ = 4 pixels, so (3, 3) is still saturation 0, value 100, (4, 0)
  // starts saturation 1, and the 101st cell ends at 403 with saturation 100, value 0.
  const auto at450 = renderSaturationValuePixels(450, 450, 200);
  EXPECT_EQ(pixelAt(at450, 450, 0, 0), hsv(200, 0, 100));
  EXPECT_EQ(pixelAt(at450, 450, 3, 3), hsv(200, 0, 100));
  EXPECT_EQ(pixelAt(at450, 450, 4, 0), hsv(200, 1, 100));  // cells of 4 pixels
  EXPECT_EQ(pixelAt(at450, 450, 403, 403), hsv(200, 100, 0));
  for (int edge : {404, 420, 449}) {
    EXPECT_EQ(pixelAt(at450, 450, edge, 10).a, 0) << edge;  // the last 46 columns
    EXPECT_EQ(pixelAt(at450, 450, 10, edge).a, 0) << edge;  // and rows
  }
  const auto at400 = renderSaturationValuePixels(400, 400, 0);
  // 400 wide: the 101st column and row are cut off, so the last pixels are saturation 99 and value
  // 1.
  EXPECT_EQ(pixelAt(at400, 400, 399, 0), hsv(0, 99, 100));
  EXPECT_EQ(pixelAt(at400, 400, 0, 399), hsv(0, 0, 1));

  const auto hues = renderHuePixels(400, 3);
  for (int x : {0, 1, 10, 200, 399}) {
    // The expected hue uses the renderer's floor; at x = 1 the step 0.9 floors to 0.
    EXPECT_EQ(pixelAt(hues, 400, x, 2), hsv(static_cast<int>(std::floor(360.0 / 400 * x)), 100, 100)) << x;
  }
}

TEST_F(ColorControlsTest, DragsThroughTheWindowReachTheDelegates) {
  auto recorder = std::make_shared<Recorder>();
  auto* square = place<SaturationValueView>({20, 20, 200, 200});
  auto* hue = place<HueView>({20, 260, 300, 30});
  auto* alpha = place<AlphaView>({20, 320, 200, 30});
  square->setDelegate(recorder);
  hue->setDelegate(recorder);
  alpha->setDelegate(recorder);
  // Touches must keep this colour's hue and its alpha 77.
  square->setColor({0, 0, 255, 77});  // hue 240
  square->clearImage();
  square->setNeedsLayout();
  drain();
  const int renders = square->renderCount();

  // Press, move and release each reach the delegate: the move at (100, 150) gives saturation 50,
  // value 25, and the release at (250, 250) clamps to saturation 100, value 0, black.
  drag(square, {contentPoint(square, 10, 10), contentPoint(square, 100, 150), contentPoint(square, 250, 250)});
  ASSERT_EQ(recorder->colors.size(), 3u);
  EXPECT_EQ(recorder->colors[1], (vl::Color{hsv(240, 50, 25).r, hsv(240, 50, 25).g, hsv(240, 50, 25).b, 77}));
  EXPECT_EQ(recorder->colors[2], (vl::Color{0, 0, 0, 77}));
  EXPECT_EQ(square->renderCount(), renders);  // its own touches never change the hue

  // 150 gives 180; 299 gives 358.8 truncated to 358; 400 clamps to 299 and gives 358 again.
  drag(hue, {contentPoint(hue, 150, 10), contentPoint(hue, 299, 10), contentPoint(hue, 400, 10)});
  EXPECT_EQ(recorder->hues, (std::vector<int>{180, 358, 358}));
  EXPECT_EQ(hue->hue(), 358);

  // Two points: a press at -3 giving 0 and a release at 100 giving 127, with no move between.
  drag(alpha, {contentPoint(alpha, -3, 10), contentPoint(alpha, 100, 10)});
  EXPECT_EQ(recorder->alphas, (std::vector<int>{0, 127}));
  EXPECT_EQ(alpha->color().a, 127);
}

TEST_F(ColorControlsTest, MarkersSitOnTheirValues) {
  auto* square = place<SaturationValueView>({20, 20, 200, 200});
  auto* hue = place<HueView>({20, 260, 300, 30});
  auto* alpha = place<AlphaView>({20, 320, 200, 30});
  square->setColor(hsv(10, 50, 25));
  hue->setHue(180);
  alpha->setColor({0, 0, 0, 255});
  for (CommonView* view : {static_cast<CommonView*>(square), static_cast<CommonView*>(hue), static_cast<CommonView*>(alpha)}) {
    view->setNeedsLayout();
  }
  drain();
  const QPoint origin = square->contentRect().topLeft();
  // The ring's centre: its 8-point frame starts 4 points before it.
  EXPECT_EQ(square->circleView()->geometry().topLeft() + QPoint(4, 4) - origin, QPoint(100, 149));
  EXPECT_EQ(square->circleView()->size(), QSize(8, 8));
  // Hue 180 on a 300-wide strip puts the triangle's centre 150 in; alpha 255 on the 200-point span
  // puts it 200 in, each frame starting 4 before its centre.
  EXPECT_EQ(hue->triangleView()->geometry().left() + 4 - hue->contentRect().left(), 150);
  EXPECT_EQ(alpha->triangleView()->geometry().left() + 4 - alpha->contentRect().left(), 200);
  // Alpha 0 must bring the triangle back to the content's left edge.
  alpha->setColor({0, 0, 0, 0});
  alpha->layoutIfNeeded();
  alpha->setNeedsLayout();
  drain();
  EXPECT_EQ(alpha->triangleView()->geometry().left() + 4 - alpha->contentRect().left(), 0);
}

TEST_F(ColorControlsTest, PicturesRenderOnlyWhenTheHueOrTheSizeMayHaveChanged) {
  auto* square = place<SaturationValueView>({20, 20, 200, 200});
  auto* hue = place<HueView>({20, 260, 300, 30});
  EXPECT_EQ(square->renderCount(), 1);
  EXPECT_EQ(hue->renderCount(), 1);
  // A pushed colour: nothing until the picture is cleared, then one render.
  square->setColor(hsv(120, 10, 10));
  square->setNeedsLayout();
  drain();
  // Same pixel size, so the layout keeps the old picture although the hue changed.
  EXPECT_EQ(square->renderCount(), 1);
  square->clearImage();
  // Two layout requests before one drain still give a single render.
  square->setNeedsLayout();
  square->setNeedsLayout();
  drain();
  EXPECT_EQ(square->renderCount(), 2);
  // A resize renders once; the hue strip once per size.
  square->resize(square->size() + QSize(10, 10));
  hue->resize(hue->size() + QSize(10, 0));
  drain();
  hue->setHue(20);
  hue->setNeedsLayout();
  drain();
  // The resized square renders again; the hue strip renders for its new size but not for the new
  // hue, which its picture does not show.
  EXPECT_EQ(square->renderCount(), 3);
  EXPECT_EQ(hue->renderCount(), 2);
  // Zero-sized: no picture, no error.
  auto* empty = CommonView::make<SaturationValueView>(&window());
  // Content 0 × 0 yields no pixels, so no image is created and nothing is counted.
  empty->resize(ColorControl::sizeForContent(QSize(0, 0)));
  drain();
  EXPECT_EQ(empty->renderCount(), 0);
  EXPECT_FALSE(empty->imageView()->image());
}

TEST_F(ColorControlsTest, TheWheelTellsItsDelegateOfAClickWhileTheDelegateLives) {
  auto* wheel = CommonView::make<ColorWheelView>(QRect(40, 40, 100, 100), &window());
  wheel->show();
  drain();
  // The wheel builds one gesture recognizer and two direct child widgets.
  EXPECT_EQ(ui::GestureRecognizer::recognizersOf(wheel).size(), 1u);
  EXPECT_EQ(wheel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2u);
  tap(wheel);  // no delegate: nothing
  auto recorder = std::make_shared<Recorder>();
  wheel->setDelegate(recorder);
  tap(wheel);
  EXPECT_EQ(recorder->taps, std::vector<ColorWheelView*>{wheel});
  // The delegate is held weakly: once its only shared pointer is reset, the tap finds no delegate.
  recorder.reset();
  tap(wheel);  // a destroyed delegate: nothing, no crash
}

TEST_F(ColorControlsTest, TheWheelShowsItsColourInsideAWhiteRingThatFollowsTheInset) {
  auto* wheel = CommonView::make<ColorWheelView>(QRect(40, 40, 100, 100), &window());
  wheel->setColor({255, 0, 0, 255});
  wheel->show();
  drain();
  QImage image = grab(wheel);
  // At inset 0 the white ring touches the top edge.
  EXPECT_EQ(QColor(image.pixel(50, 50)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(image.pixel(50, 1)), QColor(Qt::white));
  wheel->setInset(10);
  drain();
  image = grab(wheel);
  EXPECT_NE(QColor(image.pixel(50, 1)), QColor(Qt::white));
  // Inset 10 moves the ring to y = 11 at the top and to 100 - 1 - 11 = 88 at the bottom.
  EXPECT_EQ(QColor(image.pixel(50, 11)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(50, 88)), QColor(Qt::white));  // concentric: the same inset below
  EXPECT_EQ(QColor(image.pixel(50, 50)), QColor(255, 0, 0));
  // A resize keeps the disc inscribed.
  wheel->resize(60, 60);
  drain();
  image = grab(wheel);
  // At 60 points the same inset puts the ring at 11 and at 60 - 1 - 11 = 48.
  EXPECT_EQ(QColor(image.pixel(30, 11)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(30, 48)), QColor(Qt::white));
}

TEST_F(ColorControlsTest, TheWheelShowsTheBackdropThroughTransparentColoursOnly) {
  auto* wheel = CommonView::make<ColorWheelView>(QRect(40, 40, 100, 100), &window());
  wheel->setColor({255, 0, 0, 0});
  wheel->show();
  // A standalone backdrop 160 points to the right supplies the reference pixels.
  auto* alone = new ColorBackgroundView(&window());
  alone->setGeometry(200, 40, 100, 100);
  alone->show();
  drain();
  const QImage shot = grab(&window());
  const qreal dpr = shot.devicePixelRatio();
  // Inside the ring, transparent red shows exactly the backdrop; the corners show nothing of it.
  int compared = 0;
  for (int y = 30; y <= 70; y += 7) {
    for (int x = 30; x <= 70; x += 7) {
      // The grid samples 6 × 6 points, 30 to 65 in each direction, scaled to device pixels.
      EXPECT_EQ(shot.pixel(int((40 + x) * dpr), int((40 + y) * dpr)), shot.pixel(int((200 + x) * dpr), int((40 + y) * dpr)))
          << x << "," << y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
  std::set<QRgb> backdrop;
  // Window row 90 is the wheel's row 50, its centre line.
  for (int x = 30; x <= 70; ++x) backdrop.insert(shot.pixel(int((40 + x) * dpr), int(90 * dpr)));
  EXPECT_GE(backdrop.size(), 2u);  // the pattern, not one flat colour
  // A point inside the wheel's corner but outside the disc matches a bare window point.
  EXPECT_EQ(shot.pixel(int(42 * dpr), int(42 * dpr)), shot.pixel(int(5 * dpr), int(5 * dpr)));
  // Opaque: only the colour.
  wheel->setColor({255, 0, 0, 255});
  drain();
  const QImage opaque = grab(wheel);
  for (int x = 30; x <= 70; x += 5) EXPECT_EQ(QColor(opaque.pixel(x, 50)), QColor(255, 0, 0)) << x;
}

TEST_F(ColorControlsTest, Screenshot) {
  auto* wheel = CommonView::make<ColorWheelView>(QRect(20, 20, 100, 100), &window());
  wheel->setInset(4);
  wheel->setColor({255, 0, 0, 128});
  wheel->show();
  auto* square = place<SaturationValueView>({160, 20, 200, 200});
  square->setColor(hsv(120, 70, 40));
  square->clearImage();
  square->setNeedsLayout();
  place<HueView>({160, 250, 200, 30});
  auto* alpha = place<AlphaView>({160, 300, 200, 30});
  alpha->gradientView()->setStartColor({0, 0, 0, 0});
  alpha->gradientView()->setEndColor({0, 0, 0, 255});
  alpha->setColor({255, 0, 0, 128});
  alpha->setNeedsLayout();
  drain();
  // Converted to RGB32 so the saved PNG and the compared pixels carry no alpha.
  const QImage shot = grab(&window()).convertToFormat(QImage::Format_RGB32);
  ASSERT_TRUE(shot.save(QDir(outputFolder()).filePath("colour-controls.png")));
  const qreal dpr = shot.devicePixelRatio();
  auto at = [&](int x, int y) { return QColor(shot.pixel(int(x * dpr), int(y * dpr))); };
  // The square: white at the top left, near-black along its bottom row (value 1 at 1×).
  EXPECT_EQ(at(161, 21), QColor(Qt::white));
  // Window row 219 is the square's row 199, in the cell with value 100 - 99 = 1.
  const QColor bottom = at(260, 219);
  EXPECT_LT(std::max({bottom.red(), bottom.green(), bottom.blue()}), 8);
  // Its ring at saturation 70, value 40: white on its edge.
  const QPoint ring = QPoint(160, 20) + QPoint(140, 200 - 80 - 1);
  EXPECT_EQ(at(ring.x(), ring.y() - 3), QColor(Qt::white));
  // The hue strip: red at the left, cyan in the middle, the triangle above hue 0.
  EXPECT_EQ(at(160, 270), QColor(255, 0, 0));
  // Content x 100 of 200 is hue 180, cyan.
  EXPECT_EQ(at(260, 270), QColor(0, 255, 255));
  EXPECT_EQ(at(160, 251), QColor(Qt::white));
  // The alpha strip: the backdrop's two colours at its left, black at its right, its triangle
  // white above alpha 128.
  std::set<QRgb> left;
  for (int y = 307; y < 330; ++y) {
    for (int x = 160; x < 170; ++x) left.insert(shot.pixel(x * dpr, y * dpr));
  }
  EXPECT_GE(left.size(), 2u);
  const QColor right = at(359, 320);
  EXPECT_LT(std::max({right.red(), right.green(), right.blue()}), 8);
  // Alpha 128 puts the marker 128 / 255 · 200 ≈ 100 points in, so the triangle's top row covers x
  // = 260.
  EXPECT_EQ(at(160 + 100, 301), QColor(Qt::white));
  // The wheel: a white ring 4 points in, the colour inside.
  EXPECT_EQ(at(70, 20 + 5), QColor(Qt::white));
  // Red at alpha 128 over the backdrop still reads mostly red.
  EXPECT_GT(at(70, 70).red(), 100);
}

}  // namespace
}  // namespace velto
