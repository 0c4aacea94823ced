/*
 * Gtest cases that drive the document browser's view controller, its cells, its header and the
 * wiggle clock through a BrowserFixture. Documents are made with the shared DocumentManager or
 * copied into the container's documents folder, and settle() waits until their files exist. show()
 * then puts the browser on screen, and the checks read cells by index path, the five edit buttons'
 * enablement and grabbed pixels. Most cases keep one order: files first, then show(), then
 * setEditing and select, because the browser lists the folder when it appears. Screenshots are
 * saved under the build tree's test output.
 */
#include "app/documents_view_controller.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/testing/browser_fixture.h"
#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_model.h"
#include "documents/document_queue.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/testing/build_path.h"
#include "platform/testing/queue_hold.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/ui/ns_image_view.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using ui::IndexPath;

// The box a thumbnail is fitted into. It matches the cell's 220 x 220 image view, so
// expectedThumbnail yields the bytes a cell should hold.
constexpr vl::Size kBrowserBox{220, 220};

// Where the screenshots go: test-output/screenshots in the build tree.
QString outputFolder() {
  // mkpath(".") makes the folder and any missing parents, so the later save() calls have a place
  // to write to on a fresh build tree.
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder.path();
}

// A picture of opaque pixels that differ from their neighbours.
std::shared_ptr<vl::Canvas> patternCanvas(vl::Size size, std::uint32_t seed) {
  // Every fourth byte from index 3 is the alpha of an RGBA pixel (bytes 3, 7, 11, …). Setting it
  // to 255 makes the pattern fully opaque, so the screenshot comparison, which skips pixels whose
  // alpha is not 255, has pixels to compare.
  auto pattern = vl::testing::patternImage(size, seed);
  platform::Data bytes = pattern->data();
  for (std::size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
  return vl::Canvas::initWithBitmapImage(*vl::Image::create(size, std::move(bytes)));
}

// Two frames of one second each, from seeds 7 and 8, so the frames differ.
std::shared_ptr<vl::Animation> twoFrameAnimation(vl::Size size) {
  std::vector<std::shared_ptr<vl::Cel>> frames;
  frames.push_back(vl::Cel::initWithCanvas(patternCanvas(size, 7), 1.0));
  frames.push_back(vl::Cel::initWithCanvas(patternCanvas(size, 8), 1.0));
  return vl::Animation::initWithFrames(std::move(frames));
}

// The thumbnail the browser should show for a document file.
std::shared_ptr<const vl::Image> expectedThumbnail(const fs::path& url) {
  // Reads at most 1 << 30 bytes and parses the file as the browser would. It returns nullptr when
  // reading, parsing or the format check fails, which is why callers assert on the result before
  // using it.
  auto bytes = platform::FileManager::defaultManager().readFile(url, std::size_t{1} << 30);
  if (!bytes.ok()) return nullptr;
  // The type string follows the file's format: image files get the image type and every other file
  // gets the animation type.
  const char* type = documentFormatOf(url) == DocumentFormat::image ? "com.Velto.vlim" : "com.Velto.vlan";
  auto model = readDocumentModel(*bytes, type, nullptr);
  return model.ok() ? documentThumbnail(kBrowserBox, *model) : nullptr;
}

// Records each cell whose title tap reached it, in order. The pointers are only compared, never
// dereferenced.
class RecordingCellDelegate final : public DocumentCellDelegate {
 public:
  void documentCellDidTapTitle(DocumentCell& cell) override { taps.push_back(&cell); }
  std::vector<DocumentCell*> taps;
};

class BrowserTest : public velto::testing::BrowserFixture {
 protected:
  // The completion stores the new file's path and settle() lets the document queue run it. On
  // failure EXPECT_TRUE records the error and an empty path comes back, so the case goes on and
  // fails at its own checks.
  fs::path createImage(const std::string& name, vl::Size size, std::uint32_t seed) {
    std::optional<fs::path> made;
    DocumentManager::shared().createImageDocument(name, [=] { return patternCanvas(size, seed); },
                                                  [&](std::optional<fs::path> url) { made = url; });
    settle();
    EXPECT_TRUE(made.has_value());
    return made.value_or(fs::path());
  }
  fs::path createAnimation(const std::string& name, vl::Size size) {
    std::optional<fs::path> made;
    DocumentManager::shared().createAnimationDocument(name, [=] { return twoFrameAnimation(size); },
                                                      [&](std::optional<fs::path> url) { made = url; });
    settle();
    EXPECT_TRUE(made.has_value());
    return made.value_or(fs::path());
  }
  // A file put into the documents folder by other means.
  fs::path copyIn(const fs::path& source, const std::string& name) {
    // fs::copy_file with default options reports an error when the target exists, so each name may
    // be copied in only once per case.
    const fs::path target = platform::Container::documents() / name;
    fs::copy_file(source, target);
    return target;
  }

  DocumentCell* cell(IndexPath path) {
    // cellForItem gives null for an item that has no laid-out cell (scrolled away), and
    // qobject_cast gives null for any other widget.
    return qobject_cast<DocumentCell*>(browser_->collectionView()->cellForItem(path));
  }
  std::vector<bool> enablement() {
    // Fixed order: delete, duplicate, share, move, convert. The expected vectors in the cases
    // below use the same order.
    return {browser_->deleteButton()->isEnabled(), browser_->duplicateButton()->isEnabled(),
            browser_->actionButton()->isEnabled(), browser_->moveButton()->isEnabled(),
            browser_->convertToAnimationButton()->isEnabled()};
  }
  void select(IndexPath path) {
    // In edit mode a tap toggles the item's selection. drain() runs the queued updates so the
    // frames and buttons reflect it.
    browser_->collectionView()->tapItem(path);
    drain();
  }
  // The welcome label is shown when it sits in the browser's view and is not hidden.
  bool welcomeShown() {
    QLabel* label = browser_->welcomeLabel();
    // Both checks are needed: the label may sit outside the view, or sit in it while hidden.
    return label->parentWidget() == browser_->view() && label->isVisibleTo(browser_->view());
  }

};

// ---- Cell and header --------------------------------------------------------------------------

TEST_F(BrowserTest, ReusedCellShowsNothingAndTitleTapsNeedADelegate) {
  // A cell loaded alone, outside any grid, so prepareForReuse can be seen clearing every shown
  // value.
  std::unique_ptr<DocumentCell> cell(DocumentCell::load());
  cell->setTitle("Tree");
  cell->setSubtitle("Image");
  cell->setThumbnail(vl::testing::solidImage({20, 10}, {1, 2, 3, 255}));
  EXPECT_EQ(cell->titleLabel()->text(), "Tree");
  EXPECT_EQ(cell->subtitleLabel()->text(), "Image");
  EXPECT_NE(cell->imageView()->image(), nullptr);
  cell->prepareForReuse();
  EXPECT_EQ(cell->title(), "");
  EXPECT_EQ(cell->titleLabel()->text(), "");
  EXPECT_EQ(cell->subtitleLabel()->text(), "");
  EXPECT_EQ(cell->thumbnail(), nullptr);
  EXPECT_EQ(cell->imageView()->image(), nullptr);

  // A click released on the title: nothing without a delegate, one report with one.
  cell->show();
  // No delegate is set yet, so this click has nowhere to be reported.
  QTest::mouseClick(cell->titleLabel(), Qt::LeftButton);
  auto delegate = std::make_shared<RecordingCellDelegate>();
  cell->setDelegate(delegate);
  QTest::mouseClick(cell->titleLabel(), Qt::LeftButton);
  QTest::mouseClick(cell->titleLabel(), Qt::RightButton);
  // Of the four clicks after setDelegate, only the left click on the title counts. The right click
  // and the click on the image view add nothing, so taps holds exactly one entry.
  QTest::mouseClick(cell->imageView(), Qt::LeftButton);  // elsewhere: not the cell's to report
  EXPECT_EQ(delegate->taps, std::vector<DocumentCell*>{cell.get()});
  delegate.reset();
  QTest::mouseClick(cell->titleLabel(), Qt::LeftButton);  // a gone delegate is no delegate
}

// Three documents, so one right click can go to an unselected document and another to a selected
// one.
TEST_F(BrowserTest, InEditModeARightClickSelectsTheDocumentBeforeItsMenuOpens) {
  const fs::path a = createImage("A", {4, 4}, 1);
  const fs::path b = createImage("B", {4, 4}, 2);
  const fs::path c = createImage("C", {4, 4}, 3);
  show();
  browser_->setEditing(true, false);
  auto rightClick = [&](const fs::path& url) {
    // The click lands at (20, 20) in the cell, inside its picture. The lambda returns whether the
    // cell's frame showed while the menu was open, which tells whether selecting came before the
    // menu.
    QTest::mouseClick(cell(*browser_->indexPath(url)), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    drain();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_NE(menu, nullptr);
    // What the menu names is the document highlighted now.
    const bool framed = cell(*browser_->indexPath(url))->selectionLayer()->isVisibleTo(cell(*browser_->indexPath(url)));
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
    return framed;
  };
  auto framed = [&](const fs::path& url) {
    DocumentCell* shown = cell(*browser_->indexPath(url));
    return shown->selectionLayer()->isVisibleTo(shown);
  };
  // With A selected, a right click on unselected B replaces the selection with B alone, and A's
  // frame goes.
  select(*browser_->indexPath(a));
  EXPECT_TRUE(rightClick(b));
  EXPECT_EQ(browser_->editingURLs(), std::set<fs::path>{b});
  EXPECT_FALSE(framed(a));
  EXPECT_TRUE(browser_->actionButton()->isEnabled());

  // On a document of a larger selection the selection stays.
  select(*browser_->indexPath(c));
  EXPECT_TRUE(rightClick(c));
  EXPECT_EQ(browser_->editingURLs(), (std::set<fs::path>{b, c}));
  EXPECT_TRUE(framed(b));

  // Outside edit mode nothing is selected: a right click only opens the menu.
  browser_->setEditing(false, false);
  EXPECT_FALSE(rightClick(a));
  EXPECT_TRUE(browser_->editingURLs().empty());
}

TEST_F(BrowserTest, SelectionFrameFollowsTheDrawnImageAtOnce) {
  std::unique_ptr<DocumentCell> cell(DocumentCell::load());
  // 220 wide and 272 tall. The image view takes the top 220 x 220, anchored bottom-centre and
  // scaled proportionally.
  EXPECT_EQ(cell->size(), QSize(220, 272));
  EXPECT_EQ(cell->imageView()->geometry(), QRect(0, 0, 220, 220));
  EXPECT_EQ(cell->imageView()->position(), vl::NSImageView::kBottomCenter);
  EXPECT_EQ(cell->imageView()->scaling(), vl::NSImageView::kScaleProportionally);
  EXPECT_TRUE(cell->selectionLayer()->isHidden());
  // A wide, a tall and a square picture. For each, the frame matches the drawn rectangle, so
  // proportional scaling (220 x 110, 55 x 220, 220 x 220) moves the frame at once.
  for (vl::Size size : {vl::Size{220, 110}, vl::Size{55, 220}, vl::Size{220, 220}}) {
    cell->setThumbnail(vl::testing::solidImage(size, {9, 9, 9, 255}));
    // A widget's geometry is whole pixels: the drawn rectangle's, rounded outwards.
    EXPECT_EQ(cell->selectionLayer()->geometry(), cell->imageView()->functionalRect().toAlignedRect())
        << size.width << "x" << size.height;
  }
  // Above the image view, so the frame is painted over the picture.
  const QObjectList& children = cell->children();
  // Among Qt siblings a later child paints over an earlier one, so a higher index means the frame
  // is drawn on top of the picture.
  EXPECT_GT(children.indexOf(cell->selectionLayer()), children.indexOf(cell->imageView()));
}

// setRotation only takes effect while the cell is wiggling. Stopping must both zero the rotation
// and repaint, which is why the final grab must equal the straight one exactly.
TEST_F(BrowserTest, CellPaintsItsRotationAndStraightensWhenTheWiggleStops) {
  std::unique_ptr<DocumentCell> cell(DocumentCell::load());
  cell->setThumbnail(vl::testing::solidImage({220, 220}, {250, 40, 40, 255}));
  cell->setTitle("Tree");
  cell->show();
  const QImage straight = grab(cell.get());
  cell->setWiggling(true);
  cell->setRotation(DocumentsViewController::kWiggleAngle);
  const QImage turned = grab(cell.get());
  EXPECT_NE(turned, straight);
  // A corner of the picture moves off its place when turned about the centre.
  EXPECT_NE(turned.pixelColor(1, 1), straight.pixelColor(1, 1));
  cell->setWiggling(false);
  EXPECT_EQ(cell->rotation(), 0);
  EXPECT_EQ(grab(cell.get()), straight);
}

// Grabs the real window from the screen rather than rendering widgets, because a turned cell's
// paint shows only in what the window actually displays.
TEST_F(BrowserTest, TurnedCellInTheGridTurnsItsPictureWithIt) {
  createImage("Meadow", {48, 48}, 11);
  show();
  DocumentCell* shown = cell({1, 0});
  ASSERT_NE(shown, nullptr);
  // What the window shows after each repaint (not a fresh rendering of the widgets).
  const auto onScreen = [&] {
    return window().screen()->grabWindow(window().winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage before = onScreen();
  const QImage straight = grab(shown);
  const QPoint at = shown->mapTo(&window(), QPoint(0, 0));
  shown->setWiggling(true);
  shown->setRotation(DocumentsViewController::kWiggleAngle);
  drain();
  const QImage shot = onScreen();

  // The straight cell turned about its centre over the grid's ground.
  QImage expected = before;
  {
    QPainter painter(&expected);
    // The cell's rectangle grown by 8 px on each side is repainted with the grid's ground, because
    // turning moves the cell's corners past its own rectangle. Then the straight grab is drawn
    // turned about the cell's centre, the way the grid should show it.
    painter.fillRect(QRect(at, shown->size()).adjusted(-8, -8, 8, 8), ui::SystemColor::systemGray4());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(QPointF(at) + QRectF(shown->rect()).center());
    // kWiggleAngle is in radians, while QPainter::rotate takes degrees, hence the factor 180 / π.
    painter.rotate(DocumentsViewController::kWiggleAngle * 180.0 / M_PI);
    painter.translate(-QRectF(shown->rect()).center());
    painter.drawImage(0, 0, straight);
  }
  // Inside the picture, away from its edges, where the pattern's blocks have moved by up to 4 px.
  const QRect inside = QRect(at, QSize(DocumentCell::kImageSide, DocumentCell::kImageSide)).adjusted(8, 8, -8, -8);
  int differing = 0;
  for (int y = inside.top(); y <= inside.bottom(); y += 3) {
    for (int x = inside.left(); x <= inside.right(); x += 3) {
      const QRgb a = shot.pixel(x, y);
      const QRgb b = expected.pixel(x, y);
      // A sample counts as differing only when some channel is off by more than 48, which allows
      // for resampling and smoothing differences but not for a straight or missing picture.
      if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 48) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0);
  // The screen must have changed at all, or an unturned cell would pass the comparison above.
  EXPECT_NE(shot, before);
}

TEST_F(BrowserTest, GridLeavesNoHoleUnderTurnedCells) {
  // The grid does not fill its ground under what a turned cell covers: at every pose the cells
  // must paint all of that, or the previous frame would show through.
  createImage("Meadow", {48, 48}, 11);
  createImage("Forest", {30, 60}, 12);
  show();
  browser_->setEditing(true, false);
  drain();
  QWidget* viewport = browser_->collectionView()->viewport();
  constexpr double a = DocumentsViewController::kWiggleAngle;
  // Both extremes, intermediate poses and zero, since holes could appear at any angle.
  for (double angle : {-a, -0.75 * a, -0.25 * a, 0.0, 0.5 * a, a}) {
    for (const IndexPath& ip : browser_->collectionView()->indexPathsForVisibleItems()) {
      static_cast<DocumentCell*>(browser_->collectionView()->cellForItem(ip))->setRotation(angle);
    }
    QImage painted(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    // Magenta fills the buffer first. Any magenta left after render() is a pixel that neither the
    // grid nor a cell painted.
    painted.fill(Qt::magenta);
    viewport->render(&painted);
    int holes = 0;
    for (int y = 0; y < painted.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
      // The buffer is premultiplied ARGB, and opaque magenta has the same value there as QColor's
      // rgba(), so a plain count over each scanline finds the holes.
      holes += int(std::count(row, row + painted.width(), QColor(Qt::magenta).rgba()));
    }
    EXPECT_EQ(holes, 0) << angle;
  }
  browser_->setEditing(false, false);
}

TEST_F(BrowserTest, TurnedCellShowsEveryChangeOfItsContent) {
  // A turned cell paints a kept picture of itself: every change must still show, exactly as a
  // cell made with that content and turned the same way.
  const auto thumbnail = vl::testing::solidImage({220, 220}, {250, 40, 40, 255});
  const auto otherThumbnail = vl::testing::solidImage({220, 110}, {40, 40, 250, 255});
  const auto turnedCell = [](const std::function<void(DocumentCell&)>& content) {
    auto cell = std::unique_ptr<DocumentCell>(DocumentCell::load());
    content(*cell);
    cell->show();
    cell->setWiggling(true);
    cell->setRotation(-DocumentsViewController::kWiggleAngle);
    return cell;
  };
  struct Change {
    const char* what;
    std::function<void(DocumentCell&)> apply;
  };
  // One kind of content change per entry. Each must alter the turned cell's image and must match a
  // cell built with that content from the start, so no kept picture is reused after a change.
  const Change changes[] = {
      {"title", [](DocumentCell& c) { c.setTitle("Forest"); }},
      {"subtitle", [](DocumentCell& c) { c.setSubtitle("Animation"); }},
      {"thumbnail", [&](DocumentCell& c) { c.setThumbnail(otherThumbnail); }},
      {"selection frame", [](DocumentCell& c) { c.selectionLayer()->show(); }},
  };
  for (const Change& change : changes) {
    const auto base = [&](DocumentCell& c) {
      c.setThumbnail(thumbnail);
      c.setTitle("Tree");
      c.setSubtitle("Image");
    };
    auto cell = turnedCell(base);
    const QImage before = grab(cell.get());
    change.apply(*cell);
    const QImage after = grab(cell.get());
    EXPECT_NE(after, before) << change.what;
    auto fresh = turnedCell([&](DocumentCell& c) {
      base(c);
      change.apply(c);
    });
    EXPECT_EQ(after, grab(fresh.get())) << change.what;
  }
}

// The wave rises from -a to +a over one half period at 2a per half. For example, at 2·half +
// half/5 it is -a + 2a/5 = -0.6a.
TEST_F(BrowserTest, WiggleClockTurnsEachCellFromItsOwnStart) {
  constexpr double a = DocumentsViewController::kWiggleAngle;
  constexpr int half = DocumentsViewController::kWiggleHalfPeriodMs;
  // A triangle wave: -a at the start, +a after half a period, back to -a after a whole one.
  const std::pair<std::int64_t, double> wave[] = {{0, -a},       {half / 2, 0},   {half, a},
                                                  {half * 3 / 2, 0}, {2 * half, -a}, {2 * half + half / 5, -0.6 * a}};
  for (const auto& [ms, angle] : wave) EXPECT_NEAR(WiggleClock::angleAt(a, half, ms), angle, 1e-12) << ms;

  std::unique_ptr<DocumentCell> first(DocumentCell::load()), second(DocumentCell::load());
  WiggleClock& clock = WiggleClock::shared();
  const std::int64_t t0 = 1000;
  first->setWiggling(true);
  second->setWiggling(true);
  // The second cell starts half/2 later, so at t0 + half the first has reached +a while the second
  // is only halfway, at 0. With 2 as the fourth argument, the first cell has left the clock by t0
  // + 4 half periods.
  clock.add(first.get(), a, half, 2, t0);
  clock.add(second.get(), a, half, 2, t0 + half / 2);
  clock.advanceTo(t0 + half);
  EXPECT_NEAR(first->rotation(), a, 1e-12);
  EXPECT_NEAR(second->rotation(), 0, 1e-12);
  // Stopping leaves the clock and straightens the cell at once; the other one goes on.
  second->setWiggling(false);
  EXPECT_FALSE(clock.contains(second.get()));
  EXPECT_EQ(second->rotation(), 0);
  clock.advanceTo(t0 + 2 * half);
  EXPECT_NEAR(first->rotation(), -a, 1e-12);
  EXPECT_EQ(second->rotation(), 0);
  // After its swings the cell stands straight and leaves the clock.
  clock.advanceTo(t0 + 4 * half);
  EXPECT_FALSE(clock.contains(first.get()));
  EXPECT_EQ(first->rotation(), 0);
  // A cell that goes away leaves the clock with it.
  auto* gone = DocumentCell::load();
  clock.add(gone, a, half, 2, t0);
  delete gone;
  EXPECT_FALSE(clock.contains(gone));
  EXPECT_FALSE(clock.isRunning());
}

TEST_F(BrowserTest, WiggleTurnsCellsThroughKeptPosesThatPaintAsTurningThem) {
  constexpr double a = DocumentsViewController::kWiggleAngle;
  // Angles are rounded to the nearest quarter of the amplitude. For example, at half/10 the wave
  // is -a + 0.2a = -0.8a, which rounds to -0.75a, and at 9·half/10 it is 0.8a, which rounds to
  // 0.75a.
  constexpr int half = DocumentsViewController::kWiggleHalfPeriodMs;
  // The clock turns a cell to the pose nearest its angle: steps of a quarter of the amplitude.
  const std::pair<std::int64_t, double> poses[] = {{0, -a},         {half / 10, -0.75 * a}, {half / 2, 0},
                                                   {half * 9 / 10, 0.75 * a}, {half, a},  {half * 3 / 2, 0}};
  for (const auto& [ms, pose] : poses) EXPECT_NEAR(WiggleClock::poseAt(a, half, ms), pose, 1e-12) << ms;

  // A pose painted again from the kept pictures is the pose painted the first time; after a
  // change of content every pose is painted anew.
  const auto made = [](const QString& title) {
    auto cell = std::unique_ptr<DocumentCell>(DocumentCell::load());
    cell->setThumbnail(vl::testing::solidImage({220, 160}, {250, 40, 40, 255}));
    cell->setTitle(title);
    cell->show();
    cell->setWiggling(true);
    cell->setRotation(-a);
    return cell;
  };
  auto cell = made("Tree");
  const QImage first = grab(cell.get());
  // Returning to an earlier pose must paint the same image as before, from the kept picture. After
  // setTitle, both poses must match a freshly made "Forest" cell, so the kept pictures are dropped
  // on the content change.
  cell->setRotation(0.5 * a);
  const QImage other = grab(cell.get());
  EXPECT_NE(other, first);
  cell->setRotation(-a);
  EXPECT_EQ(grab(cell.get()), first);
  cell->setRotation(0.5 * a);
  EXPECT_EQ(grab(cell.get()), other);
  cell->setTitle("Forest");
  auto fresh = made("Forest");
  EXPECT_EQ(grab(cell.get()), [&] {
    fresh->setRotation(0.5 * a);
    return grab(fresh.get());
  }());
  cell->setRotation(-a);
  fresh->setRotation(-a);
  EXPECT_EQ(grab(cell.get()), grab(fresh.get()));
  EXPECT_NE(grab(cell.get()), first);
}

TEST_F(BrowserTest, HeaderTitledBeforeItsLabelShowsTheTitle) {
  // The header keeps a title set before awakeFromNib creates its label, applies it then, and
  // passes later titles straight to the label.
  StorageHeaderView header;
  header.setTitle("Local Documents");
  EXPECT_EQ(header.label(), nullptr);
  header.awakeFromNib();
  ASSERT_NE(header.label(), nullptr);
  EXPECT_EQ(header.label()->text(), "Local Documents");
  header.setTitle("iCloud Documents");
  EXPECT_EQ(header.label()->text(), "iCloud Documents");
}

// ---- Browser ----------------------------------------------------------------------------------

TEST_F(BrowserTest, EmptyBrowserWelcomesAndHasNoHeaders) {
  show();
  EXPECT_TRUE(welcomeShown());
  QLabel* label = browser_->welcomeLabel();
  EXPECT_EQ(label->text(), "Press the + button to create a new Velto document.");
  // The welcome label is centred horizontally, 160 px above the view's centre, and keeps at least
  // 20 px from the left edge.
  const QPoint centre = browser_->view()->rect().center();
  EXPECT_NEAR(label->geometry().center().x(), centre.x(), 1);
  EXPECT_NEAR(label->geometry().center().y(), centre.y() - 160, 1);
  EXPECT_GE(label->geometry().left(), 20);
  // With no documents, neither section shows a header, yet both sections exist.
  for (int section : {0, 1}) EXPECT_EQ(browser_->referenceSizeForHeader(section), QSize(0, 0));
  EXPECT_EQ(browser_->collectionView()->numberOfSections(), 2);
  // The bars: the gear below; Edit and a space on the left, "+" on the right.
  ASSERT_EQ(browser_->toolbarItems().size(), 1u);
  EXPECT_EQ(browser_->toolbarItems()[0]->symbolName(), "gear");
  EXPECT_EQ(browser_->navigationItem().leftBarButtonItems(),
            (ui::BarButtonItems{browser_->editButtonItem(), browser_->space()}));
  EXPECT_EQ(browser_->space()->width(), 32);
  EXPECT_EQ(browser_->addButton()->systemItem(), ui::SystemItem::add);
  EXPECT_TRUE(browser_->appearedOnce());

  QImage shot = grab(&window());
  EXPECT_TRUE(shot.save(QDir(outputFolder()).filePath("browser-empty.png")));
  // The label's area holds more than the background colour.
  const QRect area = label->geometry().translated(label->parentWidget()->mapTo(&window(), QPoint(0, 0)));
  bool drawn = false;
  // The scan stops at the first pixel that differs from the ground, which is enough to show the
  // text was drawn.
  for (int y = area.top(); y <= area.bottom() && !drawn; ++y) {
    for (int x = area.left(); x <= area.right() && !drawn; ++x) {
      drawn = QColor(shot.pixel(x, y)) != ui::SystemColor::systemGray4();
    }
  }
  EXPECT_TRUE(drawn);
}

// A documents folder that does not answer (a stuck network disk; here the document queue is held
// before the browser lists it): once a short grace has passed, the browser says that it waits for
// the folder instead of showing an empty library, until the listing comes back with the documents
// or with none. A folder that answers within the grace never shows the waiting.
TEST_F(BrowserTest, AFolderThatDoesNotAnswerIsSaidUntilItsListingComesBack) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool document;
    bool answers;  // within the grace
  };
  // Each case builds its own browser, so the held queue can stop the listing before the browser's
  // first request. A held DocumentQueue stands for a folder that hangs.
  for (const Case& c : {Case{"an empty folder that hangs", false, false}, Case{"a document in a folder that hangs", true, false},
                        Case{"an empty folder that answers", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.document) createImage("Apple", {30, 20}, 1);
    std::optional<platform::testing::QueueHold> stuck;
    if (!c.answers) stuck.emplace(DocumentQueue::shared());
    browser_ = DocumentsViewController::create();
    navigation_ = std::make_shared<ui::NavigationController>(browser_);
    navigation_->setToolbarHidden(false);
    window().setRootViewController(navigation_);
    drain();
    if (c.answers) settle();  // the listing is back
    // One millisecond before the grace ends, only a folder that has already answered shows
    // anything: a hanging one still shows nothing.
    clock().advance(DocumentsViewController::kListingGrace - 1ms);
    drain();
    EXPECT_EQ(welcomeShown(), c.answers) << "a folder that may yet answer in time is waited for in silence";
    clock().advance(1ms);
    drain();
    ASSERT_TRUE(welcomeShown());
    EXPECT_EQ(browser_->welcomeLabel()->text(), c.answers ? "Press the + button to create a new Velto document."
                                                          : "Waiting for the Documents folder…");
    // localListed stays false until a listing arrives, so the waiting text and an empty library
    // stay apart.
    EXPECT_EQ(browser_->localListed(), c.answers);
    if (!c.answers) {
      EXPECT_TRUE(grab(&window()).save(QDir(outputFolder()).filePath("browser-waiting-for-folder.png")));
      // Releasing the hold lets the listing run. The waiting text then gives way to the documents,
      // or to the plain welcome when the folder is empty.
      stuck->release();
      settle();
      EXPECT_TRUE(browser_->localListed());
      EXPECT_EQ(welcomeShown(), !c.document);
      if (!c.document) EXPECT_EQ(browser_->welcomeLabel()->text(), "Press the + button to create a new Velto document.");
      EXPECT_EQ(browser_->collectionView()->numberOfItems(DocumentsViewController::kLocalSection), c.document ? 1 : 0);
    }
    // The browser is torn down and the folder emptied, so the next case starts with a new browser
    // and no documents.
    window().setRootViewController(nullptr);
    drain();
    navigation_.reset();
    browser_.reset();
    for (const auto& entry : fs::directory_iterator(platform::Container::documents())) fs::remove_all(entry.path());
  }
}

TEST_F(BrowserTest, LocalListingShowsCellsInOrderWithTheirThumbnails) {
  const fs::path apple = createImage("Apple", {30, 20}, 1);
  const fs::path berry = createAnimation("Berry", {16, 32});
  // The copy has an upper-case extension and must still list as an image. It sorts after Apple and
  // Berry, giving the order Apple, Berry, X.
  const fs::path x = copyIn(apple, "X.VLI");
  show();
  EXPECT_FALSE(welcomeShown());
  // Section 0 is empty and gets no header, while the local section, 1, gets a 400 x 50 header.
  EXPECT_EQ(browser_->referenceSizeForHeader(0), QSize(0, 0));
  EXPECT_EQ(browser_->referenceSizeForHeader(1), QSize(400, 50));
  ASSERT_EQ(browser_->collectionView()->numberOfItems(1), 3);
  const std::vector<std::pair<fs::path, const char*>> expected = {
      {apple, "Image"}, {berry, "Animation"}, {x, "Image"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(browser_->localDocuments()[i]->url(), expected[i].first);
    EXPECT_EQ(browser_->indexPath(expected[i].first), (IndexPath{1, i}));
    DocumentCell* shown = cell({1, i});
    ASSERT_NE(shown, nullptr);
    // A cell's title is the file name without its extension.
    EXPECT_EQ(shown->title().toStdString(), expected[i].first.stem().string());
    EXPECT_EQ(shown->subtitle(), expected[i].second);
    auto thumbnail = expectedThumbnail(expected[i].first);
    ASSERT_NE(shown->thumbnail(), nullptr);
    EXPECT_EQ(shown->thumbnail()->data(), thumbnail->data());
  }
  EXPECT_FALSE(browser_->indexPath(platform::Container::documents() / "Gone.vli").has_value());
}

TEST_F(BrowserTest, ArrivingThumbnailUpdatesTheSameCellInPlace) {
  const fs::path apple = createImage("Apple", {30, 20}, 1);
  // The list arrives while the thumbnail queue is held, so the cell shows the placeholder.
  browser_ = DocumentsViewController::create();
  // The thumbnail queue is suspended before the window shows the browser, so the cells are laid
  // out while no thumbnail can finish and each gets the placeholder.
  browser_->thumbnailManager().thumbnail(platform::Container::documents() / "warm-up.vli", kBrowserBox);
  browser_->thumbnailManager().queue()->setSuspended(true);
  navigation_ = std::make_shared<ui::NavigationController>(browser_);
  window().setRootViewController(navigation_);
  // Waiting for the document queue makes sure the listing has arrived before the first cell is
  // read.
  DocumentQueue::shared().waitUntilAllOperationsAreFinished();
  drain();
  DocumentCell* before = cell({1, 0});
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->thumbnail(), browser_->placeholderThumbnail());
  ASSERT_NE(browser_->placeholderThumbnail(), nullptr);
  const int reuses = before->reuseCount();

  browser_->thumbnailManager().queue()->setSuspended(false);
  settle();
  // After resuming, the same cell object, with the same reuse count, holds the real thumbnail: the
  // picture arrives in place, with no reload or reuse of the cell.
  EXPECT_EQ(cell({1, 0}), before);
  EXPECT_EQ(before->reuseCount(), reuses);
  ASSERT_NE(before->thumbnail(), nullptr);
  EXPECT_EQ(before->thumbnail()->data(), expectedThumbnail(apple)->data());
  // A thumbnail for a file no longer listed changes nothing.
  browser_->thumbnailDidLoad(platform::Container::documents() / "Other.vli");
}

TEST_F(BrowserTest, EditModeEnablementFollowsTheSelection) {
  createImage("Apple", {8, 8}, 1);
  createImage("Cherry", {8, 8}, 2);
  createAnimation("Berry", {8, 8});
  // Signing in and enabling cloud storage makes the move button available, so all five buttons can
  // be checked.
  ASSERT_TRUE(platform::cloud::Account::shared().signIn("A").ok());
  CloudManager::shared().enable();
  ASSERT_TRUE(CloudManager::isCloudEnabled());
  show();
  // Listed by name: Apple, Berry (animation), Cherry.
  browser_->setEditing(true, false);
  EXPECT_EQ(browser_->navigationItem().leftBarButtonItems(),
            (ui::BarButtonItems{browser_->editButtonItem(), browser_->space(), browser_->actionButton(),
                                browser_->duplicateButton(), browser_->moveButton(),
                                browser_->convertToAnimationButton(), browser_->deleteButton()}));
  // delete, duplicate, share, move, convert
  EXPECT_EQ(enablement(), (std::vector<bool>{false, false, false, false, false}));
  select({1, 0});
  // Apple alone enables all five. Adding Cherry turns share off, and adding the animation Berry
  // also turns convert off.
  EXPECT_EQ(enablement(), (std::vector<bool>{true, true, true, true, true}));
  select({1, 2});
  EXPECT_EQ(enablement(), (std::vector<bool>{true, true, false, true, true}));
  select({1, 1});
  EXPECT_EQ(enablement(), (std::vector<bool>{true, true, false, true, false}));
  // Tapping again deselects.
  select({1, 0});
  select({1, 2});
  select({1, 1});
  EXPECT_EQ(enablement(), (std::vector<bool>{false, false, false, false, false}));
  // With cloud storage off, moving is never offered.
  select({1, 0});
  // updateEditingButtons is called by hand after disabling, so the move button re-reads the
  // storage state with Apple still selected.
  CloudManager::shared().disable();
  browser_->updateEditingButtons();
  EXPECT_EQ(enablement(), (std::vector<bool>{true, true, true, false, true}));
}

TEST_F(BrowserTest, LeavingEditModeStopsWigglesHidesFramesAndForgetsTheSelection) {
  for (const char* name : {"A", "B", "C"}) createImage(name, {8, 8}, 3);
  show();
  browser_->setEditing(true, false);
  // Entering edit mode starts every visible cell wiggling.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cell({1, i})->isWiggling()) << i;
  select({1, 0});
  select({1, 2});
  EXPECT_FALSE(cell({1, 0})->selectionLayer()->isHidden());
  EXPECT_TRUE(cell({1, 1})->selectionLayer()->isHidden());
  EXPECT_FALSE(cell({1, 2})->selectionLayer()->isHidden());
  // The selection frame follows the drawn picture here too.
  EXPECT_EQ(cell({1, 0})->selectionLayer()->geometry(), cell({1, 0})->imageView()->functionalRect().toAlignedRect());

  browser_->setEditing(false, false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cell({1, i})->isWiggling()) << i;
    EXPECT_TRUE(cell({1, i})->selectionLayer()->isHidden()) << i;
  }
  EXPECT_TRUE(browser_->editingURLs().empty());
  browser_->setEditing(true, false);
  // Re-entering edit mode starts with an empty selection and all five buttons off.
  EXPECT_TRUE(browser_->editingPaths().empty());
  EXPECT_EQ(enablement(), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(BrowserTest, CellScrolledIntoViewInEditModeWigglesAndShowsItsFrame) {
  // Enough documents that the last rows start outside the 1024 x 768 window.
  std::vector<fs::path> made;
  // 24 documents on a 1024 x 768 window leave the last rows without cells at first, which the
  // assertion below checks.
  for (int i = 0; i < 24; ++i) made.push_back(createImage("Doc " + std::to_string(100 + i), {8, 8}, 4));
  show();
  const int last = browser_->collectionView()->numberOfItems(1) - 1;
  ASSERT_EQ(last, 23);
  ASSERT_EQ(cell({1, last}), nullptr);
  browser_->setEditing(true, false);
  browser_->collectionView()->scrollToItem({1, 0});
  select({1, 0});
  // Select the last one by its file, then bring it into view.
  browser_->collectionView()->scrollToItem({1, last});
  drain();
  select({1, last});
  browser_->collectionView()->scrollToItem({1, 0});
  drain();
  browser_->collectionView()->scrollToItem({1, last});
  drain();
  DocumentCell* shown = cell({1, last});
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isWiggling());
  EXPECT_FALSE(shown->selectionLayer()->isHidden());
  DocumentCell* other = cell({1, last - 1});
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->isWiggling());
  EXPECT_TRUE(other->selectionLayer()->isHidden());
}

TEST_F(BrowserTest, SelectedFileThatLeavesTheListNoLongerCounts) {
  const fs::path a = createImage("A", {8, 8}, 1);
  createAnimation("B", {8, 8});
  show();
  browser_->setEditing(true, false);
  select({1, 0});
  select({1, 1});
  // Image plus animation: share is off for two documents, move is off with cloud storage off, and
  // convert is off because of the animation.
  EXPECT_EQ(enablement(), (std::vector<bool>{true, true, false, false, false}));
  // The image goes away underneath the selection (a fresh listing without it).
  fs::remove(a);
  // A fresh listing holding only the animation, by its url. The object is new, so the browser
  // treats the list as replaced, not edited.
  browser_->localDocumentsDidLoad({std::make_shared<LocalDocument>(browser_->localDocuments()[1]->url())});
  drain();
  // Only the animation is left selected, now at item 0: no path names the image any more.
  EXPECT_EQ(browser_->editingPaths(), (std::vector<IndexPath>{{1, 0}}));
  browser_->updateEditingButtons();
  // With only the animation selected, share becomes available again.
  EXPECT_EQ(enablement(), (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(browser_->editingURLs().count(a), 0u);
}

TEST_F(BrowserTest, KeyCommandsComeInOrderWithControlAndToggleEditMode) {
  show();
  const auto commands = browser_->keyCommands();
  struct Expected {
    const char* title;
    QString input;
  };
  const Expected expected[] = {{"New Document", "N"},
                               {"Toggle Edit Mode", "E"},
                               {"Duplicate", "D"},
                               {"Delete", ui::KeyCommand::kInputBackspace},
                               {"Share", "Y"}};
  ASSERT_EQ(commands.size(), std::size(expected));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i]->title, expected[i].title);
    EXPECT_EQ(commands[i]->input, expected[i].input);
    // Commands are declared with the command modifier, but the key sequence they install uses
    // Control.
    EXPECT_EQ(commands[i]->modifierFlags, ui::KeyCommand::kCommand);
    EXPECT_TRUE(commands[i]->keySequences().front()[0].keyboardModifiers().testFlag(Qt::ControlModifier));
  }
  ASSERT_FALSE(browser_->isEditing());
  // The key goes to the focused widget if any, otherwise to the window.
  QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
  QTest::keyClick(target, Qt::Key_E, Qt::ControlModifier);
  drain();
  EXPECT_TRUE(browser_->isEditing());
  // In edit mode the edit button reads "Done".
  EXPECT_EQ(browser_->editButtonItem()->title(), "Done");
  target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
  QTest::keyClick(target, Qt::Key_E, Qt::ControlModifier);
  drain();
  EXPECT_FALSE(browser_->isEditing());
}

// ---- Headless screenshots ---------------------------------------------------------------------

TEST_F(BrowserTest, ScreenshotsShowThumbnailsAndTheSelectionFrame) {
  const std::vector<fs::path> files = {createImage("Meadow", {48, 32}, 11), createImage("Tower", {20, 40}, 12),
                                       createAnimation("Walk", {32, 32})};
  show();
  ASSERT_EQ(window().size(), QSize(1024, 768));
  QImage shot = grab(&window());
  EXPECT_TRUE(shot.save(QDir(outputFolder()).filePath("browser-documents.png")));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    DocumentCell* shown = cell({1, i});
    ASSERT_NE(shown, nullptr);
    auto thumbnail = expectedThumbnail(files[i]);
    ASSERT_NE(thumbnail, nullptr);
    const QRect drawn = shown->imageView()->functionalRect().toAlignedRect();
    // The drawn rectangle has the thumbnail's own size, so the thumbnail is shown unscaled and
    // pixel (x, y) of the thumbnail maps to origin + (x, y) in the shot.
    ASSERT_EQ(drawn.size(), QSize(thumbnail->width(), thumbnail->height()));
    const QPoint origin = shown->imageView()->mapTo(&window(), drawn.topLeft());
    const QImage expected = vl::toQImage(thumbnail);
    int compared = 0;
    // Samples every 7 px from (1, 1) and skips any pixel that is not fully opaque, since those mix
    // with the ground. More than 10 samples must have been compared.
    for (int y = 1; y < drawn.height(); y += 7) {
      for (int x = 1; x < drawn.width(); x += 7) {
        const QColor want = expected.pixelColor(x, y);
        if (want.alpha() != 255) continue;
        ASSERT_EQ(QColor(shot.pixel(origin + QPoint(x, y))).rgb(), want.rgb()) << x << "," << y;
        ++compared;
      }
    }
    EXPECT_GT(compared, 10);
  }

  browser_->setEditing(true, false);
  select({1, 1});
  shot = grab(&window());
  EXPECT_TRUE(shot.save(QDir(outputFolder()).filePath("browser-editing.png")));
  DocumentCell* selected = cell({1, 1});
  const QRect frame = selected->selectionLayer()->geometry();
  const QPoint topLeft = selected->mapTo(&window(), frame.topLeft());
  // Three points one pixel inside the frame: the middle of its left, top and right edges must be
  // the system blue.
  for (QPoint edge : {topLeft + QPoint(1, frame.height() / 2), topLeft + QPoint(frame.width() / 2, 1),
                      topLeft + QPoint(frame.width() - 2, frame.height() / 2)}) {
    EXPECT_EQ(QColor(shot.pixel(edge)), ui::SystemColor::systemBlue()) << edge.x() << "," << edge.y();
  }
  // The unselected neighbour has no frame.
  DocumentCell* plain = cell({1, 0});
  // The same offset on the unselected neighbour, 1 px in and 20 px down from its frame's corner,
  // must not be blue.
  const QPoint plainEdge = plain->mapTo(&window(), plain->selectionLayer()->geometry().topLeft() + QPoint(1, 20));
  EXPECT_NE(QColor(shot.pixel(plainEdge)), ui::SystemColor::systemBlue());
}

// As a file manager's icon view: the columns that fit stand centred with one spacing between
// them, a short row starts at the first column, and the section's title stays over that column.
TEST_F(BrowserTest, TilesStandCentredWithTheGridSpacingAtEveryWidth) {
  for (int i = 0; i < 5; ++i) createImage("Doc " + std::to_string(i), {8, 8}, 5);
  show();
  // The pitch is a column's width plus the minimum spacing.
  const int pitch = DocumentCell::kWidth + ui::FlowLayout{}.minimumInteritemSpacing;
  for (int width : {700, 1024, 1300, 1980}) {
    SCOPED_TRACE(width);
    window().resize(width, 768);
    drain();
    const int viewport = browser_->collectionView()->viewport()->width();
    // The band between the section insets: 28 px on each side.
    const int available = viewport - 2 * 28;
    // n columns need n·kWidth + (n − 1)·spacing = n·pitch − spacing px, so n fits when n·pitch ≤
    // available + spacing, which gives this quotient. At least one column always fits.
    const int fitting = std::max(1, (available + pitch - DocumentCell::kWidth) / pitch);
    // Only five documents: at widths that fit more columns they all sit in one row, while the
    // centring still counts every column that fits.
    const int columns = std::min(fitting, 5);
    const int band = (available - (fitting * pitch - (pitch - DocumentCell::kWidth))) / 2;
    for (int i = 0; i < 5; ++i) {
      DocumentCell* shown = cell({1, i});
      ASSERT_NE(shown, nullptr) << i;
      EXPECT_EQ(shown->geometry().x(), 28 + band + (i % columns) * pitch) << i;
      // A cell shares the y of the first cell in its row, found as i − i % columns.
      EXPECT_EQ(shown->geometry().y(), cell({1, i - i % columns})->geometry().y()) << i;
    }
    // Centred: the spare width on either side of the columns that fit differs by a pixel at most.
    const int right = viewport - (cell({1, 0})->geometry().x() + fitting * pitch - (pitch - DocumentCell::kWidth));
    EXPECT_LE(std::abs(cell({1, 0})->geometry().x() - right), 1);
    // The title over the first column.
    QWidget* header = nullptr;
    // The last visible header found is used. Its label's left edge must meet the first column's
    // left edge.
    for (auto* view : browser_->collectionView()->viewport()->findChildren<StorageHeaderView*>()) {
      if (view->isVisible()) header = view;
    }
    ASSERT_NE(header, nullptr);
    auto* title = static_cast<StorageHeaderView*>(header)->label();
    EXPECT_EQ(title->mapTo(browser_->collectionView()->viewport(), QPoint(0, 0)).x(), cell({1, 0})->geometry().x());
    grab(&window()).save(QDir(outputFolder()).filePath(QString("browser-%1.png").arg(width)));
  }
}

// A document's picture stands on a checkerboard spanning its canvas: a fully transparent document
// shows its canvas, and transparent areas show where the canvas ends; the loading placeholder
// stays as it is.
TEST_F(BrowserTest, DocumentsWithTransparencyShowTheirCanvas) {
  const fs::path clear = [&] {
    std::optional<fs::path> made;
    // A 16 x 16 canvas of a colour with alpha 0: every pixel of the document is transparent.
    DocumentManager::shared().createImageDocument(
        "Clear", [] { return vl::Canvas::initWithSize({16, 16}, vl::Color{0, 0, 0, 0}); },
        [&](std::optional<fs::path> url) { made = url; });
    settle();
    return made.value_or(fs::path());
  }();
  // 40 x 10: its left half red, its right half transparent; shown 220 x 55, at the bottom.
  const fs::path strip = [&] {
    std::optional<fs::path> made;
    DocumentManager::shared().createImageDocument(
        "Strip",
        [] {
          // 40 x 10 RGBA pixels at 4 bytes each. Only columns 0 to 19 are filled red and opaque,
          // and the rest stay zero, that is transparent.
          platform::Data bytes(40 * 10 * 4, 0);
          for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
              std::uint8_t* p = bytes.data() + (y * 40 + x) * 4;
              p[0] = 220, p[1] = 30, p[2] = 30, p[3] = 255;
            }
          }
          return vl::Canvas::initWithBitmapImage(*vl::Image::create({40, 10}, std::move(bytes)));
        },
        [&](std::optional<fs::path> url) { made = url; });
    settle();
    return made.value_or(fs::path());
  }();
  ASSERT_FALSE(clear.empty() || strip.empty());
  show();
  const QColor ground = ui::SystemColor::systemGray4();
  const QColor light = QColor::fromRgba(vl::NSImageView::kCheckerLight);
  const QColor dark = QColor::fromRgba(vl::NSImageView::kCheckerDark);
  const auto shot = [&](const fs::path& url) {
    DocumentCell* shown = cell(*browser_->indexPath(url));
    EXPECT_NE(shown, nullptr);
    return shown == nullptr ? QImage() : ui::testing::grab(shown);
  };
  const auto at = [](const QImage& image, int x, int y) {
    // The grab has the device pixel ratio, so logical coordinates are scaled to reach the matching
    // pixel.
    return image.pixelColor(QPoint(x, y) * image.devicePixelRatio());
  };
  {
    SCOPED_TRACE("fully transparent");
    const QImage image = shot(clear);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(cell(*browser_->indexPath(clear))->pictureKind(), DocumentCell::PictureKind::document);
    int lights = 0, darks = 0, others = 0;
    // Samples every 5 px across the picture. Only the two checker colours may appear, and each
    // must appear more than 100 times, so the checkerboard covers the whole canvas.
    for (int y = 2; y < DocumentCell::kImageSide; y += 5) {
      for (int x = 2; x < DocumentCell::kImageSide; x += 5) {
        const QColor seen = at(image, x, y);
        lights += seen == light;
        darks += seen == dark;
        others += seen != light && seen != dark;
      }
    }
    EXPECT_GT(lights, 100);
    EXPECT_GT(darks, 100);
    EXPECT_EQ(others, 0);
  }
  {
    SCOPED_TRACE("transparent areas");
    const QImage image = shot(strip);
    ASSERT_FALSE(image.isNull());
    // 40 x 10 scaled to 220 wide gives 220 x 55, placed at the bottom, so the rows above top are
    // the tile's ground.
    const int top = DocumentCell::kImageSide - 55;
    EXPECT_EQ(at(image, 50, top / 2), ground);  // above the canvas: the tile's ground
    // x = 50 lies in the red left half (0 to 109), and x = 170 lies in the transparent right half,
    // where the checker shows through.
    EXPECT_EQ(at(image, 50, top + 20), QColor(220, 30, 30));
    const QColor transparent = at(image, 170, top + 20);
    EXPECT_TRUE(transparent == light || transparent == dark) << transparent.name().toStdString();
  }
  grab(&window()).save(QDir(outputFolder()).filePath("browser-transparent.png"));

  // While a picture loads, the placeholder shows as it is, without a checkerboard under it.
  browser_->thumbnailManager().queue()->setSuspended(true);
  browser_->thumbnailManager().invalidate(clear);
  browser_->collectionView()->reloadData();
  drain();
  DocumentCell* loading = cell(*browser_->indexPath(clear));
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(loading->pictureKind(), DocumentCell::PictureKind::placeholder);
  EXPECT_EQ(loading->thumbnail(), browser_->placeholderThumbnail());
  browser_->thumbnailManager().queue()->setSuspended(false);
}

// Scrolling through more documents than the pictures' cache holds: the pictures of documents far
// away make room, cells out of sight hold none, and every document in view shows its picture, also
// after scrolling back.
TEST_F(BrowserTest, ScrollingThroughManyDocumentsKeepsThePicturesWithinTheirBound) {
  // One cell's picture: side × side × 4 bytes.
  const std::size_t picture = std::size_t(DocumentCell::kImageSide) * DocumentCell::kImageSide * 4;
  // Enough copies that the pictures exceed the cache's byte limit by 60 pictures' worth, so
  // scrolling must evict some.
  const int count = int(ThumbnailManager::kCacheByteLimit / picture) + 60;
  const fs::path source = createImage("Source", {8, 8}, 3);
  for (int i = 0; i < count; ++i) copyIn(source, "Doc " + std::to_string(i) + ".vli");
  show();
  // The copies plus the source document itself.
  ASSERT_EQ(browser_->localDocuments().size(), std::size_t(count) + 1);
  ui::CollectionView* view = browser_->collectionView();
  std::size_t most = 0;
  const auto scrollTo = [&](int y) {
    SCOPED_TRACE(y);
    view->setContentOffset({0, y});
    settle();
    const auto visible = view->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    for (const IndexPath& path : visible) {
      DocumentCell* shown = cell(path);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->pictureKind(), DocumentCell::PictureKind::document) << path.item;
      EXPECT_NE(shown->thumbnail(), nullptr) << path.item;
    }
    const std::size_t held = browser_->thumbnailManager().cache().totalCost();
    most = std::max(most, held);
    EXPECT_LE(held, ThumbnailManager::kCacheByteLimit);
    // Cells kept aside by the view but not shown must have dropped their thumbnails.
    for (DocumentCell* waiting : view->viewport()->findChildren<DocumentCell*>()) {
      if (!waiting->isVisible()) EXPECT_EQ(waiting->thumbnail(), nullptr);
    }
  };
  // Moves down one viewport height at a time to the end, then returns to the top. Pictures evicted
  // on the way must be loaded again.
  for (int y = 0; y < view->contentSize().height(); y += view->viewport()->height()) scrollTo(y);
  scrollTo(0);
  // The cache did fill up to its bound: the documents outnumber what it holds.
  EXPECT_GT(most, ThumbnailManager::kCacheByteLimit - 2 * picture);
}

TEST_F(BrowserTest, AddButtonStaysAtTheBarsTrailingEdgeInEditMode) {
  for (const char* name : {"A", "B"}) createImage(name, {8, 8}, 6);
  show();
  QWidget* add = browser_->addButton()->view();
  ASSERT_NE(add, nullptr);
  const auto where = [&] { return QRect(add->mapTo(&window(), QPoint(0, 0)), add->size()); };
  const QRect before = where();
  // The add button's right edge is within 40 px of the window's right edge. Entering edit mode
  // adds items on the left, and the button must not move.
  EXPECT_GE(before.right(), window().width() - 40);
  browser_->setEditing(true, false);
  drain();
  EXPECT_EQ(where(), before);
  // The edit button keeps the leading edge.
  QWidget* edit = browser_->editButtonItem()->view();
  const int editLeft = edit->mapTo(&window(), QPoint(0, 0)).x();
  // The edit button starts within 40 px of the left edge and keeps that place after edit mode
  // ends.
  EXPECT_LE(editLeft, 40);
  browser_->setEditing(false, false);
  drain();
  EXPECT_EQ(where(), before);
  EXPECT_EQ(edit->mapTo(&window(), QPoint(0, 0)).x(), editLeft);
}

TEST_F(BrowserTest, IconItemsSayTheirNamesAndLongTitlesAreCutInTheMiddle) {
  const std::string longName = "A very long document name that goes on and on until the end";
  createImage(longName, {8, 8}, 6);
  createImage("Short", {8, 8}, 7);
  show();
  browser_->setEditing(true, false);
  drain();
  // Every icon item of the bar, in and out of edit mode, has a name of its own.
  const std::pair<std::shared_ptr<ui::BarButtonItem>, const char*> items[] = {
      {browser_->addButton(), "Add"},
      {browser_->settingsButton(), "Settings"},
      {browser_->deleteButton(), "Delete"},
      {browser_->duplicateButton(), "Duplicate"},
      {browser_->convertToAnimationButton(), "Convert to Animation"},
      {browser_->moveButton(), "Move to iCloud"},
      {browser_->actionButton(), "Share"},
  };
  for (const auto& [item, name] : items) {
    SCOPED_TRACE(name);
    ASSERT_NE(item->view(), nullptr);
    EXPECT_EQ(item->view()->toolTip(), name);
    EXPECT_EQ(item->view()->accessibleName(), name);
  }
  browser_->setEditing(false, false);
  drain();

  DocumentCell* longCell = cell(*browser_->indexPath(platform::Container::documents() / (longName + ".vli")));
  ASSERT_NE(longCell, nullptr);
  QLabel* title = longCell->titleLabel();
  const QString shown = title->text();
  const QString whole = QString::fromStdString(longName);
  // The shown text is cut in the middle with U+2026, keeps both ends of the name and fits the
  // label's content width. The whole name stays in the tooltip and in title().
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("A very")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("the end")) << shown.toStdString();
  EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width());
  EXPECT_EQ(title->toolTip(), whole);
  EXPECT_EQ(longCell->title(), whole);
  // A name that fits is shown whole.
  DocumentCell* shortCell = cell(*browser_->indexPath(platform::Container::documents() / "Short.vli"));
  ASSERT_NE(shortCell, nullptr);
  EXPECT_EQ(shortCell->titleLabel()->text(), "Short");
  EXPECT_EQ(shortCell->titleLabel()->toolTip(), "Short");
  const QImage image = ui::testing::grab(longCell);
  EXPECT_TRUE(image.save(QDir(outputFolder()).filePath("browser_long_title.png")));
}

}  // namespace
}  // namespace velto
