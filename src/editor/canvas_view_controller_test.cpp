// The canvas controller in the test window: zoom limits, first zoom and snapping, layout and
// centring, canvas points, tool calls, stylus mode, hover, the margin, observers, and strokes
// drawn end to end with the mouse and a tablet pen.
#include "editor/canvas_view_controller.h"

#include <QApplication>
#include <QDir>
#include <QTabletEvent>
#include <QTest>

#include <limits>

#include "documents/testing/recording_telemetry.h"
#include "editor/editor_notifications.h"
#include "platform/application.h"
#include "platform/log.h"
#include "platform/testing/build_path.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/sampling_tools.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Formats a canvas point as "x,y" so that recorded tool calls compare as plain strings; {2, 5}
// gives "2,5".
QString pt(vl::Point p) { return QString("%1,%2").arg(p.x).arg(p.y); }

// Records the calls a tool receives.
template <typename Base>
class Recording : public Base {
 public:
  // One entry per call, in the order the tool received them, each holding the canvas point it got.
  QStringList calls;
  // When false, presses are refused: the short-circuit below never reaches the base tool, so
  // nothing is drawn and the controller should send no drag or up.
  bool accept = true;
  bool mouseDownAt(vl::Point p, vl::Canvas& canvas) override {
    calls << "down " + pt(p);
    return accept && Base::mouseDownAt(p, canvas);
  }
  void mouseDraggedFrom(vl::Point a, vl::Point b, vl::Canvas& canvas) override {
    calls << "drag " + pt(a) + ">" + pt(b);
    Base::mouseDraggedFrom(a, b, canvas);
  }
  void mouseUpAt(vl::Point p, vl::Canvas& canvas) override {
    calls << "up " + pt(p);
    Base::mouseUpAt(p, canvas);
  }
  void mouseMovedTo(vl::Point p, vl::Canvas& canvas) override {
    calls << "hover " + pt(p);
    Base::mouseMovedTo(p, canvas);
  }
};

// Plays the controller's delegate: hands out whichever tool the test last set, and counts the
// colour picker dismissals.
class Editor : public CanvasViewControllerDelegate {
 public:
  std::shared_ptr<vl::Tool> tool;
  int dismissals = 0;
  std::shared_ptr<vl::Tool> currentTool() override { return tool; }
  void dismissColorPickerIfPresented() override { ++dismissals; }
};

class CanvasViewControllerTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    editor_ = std::make_shared<Editor>();
    undo_ = platform::UndoManager::create();
    capture_ = std::make_unique<platform::log::Capture>();
  }
  void TearDown() override {
    // The controller goes first, and the queue is drained before the log capture and the window
    // go, so work queued at its teardown runs while they still exist.
    controller_.reset();
    drain();
    capture_.reset();
    UiFixture::TearDown();
  }
  // The controller as the window's root, 800 x 600, with a canvas of `size`.
  void make(vl::Size size = {64, 48}) {
    controller_ = CanvasViewController::create(editor_);
    canvas_ = vl::Canvas::initWithSize(size, {255, 255, 255, 255});
    canvas_->setUndoManager(undo_);
    controller_->setCanvas(canvas_);
    window().resize(800, 600);
    window().setRootViewController(controller_);
    controller_->canvasView()->setSynchronousDrawingForTesting(true);
    drain();
  }
  ui::CenteringScrollView& scroll() { return *controller_->scrollView(); }
  CanvasView& view() { return *controller_->canvasView(); }
  // Advances the fixture's clock before draining, so timers that fall due within `ms` run in this
  // drain.
  void wait(std::chrono::milliseconds ms) {
    clock().advance(ms);
    drain();
  }
  // Several rounds because a repaint can queue more drawing work, which the next drain runs.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      drain();
      view().repaint();
    }
  }
  // The centre of a canvas pixel in canvas view coordinates: at zoom 10, pixel {2, 2} gives (25,
  // 25), so the truncation in canvasPoint lands back on the same pixel.
  QPoint at(vl::Point canvasPoint) const {
    const double z = controller_->scrollView()->zoomScale();
    return QPoint(int(canvasPoint.x * z + z / 2), int(canvasPoint.y * z + z / 2));
  }
  // Sent straight to the view, at half pressure, with the global position mapped from the view, so
  // the event reaches the view's tablet handling as a pen would.
  void tablet(QEvent::Type type, QPointF inView, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QTabletEvent event(type, ui::testing::testPen(), inView, view().mapToGlobal(inView), 0.5, 0, 0, 0, 0, 0,
                       Qt::NoModifier, button, buttons);
    QApplication::sendEvent(&view(), &event);
  }

  std::shared_ptr<Editor> editor_;
  std::shared_ptr<platform::UndoManager> undo_;
  std::unique_ptr<platform::log::Capture> capture_;
  std::shared_ptr<CanvasViewController> controller_;
  std::shared_ptr<vl::Canvas> canvas_;
};

TEST_F(CanvasViewControllerTest, ScrollViewSetUp) {
  make();
  EXPECT_EQ(scroll().minimumZoomScale(), 1.0);
  EXPECT_EQ(scroll().maximumZoomScale(), 40.0);
  // Pans need two direct touches, leaving one finger or a pencil to the drawing gesture.
  EXPECT_FALSE(scroll().delaysContentTouches());
  EXPECT_EQ(scroll().panGestureRecognizer().minimumNumberOfTouches(), 2);
  EXPECT_EQ(scroll().panGestureRecognizer().allowedTouchTypes(), std::vector<ui::TouchType>{ui::TouchType::direct});
  EXPECT_EQ(scroll().pinchGestureRecognizer().allowedTouchTypes(), std::vector<ui::TouchType>{ui::TouchType::direct});
  EXPECT_EQ(controller_->drawGestureRecognizer()->allowedTouchTypes(),
            (std::vector<ui::TouchType>{ui::TouchType::pencil, ui::TouchType::direct}));
  EXPECT_EQ(scroll().centeringView(), &view());
  EXPECT_FALSE(controller_->shouldScrollToTop(scroll()));
}

// The first layout with a width applies 10 once; pinches rest at whole numbers within 1...40.
TEST_F(CanvasViewControllerTest, FirstZoomAndSnapping) {
  controller_ = CanvasViewController::create(editor_);
  canvas_ = vl::Canvas::initWithSize({64, 48}, {255, 255, 255, 255});
  controller_->setCanvas(canvas_);
  QWidget* root = controller_->view();
  // A zero width means no usable layout: the zoom stays at the scroll view's 1 until a width
  // arrives.
  root->resize(0, 600);
  root->setParent(&window());
  root->show();
  drain();
  EXPECT_FALSE(controller_->doneFirstLayout());
  EXPECT_EQ(scroll().zoomScale(), 1.0);
  // No drain in between: the resize lays out at once and applies the first zoom of 10.
  root->resize(800, 600);
  EXPECT_TRUE(controller_->doneFirstLayout());
  EXPECT_EQ(scroll().zoomScale(), 10.0);
  scroll().setZoomScale(3);
  root->resize(900, 600);
  EXPECT_EQ(scroll().zoomScale(), 3.0);  // later layouts leave the zoom alone

  // A canvas wider than the view at its first zoom shows its middle: the zoom waits until the
  // scroll view has laid itself out at its size, as the editor first shows it.
  controller_ = CanvasViewController::create(editor_);
  // 128 x 64 at zoom 10 is 1280 x 640 in an 800 x 600 view, so the centred offset is (240, 20).
  controller_->setCanvas(vl::Canvas::initWithSize({128, 64}, {255, 255, 255, 255}));
  QWidget* wide = controller_->view();
  wide->setParent(&window());
  wide->setGeometry(0, 0, 800, 600);
  wide->show();
  drain();
  EXPECT_EQ(scroll().zoomScale(), 10.0);
  EXPECT_EQ(scroll().contentOffset(), QPointF((1280 - 800) / 2, (640 - 600) / 2));

  struct Case {
    double pinched, rests;
  };
  // 7.4 rounds down to 7 and 7.5 up to 8; 55 and 0.2 are first clamped by the scroll view to 40
  // and 1.
  for (const Case c : {Case{7.4, 7}, Case{7.5, 8}, Case{39.6, 40}, Case{55, 40}, Case{0.2, 1}}) {
    scroll().setZoomScale(c.pinched);  // clamped by the scroll view; a programmatic zoom never snaps
    controller_->didEndZooming(scroll(), &view(), scroll().zoomScale());
    EXPECT_EQ(scroll().zoomScale(), c.rests) << c.pinched;
    EXPECT_EQ(view().transform().m11(), c.rests);
  }
  // Only didEndZooming snaps, so a zoom set in code keeps its fraction through a drain.
  scroll().setZoomScale(7.4);
  drain();
  EXPECT_EQ(scroll().zoomScale(), 7.4);
}

// A Ctrl+wheel notch asks for the next whole zoom at least a fifth away in its direction, within
// 1...40; the snap after a pinch keeps the pinched point in place.
TEST_F(CanvasViewControllerTest, WheelNotchesAskForWholeZoomsAndSnapsKeepThePoint) {
  make();
  // One notch at a time, up and back down.
  const double zooms[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 18, 22, 27, 33, 40};
  // Each neighbouring pair of the table is checked both ways: one notch up from the smaller, one
  // notch down from the larger.
  for (std::size_t i = 0; i + 1 < std::size(zooms); ++i) {
    EXPECT_EQ(controller_->zoomScaleForWheel(scroll(), zooms[i], 1), zooms[i + 1]) << zooms[i];
    EXPECT_EQ(controller_->zoomScaleForWheel(scroll(), zooms[i + 1], -1), zooms[i]) << zooms[i + 1];
  }
  struct Case {
    double from;
    int notches;
    double to;
  };
  // Worked cases: 4.3 up needs at least 5.16, so 6; down at most 3.58, so 3. 7 up needs 8.4, so 9;
  // down 5.83, so 5. 4 with three notches goes 5, 6, 8. 2 with five notches down stops at the
  // limit 1.
  for (const Case c : {Case{4, 3, 8}, Case{4.3, 1, 6}, Case{4.3, -1, 3}, Case{4.9999999, 1, 6}, Case{7, 1, 9},
                       Case{7, -1, 5}, Case{39.5, 2, 40}, Case{40, 1, 40}, Case{1, -1, 1}, Case{40, -14, 1},
                       Case{1, 14, 40}, Case{2, -5, 1}}) {
    EXPECT_EQ(controller_->zoomScaleForWheel(scroll(), c.from, c.notches), c.to) << c.from << " " << c.notches;
  }

  scroll().setZoomScale(20);
  const QPointF pinched(150, 120);
  // The canvas point under the pinch, in unzoomed content units: (offset + point in the viewport)
  // / zoom.
  const QPointF under = (scroll().contentOffset() + pinched) / scroll().zoomScale();
  scroll().zoomAbout(26.4, pinched);
  // 26.4 snaps to 26; the offset is adjusted so that the same canvas point stays under (150, 120).
  controller_->didEndZooming(scroll(), &view(), scroll().zoomScale());
  EXPECT_EQ(scroll().zoomScale(), 26);
  const QPointF now = (scroll().contentOffset() + pinched) / scroll().zoomScale();
  EXPECT_NEAR(now.x(), under.x(), 1e-9);
  EXPECT_NEAR(now.y(), under.y(), 1e-9);
}

// 64 x 48 at zoom 10 in 800 x 600: a 640 x 480 canvas view centred at offset (-80, -60); at 20 it
// scrolls over the whole 1280 x 960. A size change made by the core lays out again.
TEST_F(CanvasViewControllerTest, LayoutCentresAndScrolls) {
  make();
  ASSERT_EQ(scroll().boundsSize(), QSizeF(800, 600));
  EXPECT_EQ(scroll().zoomScale(), 10.0);
  EXPECT_EQ(view().size(), QSize(640, 480));
  // Centred: (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60, as negative offsets.
  EXPECT_EQ(scroll().contentOffset(), QPointF(-80, -60));
  bool logged = false;
  // The layout logs the offset it had before centring; only the line's start is checked.
  for (const std::string& line : capture_->outTexts()) logged |= line.rfind("Previous content offset: (", 0) == 0;
  EXPECT_TRUE(logged);

  scroll().setZoomScale(20);
  EXPECT_EQ(view().size(), QSize(1280, 960));
  EXPECT_EQ(scroll().contentSize(), QSizeF(1280, 960));
  // (480, 360) is the largest offset, 1280 - 800 by 960 - 600, and it is kept unclamped.
  scroll().setContentOffset({480, 360});
  EXPECT_EQ(scroll().contentOffset(), QPointF(480, 360));

  scroll().setZoomScale(10);
  // The core's resize alone relays out: 32 x 16 at 10 is 320 x 160, centred at (-(800 - 320) / 2,
  // -(600 - 160) / 2) = (-240, -220).
  canvas_->resizeCanvasToSize({32, 16}, {0, 0});
  EXPECT_EQ(view().size(), QSize(320, 160));
  EXPECT_EQ(scroll().contentOffset(), QPointF(-240, -220));
}

TEST_F(CanvasViewControllerTest, CanvasPointsTruncateAndClamp) {
  struct Case {
    QPointF in;
    vl::Point out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // -0.4 truncates toward zero to 0, not -1; 1e12 and -1e12 clamp to the 32-bit limits; NaN gives
  // 0 on its axis only.
  const Case cases[] = {
      {{-0.4, 10.2}, {0, 10}},
      {{3.9, -1.2}, {3, -1}},
      {{1e12, -1e12}, {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}},
      {{nan, 5}, {0, 5}},
      {{-70, 900.5}, {-70, 900}},
  };
  for (const Case& c : cases) EXPECT_EQ(CanvasViewController::canvasPoint(c.in), c.out) << c.in.x() << "," << c.in.y();
}

TEST_F(CanvasViewControllerTest, ToolCalls) {
  make();
  auto tool = std::make_shared<Recording<vl::PencilTool>>();
  editor_->tool = tool;
  // The gesture's points are canvas units: 2.9 becomes pixel 2.
  ASSERT_TRUE(controller_->drawGestureDidBegin({2.9, 5}));
  controller_->drawGestureDidMove({2.9, 5}, {3.1, 5});
  // Both ends truncate to 2,5, a move within one pixel, so no drag is recorded for it.
  controller_->drawGestureDidMove({2.1, 5}, {2.9, 5});
  controller_->drawGestureDidEnd({3.1, 5});
  ASSERT_TRUE(controller_->drawGestureDidBegin({1, 1}));
  // A cancelled gesture reaches the tool as an up at its point, 1.5 truncating to 1.
  controller_->drawGestureWasCancelled({1.5, 1});
  EXPECT_EQ(tool->calls, QStringList({"down 2,5", "drag 2,5>3,5", "up 3,5", "down 1,1", "up 1,1"}));

  // A refused begin, through the recognizer: no drag or up follows.
  tool->calls.clear();
  tool->accept = false;
  // The press goes through the recognizer; the refused down must stop the move and release from
  // reaching the tool.
  QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at({1, 1}));
  wait(100ms);
  QTest::mouseMove(&view(), at({4, 1}));
  QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, at({4, 1}));
  drain();
  EXPECT_EQ(tool->calls, QStringList({"down 1,1"}));

  // No tool, or no canvas: nothing.
  editor_->tool = nullptr;
  EXPECT_FALSE(controller_->drawGestureDidBegin({1, 1}));
  editor_->tool = tool;
  // With no canvas, begin fails even with a tool, the end is dropped and the scroll view has no
  // content.
  controller_->setCanvas(nullptr);
  tool->calls.clear();
  EXPECT_FALSE(controller_->drawGestureDidBegin({1, 1}));
  controller_->drawGestureDidEnd({1, 1});
  EXPECT_TRUE(tool->calls.isEmpty());
  EXPECT_EQ(scroll().contentSize(), QSizeF(0, 0));
}

// Key absent, true and false x before and after a pen stroke -> the pan's minimum and the
// drawing recognizer's types; the foreground ends stylus mode after 300 s.
TEST_F(CanvasViewControllerTest, StylusMode) {
  make();
  velto::testing::RecordingTelemetry telemetry;
  using T = ui::TouchType;
  struct Case {
    std::optional<bool> key;
    int panAfter;
  };
  // Absent or true lets one finger scroll in stylus mode; false keeps two.
  for (const Case c : {Case{std::nullopt, 1}, Case{true, 1}, Case{false, 2}}) {
    auto& defaults = platform::UserDefaults::standard();
    c.key ? defaults.set(kAllowScrollingCanvasWithOneFingerKey, *c.key) : defaults.remove(kAllowScrollingCanvasWithOneFingerKey);
    controller_->applyStylusMode();
    // Only the first case starts outside stylus mode; its finger-drawing set-up is checked and
    // then a pen use switches the mode on, which later cases keep.
    if (!controller_->isInStylusMode()) {
      EXPECT_EQ(scroll().panGestureRecognizer().minimumNumberOfTouches(), 2);
      EXPECT_EQ(controller_->drawGestureRecognizer()->allowedTouchTypes(), (std::vector<T>{T::pencil, T::direct}));
      controller_->drawGestureDidUseStylus();
    }
    controller_->applyStylusMode();
    EXPECT_EQ(scroll().panGestureRecognizer().minimumNumberOfTouches(), c.panAfter);
    // In stylus mode the drawing gesture takes only pencil touches.
    EXPECT_EQ(controller_->drawGestureRecognizer()->allowedTouchTypes(), (std::vector<T>{T::pencil}));
  }
  // Already in stylus mode, so no second activation is counted; only the switch into the mode is.
  controller_->drawGestureDidUseStylus();
  EXPECT_EQ(telemetry.eventCount("StylusActivated"), 1u);

  auto& app = platform::Application::shared();
  auto comeBackAfter = [&](std::chrono::seconds away) {
    app.setState(platform::ApplicationState::Background);
    clock().advance(away);
    app.setState(platform::ApplicationState::Active);
    drain();
  };
  comeBackAfter(299s);
  EXPECT_TRUE(controller_->isInStylusMode());
  // 299 s plus 2 s is 301 s since the last pen use, past the 300 s limit, so coming back ends
  // stylus mode.
  comeBackAfter(2s);  // 301 s since the last pen stroke
  EXPECT_FALSE(controller_->isInStylusMode());
  EXPECT_EQ(telemetry.eventCount("StylusDeactivatedDueToInactivity"), 1u);
  EXPECT_TRUE(capture_->contains("Turning off stylus mode after inactivity"));
  EXPECT_EQ(scroll().panGestureRecognizer().minimumNumberOfTouches(), 2);
  // Stylus mode is already off, so a longer absence logs no second deactivation.
  comeBackAfter(400s);
  EXPECT_EQ(telemetry.eventCount("StylusDeactivatedDueToInactivity"), 1u);
}

TEST_F(CanvasViewControllerTest, HoverPreview) {
  make();
  struct Case {
    const char* name;
    std::shared_ptr<vl::Tool> tool;
    bool enabled;
  };
  // Only the pencil, eraser and line tools get a hover preview.
  const std::vector<Case> cases = {
      {"pencil", std::make_shared<vl::PencilTool>(), true},     {"eraser", std::make_shared<vl::EraserTool>(), true},
      {"line", std::make_shared<vl::LineTool>(), true},         {"rectangle", std::make_shared<vl::RectangleTool>(), false},
      {"ellipse", std::make_shared<vl::EllipseTool>(), false},  {"fill", std::make_shared<vl::FillTool>(), false},
      {"eyedropper", std::make_shared<vl::EyedropperTool>(), false},
  };
  for (const Case& c : cases) {
    editor_->tool = c.tool;
    controller_->updateHoverPreview();
    EXPECT_EQ(controller_->hoverGestureRecognizer()->isEnabled(), c.enabled) << c.name;
    EXPECT_EQ(controller_->hoverPointerInteraction()->isEnabled(), c.enabled) << c.name;
  }
  // The setting turned off disables hover even for the pencil; it is removed afterwards so later
  // tests see the default.
  platform::UserDefaults::standard().set(kShowToolPreviewOnHoverKey, false);
  editor_->tool = std::make_shared<vl::PencilTool>();
  controller_->updateHoverPreview();
  EXPECT_FALSE(controller_->hoverGestureRecognizer()->isEnabled());
  platform::UserDefaults::standard().remove(kShowToolPreviewOnHoverKey);

  auto pencil = std::make_shared<Recording<vl::PencilTool>>();
  editor_->tool = pencil;
  controller_->updateHoverPreview();
  auto& hover = *controller_->hoverGestureRecognizer();
  // Hover events come in window coordinates, so the view's origin is added to the view points.
  const QPoint base = view().mapTo(&window(), QPoint(0, 0));
  hover.hoverEntered(&window(), base + QPointF(35, 47));
  hover.hoverMoved(&window(), base + QPointF(35, 47));
  hover.hoverMoved(&window(), base + QPointF(61, 12));
  hover.hoverExited();
  // At zoom 10, (35, 47) is pixel 3,4 and (61, 12) is 6,1; entering and leaving each report -1,-1.
  EXPECT_EQ(pencil->calls, QStringList({"hover -1,-1", "hover 3,4", "hover 6,1", "hover -1,-1"}));
}

// The hover marker follows a zoom and a wheel scroll at once: the pixel now under the still pointer.
TEST_F(CanvasViewControllerTest, HoverFollowsZoomAndScroll) {
  make();
  auto pencil = std::make_shared<Recording<vl::PencilTool>>();
  editor_->tool = pencil;
  controller_->updateHoverPreview();
  // View point (205, 155) is pixel 20,15 at zoom 10; the pointer then stays at this window
  // position.
  const QPoint pointer = view().mapTo(&window(), QPoint(205, 155));
  auto pixelUnderPointer = [&] {
    // Recomputes the pixel now under the still pointer from the current view mapping and zoom.
    return pt(CanvasViewController::canvasPoint(QPointF(view().mapFrom(&window(), pointer)) / scroll().zoomScale()));
  };
  controller_->hoverGestureRecognizer()->hoverEntered(&window(), pointer);
  controller_->hoverGestureRecognizer()->hoverMoved(&window(), pointer);
  ASSERT_EQ(pencil->calls.last(), "hover 20,15");
  scroll().setZoomScale(20);
  drain();
  EXPECT_EQ(pencil->calls.last(), "hover " + pixelUnderPointer());
  EXPECT_NE(pixelUnderPointer(), "20,15");
  const QString zoomed = pencil->calls.last();
  wheel(pointer, QPoint(0, -120));
  EXPECT_EQ(pencil->calls.last(), "hover " + pixelUnderPointer());
  EXPECT_NE(pencil->calls.last(), zoomed);
  // A Ctrl+wheel notch about the pointer keeps the pixel, and says nothing new.
  const int calls = int(pencil->calls.size());
  // 20 times 1.2 is 24, and zooming about the pointer keeps the same pixel under it, so no new
  // hover call is made.
  wheel(pointer, QPoint(0, 120), Qt::ControlModifier);
  EXPECT_EQ(scroll().zoomScale(), 24);
  EXPECT_EQ(int(pencil->calls.size()), calls);
}

TEST_F(CanvasViewControllerTest, MarginClickAndObservers) {
  make();
  // (10, 10) of the viewport lies in the margin, since the canvas view starts at (80, 60);
  // clicking there dismisses the colour picker, a click on the canvas does not.
  QTest::mouseClick(scroll().viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  wait(100ms);
  EXPECT_EQ(editor_->dismissals, 1);
  QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  wait(100ms);
  EXPECT_EQ(editor_->dismissals, 1);

  auto first = canvas_;
  auto second = vl::Canvas::initWithSize({10, 10}, {0, 0, 0, 255});
  // Setting the same canvas again must not add a second size observer; 10 x 10 at zoom 10 is 100 x
  // 100.
  controller_->setCanvas(second);
  controller_->setCanvas(second);
  EXPECT_EQ(view().size(), QSize(100, 100));
  // The old canvas's resize no longer reaches the controller; the new one's 20 x 10 gives 200 x
  // 100.
  first->resizeCanvasToSize({200, 200}, {0, 0});
  EXPECT_EQ(view().size(), QSize(100, 100));
  second->resizeCanvasToSize({20, 10}, {0, 0});
  EXPECT_EQ(view().size(), QSize(200, 100));

  const int redraws = view().redrawAllCount();
  platform::NotificationCenter::defaultCenter().post(kRedrawNotification);
  // A redraw notification posted with no canvas still redraws the whole view once.
  EXPECT_EQ(view().redrawAllCount(), redraws + 1);
}

// A real pencil stroke through the window: mouse, then a tablet pen; each one undo step.
TEST_F(CanvasViewControllerTest, StrokesEndToEnd) {
  make();
  editor_->tool = std::make_shared<vl::PencilTool>();
  const vl::Color white{255, 255, 255, 255};
  QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at({2, 2}));
  wait(100ms);
  for (int x = 3; x <= 10; ++x) QTest::mouseMove(&view(), at({x, x}));
  QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, at({10, 10}));
  drain();
  auto image = canvas_->createImageRep();
  // The diagonal from (2, 2) to (10, 10) is drawn; (10, 2) lies off it and stays white.
  for (int i = 2; i <= 10; ++i) EXPECT_NE(image->pixel(i, i), white) << i;
  EXPECT_EQ(image->pixel(10, 2), white);
  EXPECT_EQ(undo_->undoActionName(), "Pencil");
  undo_->undo();
  EXPECT_EQ(canvas_->createImageRep()->pixel(5, 5), white);
  // After one undo nothing is left to undo: press, drags and release made a single undo step.
  EXPECT_FALSE(undo_->canUndo());

  velto::testing::RecordingTelemetry telemetry;
  tablet(QEvent::TabletPress, QPointF(at({20, 30})), Qt::LeftButton, Qt::LeftButton);
  wait(100ms);
  // Offsets of a quarter and a half of a magnified pixel still truncate to the same canvas pixel,
  // so the stroke stays on row 30.
  for (int x = 21; x <= 30; ++x) tablet(QEvent::TabletMove, QPointF(at({x, 30})) + QPointF(0.25, 0.5), Qt::NoButton, Qt::LeftButton);
  tablet(QEvent::TabletRelease, QPointF(at({30, 30})), Qt::LeftButton, Qt::NoButton);
  drain();
  image = canvas_->createImageRep();
  for (int x = 20; x <= 30; ++x) EXPECT_NE(image->pixel(x, 30), white) << x;
  EXPECT_EQ(image->pixel(25, 31), white);
  EXPECT_TRUE(controller_->isInStylusMode());
  EXPECT_EQ(telemetry.eventCount("StylusActivated"), 1u);
  undo_->undo();
  EXPECT_FALSE(undo_->canUndo());

  // After the pen, the mouse no longer draws.
  QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at({40, 40}));
  wait(100ms);
  QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, at({40, 40}));
  drain();
  EXPECT_EQ(canvas_->createImageRep()->pixel(40, 40), white);
}

// The canvas centred in the grey margin with its shadow, after a drawn diagonal stroke.
TEST_F(CanvasViewControllerTest, Screenshot) {
  make();
  editor_->tool = std::make_shared<vl::PencilTool>();
  QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at({5, 5}));
  wait(100ms);
  for (int i = 6; i <= 40; ++i) QTest::mouseMove(&view(), at({i, i}));
  QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, at({40, 40}));
  drain();
  settle();
  // The canvas is 640 x 480 at zoom 10, centred in the 800 x 600 viewport, so it spans (80, 60) to
  // (720, 540).
  const QImage shot = grab(scroll().viewport()).convertToFormat(QImage::Format_RGB32);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(shot.save(folder.filePath("canvas-controller.png")));
  // The canvas spans (80, 60)...(720, 540); the stroke's magnified pixels are black.
  for (int i = 5; i <= 40; i += 5) EXPECT_EQ(shot.pixelColor(80 + i * 10 + 5, 60 + i * 10 + 5), QColor(Qt::black)) << i;
  // Pixel (30, 5) lies off the diagonal and stays white.
  EXPECT_EQ(shot.pixelColor(80 + 30 * 10 + 5, 60 + 5 * 10 + 5), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(10, 10), ui::SystemColor::systemGray2());
  // The shadow darkens the margin just below the canvas.
  EXPECT_LT(qGray(shot.pixel(400, 541)), qGray(ui::SystemColor::systemGray2().rgb()));
}

}  // namespace
}  // namespace velto
