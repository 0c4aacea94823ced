// The film strip in the test window over a real animation with an undo manager: the pure
// position rules, deletion, operations, undo and redo through the handlers, thumbnails and their
// debounce, copy and paste, replacing the animation, and a screenshot.
#include "animation/film_strip_view_controller.h"

#include <QDir>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <optional>
#include <set>

#include "animation/animation_settings_view.h"
#include "animation/frame_cell.h"
#include "animation/frame_pasteboard.h"
#include "platform/testing/build_path.h"
#include "platform/testing/comma_locale.h"
#include "platform/undo_manager.h"
#include "ui/alert_controller.h"
#include "ui/binding.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

class RecordingStripDelegate : public FilmStripViewControllerDelegate {
 public:
  std::vector<std::string> calls;
  void filmStripViewControllerDidSelectFrame(FilmStripViewController&) override { calls.push_back("select"); }
  void filmStripViewControllerDidBeginDragging(FilmStripViewController&) override { calls.push_back("begin"); }
  void filmStripViewController(FilmStripViewController&, double dy) override {
    calls.push_back("drag " + std::to_string(int(dy)));
  }
  void filmStripViewControllerDidEndDragging(FilmStripViewController&) override { calls.push_back("end"); }
  void filmStripViewControllerToggleDrawer(FilmStripViewController&) override { calls.push_back("toggle"); }
  void filmStripViewController(FilmStripViewController&, const std::string& status) override {
    calls.push_back("status " + status);
  }
  // Counts exact matches only, so "drag -150" has to be given in full; "drag" alone matches
  // nothing.
  int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }
};

// Frame i is one solid colour with red 40*i, green 100 and blue 255-40*i, and lasts 0.1 s. Frame 0
// is (0, 100, 255) and frame 4 is (160, 100, 95). From frame 7 on, the uint8 casts wrap modulo
// 256: red 280 becomes 24 and blue -25 becomes 231. Only the forty-frame test goes that far, and
// it does not look at colours.
std::shared_ptr<vl::Animation> colouredAnimation(int frames, vl::Size size = {16, 16}) {
  std::vector<std::shared_ptr<vl::Cel>> cels;
  for (int i = 0; i < frames; ++i) {
    cels.push_back(vl::Cel::initWithSize(size, {std::uint8_t(40 * i), 100, std::uint8_t(255 - 40 * i), 255}, 0.1));
  }
  return vl::Animation::initWithFrames(cels);
}

class FilmStripTest : public ui::testing::UiFixture {
 protected:
  // The shared pasteboard is emptied first, so a test starts with nothing to paste. "Cannot Paste
  // Frame" and the missing "Paste" item depend on that.
  void SetUp() override {
    ui::testing::UiFixture::SetUp();
    veltoPasteboard().setItems({});
    undo = platform::UndoManager::create();
    undo->setGroupsByEvent(false);
    // Every test starts from five frames shown with frame 0 selected; the menu test asserts that
    // selection.
    show(colouredAnimation(5));
  }
  // Builds a fresh strip, delegate and root for each call, so tests can call it again mid-test for
  // a new animation. The undo manager is handed to the animation before the strip exists. The
  // default 1024 x 244 leaves 200 points under the 44-point bar for the 180-point-tall items.
  void show(std::shared_ptr<vl::Animation> a, QSize size = QSize(1024, 244)) {
    animation = std::move(a);
    animation->setUndoManager(undo);
    strip = FilmStripViewController::create(animation);
    delegate = std::make_shared<RecordingStripDelegate>();
    strip->setDelegate(delegate);
    // The strip starts hidden, and canvas refreshes depend on it being shown, so it is unhidden
    // here.
    strip->setIsHidden(false);
    // Clearing the root first releases the previous root, and the previous strip attached to it,
    // before the new root is installed.
    window().setRootViewController(nullptr);
    root = std::make_shared<ui::ViewController>();
    window().setRootViewController(root);
    root->addChild(strip);
    strip->view()->setParent(root->view());
    strip->view()->setGeometry(QRect(QPoint(0, 0), size));
    strip->view()->show();
    drain();
    // Pending work is drained around the first-frame selection, so the row and its cells exist
    // before a test reads them.
    strip->selectFirstFrameIfNeeded();
    drain();
  }
  void TearDown() override {
    // The strip is released before the root goes, while the window and fixture still exist.
    strip.reset();
    window().setRootViewController(nullptr);
    drain();
    ui::testing::UiFixture::TearDown();
  }
  // Finds the selected frame by pointer identity; returns -1 when nothing is selected or the
  // selected cel is no longer in the animation.
  std::int64_t selectedIndex() {
    const auto frames = animation->frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] == strip->selectedFrame()) return std::int64_t(i);
    }
    return -1;
  }
  // Null for items that have no cell, such as frames scrolled out of view; rowMatchesFrames skips
  // those items.
  FrameCell* cell(int item) { return qobject_cast<FrameCell*>(strip->collectionView()->cellForItem({0, item})); }
  // The row shows the frames in order: each visible cell's selection and duration match.
  bool rowMatchesFrames() {
    const auto frames = animation->frames();
    // A row whose item count differs from the frame count means a handler missed an insert or
    // delete.
    if (strip->collectionView()->numberOfItems(0) != int(frames.size())) return false;
    for (int i = 0; i < int(frames.size()); ++i) {
      if (auto* c = cell(i)) {
        if (c->isFrameSelected() != (frames[std::size_t(i)] == strip->selectedFrame())) return false;
      }
    }
    // Any logged "Invalid batch update" counts as a mismatch, even when the final counts happen to
    // agree.
    for (const QString& line : logLines()) {
      if (line.contains("Invalid batch update")) return false;
    }
    return true;
  }
  std::shared_ptr<platform::UndoManager> undo;
  std::shared_ptr<vl::Animation> animation;
  std::shared_ptr<FilmStripViewController> strip;
  std::shared_ptr<RecordingStripDelegate> delegate;
  std::shared_ptr<ui::ViewController> root;
};

// Worked cases: deleting {2} from five leaves the old frame 3 at position 2. Deleting the last,
// {4}, falls back to 3. Deleting {1,2} leaves the old frame 3 at 2. Emptying the animation, or
// deleting nothing, yields no position. Next and previous wrap (4 to 0, 0 to 4); a single frame
// leads to itself; position 5 of 5 is out of range. Adding goes after the selection (2 becomes 3),
// or to the end without one.
TEST(FilmStripRules, PositionsAfterDeleteNextPreviousAndAdd) {
  struct DeleteCase { vl::IndexSet deleted; std::int64_t newCount; std::optional<std::int64_t> expected; };
  for (const DeleteCase& c : {DeleteCase{{2}, 4, 2}, DeleteCase{{4}, 4, 3}, DeleteCase{{3}, 4, 3},
                              DeleteCase{{0}, 4, 0}, DeleteCase{{1, 2}, 3, 2}, DeleteCase{{0, 1}, 0, {}},
                              DeleteCase{{}, 3, {}}}) {
    EXPECT_EQ(selectionAfterDelete(c.deleted, c.newCount), c.expected);
  }
  EXPECT_EQ(nextFramePosition(4, 5), 0);
  EXPECT_EQ(nextFramePosition(1, 5), 2);
  EXPECT_EQ(previousFramePosition(0, 5), 4);
  EXPECT_EQ(previousFramePosition(3, 5), 2);
  EXPECT_EQ(nextFramePosition(0, 1), 0);
  EXPECT_EQ(previousFramePosition(0, 1), 0);
  EXPECT_EQ(nextFramePosition(5, 5), std::nullopt);
  EXPECT_EQ(addFramePosition(2, 5), 3);
  EXPECT_EQ(addFramePosition(std::nullopt, 5), 5);
}

TEST_F(FilmStripTest, DeletionMovesTheSelectionAndTellsTheDelegateOnce) {
  struct Case { int selected; int deleted; int expectedFrame; };  // frames named by original position
  // The third case selects frame 0 but deletes frame 3: the selection still moves to the frame
  // after the deleted one (old 4), not back to frame 0.
  for (const Case& c : {Case{2, 2, 3}, Case{4, 4, 3}, Case{0, 3, 4}}) {
    show(colouredAnimation(5));
    const auto original = animation->frames();
    strip->selectFrame({0, c.selected}, false);
    delegate->calls.clear();
    strip->deleteFrame({0, c.deleted});
    drain();
    EXPECT_EQ(strip->selectedFrame(), original[std::size_t(c.expectedFrame)]) << c.deleted;
    EXPECT_EQ(delegate->count("select"), 1);
    EXPECT_TRUE(rowMatchesFrames());
  }
  // With a single frame both arrows are disabled, next and previous keep that frame, and deleting
  // the selected frame is refused, so the count stays 1.
  show(colouredAnimation(1));
  EXPECT_FALSE(strip->backButton->isEnabled());
  EXPECT_FALSE(strip->forwardButton->isEnabled());
  const auto only = strip->selectedFrame();
  strip->selectNextFrame();
  strip->selectPreviousFrame();
  strip->deleteSelectedFrame();
  EXPECT_EQ(strip->selectedFrame(), only);
  EXPECT_EQ(animation->countOfFrames(), 1);
}

TEST_F(FilmStripTest, OperationsThroughTheCore) {
  EXPECT_TRUE(strip->backButton->isEnabled());
  strip->selectFrame({0, 4}, false);
  // Adding after position 4 inserts at 5 and selects the new frame, giving six frames.
  strip->addFrame();
  drain();
  EXPECT_EQ(animation->countOfFrames(), 6);
  EXPECT_EQ(selectedIndex(), 5);
  EXPECT_TRUE(rowMatchesFrames());

  // The copy goes in at 3, right after frame 2. That pushes the selected frame from 5 to 6; the
  // selection only moves to the copy once the queue is drained.
  strip->duplicateFrame({0, 2});
  EXPECT_EQ(selectedIndex(), 6);  // the same frame, pushed right; the copy is selected after a drain
  drain();
  EXPECT_EQ(selectedIndex(), 3);
  EXPECT_TRUE(rowMatchesFrames());

  // Skipping only changes the cell's opacity (0.5 skipped, 1.0 not). The same thumbnail object is
  // kept, so no new render is made.
  const auto thumbnail = cell(1)->thumbnail();
  strip->setSkipped(true, {0, 1});
  EXPECT_DOUBLE_EQ(cell(1)->imageView()->opacity(), 0.5);
  strip->setSkipped(false, {0, 1});
  EXPECT_DOUBLE_EQ(cell(1)->imageView()->opacity(), 1.0);
  EXPECT_EQ(cell(1)->thumbnail(), thumbnail);

  animation->changeDurationOfFrameAtIndex(0, 0.25);
  // A core duration change reaches the visible label through the handlers, shown with three
  // decimals.
  EXPECT_EQ(cell(0)->durationLabel()->text(), "0.250 s");
  // Out-of-range indexes (99, -1) are ignored, so the count stays at the 7 reached above.
  strip->setSkipped(true, {0, 99});  // stale index: nothing
  strip->deleteFrame({0, -1});
  EXPECT_EQ(animation->countOfFrames(), 7);
}

TEST_F(FilmStripTest, UndoAndRedoFollowTheHandlers) {
  const auto original = animation->frames();
  strip->selectFrame({0, 0}, false);
  // Frame 0 is selected and frame 2 deleted. By the rule above, the selection moves to the frame
  // that followed, and undo has to keep it there.
  strip->deleteFrame({0, 2});
  drain();
  ASSERT_EQ(animation->countOfFrames(), 4);
  const auto selectedBefore = strip->selectedFrame();
  undo->undo();
  drain();
  EXPECT_EQ(animation->frames(), original);
  EXPECT_EQ(strip->selectedFrame(), selectedBefore);
  EXPECT_TRUE(rowMatchesFrames());
  // Redo runs the same deletion through the handlers. The undo after it brings back all five
  // frames for the drag part.
  undo->redo();
  drain();
  EXPECT_EQ(animation->countOfFrames(), 4);
  EXPECT_TRUE(rowMatchesFrames());
  undo->undo();
  drain();

  // A mouse drag of cell 1 to 3: one core move, no handler, the same frame selected.
  strip->selectFrame({0, 1}, false);
  auto* collection = strip->collectionView();
  auto* from = cell(1);
  // itemRect is in content coordinates; subtracting contentOffset gives the viewport point over
  // item 3's centre. Each mouseMove maps it into the pressed cell, because QTest sends every event
  // of the drag to that cell.
  const QPoint target = collection->itemRect({0, 3}).center() - collection->contentOffset();
  // (80, 75) lies inside a 160 x 180 item, near its middle.
  QTest::mousePress(from, Qt::LeftButton, {}, QPoint(80, 75));
  QTest::mouseMove(from, from->mapFrom(collection->viewport(), target + QPoint(-10, 0)));
  QTest::mouseMove(from, from->mapFrom(collection->viewport(), target));
  QTest::mouseRelease(from, Qt::LeftButton, {}, from->mapFrom(collection->viewport(), target));
  drain();
  // Moving item 1 to 3 shifts the old items 2 and 3 left by one, so the old frame 1 ends at index
  // 3.
  EXPECT_EQ(animation->frames()[3], original[1]);
  EXPECT_EQ(strip->selectedFrame(), original[1]);
  EXPECT_TRUE(rowMatchesFrames());
  // The drag was a single core move, so one undo brings back the original order.
  undo->undo();
  drain();
  EXPECT_EQ(animation->frames(), original);
  EXPECT_TRUE(rowMatchesFrames());
}

// Twenty pixel changes come 20 ms apart, 400 ms in all, each inside the 500 ms kRefreshDelay of
// the one before, so none renders yet. The next 500 ms of quiet gives exactly one render.
TEST_F(FilmStripTest, ThumbnailsRefreshOnceAfterAStrokeOnlyForVisibleOpenFrames) {
  auto canvas = animation->frames()[1]->canvas();
  auto post = [&](platform::UserInfo info) {
    platform::NotificationCenter::defaultCenter().post(vl::CanvasChangedNotificationName, canvas.get(), std::move(info));
  };
  const int before = strip->renderCount();
  for (int i = 0; i < 20; ++i) {
    post({{vl::CanvasLayerKey, vl::kCanvasLayerPixels}});
    clock().advance(20ms);
    drain();
  }
  EXPECT_EQ(strip->renderCount(), before);
  clock().advance(500ms);
  drain();
  EXPECT_EQ(strip->renderCount(), before + 1);

  // A preview-layer change, a change without a layer key, and a pixel change posted while the
  // strip is hidden add no render, even after a full second.
  post({{vl::CanvasLayerKey, vl::kCanvasLayerPreview}});
  post({});
  strip->setIsHidden(true);
  post({{vl::CanvasLayerKey, vl::kCanvasLayerPixels}});
  strip->setIsHidden(false);
  clock().advance(1s);
  drain();
  EXPECT_EQ(strip->renderCount(), before + 1);

  // After deleting a visible frame the frame now at its index still refreshes.
  strip->deleteFrame({0, 1});
  drain();
  canvas = animation->frames()[1]->canvas();
  const int afterDelete = strip->renderCount();
  post({{vl::CanvasLayerKey, vl::kCanvasLayerPixels}});
  clock().advance(500ms);
  drain();
  EXPECT_EQ(strip->renderCount(), afterDelete + 1);

  // Forty frames: a frame far out of view is not observed.
  show(colouredAnimation(40));
  EXPECT_LT(strip->observedCanvasCount(), 12u);
  // Frame 39 begins near x = 39 * 170 = 6630, well past the view, so its change must not render.
  canvas = animation->frames()[39]->canvas();
  const int far = strip->renderCount();
  post({{vl::CanvasLayerKey, vl::kCanvasLayerPixels}});
  clock().advance(500ms);
  drain();
  EXPECT_EQ(strip->renderCount(), far);
}

TEST_F(FilmStripTest, CopyPasteAndReplacingTheAnimation) {
  // With the pasteboard empty, pasting only reports a status and inserts nothing.
  strip->pasteFrame({0, 1});
  EXPECT_EQ(delegate->calls.back(), "status Cannot Paste Frame");
  EXPECT_EQ(animation->countOfFrames(), 5);

  auto other = colouredAnimation(2, {16, 16});
  // The free copyFrame writes straight to the pasteboard. It is called again after
  // strip->copyFrame, so the pasted frame is the other animation's frame 1, not this animation's
  // frame 0.
  ASSERT_TRUE(copyFrame(veltoPasteboard(), *other->frames()[1]));
  strip->copyFrame({0, 0});
  EXPECT_EQ(delegate->calls.back(), "status Copied Frame");
  ASSERT_TRUE(copyFrame(veltoPasteboard(), *other->frames()[1]));
  // Pasting after position 1 inserts at 2 and selects the new frame there.
  strip->pasteFrame({0, 1});
  drain();
  EXPECT_EQ(animation->countOfFrames(), 6);
  EXPECT_EQ(selectedIndex(), 2);
  EXPECT_TRUE(vl::testing::sameCanvas(*other->frames()[1]->canvas(), *animation->frames()[2]->canvas()));
  EXPECT_TRUE(rowMatchesFrames());

  // Replacing: the old animation's edits no longer reach the strip.
  const auto selected = strip->selectedFrame();
  // Keeping `old` alive also keeps the selected cel alive; the strip holds it only weakly, and the
  // check at the end compares against it.
  auto old = animation;
  auto replacement = colouredAnimation(3);
  strip->setAnimation(replacement);
  animation = replacement;
  drain();
  EXPECT_EQ(strip->collectionView()->numberOfItems(0), 3);
  // An insert and a remove on the old animation must not reach the strip, whose row stays at the
  // three frames of the replacement.
  old->insertNewFrameAtIndex(0);
  old->removeCel(*old->frames()[0]);
  EXPECT_EQ(strip->collectionView()->numberOfItems(0), 3);
  EXPECT_EQ(strip->selectedFrame(), selected);
}

TEST_F(FilmStripTest, DurationsReadTheSameUnderACommaLocale) {
  platform::testing::ScopedCommaLocale comma;
  ASSERT_TRUE(comma.active()) << comma.error();
  // Under a comma locale, durationText still writes "0.100" with a point.
  EXPECT_EQ(durationText(0.1), "0.100");
}

// The strip at 1024 x 244 with six 32 x 32 frames, frame 2 selected, frame 4 skipped.
TEST_F(FilmStripTest, Screenshot) {
  auto a = colouredAnimation(6, {32, 32});
  // Durations run from 0.1 to 100 s, the clamp's upper bound, to check label widths. basicSet
  // calls change the cels directly, before the strip exists.
  const double durations[] = {0.1, 0.25, 1, 2, 0.5, 100};
  for (int i = 0; i < 6; ++i) a->frames()[std::size_t(i)]->basicSetDuration(durations[i]);
  a->frames()[4]->basicSetSkipped(true);
  show(a);
  strip->selectFrame({0, 2}, false);
  drain();
  const QImage shot = grab(strip->view());
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  ASSERT_TRUE(shot.save(folder.filePath("film-strip.png")));
  const QStringList labels{"0.100 s", "0.250 s", "1.000 s", "2.000 s", "0.500 s", "100.000 s"};
  for (int i = 0; i < 6; ++i) {
    auto* c = cell(i);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->durationLabel()->text(), labels[i]);
    EXPECT_TRUE(strip->view()->rect().contains(QRect(c->durationLabel()->mapTo(strip->view(), QPoint(0, 0)),
                                                     c->durationLabel()->size())));
  }
  const QRectF rect = cell(2)->imageView()->functionalRect();
  // One pixel inside the left edge of the selected frame's picture, at mid height, falls on its
  // blue selection border.
  const QPoint border = cell(2)->mapTo(strip->view(), QPoint(int(rect.left()) + 1, int(rect.center().y())));
  EXPECT_EQ(shot.pixelColor(border), ui::SystemColor::systemBlue());
  const QPoint skipped = cell(4)->mapTo(strip->view(), cell(4)->imageView()->functionalRect().center().toPoint());
  // Frame 4 is (160, 100, 95) at full alpha, so the skipped cell, drawn at half opacity, should
  // read about red 80 and blue 47, within 2.
  const vl::Color colour = a->frames()[4]->canvas()->layers()[0]->pixel(0, 0);
  EXPECT_NEAR(shot.pixelColor(skipped).red(), colour.r / 2, 2);
  EXPECT_NEAR(shot.pixelColor(skipped).blue(), colour.b / 2, 2);
  // Every second pixel across the 44-row bar is sampled; more than three colours means the bar's
  // buttons and handle were drawn, not just a flat fill.
  std::set<QRgb> bar;
  for (int y = 0; y < FilmStripViewController::kBarHeight; ++y) {
    for (int x = 0; x < shot.width(); x += 2) bar.insert(shot.pixel(x, y));
  }
  EXPECT_GT(bar.size(), 3u);
}

// A frame's thumbnail stands on the checkerboard: its dark pixels show against the squares, and
// its transparent ones show the squares, never the dark strip.
TEST_F(FilmStripTest, ThumbnailsStandOnTheCheckerboard) {
  // Near-black on the left half, transparent on the right.
  platform::Data bytes(16 * 16 * 4, 0);
  // Row-major RGBA: the pixel at (x, y) starts at byte (y * 16 + x) * 4. Columns 0 to 7 become
  // opaque (20, 20, 20); columns 8 to 15 keep their zero bytes, so alpha is 0.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = bytes.data() + (y * 16 + x) * 4;
      p[0] = p[1] = p[2] = 20, p[3] = 255;
    }
  }
  auto canvas = vl::Canvas::initWithBitmapImage(*vl::Image::create({16, 16}, std::move(bytes)));
  show(vl::Animation::initWithFrames({vl::Cel::initWithCanvas(canvas, 0.1)}));
  auto* c = cell(0);
  ASSERT_NE(c, nullptr);
  const QImage shot = grab(strip->view());
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(shot.save(folder.filePath("film-strip-checkerboard.png")));
  // Inside the selection frame's border.
  const QRect picture = c->imageView()->functionalRect().toAlignedRect().translated(
      c->mapTo(strip->view(), c->imageView()->pos())).adjusted(6, 6, -6, -6);
  // After taking 6 off each side, the picture has to stay wide enough that its left and right
  // halves can be sampled apart.
  ASSERT_GT(picture.width(), 20);
  // grab returns device pixels, so logical points are scaled by the image's device pixel ratio
  // before sampling.
  const auto at = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()); };
  std::set<QRgb> right;
  for (int y = picture.top(); y < picture.bottom(); y += 3) {
    // A quarter of the way across lies in the dark half, which must show its own colour, not the
    // checkerboard.
    EXPECT_EQ(at(picture.left() + picture.width() / 4, y), QColor(20, 20, 20)) << y;
    // Sampling starts 8 points right of the centre to stay clear of the edge between the halves.
    // The transparent half may show only the two checker colours.
    for (int x = picture.center().x() + 8; x < picture.right(); x += 3) right.insert(at(x, y).rgba());
  }
  EXPECT_EQ(right, (std::set<QRgb>{vl::NSImageView::kCheckerLight, vl::NSImageView::kCheckerDark}));
}

// Only actions count: submenus and other elements are skipped. A null menu, which makeFrameMenu
// returns for a stale index, gives an empty list.
QStringList menuTitles(const std::shared_ptr<ui::Menu>& menu) {
  QStringList out;
  if (!menu) return out;
  for (const auto& element : menu->children) {
    if (const auto* action = std::get_if<std::shared_ptr<ui::MenuAction>>(&element)) out << (*action)->title;
  }
  return out;
}

// Null when no action has that title; the test asserts non-null before using the "Unskip" item.
std::shared_ptr<ui::MenuAction> menuItem(const std::shared_ptr<ui::Menu>& menu, const QString& title) {
  for (const auto& element : menu->children) {
    if (const auto* action = std::get_if<std::shared_ptr<ui::MenuAction>>(&element)) {
      if ((*action)->title == title) return *action;
    }
  }
  return nullptr;
}

TEST_F(FilmStripTest, DraggingTheHandleReportsBeginEveryMoveAndEndAndAClickToggles) {
  QWidget* handle = strip->dragArea;
  const QPoint start = handle->rect().center();
  delegate->calls.clear();
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  // Eight moves reach -18, -37, -56 and so on down to -150 in whole points. The last report is
  // -150, so each report gives the total distance from the press, not the step since the last
  // move.
  for (int i = 1; i <= 8; ++i) QTest::mouseMove(handle, start + QPoint(0, -150 * i / 8));
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, -150));
  drain();
  ASSERT_GE(delegate->calls.size(), 3u);
  EXPECT_EQ(delegate->calls.front(), "begin");
  EXPECT_EQ(delegate->calls.back(), "end");
  EXPECT_EQ(delegate->calls[delegate->calls.size() - 2], "drag -150");
  EXPECT_EQ(delegate->count("begin"), 1);
  EXPECT_EQ(delegate->count("end"), 1);
  EXPECT_EQ(delegate->count("toggle"), 0);

  delegate->calls.clear();
  // A press and release with no movement counts as a tap: it toggles the drawer and reports no
  // drag.
  QTest::mouseClick(handle, Qt::LeftButton, {}, start);
  drain();
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"toggle"});

  // Cancelled midway: no end.
  delegate->calls.clear();
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  QTest::mouseMove(handle, start + QPoint(0, -40));
  QTest::mouseMove(handle, start + QPoint(0, -60));
  // Disabling the pan mid-drag cancels the gesture: "begin" was reported, but no "end" follows.
  strip->panRecognizer()->setEnabled(false);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(0, -60));
  drain();
  strip->panRecognizer()->setEnabled(true);
  EXPECT_EQ(delegate->count("begin"), 1);
  EXPECT_EQ(delegate->count("end"), 0);
}

TEST_F(FilmStripTest, FrameMenuAndAddMenu) {
  // The pasteboard is still empty, so the menu has no "Paste".
  EXPECT_EQ(menuTitles(strip->makeFrameMenu({0, 1})),
            (QStringList{"Duplicate", "Change Duration", "Skip", "Copy", "Delete"}));
  auto copy = menuItem(strip->makeFrameMenu({0, 1}), "Copy");
  copy->handler(*copy);
  EXPECT_EQ(delegate->calls.back(), "status Copied Frame");
  EXPECT_EQ(menuTitles(strip->makeFrameMenu({0, 1})),
            (QStringList{"Duplicate", "Change Duration", "Skip", "Copy", "Paste", "Delete"}));
  auto skip = menuItem(strip->makeFrameMenu({0, 1}), "Skip");
  skip->handler(*skip);
  EXPECT_TRUE(animation->frames()[1]->isSkipped());
  // Once the frame is skipped, the item becomes "Unskip" with the "backward" symbol.
  auto unskip = menuItem(strip->makeFrameMenu({0, 1}), "Unskip");
  ASSERT_NE(unskip, nullptr);
  EXPECT_EQ(unskip->symbol, "backward");
  auto paste = menuItem(strip->makeFrameMenu({0, 1}), "Paste");
  paste->handler(*paste);
  EXPECT_EQ(animation->countOfFrames(), 6);
  auto remove = menuItem(strip->makeFrameMenu({0, 2}), "Delete");
  remove->handler(*remove);
  EXPECT_EQ(animation->countOfFrames(), 5);
  // Duplicating frame 0 puts the copy at 1, and after the drain the copy is selected.
  auto duplicate = menuItem(strip->makeFrameMenu({0, 0}), "Duplicate");
  duplicate->handler(*duplicate);
  drain();
  EXPECT_EQ(animation->countOfFrames(), 6);
  EXPECT_EQ(selectedIndex(), 1);
  EXPECT_EQ(strip->makeFrameMenu({0, 99}), nullptr);

  // A right click on a cell opens the same menu.
  auto* c = cell(0);
  QTest::mouseClick(c, Qt::RightButton, {}, c->rect().center());
  drain();
  auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(open, nullptr);
  QStringList shown;
  for (QAction* action : open->actions()) {
    if (!action->isSeparator()) shown << action->text();
  }
  EXPECT_EQ(shown, (QStringList{"Duplicate", "Change Duration", "Skip", "Copy", "Paste", "Delete"}));
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  drain();

  // The add button: a hold opens "Add Frame" and "Duplicate Frame".
  QTest::mousePress(strip->addButton, Qt::LeftButton);
  clock().advance(500ms);
  drain();
  open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(open, nullptr);
  QStringList addItems;
  for (QAction* action : open->actions()) {
    if (!action->isSeparator()) addItems << action->text();
  }
  EXPECT_EQ(addItems, (QStringList{"Add Frame", "Duplicate Frame"}));
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  QTest::mouseRelease(strip->addButton, Qt::LeftButton);
  drain();

  // The frame copied above is still on the pasteboard, so "Paste" shows. With one frame there is
  // no "Delete", and emptying the pasteboard removes "Paste".
  show(colouredAnimation(1));
  EXPECT_EQ(menuTitles(strip->makeFrameMenu({0, 0})), (QStringList{"Duplicate", "Change Duration", "Skip", "Copy", "Paste"}));
  veltoPasteboard().setItems({});
  EXPECT_FALSE(menuTitles(strip->makeFrameMenu({0, 0})).contains("Paste"));
}

// A right click or a hold on a frame that is not the selected one selects it (and tells the
// editor) before its menu opens, so the menu's item acts on the highlighted frame.
TEST_F(FilmStripTest, AFramesMenuSelectsItsFrameFirstAndActsOnIt) {
  struct Case {
    const char* how;
    const char* item;
    int frame;
    int countAfter;
    int selectedAfter;  // the position the item leaves selected
  };
  // Starting from frame 0 selected: deleting 3 moves the selection to the old 4, now at 3;
  // duplicating 2 selects the copy at 3; deleting the last frame, 4, falls back to 3; skipping 1
  // keeps 1.
  const Case cases[] = {
      {"right click", "Delete", 3, 4, 3},     // the frame that followed takes the selection
      {"right click", "Duplicate", 2, 6, 3},  // the copy follows its frame and is selected
      {"hold", "Delete", 4, 4, 3},            // the last frame: the one before it
      {"hold", "Skip", 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.item);
    show(colouredAnimation(5));
    ASSERT_EQ(selectedIndex(), 0);
    const auto frames = animation->frames();
    const auto clicked = frames[std::size_t(c.frame)];
    FrameCell* target = cell(c.frame);
    ASSERT_NE(target, nullptr);
    const QPoint centre = target->rect().center();
    if (std::string(c.how) == "hold") {
      QTest::mousePress(target, Qt::LeftButton, {}, centre);
      // 600 ms is beyond the hold that opened the add button's menu at 500 ms.
      clock().advance(600ms);
      drain();
    } else {
      QTest::mouseClick(target, Qt::RightButton, {}, centre);
      drain();
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The menu opens over the frame it belongs to, highlighted, and the editor was told.
    EXPECT_EQ(strip->selectedFrame(), clicked);
    EXPECT_TRUE(cell(c.frame)->isFrameSelected());
    EXPECT_FALSE(cell(0)->isFrameSelected());
    // show() installed a new delegate, so this counts only the selection the menu caused.
    EXPECT_EQ(delegate->count("select"), 1);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == c.item) chosen = action;
    }
    ASSERT_NE(chosen, nullptr);
    chosen->trigger();
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    // The held press is released only after its menu has closed.
    if (std::string(c.how) == "hold") QTest::mouseRelease(target, Qt::LeftButton, {}, centre);
    drain();
    EXPECT_EQ(animation->countOfFrames(), c.countAfter);
    const auto after = animation->frames();
    if (std::string(c.item) == "Delete") {
      EXPECT_EQ(std::find(after.begin(), after.end(), clicked), after.end());
    } else if (std::string(c.item) == "Skip") {
      EXPECT_TRUE(clicked->isSkipped());
      for (const auto& other : after) EXPECT_EQ(other->isSkipped(), other == clicked);
    }
    EXPECT_EQ(selectedIndex(), c.selectedAfter);
    EXPECT_TRUE(rowMatchesFrames());
  }
}

TEST_F(FilmStripTest, DurationDialogReadsLenientlyAndClamps) {
  struct Case { const char* text; double expected; };
  // Runs every case twice, once in the C locale and once under a comma locale, so parsing cannot
  // depend on the locale's decimal sign.
  for (const char* locale : {"C", "comma"}) {
    // The same in the C library's own locale and where it writes numbers with a comma.
    std::optional<platform::testing::ScopedCommaLocale> comma;
    if (std::string(locale) == "comma") {
      comma.emplace();
      ASSERT_TRUE(comma->active()) << comma->error();
    }
    // Worked cases: 250 clamps to 100, and 0 to 0.001. Unreadable text and "nan" also end at
    // 0.001. 0.25 is kept as it is.
    for (const Case& c : {Case{"250", 100.0}, Case{"0", 0.001}, Case{"abc", 0.001}, Case{"nan", 0.001},
                          Case{"0.25", 0.25}}) {
      animation->changeDurationOfFrameAtIndex(0, 1.0);
      strip->showDurationAlert({0, 0});
      drain();
      auto* alert = dynamic_cast<ui::AlertController*>(strip->presentedViewController());
      ASSERT_NE(alert, nullptr);
      ASSERT_EQ(alert->textFields().size(), 1u);
      // The field starts with the frame's current duration, reset to 1.0 before each case, written
      // with three decimals.
      EXPECT_EQ(alert->textFields().front()->text(), "1.000");
      alert->textFields().front()->setText(c.text);
      ASSERT_TRUE(alertAction("Change"));
      EXPECT_DOUBLE_EQ(animation->frames()[0]->duration(), c.expected) << c.text << " " << locale;
    }
    // The last case left 0.25. Cancelling afterwards has to discard the typed 7 and keep it.
    EXPECT_EQ(cell(0)->durationLabel()->text(), "0.250 s");
    strip->showDurationAlert({0, 0});
    drain();
    dynamic_cast<ui::AlertController*>(strip->presentedViewController())->textFields().front()->setText("7");
    ASSERT_TRUE(alertAction("Cancel"));
    EXPECT_DOUBLE_EQ(animation->frames()[0]->duration(), 0.25);
  }
}

TEST_F(FilmStripTest, TheGearOpensTheSettingsInAPopover) {
  tap(strip->settingsButton);
  auto* settings = dynamic_cast<ui::HostingController*>(strip->presentedViewController());
  ASSERT_NE(settings, nullptr);
  // The popover is anchored at the gear button itself.
  EXPECT_EQ(settings->popoverPresentation().sourceView, strip->settingsButton.data());
  auto& screen = dynamic_cast<AnimationSettingsView&>(settings->screen());
  ASSERT_TRUE(animation->shouldLoop());
  // The loop switch writes to the animation straight away, with no separate confirm step.
  tap(screen.loopSwitch());
  EXPECT_FALSE(animation->shouldLoop());
  tapOutside();
  EXPECT_EQ(strip->presentedViewController(), nullptr);
}

// The strip in the window with a 0.25 s frame's menu, its duration dialog and the settings popover.
TEST_F(FilmStripTest, DrawerScreenshots) {
  auto a = colouredAnimation(4, {32, 32});
  a->frames()[1]->basicSetDuration(0.25);
  show(a, QSize(1024, 244));
  // Moves the strip's top to 768 - 244 = 524, so its bottom edge sits at 768.
  strip->view()->move(0, 768 - 244);
  // Copying first puts "Paste" into the frame menu captured below.
  strip->copyFrame({0, 0});
  drain();
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  auto* c = cell(1);
  QTest::mouseClick(c, Qt::RightButton, {}, c->rect().center());
  drain();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QStringList shown;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) shown << action->text();
  }
  EXPECT_EQ(shown, (QStringList{"Duplicate", "Change Duration", "Skip", "Copy", "Paste", "Delete"}));
  ASSERT_TRUE(grab(menu).save(folder.filePath("film-strip-menu.png")));
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  drain();

  strip->showDurationAlert({0, 1});
  drain();
  ASSERT_TRUE(grab(&window()).save(folder.filePath("film-strip-duration.png")));
  auto* alert = dynamic_cast<ui::AlertController*>(strip->presentedViewController());
  ASSERT_NE(alert, nullptr);
  // Frame 1 was set to 0.25 s, so its dialog opens with "0.250".
  EXPECT_EQ(alert->textFields().front()->text(), "0.250");
  QStringList texts;
  for (auto* label : alert->view()->findChildren<QLabel*>()) {
    if (label->isVisible()) texts << label->text();
  }
  for (auto* button : alert->view()->findChildren<QAbstractButton*>()) {
    if (button->isVisible()) texts << button->text();
  }
  EXPECT_TRUE(texts.contains("Change Duration"));
  EXPECT_TRUE(texts.contains("Enter the desired duration (in seconds):"));
  EXPECT_TRUE(texts.contains("Cancel"));
  EXPECT_TRUE(texts.contains("Change"));
  ASSERT_TRUE(alertAction("Cancel"));

  tap(strip->settingsButton);
  ASSERT_TRUE(grab(&window()).save(folder.filePath("film-strip-settings.png")));
  auto* settings = dynamic_cast<ui::HostingController*>(strip->presentedViewController());
  ASSERT_NE(settings, nullptr);
  bool titled = false;
  for (auto* label : settings->view()->findChildren<QLabel*>()) titled = titled || label->text() == "Animation Settings";
  EXPECT_TRUE(titled);
  tapOutside();
}

}  // namespace
}  // namespace velto
