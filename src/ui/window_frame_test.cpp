/*
 * Checks three things about window frames: where placeWindowFrame puts a window for a table of
 * screens and kept frames, how kept frames read back from the user defaults with damaged values
 * rejected, and how a real widget keeps its frame on close and on quit but not in fixed mode. The
 * table and read-back tests call the free functions directly. The widget test goes through
 * keepWindowFrame and the standard user defaults. The last test starts a separate program on a
 * virtual display, with and without a window manager, and checks from outside that the decorated
 * window lies on the screen.
 */
#include "ui/window_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <string>

#include "platform/plist_value.h"
#include "platform/testing/build_path.h"
#include "platform/testing/ci.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "ui/testing/ui_fixture.h"
#include "ui/testing/virtual_display.h"

namespace ui {
namespace {

// Against the decoration allowance of 16x40, this size fits kLarge (room 1904x1040) but not
// kSmall: there the room is 784x560, so the first launch is shrunk to that, centred at (8,20) and
// maximised.
constexpr QSize kPreferred(1024, 768);
const QRect kSmall(0, 0, 800, 600);
const QRect kTiny(0, 0, 640, 480);
const QRect kLarge(0, 0, 1920, 1080);
// Starts where kLarge ends, so the two form side-by-side screens, the second shorter and narrower.
const QRect kBesideLarge(1920, 0, 1280, 1024);

// Where a window goes at launch, the first time and with a kept frame, on one or two screens.
TEST(WindowFrame, PlacementTable) {
  struct Case {
    const char* name;
    std::optional<WindowFrame> kept;
    std::vector<QRect> areas;
    std::size_t primary;
    WindowFrame expected;
  };
  // Traced: (2000,50,1000,800) on kLarge alone overlaps nothing, so it is centred in the inner
  // area (8,32,1904x1040) at 8+(1904-1000)/2=460 and 32+(1040-800)/2=152. Across two screens,
  // (1700,100,1000,700) shares 220x700 with kLarge and 780x700 with kBesideLarge, so it goes to
  // the latter and its left is clamped to 1920+8=1928.
  const Case cases[] = {
      {"first launch, room to spare: centred at its size", std::nullopt, {kLarge}, 0, {QRect(448, 156, 1024, 768), false}},
      {"first launch on 800x600: within the screen, maximised", std::nullopt, {kSmall}, 0,
       {QRect(8, 20, 784, 560), true}},
      {"first launch on 640x480", std::nullopt, {kTiny}, 0, {QRect(8, 20, 624, 440), true}},
      {"first launch, a task bar takes the bottom", std::nullopt, {QRect(0, 0, 1280, 760)}, 0,
       {QRect(128, 20, 1024, 720), true}},
      {"first launch on the primary of two", std::nullopt, {kLarge, kBesideLarge}, 1,
       {QRect(2048, 128, 1024, 768), false}},
      {"kept on the screen: as it was", WindowFrame{QRect(100, 80, 900, 700), false}, {kLarge}, 0,
       {QRect(100, 80, 900, 700), false}},
      {"kept maximised", WindowFrame{QRect(100, 80, 900, 700), true}, {kLarge}, 0, {QRect(100, 80, 900, 700), true}},
      {"kept on the second screen", WindowFrame{QRect(2000, 50, 1000, 800), false}, {kLarge, kBesideLarge}, 0,
       {QRect(2000, 50, 1000, 800), false}},
      {"kept on a screen since unplugged: onto the primary", WindowFrame{QRect(2000, 50, 1000, 800), false}, {kLarge}, 0,
       {QRect(460, 152, 1000, 800), false}},
      {"kept far off every screen", WindowFrame{QRect(-5000, 9000, 700, 500), true}, {kSmall}, 0,
       {QRect(50, 62, 700, 500), true}},
      {"kept half off the left edge: moved wholly on with its border", WindowFrame{QRect(-300, 100, 800, 600), false},
       {kLarge}, 0, {QRect(8, 100, 800, 600), false}},
      {"kept above the top edge: moved down under its title bar", WindowFrame{QRect(100, -40, 800, 600), false},
       {QRect(0, 0, 1024, 768)}, 0, {QRect(100, 32, 800, 600), false}},
      {"kept across two screens: onto the one it overlaps most", WindowFrame{QRect(1700, 100, 1000, 700), false},
       {kLarge, kBesideLarge}, 0, {QRect(1928, 100, 1000, 700), false}},
      {"kept larger than a screen since made smaller: maximised", WindowFrame{QRect(0, 0, 1900, 1000), false}, {kSmall},
       0, {QRect(8, 32, 784, 560), true}},
      {"1600x1000 kept, a 1024x768 screen: maximised", WindowFrame{QRect(100, 50, 1600, 1000), false},
       {QRect(0, 0, 1024, 768)}, 0, {QRect(8, 32, 1008, 728), true}},
      {"1024x768 kept, an 800x600 screen: maximised", WindowFrame{QRect(0, 0, 1024, 768), false}, {kSmall}, 0,
       {QRect(8, 32, 784, 560), true}},
      {"kept as large as the screen, no room for a title bar: maximised", WindowFrame{QRect(0, 0, 1024, 768), false},
       {QRect(0, 0, 1024, 768)}, 0, {QRect(8, 32, 1008, 728), true}},
      {"kept larger than the area below a top panel: maximised within it", WindowFrame{QRect(100, 50, 1600, 1000), false},
       {QRect(0, 30, 1024, 738)}, 0, {QRect(8, 62, 1008, 698), true}},
      {"kept tiny: raised to the smallest", WindowFrame{QRect(10, 10, 50, 40), false}, {kLarge}, 0,
       {QRect(10, 10, 320, 240), false}},
      {"no screen: as asked", std::nullopt, {}, 0, {QRect(0, 0, 1024, 768), false}},
  };
  // As large as a 1024x768 screen, a frame does not fit the 1008x728 inner area, so it is bounded
  // to that, moved to (8,32) and maximised.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses the same preferred size; only the first-launch and no-screen cases read it.
    const WindowFrame placed = placeWindowFrame(c.kept, kPreferred, c.areas, c.primary);
    EXPECT_EQ(placed.normal, c.expected.normal);
    EXPECT_EQ(placed.maximized, c.expected.maximized);
    // Whatever was kept, the window lies wholly on a screen.
    if (!c.areas.empty()) {
      // The no-screen case is skipped here, as it has no area to lie in.
      EXPECT_TRUE(std::any_of(c.areas.begin(), c.areas.end(), [&](const QRect& area) { return area.contains(placed.normal); }));
    }
  }
}

class WindowFrameTest : public testing::UiFixture {};

// The kept frame reads back as written; damaged values read as none, so the window is placed as
// the first time.
TEST_F(WindowFrameTest, KeptFrameReadsBackAndDamagedValuesReadAsNone) {
  const std::string key = "WindowFrame";
  // The test expects nothing kept under this key before its first write.
  EXPECT_EQ(readWindowFrame(key), std::nullopt);
  writeWindowFrame(key, {QRect(-20, 30, 900, 700), true});
  // A negative x reads back as written: only coordinates beyond 1<<20 either way are rejected.
  EXPECT_EQ(readWindowFrame(key), (WindowFrame{QRect(-20, 30, 900, 700), true}));

  using platform::plist::Dict;
  // Builds an otherwise valid frame dictionary with y fixed at 0 and no "maximized" entry, so each
  // case can damage one value.
  auto frame = [](std::int64_t x, std::int64_t width, platform::plist::Value height) {
    Dict dict;
    dict.set("x", x);
    dict.set("y", 0);
    dict.set("width", width);
    dict.set("height", std::move(height));
    return dict;
  };
  struct Case {
    const char* name;
    platform::plist::Value value;
  };
  const Case damaged[] = {
      {"not a dictionary", "1024x768"},
      {"no height", [] {
         Dict dict;
         dict.set("x", 0);
         dict.set("y", 0);
         dict.set("width", 800);
         return dict;
       }()},
      {"zero width", frame(0, 0, 600)},
      {"negative height", frame(0, 800, -600)},
      {"height as text", frame(0, 800, "600")},
      {"a coordinate no desktop has", frame(std::int64_t{1} << 40, 800, 600)},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.name);
    platform::UserDefaults::standard().set(key, c.value);
    EXPECT_EQ(readWindowFrame(key), std::nullopt);
  }
}

// A window given its frame takes it before it is shown, and keeps the one it has when it closes
// and when the program quits; in screenshot mode it takes its preferred size and keeps nothing.
TEST_F(WindowFrameTest, AWindowTakesItsFrameAndKeepsItOnCloseAndQuit) {
  const std::string key = "TestWindowFrame";
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  {
    QWidget first;
    // Larger than the available area by 200 each way, so on a first launch the frame is shrunk to
    // fit and the state is marked maximised.
    keepWindowFrame(first, key, area.size() + QSize(200, 200));
    EXPECT_TRUE(area.contains(first.geometry())) << "the first size fits the screen";
    EXPECT_TRUE(first.windowState().testFlag(Qt::WindowMaximized));
  }
  const QRect left(area.topLeft() + QPoint(10, 20), QSize(400, 300));
  writeWindowFrame(key, {left, false});
  {
    QWidget window;
    keepWindowFrame(window, key, QSize(1024, 768));
    // The kept frame lies wholly within the area and fits its inner part, so it comes back
    // unchanged, even though its top is only 20 pixels below the area's top.
    EXPECT_EQ(window.geometry(), left);
    EXPECT_FALSE(window.isMaximized());
    window.show();
    drain();
    window.setGeometry(QRect(area.topLeft() + QPoint(30, 40), QSize(500, 350)));
    drain();
    // The close event reaches the keeper's filter, which writes the normal geometry.
    window.close();
    EXPECT_EQ(readWindowFrame(key), (WindowFrame{QRect(area.topLeft() + QPoint(30, 40), QSize(500, 350)), false}));
  }
  {
    // A quit closes no window (a terminating signal): the frame is kept as the program ends.
    QWidget window;
    keepWindowFrame(window, key, QSize(1024, 768));
    window.show();
    drain();
    window.setGeometry(QRect(area.topLeft() + QPoint(5, 6), QSize(450, 320)));
    drain();
    // The signal is emitted directly, as a quit would emit it. Earlier windows' keepers went with
    // their windows, so only this window's keeper writes.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(readWindowFrame(key), (WindowFrame{QRect(area.topLeft() + QPoint(5, 6), QSize(450, 320)), false}));
  }

  setWindowFramesFixed(true);
  {
    QWidget shot;
    // In fixed mode the window is resized to exactly this size, even though it exceeds the screen,
    // and no keeper is attached.
    keepWindowFrame(shot, key, area.size() + QSize(200, 200));
    EXPECT_EQ(shot.size(), area.size() + QSize(200, 200));
    shot.show();
    drain();
    shot.close();
  }
  // The flag is process-wide, so it is reset before any later test makes a window.
  setWindowFramesFixed(false);
  // What the quit wrote is still there: the fixed window's close wrote nothing.
  EXPECT_EQ(readWindowFrame(key), (WindowFrame{QRect(area.topLeft() + QPoint(5, 6), QSize(450, 320)), false}));
}

// For example, "1008x728 at 8,32".
std::string describeFrame(const QRect& frame) {
  return std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " + std::to_string(frame.x()) +
         "," + std::to_string(frame.y());
}

// A real window on a display of its own, managed by a real window manager (openbox) and by none:
// a frame an earlier launch kept on a larger screen comes back with the window's decorations,
// title bar and all, on today's screen, maximised where it is larger than the screen less the
// decorations; a frame that fits comes back where it was.
TEST(WindowFrameOnADisplay, AKeptFrameComesBackWithItsTitleBarOnTheScreen) {
  if (const QString missing = testing::VirtualDisplay::missingProgram(true); !missing.isEmpty()) {
    VELTO_SKIP_OUTSIDE_CI(missing.toStdString() + " is not installed");
  }
  struct Row {
    const char* name;
    QSize screen;
    std::optional<QRect> kept;  // none: the first launch
    bool maximized;
    std::optional<QPoint> at;  // where the window itself comes back, where the row says
  };
  const Row rows[] = {
      {"1600x1000 kept, a 1024x768 screen", {1024, 768}, QRect(100, 50, 1600, 1000), true, std::nullopt},
      {"1024x768 kept, an 800x600 screen", {800, 600}, QRect(0, 0, 1024, 768), true, std::nullopt},
      {"kept as large as the screen", {1024, 768}, QRect(0, 0, 1024, 768), true, std::nullopt},
      {"kept with its title bar above the screen", {1024, 768}, QRect(100, -40, 800, 600), false, std::nullopt},
      {"kept where it fits: where it was", {1024, 768}, QRect(100, 80, 700, 500), false, QPoint(100, 80)},
      {"the first launch on 800x600", {800, 600}, std::nullopt, true, std::nullopt},
  };
  // Every row runs twice, first without a window manager and then with one.
  for (const bool managed : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (managed ? ", with a window manager" : ", without a window manager"));
      testing::VirtualDisplay display(row.screen, managed);
      ASSERT_TRUE(display.ok()) << display.failure().toStdString();
      platform::testing::TempFolder home;
      QProcessEnvironment environment = display.environment();
      environment.insert("VELTO_HOME", QString::fromStdString(home.path().string()));
      QProcess window;
      window.setProcessEnvironment(environment);
      QStringList arguments;
      // The kept frame is passed to the program as four numbers: x, y, width, height. The
      // first-launch row passes none.
      if (row.kept) {
        for (const int n : {row.kept->x(), row.kept->y(), row.kept->width(), row.kept->height()}) {
          arguments << QString::number(n);
        }
      }
      window.start(UI_FRAMED_WINDOW_PATH, arguments);
      ASSERT_TRUE(window.waitForStarted(platform::testing::kRealTimeLimitMs));
      // Shown: a window manager maps a window once it has placed it.
      QString id;
      // The wait also ends when the program stops running, so a program that exits early fails at
      // the next check with its error output rather than waiting out the limit.
      ASSERT_TRUE(testing::waitChecking([&] {
        id = display.windowOf(window.processId());
        return !id.isEmpty() || window.state() != QProcess::Running;
      }));
      ASSERT_FALSE(id.isEmpty()) << window.readAllStandardError().toStdString();

      const std::optional<QRect> frame = display.frameGeometry(id);
      ASSERT_TRUE(frame.has_value());
      // The frame geometry includes the decorations, so this holds only when the title bar and
      // borders are on the screen too.
      EXPECT_TRUE(display.screen().contains(*frame)) << "the window with its decorations: " << describeFrame(*frame);
      EXPECT_EQ(display.isMaximized(id), row.maximized);
      // Only the row that fits checks the position. The others are moved or maximised, and their
      // exact place depends on the window manager.
      if (row.at) {
        const std::optional<QRect> inside = display.geometry(id);
        ASSERT_TRUE(inside.has_value());
        EXPECT_EQ(inside->topLeft(), *row.at) << describeFrame(*inside);
      }
      window.kill();
      window.waitForFinished(platform::testing::kRealTimeLimitMs);
    }
  }
}

}  // namespace
}  // namespace ui
