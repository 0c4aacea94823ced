// The animation preview presented full screen from the window's root, over documents opened from
// files in the fixture's data root: the tile grid, tiled pixels, bar items and keys, playback on
// the virtual clock, the tiling toggle, the background choice and a screenshot.
#include "animation/preview_view_controller.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <fstream>

#include "backgrounds/backgrounds_popover_view.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/core/background.h"
#include "tessellum/core/grid.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Each case gives the picture's rect, the overlay size, and the expected origin and tile counts.
// In the first case, −32 is 192 minus 14 tiles of 16; in the third, −1.5 is 959.5 minus 961 tiles
// of 1.
TEST(TileGrid, CoversTheOverlayWithOneTileOnTheImage) {
  struct Case { QRectF rect; QSizeF overlay; double x0, y0; long long columns, rows; };
  for (const Case& c : {Case{{192, 142, 16, 16}, {400, 300}, -32, -18, 28, 21},
                        Case{{-50, -50, 500, 400}, {400, 300}, -550, -450, 3, 3},
                        Case{{959.5, 539.5, 1, 1}, {1920, 1080}, -1.5, -1.5, 1923, 1083}}) {
    const TileGridOrigin grid = tileGrid(c.rect, c.overlay);
    EXPECT_DOUBLE_EQ(grid.x0, c.x0);
    EXPECT_DOUBLE_EQ(grid.y0, c.y0);
    EXPECT_EQ(grid.columns, c.columns);
    EXPECT_EQ(grid.rows, c.rows);
    // The image's own tile is on the grid.
    const double kx = (c.rect.x() - grid.x0) / c.rect.width();
    EXPECT_DOUBLE_EQ(kx, std::round(kx));
  }
}

// A 16 × 16 blue picture with a red top-left pixel, so the positions of its repeats are visible.
std::shared_ptr<const vl::Image> markedImage() {
  vl::Data bytes(16 * 16 * 4);
  for (int i = 0; i < 16 * 16; ++i) {
    bytes[std::size_t(i) * 4 + 0] = 30;
    bytes[std::size_t(i) * 4 + 1] = 120;
    bytes[std::size_t(i) * 4 + 2] = 200;
    bytes[std::size_t(i) * 4 + 3] = 255;
  }
  bytes[0] = 250, bytes[1] = 20, bytes[2] = 20;  // the top-left corner
  return vl::Image::create({16, 16}, std::move(bytes));
}

TEST(TiledOverlayPaint, RepeatsTheImageEverySixteenPointsAndOneTileSitsOnTheImage) {
  ui::testing::ensureApplication();
  TiledOverlay overlay;
  overlay.resize(400, 300);
  overlay.setBackground(vl::MonotoneBackground::initWithName("Black", {0, 0, 0, 255}));
  overlay.setImage(markedImage());
  overlay.setCenteredRect(QRectF(192, 142, 16, 16));
  QImage shot = ui::testing::grab(&overlay).convertToFormat(QImage::Format_RGB32);
  // The centred tile's top-left pixel sits exactly at the rect's origin.
  EXPECT_EQ(QColor(shot.pixel(192, 142)), QColor(250, 20, 20));
  EXPECT_EQ(QColor(shot.pixel(193, 142)), QColor(30, 120, 200));
  // The pixels are sampled on a 5 × 7 lattice. Each one must equal the pixel 16 to its right and
  // 16 below, and none may be black, which would mean the background showed.
  for (int y = 0; y < 300; y += 7) {
    for (int x = 0; x < 400 - 16; x += 5) {
      ASSERT_EQ(shot.pixel(x, y), shot.pixel(x + 16, y)) << x << "," << y;
      if (y + 16 < 300) ASSERT_EQ(shot.pixel(x, y), shot.pixel(x, y + 16));
      ASSERT_NE(QColor(shot.pixel(x, y)), QColor(0, 0, 0)) << "background shows at " << x << "," << y;
    }
  }
  // After the overlay turns tall, the same tile stays put and the new far corner is still covered.
  overlay.resize(300, 400);
  shot = ui::testing::grab(&overlay).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(QColor(shot.pixel(192, 142)), QColor(250, 20, 20));
  EXPECT_NE(QColor(shot.pixel(299, 399)), QColor(0, 0, 0));

  // A 1 x 1 image over 1920 x 1080: two children, one paint.
  TiledOverlay big;
  big.resize(1920, 1080);
  big.setImage(vl::testing::solidImage({1, 1}, {9, 8, 7, 255}));
  big.setCenteredRect(QRectF(959.5, 539.5, 1, 1));
  // Even with 1923 × 1083 tiles, the overlay keeps two direct children.
  EXPECT_EQ(big.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);
  const QImage all = ui::testing::grab(&big).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(QColor(all.pixel(1919, 1079)), QColor(9, 8, 7));
}

class PreviewTest : public ui::testing::UiFixture {
 protected:
  // The model is archived to a file under the data root, then opened through the document,
  // draining events until its completion callback has run.
  std::shared_ptr<VeltoDocument> open(const std::optional<DocumentModel>& model, const char* name) {
    const auto path = dataRoot() / name;
    auto bytes = archiveDocumentModel(model);
    EXPECT_TRUE(bytes);
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    auto document = std::make_shared<VeltoDocument>(path);
    std::optional<bool> opened;
    document->open([&](bool done) { opened = done; });
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      drain();
      return opened.has_value();
    }));
    return document;
  }
  static std::shared_ptr<vl::Background> white() {
    return vl::MonotoneBackground::initWithName("White", {255, 255, 255, 255});
  }
  // The still document carries a dark green preview background, so a white default would be
  // noticed.
  std::shared_ptr<VeltoDocument> still() {
    auto canvas = vl::Canvas::initWithBitmapImage(*markedImage());
    return open(DocumentModel{vl::CanvasDocumentModel::initWithExportInfo({}, white(), nullptr,
                                                                         vl::MonotoneBackground::initWithName("Preview", {0, 90, 0, 255}),
                                                                         nullptr, vl::Grid{}, canvas)},
                "still.vli");
  }
  // Three 16 × 16 red, green and blue cels, each lasting 0.1 s, over a white preview background.
  std::shared_ptr<VeltoDocument> animated() {
    std::vector<std::shared_ptr<vl::Cel>> cels;
    const vl::Color colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (const auto& colour : colours) cels.push_back(vl::Cel::initWithSize({16, 16}, colour, 0.1));
    return open(DocumentModel{vl::AnimationDocumentModel::initWithExportInfo(
                    {}, white(), nullptr, white(), nullptr, vl::Grid{}, vl::Animation::initWithFrames(cels))},
                "moving.vla");
  }
  // Presented as the editor's "Show Preview" will present it.
  std::shared_ptr<PreviewViewController> present(std::shared_ptr<VeltoDocument> document) {
    // Every call makes a new root, so an earlier presentation is replaced.
    root = std::make_shared<ui::ViewController>();
    window().setRootViewController(root);
    auto preview = std::make_shared<PreviewViewController>(std::move(document));
    auto navigation = std::make_shared<ui::NavigationController>(preview);
    navigation->setBarStyle(ui::BarStyle::black);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::fullScreen);
    root->present(navigation, true);
    drain();
    return preview;
  }
  // The 16 × 16 picture is centred, so the scroll view's middle pixel lies on it.
  QColor centre(PreviewViewController& preview) {
    auto* scroll = preview.scrollView();
    const QImage shot = grab(scroll).convertToFormat(QImage::Format_RGB32);
    return QColor(shot.pixel(scroll->width() / 2, scroll->height() / 2));
  }
  // Clearing the root lets presented controllers go before the base teardown.
  void TearDown() override {
    window().setRootViewController(nullptr);
    drain();
    ui::testing::UiFixture::TearDown();
  }
  void ctrlT() {
    // The key goes to the focused widget if it belongs to this window, otherwise to the window
    // itself.
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target->window() != &window()) target = &window();
    QTest::keyClick(target, Qt::Key_T, Qt::ControlModifier);
    drain();
  }
  std::shared_ptr<ui::ViewController> root;
};

TEST_F(PreviewTest, BarItemsAndKeysFollowTheModel) {
  auto preview = present(still());
  auto titles = [](const ui::BarButtonItems& items) {
    QStringList out;
    for (const auto& item : items) out << item->title();
    return out;
  };
  EXPECT_EQ(titles(preview->navigationItem().rightBarButtonItems()), (QStringList{"Tile Image", "Set Background\u2026"}));
  EXPECT_EQ(preview->playButton(), nullptr);
  EXPECT_EQ(preview->keyCommands().size(), 1u);
  // Space is only an animation key, so on a still image it leaves tiling off.
  pressKey(Qt::Key_Space);
  EXPECT_FALSE(preview->isTiling());

  auto moving = present(animated());
  EXPECT_EQ(titles(moving->navigationItem().rightBarButtonItems()), (QStringList{"Set Background\u2026"}));
  EXPECT_NE(moving->playButton(), nullptr);

  // This document is never opened, so it has no model: no right items and no keys.
  auto empty = std::make_shared<VeltoDocument>(dataRoot() / "none.vli");
  auto nothing = present(empty);
  EXPECT_TRUE(nothing->navigationItem().rightBarButtonItems().empty());
  EXPECT_TRUE(nothing->keyCommands().empty());
  // Neither a model nor a chooser is present, so nothing is stored.
  nothing->pickedBackground(white());  // only dismisses
}

TEST_F(PreviewTest, PlaybackFollowsTheClockAndPausesWhenLeaving) {
  auto preview = present(animated());
  drain();
  // The asynchronous toggle queued in viewDidLoad has run by now.
  ASSERT_TRUE(preview->context()->isPlaying());
  EXPECT_EQ(preview->playSymbol(), "pause.circle");
  EXPECT_EQ(centre(*preview), QColor(255, 0, 0));
  // 100 ms is one frame's 0.1 s, so the second, green frame shows.
  clock().advance(100ms);
  drain();
  EXPECT_EQ(centre(*preview), QColor(0, 255, 0));
  tap(preview->playButton());
  EXPECT_FALSE(preview->context()->isPlaying());
  EXPECT_EQ(preview->playSymbol(), "play.circle");
  pressKey(Qt::Key_Space);
  EXPECT_TRUE(preview->context()->isPlaying());

  // The chooser as a page sheet does not pause playback; leaving the preview does.
  preview->showBackgrounds();
  drain();
  EXPECT_TRUE(preview->context()->isPlaying());
  preview->pickedBackground(nullptr);
  drain();
  preview->dismiss(true);
  drain();
  EXPECT_FALSE(preview->context()->isPlaying());
}

// Each frame is composited once for the preview's life; a frame whose canvas changed shows its new
// pixels on its next turn.
TEST_F(PreviewTest, FramePicturesAreKeptAndRenewedOnChange) {
  auto document = animated();
  auto preview = present(document);
  drain();
  const auto first = preview->currentImage();
  // Three frame lengths loop back to frame 0, whose kept picture is the very same object.
  for (int i = 0; i < 3; ++i) {
    clock().advance(100ms);
    drain();
  }
  EXPECT_EQ(preview->frameImages().count(), 3u);
  EXPECT_EQ(preview->currentImage(), first);  // back on frame 0: the kept picture
  EXPECT_EQ(centre(*preview), QColor(255, 0, 0));

  const auto animation = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(*document->model())->animation();
  // The first frame's layer becomes transparent. On its next turn the frame shows new pixels, yet
  // the count stays 3, because the renewed picture replaces the old entry.
  animation->canvases()[0]->layers().front()->setOpacity(0);
  for (int i = 0; i < 3; ++i) {
    clock().advance(100ms);
    drain();
  }
  EXPECT_NE(preview->currentImage(), first);
  EXPECT_EQ(centre(*preview), QColor(255, 255, 255));  // the white preview background shows through
  EXPECT_EQ(preview->frameImages().count(), 3u);
}

TEST_F(PreviewTest, TilingToggleAndBackgroundChoice) {
  velto::testing::RecordingTelemetry telemetry;
  // This controller is never presented, so its view never loads.
  auto unloaded = std::make_shared<PreviewViewController>(still());
  unloaded->toggleTiling();
  EXPECT_TRUE(unloaded->isTiling());
  EXPECT_EQ(unloaded->overlay(), nullptr);

  auto document = still();
  auto preview = present(document);
  // The centre lands on the picture's blue body, not its red corner.
  EXPECT_EQ(centre(*preview), QColor(30, 120, 200));
  const auto model = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*document->model());
  EXPECT_EQ(preview->background(), model->previewBackground());
  preview->toggleTiling();
  drain();
  ASSERT_NE(preview->overlay(), nullptr);
  EXPECT_EQ(telemetry.eventCount("EnableTileMode"), 1u);
  EXPECT_EQ(preview->tileButton->title(), "Stop Tiling");
  QPointer<TiledOverlay> overlay = preview->overlay();
  const QImage tiled = grab(preview->view()).convertToFormat(QImage::Format_RGB32);
  // Across the tiled root view, a row repeats every 16 pixels.
  for (int x = 0; x < 200; x += 3) EXPECT_EQ(tiled.pixel(x, 100), tiled.pixel(x + 16, 100));
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  ASSERT_TRUE(grab(&window()).save(folder.filePath("preview-tiled.png")));
  // Command-T turns tiling off; the overlay is freed after the drain.
  ctrlT();
  drain();
  EXPECT_EQ(overlay, nullptr);
  EXPECT_EQ(preview->tileButton->title(), "Tile Image");

  // A pick: stored, the document changed, shown at once, one event, the chooser gone.
  preview->showBackgrounds();
  drain();
  ASSERT_NE(preview->presentedViewController(), nullptr);
  auto picked = vl::MonotoneBackground::initWithName("Picked", {200, 10, 10, 255});
  preview->pickedBackground(picked);
  drain();
  EXPECT_EQ(model->previewBackground(), picked);
  EXPECT_TRUE(document->hasUnsavedChanges());
  EXPECT_EQ(telemetry.eventCount("ChangePreviewBackground"), 1u);
  EXPECT_EQ(preview->presentedViewController(), nullptr);
  const QImage shown = grab(preview->scrollView()).convertToFormat(QImage::Format_RGB32);
  // This pixel is one to the right of the centred picture's top-left corner, so it reads blue
  // rather than the red corner.
  EXPECT_EQ(QColor(shown.pixel(preview->scrollView()->width() / 2 - 8 + 1, preview->scrollView()->height() / 2 - 8)),
            QColor(30, 120, 200));
  ASSERT_TRUE(grab(&window()).save(folder.filePath("preview-still.png")));

  // Cancel: nothing changes.
  preview->showBackgrounds();
  drain();
  // A cancel reports null, which stores nothing and adds no event.
  preview->pickedBackground(nullptr);
  drain();
  EXPECT_EQ(model->previewBackground(), picked);
  EXPECT_EQ(telemetry.eventCount("ChangePreviewBackground"), 1u);
  EXPECT_EQ(preview->presentedViewController(), nullptr);
}

// The background choice is no undo step: undoing the drawing before it (within the autosave's
// delay) leaves the document changed, so the close writes what the screen shows: the drawing
// undone, the new background kept.
TEST_F(PreviewTest, AnUndoAfterTheBackgroundChoiceLeavesItToBeSaved) {
  // A yellow fill is made and autosaved, so the document starts clean with one undo step on
  // record.
  auto document = still();
  const auto model = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*document->model());
  const vl::Color original = model->canvas()->activeLayer()->pixel(0, 0);
  model->canvas()->selectAll();
  model->canvas()->fillWithColor({255, 255, 0, 255});
  drain();  // the event ends: one undo step
  std::optional<bool> saved;
  document->autosave([&](bool ok) { saved = ok; });
  ASSERT_TRUE(pumpUntil([&] { return saved.has_value(); }));
  ASSERT_FALSE(document->hasUnsavedChanges());

  auto preview = present(document);
  preview->showBackgrounds();
  drain();
  preview->pickedBackground(vl::MonotoneBackground::initWithName("Picked", {200, 10, 10, 255}));
  drain();
  // The undo reverts only the fill; the background change remains, so the document stays changed.
  document->undoManager()->undo();
  drain();
  EXPECT_EQ(model->canvas()->activeLayer()->pixel(0, 0), original);
  EXPECT_TRUE(document->hasUnsavedChanges());

  std::optional<bool> closed;
  document->close([&](bool ok) { closed = ok; });
  ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
  EXPECT_EQ(closed, true);
  std::ifstream file(document->fileURL(), std::ios::binary);
  const vl::Data bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reading the file back shows the undone pixel and the background named "Picked".
  auto read = readDocumentModel(bytes, platform::types::kVeltoImage, nullptr);
  ASSERT_TRUE(read.ok());
  const auto written = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*read);
  EXPECT_EQ(written->canvas()->activeLayer()->pixel(0, 0), original);
  ASSERT_NE(written->previewBackground(), nullptr);
  EXPECT_EQ(written->previewBackground()->name(), "Picked");
}

TEST_F(PreviewTest, Screenshot) {
  auto preview = present(animated());
  drain();
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  const QImage shot = grab(&window());
  ASSERT_TRUE(shot.save(folder.filePath("preview-animation.png")));
  EXPECT_TRUE(preview->playButton()->isVisible());
  const QImage area = grab(preview->scrollView()).convertToFormat(QImage::Format_RGB32);
  // The scroll view's corner, far from the picture, shows plain grey.
  EXPECT_EQ(QColor(area.pixel(5, 5)), ui::SystemColor::systemGray2());
  // The soft shadow: darker than the gray just under the picture, none far away; no effect object.
  const QRect picture(preview->scrollView()->contentView()->geometry());
  // Two pixels below the picture are inside the shadow, which reaches 12 + 1 = 13 pixels below; 30
  // below is outside it.
  const QColor under(area.pixel(picture.center().x(), picture.bottom() + 2));
  EXPECT_LT(under.red(), ui::SystemColor::systemGray2().red());
  EXPECT_EQ(QColor(area.pixel(picture.center().x(), picture.bottom() + 30)), ui::SystemColor::systemGray2());
  // The shadow is a separate widget, so the image view carries no graphics effect.
  EXPECT_EQ(preview->imageView()->graphicsEffect(), nullptr);
}

}  // namespace
}  // namespace velto
