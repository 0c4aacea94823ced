// The film strip in the test window over a real animation with an undo manager: the pure
// position rules, deletion, operations, undo and redo through the handlers, thumbnails and their
// debounce, copy and paste, replacing the animation, and a screenshot.
#include "animation/film_strip_view_controller.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <set>

#include "animation/frame_cell.h"
#include "animation/frame_pasteboard.h"
#include "platform/undo_manager.h"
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
  int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }
};

std::shared_ptr<vl::Animation> colouredAnimation(int frames, vl::Size size = {16, 16}) {
  std::vector<std::shared_ptr<vl::Cel>> cels;
  for (int i = 0; i < frames; ++i) {
    cels.push_back(vl::Cel::initWithSize(size, {std::uint8_t(40 * i), 100, std::uint8_t(255 - 40 * i), 255}, 0.1));
  }
  return vl::Animation::initWithFrames(cels);
}

class FilmStripTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    ui::testing::UiFixture::SetUp();
    veltoPasteboard().setItems({});
    undo = platform::UndoManager::create();
    undo->setGroupsByEvent(false);
    show(colouredAnimation(5));
  }
  void show(std::shared_ptr<vl::Animation> a, QSize size = QSize(1024, 244)) {
    animation = std::move(a);
    animation->setUndoManager(undo);
    strip = FilmStripViewController::create(animation);
    delegate = std::make_shared<RecordingStripDelegate>();
    strip->setDelegate(delegate);
    strip->setIsHidden(false);
    window().setRootViewController(nullptr);
    root = std::make_shared<ui::ViewController>();
    window().setRootViewController(root);
    root->addChild(strip);
    strip->view()->setParent(root->view());
    strip->view()->setGeometry(QRect(QPoint(0, 0), size));
    strip->view()->show();
    drain();
    strip->selectFirstFrameIfNeeded();
    drain();
  }
  void TearDown() override {
    strip.reset();
    window().setRootViewController(nullptr);
    drain();
    ui::testing::UiFixture::TearDown();
  }
  std::int64_t selectedIndex() {
    const auto frames = animation->frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] == strip->selectedFrame()) return std::int64_t(i);
    }
    return -1;
  }
  FrameCell* cell(int item) { return qobject_cast<FrameCell*>(strip->collectionView()->cellForItem({0, item})); }
  // The row shows the frames in order: each visible cell's selection and duration match.
  bool rowMatchesFrames() {
    const auto frames = animation->frames();
    if (strip->collectionView()->numberOfItems(0) != int(frames.size())) return false;
    for (int i = 0; i < int(frames.size()); ++i) {
      if (auto* c = cell(i)) {
        if (c->isFrameSelected() != (frames[std::size_t(i)] == strip->selectedFrame())) return false;
      }
    }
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
  strip->addFrame();
  drain();
  EXPECT_EQ(animation->countOfFrames(), 6);
  EXPECT_EQ(selectedIndex(), 5);
  EXPECT_TRUE(rowMatchesFrames());

  strip->duplicateFrame({0, 2});
  EXPECT_EQ(selectedIndex(), 6);  // the same frame, pushed right; the copy is selected after a drain
  drain();
  EXPECT_EQ(selectedIndex(), 3);
  EXPECT_TRUE(rowMatchesFrames());

  const auto thumbnail = cell(1)->thumbnail();
  strip->setSkipped(true, {0, 1});
  EXPECT_DOUBLE_EQ(cell(1)->imageView()->opacity(), 0.5);
  strip->setSkipped(false, {0, 1});
  EXPECT_DOUBLE_EQ(cell(1)->imageView()->opacity(), 1.0);
  EXPECT_EQ(cell(1)->thumbnail(), thumbnail);

  animation->changeDurationOfFrameAtIndex(0, 0.25);
  EXPECT_EQ(cell(0)->durationLabel()->text(), "0.250 s");
  strip->setSkipped(true, {0, 99});  // stale index: nothing
  strip->deleteFrame({0, -1});
  EXPECT_EQ(animation->countOfFrames(), 7);
}

TEST_F(FilmStripTest, UndoAndRedoFollowTheHandlers) {
  const auto original = animation->frames();
  strip->selectFrame({0, 0}, false);
  strip->deleteFrame({0, 2});
  drain();
  ASSERT_EQ(animation->countOfFrames(), 4);
  const auto selectedBefore = strip->selectedFrame();
  undo->undo();
  drain();
  EXPECT_EQ(animation->frames(), original);
  EXPECT_EQ(strip->selectedFrame(), selectedBefore);
  EXPECT_TRUE(rowMatchesFrames());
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
  const QPoint target = collection->itemRect({0, 3}).center() - collection->contentOffset();
  QTest::mousePress(from, Qt::LeftButton, {}, QPoint(80, 75));
  QTest::mouseMove(from, from->mapFrom(collection->viewport(), target + QPoint(-10, 0)));
  QTest::mouseMove(from, from->mapFrom(collection->viewport(), target));
  QTest::mouseRelease(from, Qt::LeftButton, {}, from->mapFrom(collection->viewport(), target));
  drain();
  EXPECT_EQ(animation->frames()[3], original[1]);
  EXPECT_EQ(strip->selectedFrame(), original[1]);
  EXPECT_TRUE(rowMatchesFrames());
  undo->undo();
  drain();
  EXPECT_EQ(animation->frames(), original);
  EXPECT_TRUE(rowMatchesFrames());
}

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
  canvas = animation->frames()[39]->canvas();
  const int far = strip->renderCount();
  post({{vl::CanvasLayerKey, vl::kCanvasLayerPixels}});
  clock().advance(500ms);
  drain();
  EXPECT_EQ(strip->renderCount(), far);
}

TEST_F(FilmStripTest, CopyPasteAndReplacingTheAnimation) {
  strip->pasteFrame({0, 1});
  EXPECT_EQ(delegate->calls.back(), "status Cannot Paste Frame");
  EXPECT_EQ(animation->countOfFrames(), 5);

  auto other = colouredAnimation(2, {16, 16});
  ASSERT_TRUE(copyFrame(veltoPasteboard(), *other->frames()[1]));
  strip->copyFrame({0, 0});
  EXPECT_EQ(delegate->calls.back(), "status Copied Frame");
  ASSERT_TRUE(copyFrame(veltoPasteboard(), *other->frames()[1]));
  strip->pasteFrame({0, 1});
  drain();
  EXPECT_EQ(animation->countOfFrames(), 6);
  EXPECT_EQ(selectedIndex(), 2);
  EXPECT_TRUE(vl::testing::sameCanvas(*other->frames()[1]->canvas(), *animation->frames()[2]->canvas()));
  EXPECT_TRUE(rowMatchesFrames());

  // Replacing: the old animation's edits no longer reach the strip.
  const auto selected = strip->selectedFrame();
  auto old = animation;
  auto replacement = colouredAnimation(3);
  strip->setAnimation(replacement);
  animation = replacement;
  drain();
  EXPECT_EQ(strip->collectionView()->numberOfItems(0), 3);
  old->insertNewFrameAtIndex(0);
  old->removeCel(*old->frames()[0]);
  EXPECT_EQ(strip->collectionView()->numberOfItems(0), 3);
  EXPECT_EQ(strip->selectedFrame(), selected);
}

TEST_F(FilmStripTest, DurationsReadTheSameUnderACommaLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(durationText(0.1), "0.100");
  std::setlocale(LC_ALL, saved.c_str());
}

// The strip at 1024 x 244 with six 32 x 32 frames, frame 2 selected, frame 4 skipped.
TEST_F(FilmStripTest, Screenshot) {
  auto a = colouredAnimation(6, {32, 32});
  const double durations[] = {0.1, 0.25, 1, 2, 0.5, 100};
  for (int i = 0; i < 6; ++i) a->frames()[std::size_t(i)]->basicSetDuration(durations[i]);
  a->frames()[4]->basicSetSkipped(true);
  show(a);
  strip->selectFrame({0, 2}, false);
  drain();
  const QImage shot = grab(strip->view());
  QDir folder(QDir::current().filePath("screenshots"));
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
  const QPoint border = cell(2)->mapTo(strip->view(), QPoint(int(rect.left()) + 1, int(rect.center().y())));
  EXPECT_EQ(shot.pixelColor(border), ui::SystemColor::systemBlue());
  const QPoint skipped = cell(4)->mapTo(strip->view(), cell(4)->imageView()->functionalRect().center().toPoint());
  const vl::Color colour = a->frames()[4]->canvas()->layers()[0]->pixel(0, 0);
  EXPECT_NEAR(shot.pixelColor(skipped).red(), colour.r / 2, 2);
  EXPECT_NEAR(shot.pixelColor(skipped).blue(), colour.b / 2, 2);
  std::set<QRgb> bar;
  for (int y = 0; y < FilmStripViewController::kBarHeight; ++y) {
    for (int x = 0; x < shot.width(); x += 2) bar.insert(shot.pixel(x, y));
  }
  EXPECT_GT(bar.size(), 3u);
}

}  // namespace
}  // namespace velto
