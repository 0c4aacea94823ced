// The canvas view: which layer a change notification redraws, the rounded zoom of the grid and
// the marquee, the magnified pixels, selection ants, overlay, text input, a real pencil stroke in
// a scroll view, teardown with tiles in flight, and screenshots.
#include "editor/canvas_view.h"

#include <QDir>
#include <QTest>

#include <thread>

#include "editor/static_tiled_layer.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "platform/undo_manager.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/selection_tools.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/animator.h"
#include "ui/key_command.h"
#include "ui/scroll_view.h"
#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace velto {
namespace {

class ToolHolder : public CanvasViewDelegate {
 public:
  std::shared_ptr<vl::Tool> tool;
  std::shared_ptr<vl::Tool> currentTool() override { return tool; }
};

// Records key events (Backspace reaches any tool).
class RecordingTool : public vl::PencilTool {
 public:
  std::vector<vl::KeyEvent> keys;
  void handleKeyEvent(vl::KeyEvent event, vl::Canvas&) override { keys.push_back(event); }
};

QString screenshotPath(const QString& name) {
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder.filePath(name);
}

// A screen with a bare-letter key command, as the editor has one per tool.
class CommandScreen : public ui::ViewController {
 public:
  int fired = 0;
  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override {
    auto* self = const_cast<CommandScreen*>(this);
    return {ui::KeyCommand::make("Pencil Tool", "P", 0, [self](ui::KeyCommand&) { ++self->fired; })};
  }
};

class CanvasViewTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    holder_ = std::make_shared<ToolHolder>();
    undo_ = platform::UndoManager::create();
  }
  void TearDown() override {
    delete host_;
    drain();
    UiFixture::TearDown();
  }
  // A view at `zoom` in the window, drawing synchronously.
  CanvasView* show(std::shared_ptr<vl::Canvas> canvas, double zoom, QWidget* parent = nullptr) {
    canvas->setUndoManager(undo_);
    host_ = new QWidget(parent != nullptr ? parent : &window());
    host_->setGeometry(0, 0, kWindowWidth, kWindowHeight);
    host_->show();
    view_ = new CanvasView(holder_, host_);
    view_->setSynchronousDrawingForTesting(true);
    view_->setCanvas(canvas);
    setZoom(zoom);
    view_->show();
    settle();
    return view_;
  }
  void setZoom(double zoom) {
    view_->setTransform(QTransform::fromScale(zoom, zoom));
    view_->resize((QSizeF(view_->bounds()) * zoom).toSize());
  }
  void settle() {
    for (int i = 0; i < 5; ++i) {
      drain();
      view_->repaint();
    }
    drain();
    ASSERT_EQ(view_->pendingTileCount(), 0);
  }
  void post(const char* name, const vl::Canvas* canvas, platform::UserInfo info) {
    platform::NotificationCenter::defaultCenter().post(name, canvas, std::move(info));
  }

  std::shared_ptr<ToolHolder> holder_;
  std::shared_ptr<platform::UndoManager> undo_;
  QWidget* host_ = nullptr;
  CanvasView* view_ = nullptr;
};

// An opaque background lets Qt skip what lies under the view; a translucent one must not.
TEST_F(CanvasViewTest, OnlyAnOpaqueBackgroundHidesWhatIsUnderTheView) {
  show(vl::Canvas::initWithSize({8, 8}, {0, 0, 0, 0}), 4);
  QPalette palette = host_->palette();
  palette.setColor(QPalette::Window, Qt::red);
  host_->setPalette(palette);
  host_->setAutoFillBackground(true);
  struct Case {
    vl::Color color;
    bool opaque;
  };
  for (const Case& c : {Case{{0, 0, 255, 255}, true}, Case{{0, 0, 255, 128}, false}, Case{{0, 0, 255, 0}, false}}) {
    SCOPED_TRACE(int(c.color.a));
    view_->setBackground(vl::MonotoneBackground::initWithName("Test", c.color));
    settle();
    EXPECT_EQ(view_->testAttribute(Qt::WA_OpaquePaintEvent), c.opaque);
    const QColor seen = host_->grab(QRect(view_->geometry().center(), QSize(1, 1))).toImage().pixelColor(0, 0);
    if (c.opaque) {
      EXPECT_EQ(seen, QColor(0, 0, 255));
    } else {
      EXPECT_GT(seen.red(), 100) << "the red under the view shows through";
    }
  }
  view_->setBackground(vl::SlashyBackground::init());
  settle();
  EXPECT_TRUE(view_->testAttribute(Qt::WA_OpaquePaintEvent));  // the default pattern has no translucent pixel
}

// Which tiled layer a change notification redraws, and with which rectangle.
TEST_F(CanvasViewTest, ChangeNotificationsRedrawTheirLayer) {
  auto canvas = vl::Canvas::initWithSize({64, 48}, {255, 255, 255, 255});
  holder_->tool = std::make_shared<vl::PencilTool>();
  show(canvas, 10);
  const std::any rect = vl::valueWithRect(vl::Rect{{2, 3}, {4, 5}});
  struct Row {
    const char* name;
    platform::UserInfo info;
    std::vector<QRect> canvasRects;
    std::vector<QRect> toolRects;
    int gridUpdates;
  };
  const std::vector<Row> rows = {
      {"kind 1", {{vl::CanvasLayerKey, std::int64_t{1}}, {vl::ChangedRectKey, rect}}, {}, {QRect(20, 30, 40, 50)}, 0},
      {"kind 0", {{vl::CanvasLayerKey, std::int64_t{0}}, {vl::ChangedRectKey, rect}}, {QRect(2, 3, 4, 5)}, {}, 0},
      {"kind 0 without a rectangle", {{vl::CanvasLayerKey, std::int64_t{0}}}, {QRect(0, 0, 64, 48)}, {}, 0},
      {"kind 7", {{vl::CanvasLayerKey, std::int64_t{7}}, {vl::ChangedRectKey, rect}}, {}, {}, 0},
      {"no kind", {{vl::ChangedRectKey, rect}}, {QRect(2, 3, 4, 5)}, {}, 0},
      {"a kind of another type", {{vl::CanvasLayerKey, std::string("1")}, {vl::ChangedRectKey, rect}},
       {QRect(2, 3, 4, 5)}, {}, 0},
      {"kind 2", {{vl::CanvasLayerKey, std::int64_t{2}}}, {}, {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view_->canvasLayer().takeDisplayedRects();
    view_->toolLayer().takeDisplayedRects();
    const int grids = view_->gridUpdateCount();
    post(vl::CanvasTempChangedNotificationName, canvas.get(), row.info);
    EXPECT_EQ(view_->canvasLayer().takeDisplayedRects(), row.canvasRects);
    EXPECT_EQ(view_->toolLayer().takeDisplayedRects(), row.toolRects);
    EXPECT_EQ(view_->gridUpdateCount() - grids, row.gridUpdates);
  }
  // Another canvas's changes do nothing; after setCanvas the old one's do nothing either.
  auto other = vl::Canvas::initWithSize({8, 8}, {0, 0, 0, 255});
  post(vl::CanvasChangedNotificationName, other.get(), {{vl::CanvasLayerKey, std::int64_t{0}}});
  EXPECT_TRUE(view_->canvasLayer().takeDisplayedRects().empty());
  const int redraws = view_->redrawAllCount();
  view_->setCanvas(other);
  EXPECT_EQ(view_->redrawAllCount(), redraws + 1);
  view_->canvasLayer().takeDisplayedRects();
  post(vl::CanvasChangedNotificationName, canvas.get(), {{vl::CanvasLayerKey, std::int64_t{0}}});
  EXPECT_TRUE(view_->canvasLayer().takeDisplayedRects().empty());
}

// A rectangular selection drag posts only its transient notification; the band still shows.
TEST_F(CanvasViewTest, RectangularSelectionBandRedrawsTheToolLayer) {
  auto canvas = vl::Canvas::initWithSize({64, 48}, {255, 255, 255, 255});
  auto select = std::make_shared<vl::RectangularSelectionTool>();
  holder_->tool = select;
  show(canvas, 4);
  view_->updateToolLayer();
  settle();
  view_->toolLayer().takeDisplayedRects();
  ASSERT_TRUE(select->mouseDownAt({2, 2}, *canvas));
  select->mouseDraggedFrom({2, 2}, {20, 10}, *canvas);
  EXPECT_FALSE(view_->toolLayer().takeDisplayedRects().empty());
  settle();
  const QImage shot = grab(view_).convertToFormat(QImage::Format_RGB32);
  select->mouseUpAt({20, 10}, *canvas);
  // The band's outline differs from the white canvas; inside and outside it stays white.
  int marked = 0;
  for (int x = 0; x < shot.width(); ++x) marked += shot.pixelColor(x, 8) != QColor(Qt::white);
  EXPECT_GT(marked, 20);
  EXPECT_EQ(shot.pixelColor(40, 24), QColor(Qt::white));
}

TEST_F(CanvasViewTest, RoundedScaleBuildsGridAndMarquee) {
  auto canvas = vl::Canvas::initWithSize({16, 16}, {255, 255, 255, 255});
  show(canvas, 12.4);
  view_->setGrid(vl::Grid::make(true, false, {1, 1}, {0, 0, 0, 255}));
  canvas->selectAll();
  EXPECT_EQ(view_->gridScale(), 12);
  EXPECT_EQ(view_->marqueeScale(), 12);
  setZoom(12.5);
  EXPECT_EQ(view_->gridScale(), 13);
  EXPECT_EQ(view_->marqueeScale(), 13);
  // Grid with unit 1: hidden at zoom 3, shown at 4; off: hidden.
  setZoom(3);
  EXPECT_FALSE(view_->isGridVisible());
  setZoom(4);
  EXPECT_TRUE(view_->isGridVisible());
  view_->setGrid(vl::Grid());
  EXPECT_FALSE(view_->isGridVisible());
}

// Each magnified pixel's centre shows the composited pixel over the flat white background.
TEST_F(CanvasViewTest, MagnifiedPixelsMatchTheComposite) {
  auto canvas = vl::testing::threeLayerCanvas({24, 16});
  holder_->tool = nullptr;
  host_ = nullptr;
  show(canvas, 8);
  view_->setBackground(vl::MonotoneBackground::init());
  settle();
  const QImage shot = grab(view_).convertToFormat(QImage::Format_RGB32);
  const auto rep = canvas->createImageRep();
  int mismatches = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      const vl::Color c = rep->pixel(x, y);
      const double a = c.a / 255.0;
      auto over = [&](int v) { return int(std::lround(v * a + 255 * (1 - a))); };
      const QColor expected(over(c.r), over(c.g), over(c.b));
      for (const QPoint p : {QPoint(x * 8 + 4, y * 8 + 4), QPoint(x * 8, y * 8), QPoint(x * 8 + 7, y * 8 + 7)}) {
        const QColor got = shot.pixelColor(p);
        if (std::abs(got.red() - expected.red()) > 2 || std::abs(got.green() - expected.green()) > 2 ||
            std::abs(got.blue() - expected.blue()) > 2) {
          ++mismatches;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(CanvasViewTest, SelectionAntsAndOverlay) {
  auto canvas = vl::Canvas::initWithSize({32, 32}, {255, 255, 255, 255});
  show(canvas, 4);
  EXPECT_FALSE(view_->isSelectionVisible());
  EXPECT_FALSE(ui::Animator::keys(view_).contains(CanvasView::kLinePhaseAnimationKey));
  canvas->selectAll();
  EXPECT_TRUE(view_->isSelectionVisible());
  EXPECT_EQ(ui::Animator::keys(view_), QStringList({CanvasView::kLinePhaseAnimationKey}));
  canvas->deselect();
  canvas->reselect();
  EXPECT_EQ(ui::Animator::keys(view_), QStringList({CanvasView::kLinePhaseAnimationKey}));
  drain();
  view_->setLinePhase(0);
  const QImage at0 = grab(view_);
  view_->setLinePhase(6);
  const QImage at6 = grab(view_);
  // Only the outline (the canvas's edge) changes.
  int inside = 0, edge = 0;
  for (int y = 0; y < at0.height(); ++y) {
    for (int x = 0; x < at0.width(); ++x) {
      if (at0.pixel(x, y) == at6.pixel(x, y)) continue;
      (x <= 1 || y <= 1 || x >= at0.width() - 2 || y >= at0.height() - 2) ? ++edge : ++inside;
    }
  }
  EXPECT_GT(edge, 0);
  EXPECT_EQ(inside, 0);

  // Overlay: an asymmetric image drawn upright at 0.33 over white.
  EXPECT_FALSE(view_->isOverlayVisible());
  platform::Data bytes(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &bytes[(y * 32 + x) * 4];
      const bool top = y < 8;
      p[0] = top ? 0 : 255;
      p[1] = 0;
      p[2] = top ? 255 : 0;
      p[3] = 255;
    }
  }
  view_->setOverlayImage(vl::Image::create({32, 32}, std::move(bytes)));
  view_->setBackground(vl::MonotoneBackground::init());
  settle();
  EXPECT_TRUE(view_->isOverlayVisible());
  const QImage shot = grab(view_).convertToFormat(QImage::Format_RGB32);
  const QColor top = shot.pixelColor(60, 10), bottom = shot.pixelColor(60, 100);
  EXPECT_NEAR(top.blue(), 255, 3);
  EXPECT_NEAR(top.red(), 171, 4);  // white under a third of blue
  EXPECT_NEAR(bottom.red(), 255, 3);
  EXPECT_NEAR(bottom.blue(), 171, 4);
  view_->setOverlayImage(nullptr);
  EXPECT_FALSE(view_->isOverlayVisible());
}

TEST_F(CanvasViewTest, TypedTextForTheTextTool) {
  auto canvas = vl::Canvas::initWithSize({64, 48}, {255, 255, 255, 255});
  auto text = std::make_shared<vl::TextTool>();
  holder_->tool = text;
  auto screen = std::make_shared<CommandScreen>();
  window().setRootViewController(screen);
  drain();
  show(canvas, 4, screen->view());
  // Return without text: the alert, and the transient changes cleared.
  ASSERT_TRUE(text->mouseDownAt({2, 3}, *canvas));
  ASSERT_TRUE(view_->becomeFirstResponder());
  QTest::keyClick(view_, Qt::Key_Return);
  drain();
  EXPECT_EQ(presented().size(), 2);
  EXPECT_EQ(canvas->toolState(), nullptr);
  EXPECT_TRUE(alertAction("Dismiss"));
  view_->resignFirstResponder();  // the editor does this when the text tool ends
  ui::setNeedsKeyCommandsUpdate();
  drain();
  pressKey(Qt::Key_P);  // the command answers while the view is not taking text
  EXPECT_EQ(screen->fired, 1);

  ASSERT_TRUE(text->mouseDownAt({2, 3}, *canvas));
  ASSERT_TRUE(view_->becomeFirstResponder());
  // The window's "P" command does not take the typed letter.
  pressKey(Qt::Key_A);
  pressKey(Qt::Key_P);
  EXPECT_TRUE(view_->hasText());
  EXPECT_EQ(screen->fired, 1);
  pressKey(Qt::Key_Backspace);
  pressKey(Qt::Key_Return);
  EXPECT_EQ(screen->fired, 1);
  view_->resignFirstResponder();
  EXPECT_TRUE(undo_->canUndo());
  EXPECT_EQ(undo_->undoActionName(), "Text");

  // Backspace with the pencil current reaches the pencil.
  auto recording = std::make_shared<RecordingTool>();
  holder_->tool = recording;
  view_->deleteBackward();
  ASSERT_EQ(recording->keys.size(), 1u);
  EXPECT_EQ(recording->keys[0].kind, 4);
  EXPECT_EQ(recording->keys[0].code, 0);
}

// Another canvas (another frame) ends the typing on the canvas it began on, applied as Return
// applies it; an edit with nothing typed just ends, without the alert.
TEST_F(CanvasViewTest, AnotherCanvasAppliesTheTextBeingTyped) {
  auto first = vl::Canvas::initWithSize({64, 48}, {255, 255, 255, 255});
  auto second = vl::Canvas::initWithSize({64, 48}, {255, 255, 255, 255});
  first->setUndoManager(undo_);
  auto text = std::make_shared<vl::TextTool>();
  holder_->tool = text;
  auto screen = std::make_shared<CommandScreen>();
  window().setRootViewController(screen);
  drain();
  show(first, 4, screen->view());
  const auto blank = first->activeLayer()->createQuickImage()->data();
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed" : "nothing typed");
    view_->setCanvas(first);
    ASSERT_TRUE(text->mouseDownAt({2, 3}, *first));
    ASSERT_TRUE(view_->becomeFirstResponder());
    if (typed) pressKey(Qt::Key_A);
    view_->setCanvas(second);
    drain();
    EXPECT_EQ(first->toolState(), nullptr);
    EXPECT_FALSE(view_->isFirstResponder());
    EXPECT_EQ(presented().size(), 1);
    EXPECT_EQ(first->activeLayer()->createQuickImage()->data() != blank, typed);
    EXPECT_EQ(undo_->canUndo(), typed);
    if (undo_->canUndo()) undo_->undo();
  }
}

// The alert over the canvas, presented from the window's root controller.
TEST_F(CanvasViewTest, OopsAlertAndScreenshots) {
  auto root = std::make_shared<ui::ViewController>();
  window().setRootViewController(root);
  drain();
  auto canvas = vl::testing::threeLayerCanvas({64, 48});
  canvas->setUndoManager(undo_);
  auto* scroll = new ui::ScrollView(root->view());
  scroll->setGeometry(0, 0, kWindowWidth, kWindowHeight);
  scroll->show();
  view_ = new CanvasView(holder_, scroll->contentView());
  view_->setSynchronousDrawingForTesting(true);
  view_->setBackground(vl::CheckeredBackground::init());
  view_->setCanvas(canvas);
  view_->setGrid(vl::Grid::make(true, false, {4, 4}, {0, 0, 0, 128}));
  view_->setOverlayImage(vl::testing::patternImage({64, 48}, 7));
  canvas->selectAll();
  setZoom(8);
  scroll->setContentSize(QSizeF(view_->size()));
  view_->show();
  settle();
  const QImage shot = grab(view_);
  EXPECT_TRUE(shot.save(screenshotPath("canvas-view.png")));
  EXPECT_EQ(shot.size(), QSize(512, 384));

  auto text = std::make_shared<vl::TextTool>();
  holder_->tool = text;
  ASSERT_TRUE(text->mouseDownAt({2, 3}, *canvas));
  view_->applyTypedText();
  drain();
  ASSERT_EQ(presented().size(), 2);
  const QImage alert = grab(&window());
  EXPECT_TRUE(alert.save(screenshotPath("canvas-view-oops.png")));
  EXPECT_TRUE(alertAction("Dismiss"));
  delete scroll;
}

// Edits posting changes while tiles render on the drawing threads, then the view destroyed with
// jobs waiting on the main queue: nothing crashes and nothing is drawn afterwards.
TEST_F(CanvasViewTest, ConcurrentTilesSurviveTeardown) {
  auto canvas = vl::Canvas::initWithSize({512, 512}, {255, 255, 255, 255});
  canvas->setUndoManager(undo_);
  auto pencil = std::make_shared<vl::PencilTool>();
  holder_->tool = pencil;
  host_ = new QWidget(&window());
  host_->setGeometry(0, 0, kWindowWidth, kWindowHeight);
  host_->show();
  view_ = new CanvasView(holder_, host_);
  view_->setCanvas(canvas);
  setZoom(2);
  view_->show();
  drain();
  for (int round = 0; round < 200; ++round) {
    const int x = (round * 37) % 500, y = (round * 53) % 500;
    ASSERT_TRUE(pencil->mouseDownAt({x, y}, *canvas));
    pencil->mouseDraggedFrom({x, y}, {x + 5, y + 3}, *canvas);
    pencil->mouseUpAt({x + 5, y + 3}, *canvas);
    if (round % 20 == 0) drain();
  }
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    drain();
    view_->repaint();
    return view_->pendingTileCount() == 0;
  }));
  // More edits, then the view goes while their jobs are queued or waiting on the main queue.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(pencil->mouseDownAt({round, round}, *canvas));
    pencil->mouseUpAt({round, round}, *canvas);
  }
  delete view_;
  view_ = nullptr;
  drain();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::yield();
    drain();
  }
}

}  // namespace
}  // namespace velto
