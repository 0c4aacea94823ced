/*
 * Tests for the background views, all run in one shared window: a test places a widget, lets the
 * event loop drain so layout and painting have happened, grabs it as an image and checks pixels
 * against a reference drawn directly by the drawing core's layers. The tiles are checked for their
 * labels, their square and the frame around it. The picture view is checked for unsmoothed
 * scaling, the slashed backdrop for its masking path, which only takes effect after a layout, and
 * the share item for a full round trip and for its failure when the type is not declared.
 */
#include "backgrounds/background_views.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "backgrounds/background_library.h"
#include "backgrounds/background_share_item.h"
#include "backgrounds/background_transfer.h"
#include "backgrounds/testing/screenshots.h"
#include "platform/type_registry.h"
#include "tessellum/core/background_manager.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/application_host.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class BackgroundViewsTest : public ui::testing::UiFixture {
 protected:
  // Reparents the widget into the fixture's window, which then owns it, and drains the event loop
  // before returning, so any grab that follows sees the laid-out, painted widget; returning the
  // same pointer lets a test build and place a widget in one expression.
  template <typename W>
  W* place(W* widget, QRect geometry) {
    widget->setParent(&window());
    widget->setGeometry(geometry);
    widget->show();
    drain();
    return widget;
  }

  // What the drawing core's slashed backdrop looks like over `size`.
  static QImage slashReference(QSize size) {
    // A fresh layer filled by the slashed background and painted over a transparent image gives
    // the exact pixels a ColorBackgroundView of that size must show.
    vl::PaintedBackgroundLayer layer;
    vl::SlashyBackground::init()->updateLayer(layer);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
  }
  static QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y); }
  // Counts unique pixel values; a result of 2 or more shows a pattern rather than a flat fill.
  static int distinctColours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    return int(colours.size());
  }
};

TEST_F(BackgroundViewsTest, TileShowsNameAndOriginOnOneLineEach) {
  // The test relies on the manager listing a built-in first; the assertion stops the test if that
  // premise fails.
  auto preset = makeBackgroundManager()->allBackgrounds().front();
  ASSERT_TRUE(preset->isBuiltIn());
  auto sky = vl::MonotoneBackground::initWithName("Sky", {10, 20, 200, 255});
  auto longName = vl::CheckeredBackground::init();
  // Sixty wide glyphs cannot fit in 108 pixels, so this name must be elided.
  longName->setName(std::string(60, 'W'));
  auto nameless = vl::SlashyBackground::init();
  struct Case {
    std::shared_ptr<vl::Background> background;
    QString name, detail;
  };
  // A built-in shows "Built-in" whatever its kind, any other background shows its kind's name, and
  // a nameless one leaves the name line empty.
  const std::vector<Case> cases = {
      {preset, QString::fromStdString(*preset->name()), "Built-in"},
      {sky, "Sky", "Flat"},
      {nameless, "", "Slashed"},
  };
  int x = 0;
  for (const auto& c : cases) {
    auto* tile = place(new BackgroundPreviewView(c.background), QRect(x, 0, 108, 160));
    // A step of 130 pixels, 108 for the tile and 22 of gap, keeps the tiles from overlapping in
    // the window.
    x += 130;
    EXPECT_EQ(tile->nameLabel()->text(), c.name);
    EXPECT_EQ(tile->detailLabel()->text(), c.detail);
  }
  auto* tile = place(new BackgroundPreviewView(longName), QRect(x, 0, 108, 160));
  const QString shown = tile->nameLabel()->text();
  // Elision must end in the ellipsis character, stay on a single line and fit within the 108-pixel
  // width.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), 60);
  EXPECT_FALSE(shown.contains('\n'));
  EXPECT_LT(tile->nameLabel()->height(), 2 * tile->nameLabel()->fontMetrics().height());  // one line
  EXPECT_LE(tile->nameLabel()->fontMetrics().horizontalAdvance(shown), 108);
}

TEST_F(BackgroundViewsTest, TilePaintsWhatTheBackgroundLayerPaints) {
  auto checks = vl::CheckeredBackground::init();
  checks->setColor({200, 0, 0, 255});
  checks->setBackColor({0, 0, 200, 255});
  auto* tile = place(new BackgroundPreviewView(checks), QRect(0, 0, 108, 170));
  // The tile is 170 tall, but only a 108 by 108 square holds the background; the rest holds the
  // labels.
  EXPECT_EQ(tile->backgroundView()->size(), QSize(108, 108));

  // A bare background layer of the square's size, showing the same background, is what the tile's
  // square must reproduce.
  auto* reference = place(new vl::InternalBackgroundLayer, QRect(200, 0, 108, 108));
  reference->setBackground(checks);
  const QImage expected = grab(reference);
  const QImage shown = grab(tile).copy(testing::rectIn(tile->backgroundView(), tile));
  ASSERT_EQ(shown.size(), expected.size());
  // Sampling every 7th row and every 5th column gives 16 × 22 = 352 points instead of all 11664.
  for (int y = 0; y < 108; y += 7)
    for (int x = 0; x < 108; x += 5) ASSERT_EQ(at(shown, x, y), at(expected, x, y)) << x << "," << y;
  EXPECT_GE(distinctColours(shown), 2);  // the checks, not a flat fill
}

TEST_F(BackgroundViewsTest, ABlackTileShowsItsEdgesOnABlackSheet) {
  auto* sheet = place(new QWidget, QRect(0, 0, 200, 220));
  // The sheet fills itself with its window colour, black here; the tile's frame lives in the
  // tile's parent, so it lands on this sheet.
  sheet->setAutoFillBackground(true);
  QPalette black = sheet->palette();
  black.setColor(QPalette::Window, Qt::black);
  sheet->setPalette(black);
  auto* tile = new BackgroundPreviewView(vl::MonotoneBackground::initWithName("Black", {0, 0, 0, 255}), sheet);
  tile->setGeometry(20, 20, 108, 170);
  tile->show();
  drain();
  const QImage shot = grab(sheet);
  const QRect square = testing::rectIn(tile->backgroundView(), sheet);
  // One pixel past the middle of each edge of the square; a grey level above 40 there means the
  // frame is visible against the black sheet.
  const QPoint outside[] = {{square.left() - 1, square.center().y()},
                            {square.right() + 1, square.center().y()},
                            {square.center().x(), square.top() - 1},
                            {square.center().x(), square.bottom() + 1}};
  for (const QPoint& p : outside) EXPECT_GT(qGray(shot.pixel(p)), 40) << p.x() << "," << p.y();
  EXPECT_EQ(shot.pixel(square.center()), qRgb(0, 0, 0));  // the square itself stays the background
}

TEST_F(BackgroundViewsTest, UpdateWithTheSameObjectShowsItsNewState) {
  auto flat = vl::MonotoneBackground::initWithName("Sky", {10, 20, 200, 255});
  auto* view = BackgroundView::make(flat);
  place(view, QRect(0, 0, 20, 20));
  EXPECT_EQ(grab(view).pixel(5, 5), qRgb(10, 20, 200));
  // The same object is changed and passed again, so the view has to redraw even though the pointer
  // it receives is the one it already holds.
  flat->setColor({250, 100, 0, 255});
  BackgroundView::update(*view, flat);
  drain();
  EXPECT_EQ(grab(view).pixel(5, 5), qRgb(250, 100, 0));
}

TEST_F(BackgroundViewsTest, PictureOverBackgroundStaysSharpAndOnTheBounds) {
  // At 4 × 2, each source pixel maps to exactly one view pixel.
  auto* view = place(new BackgroundAndImageView, QRect(0, 0, 4, 2));
  auto flat = std::dynamic_pointer_cast<vl::MonotoneBackground>(view->background());
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->name(), "Default");
  EXPECT_EQ(flat->color(), (vl::Color{255, 255, 255, 255}));

  // 4 x 2: distinct opaque colours, one transparent pixel at (1, 0).
  vl::Data bytes;
  // Row-major RGBA: index 1 is fully transparent, so the white default background must show at (1,
  // 0).
  const std::vector<vl::Color> colours = {{255, 0, 0, 255}, {0, 0, 0, 0},     {0, 255, 0, 255}, {0, 0, 255, 255},
                                          {10, 20, 30, 255}, {90, 80, 70, 255}, {1, 2, 3, 255},   {200, 200, 0, 255}};
  for (const auto& c : colours) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  auto image = vl::Image::create({4, 2}, bytes);
  ASSERT_TRUE(image);
  view->setImage(image);
  drain();
  QImage shot = grab(view);
  for (int i = 0; i < 8; ++i) {
    const QColor expected = i == 1 ? QColor(Qt::white) : vl::toQColor(colours[i]);
    // Index i maps to (i % 4, i / 4); for example, i = 5 is (1, 1).
    EXPECT_EQ(shot.pixelColor(i % 4, i / 4), expected) << i;
  }

  // Resizing to 40 × 20 scales the picture by 10; checking the exact colour of every pixel,
  // borders included, shows there is no blending between neighbouring blocks.
  view->resize(40, 20);
  drain();
  EXPECT_EQ(view->backgroundView()->geometry(), view->rect());
  EXPECT_EQ(view->imageView()->geometry(), view->rect());
  shot = grab(view);
  // Each source pixel is a hard 10 x 10 block.
  for (int i = 0; i < 8; ++i) {
    const QColor expected = i == 1 ? QColor(Qt::white) : vl::toQColor(colours[i]);
    const int x0 = (i % 4) * 10, y0 = (i / 4) * 10;
    for (int y = y0; y < y0 + 10; ++y)
      for (int x = x0; x < x0 + 10; ++x) ASSERT_EQ(shot.pixelColor(x, y), expected) << x << "," << y;
  }
  // A null picture clears the image, leaving the white background.
  view->setImage(nullptr);
  drain();
  EXPECT_EQ(grab(view).pixelColor(5, 5), QColor(Qt::white));
}

TEST_F(BackgroundViewsTest, BackdropCoversTheWholeRectangleAtAnySize) {
  auto* view = place(new ColorBackgroundView, QRect(0, 0, 10, 10));
  // The reference is converted to the grab's format before comparing, so the comparison is between
  // images of the same format.
  EXPECT_EQ(grab(view), slashReference(QSize(10, 10)).convertToFormat(grab(view).format()));
  view->resize(200, 200);
  drain();
  // After the resize, the painted layer must follow the view's new rectangle.
  EXPECT_EQ(view->backgroundLayer()->geometry(), view->rect());
  const QImage shot = grab(view);
  EXPECT_EQ(shot, slashReference(QSize(200, 200)).convertToFormat(shot.format()));
  EXPECT_GE(distinctColours(shot), 2);
}

TEST_F(BackgroundViewsTest, MaskingPathTakesEffectAtTheNextLayout) {
  auto* view = place(new ColorBackgroundView, QRect(0, 0, 100, 60));
  const QImage full = grab(view);
  const QImage reference = slashReference(QSize(100, 60)).convertToFormat(full.format());
  ASSERT_EQ(full, reference);
  const QColor windowColour = view->palette().color(QPalette::Window);

  QPainterPath ellipse;
  ellipse.addEllipse(QRectF(10, 5, 80, 50));
  // Setting the path alone changes nothing on screen, even after the event loop has run.
  view->setMaskingPath(ellipse);
  drain();
  EXPECT_EQ(grab(view), full);  // only stored

  // The layout is only posted; grabbing without draining still shows the uncut backdrop.
  view->setNeedsLayout();
  EXPECT_EQ(grab(view), full);  // the layout comes later...
  view->layoutIfNeeded();       // ...or now
  QImage cut = grab(view);
  // The ellipse has its centre at (50, 30) with radii 40 and 25, so both corners lie outside it
  // and show the window colour, while the block from x 40 to 59 and y 25 to 34 lies inside it and
  // matches the reference.
  EXPECT_EQ(cut.pixelColor(0, 0), windowColour);
  EXPECT_EQ(cut.pixelColor(99, 59), windowColour);
  for (int y = 25; y < 35; ++y)
    for (int x = 40; x < 60; ++x) ASSERT_EQ(cut.pixel(x, y), reference.pixel(x, y)) << x << "," << y;

  // Posted: the event loop runs it.
  view->setMaskingPath(std::nullopt);
  view->setNeedsLayout();
  drain();
  EXPECT_EQ(grab(view), full);
}

TEST_F(BackgroundViewsTest, ShareItemCarriesTheBackgroundFile) {
  // Alpha 128 checks that translucency survives the export and import.
  auto sky = vl::MonotoneBackground::initWithName("Sky", {10, 20, 200, 128});
  auto item = backgroundShareItem(sky);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->typeIdentifier, "com.Velto.background");
  EXPECT_EQ(item->suggestedName, "Sky");
  // The produced bytes are read back by the importer and must describe the same background.
  auto bytes = item->produce();
  ASSERT_TRUE(bytes);
  auto back = importBackgroundTransfer(*bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(vl::testing::sameBackground(sky.get(), back->get()));
  auto nameless = backgroundShareItem(vl::CheckeredBackground::init());
  ASSERT_TRUE(nameless);
  // A background with no name gets the suggested name "Untitled".
  EXPECT_EQ(nameless->suggestedName, "Untitled");

  auto& registry = platform::TypeRegistry::shared();
  const auto declared = registry.type(platform::types::kVeltoBackground);
  ASSERT_TRUE(declared);
  // With its type removed from the registry, no share item can be made and exactly one line is
  // logged; the type is declared again before the count check, so later tests find the registry
  // intact.
  registry.removeForTesting(platform::types::kVeltoBackground);
  const int before = logLines().size();
  EXPECT_FALSE(backgroundShareItem(sky));
  registry.declare(*declared);
  EXPECT_EQ(logLines().size(), before + 1);
}

TEST_F(BackgroundViewsTest, Screenshot) {
  // The program's colours and font make the screenshot look like the running program.
  ui::ApplicationHost::applyLook();  // the program's colours and font
  auto* board = place(new QWidget, QRect(0, 0, 1024, 420));
  board->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(board);
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(20);
  column->addLayout(tiles);

  // Every built-in is shown, followed by three custom backgrounds, one of them with a name too
  // long for its tile.
  std::vector<std::shared_ptr<vl::Background>> shown = makeBackgroundManager()->allBackgrounds();
  auto checks = vl::CheckeredBackground::init();
  checks->setName("Mint checks");
  checks->setColor({150, 230, 200, 255});
  auto picture = vl::ImageBackground::init();
  picture->setName("Reference");
  picture->setImage(vl::testing::patternImage({12, 8}, 3));
  picture->setOptions(vl::ImageBackground::kCover);
  picture->setAllowSmoothing(false);
  auto longName = vl::MonotoneBackground::initWithName("A background with a name far too long for its tile",
                                                      {250, 200, 120, 255});
  shown.insert(shown.end(), {checks, picture, longName});
  std::vector<BackgroundPreviewView*> previews;
  for (const auto& background : shown) {
    auto* tile = new BackgroundPreviewView(background);
    tile->setFixedWidth(108);
    tiles->addWidget(tile, 0, Qt::AlignTop);
    previews.push_back(tile);
  }
  tiles->addStretch();

  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  auto* plain = new ColorBackgroundView;
  plain->setFixedSize(160, 100);
  auto* masked = new ColorBackgroundView;
  masked->setFixedSize(100, 100);
  QPainterPath circle;
  circle.addEllipse(QRectF(4, 4, 92, 92));
  masked->setMaskingPath(circle);
  masked->setNeedsLayout();
  auto* sprite = new BackgroundAndImageView;
  sprite->setFixedSize(160, 100);
  // The sprite sits over the second built-in instead of the default white.
  sprite->setBackground(shown[1]);
  sprite->setImage(vl::testing::patternImage({16, 10}, 7));
  row->addWidget(plain);
  row->addWidget(masked);
  row->addWidget(sprite);
  row->addStretch();
  column->addLayout(row);
  column->addStretch();
  drain();

  const QImage shot = grab(board);
  EXPECT_TRUE(testing::saveScreenshot(shot, "background-views.png"));
  // Each tile's name and detail labels must show visible text in the shot.
  for (auto* tile : previews) {
    SCOPED_TRACE(tile->nameLabel()->fullText().toStdString());
    EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(tile->nameLabel(), board)));
    EXPECT_TRUE(testing::hasInk(shot, testing::rectIn(tile->detailLabel(), board)));
  }
  // The circle starts 4 points in from the corner, so the masked view's top-left pixel lies
  // outside it and shows the board's window colour.
  EXPECT_EQ(shot.pixelColor(testing::rectIn(masked, board).topLeft()), board->palette().color(QPalette::Window));
}

}  // namespace
}  // namespace velto
