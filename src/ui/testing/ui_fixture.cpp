/*
 * Free helpers here synthesize input on a window and then drain, while image probes read rendered
 * pixels. UiFixture layers a QApplication, the Qt run-loop driver, a log capture and a shown
 * window over PlatformFixture. TearDown undoes SetUp in reverse: it drains around the window's
 * destruction, then puts back the saved main-queue driver before the platform fixture tears down.
 */
#include "ui/testing/ui_fixture.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QPointingDevice>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <map>

#include "platform/file_coordinator.h"
#include "platform/file_watcher.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/wait.h"
#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/appearance.h"
#include "ui/view_controller.h"

namespace ui::testing {

namespace {
// Caps drain's rounds, so events that keep posting each other cannot hang a test forever.
constexpr int kDrainRounds = 1000;  // an upper bound that only a livelock reaches
constexpr int kCornerInset = 3;
}  // namespace

void ensureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

void drain() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  int idleRounds = 0;
  // Ends after two rounds in a row in which the dispatcher reported no work, or after kDrainRounds
  // rounds. A round that did work resets the count, so events posted by handlers keep the loop
  // going.
  for (int round = 0; round < kDrainRounds && idleRounds < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    // Deferred deletes are asked for explicitly, so widgets released with deleteLater are gone
    // before the test checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool worked = dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
    idleRounds = worked ? 0 : idleRounds + 1;
  }
}

void tap(QWidget* widget, QPoint pos) {
  if (widget == nullptr) return;
  if (pos == QPoint(-1, -1)) pos = widget->rect().center();
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
  drain();
}

void tapOutside(Window& window) {
  const QPoint corners[] = {
      {kCornerInset, window.height() - kCornerInset},
      {window.width() - kCornerInset, window.height() - kCornerInset},
      {kCornerInset, kCornerInset},
      {window.width() - kCornerInset, kCornerInset},
  };
  // Tries bottom-left, bottom-right, top-left, then top-right, and clicks only the first corner
  // that the topmost controller's panel does not cover. If all four are covered, nothing is
  // clicked and nothing is drained.
  QWidget* panel = window.panelOf(window.topmostViewController());
  for (const QPoint& corner : corners) {
    if (panel != nullptr && panel->rect().contains(panel->mapFrom(&window, corner))) continue;
    QWidget* target = window.childAt(corner);
    if (target == nullptr) target = &window;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&window, corner));
    drain();
    return;
  }
}

void pressKey(Window& window, int key) {
  QWidget* target = QApplication::focusWidget();
  // The focused widget gets the key only if it is in this window; otherwise the window itself
  // takes it.
  if (target == nullptr || target->window() != &window) target = &window;
  QTest::keyClick(target, Qt::Key(key));
  drain();
}

void wheel(QWidget* window, QPoint inWindow, QPoint angle, Qt::KeyboardModifiers modifiers, QPoint pixels) {
  if (window == nullptr) return;
  const QPointF global = QPointF(window->mapToGlobal(inWindow));
  // Walks from the deepest child under the point up through its parents, mapping the point into
  // each target's coordinates. It stops at the first target that accepts, or at the window. A
  // point over no child sends nothing at all.
  for (QWidget* target = window->childAt(inWindow); target != nullptr; target = target->parentWidget()) {
    QWheelEvent event(QPointF(target->mapFrom(window, inWindow)), global, pixels, angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // Events start out accepted, so this is cleared first; otherwise the walk would stop at the
    // first widget whether it handled the wheel or not.
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    if (event.isAccepted() || target == window) break;
  }
  drain();
}

void pressEscape(Window& window) { pressKey(window, Qt::Key_Escape); }

QStringList presented(const Window& window) {
  QStringList names;
  for (ViewController* current = window.rootViewController(); current != nullptr;
       current = current->presentedViewController()) {
    names << current->typeName();
  }
  return names;
}

bool alertAction(Window& window, const QString& title) {
  auto* alert = dynamic_cast<AlertController*>(window.topmostViewController());
  if (alert == nullptr) return false;
  QPushButton* button = alert->buttonFor(title);
  if (button == nullptr) return false;
  tap(button);
  return true;
}

QPointingDevice* touchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice();
  return device;
}

QPointingDevice* testPen() {
  static QPointingDevice pen("test pen", 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                             QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
  return &pen;
}

QImage grab(QWidget* widget) { return widget != nullptr ? widget->grab().toImage() : QImage(); }

std::vector<InkLine> inkLines(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  // The ground: the colour most pixels have.
  std::map<QRgb, int> counts;
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) ++counts[argb.pixel(x, y)];
  }
  // On a tie, max_element keeps the first colour in the map's order, the smallest QRgb. An empty
  // image gives ground 0 and no lines.
  const QRgb ground =
      counts.empty() ? 0 : std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->first;
  std::vector<InkLine> lines;
  bool inLine = false;
  // Consecutive inked rows merge into one line whose left and right widen to cover every row, and
  // a row of pure ground ends it. Example: inked rows 3–5, blank row 6, inked row 7 give two
  // lines, 3–5 and 7–7.
  for (int y = 0; y < argb.height(); ++y) {
    int left = -1;
    int right = -1;
    for (int x = 0; x < argb.width(); ++x) {
      if (argb.pixel(x, y) == ground) continue;
      if (left < 0) left = x;
      right = x;
    }
    if (left < 0) {
      inLine = false;
      continue;
    }
    if (!inLine) lines.push_back(InkLine{y, y, left, right});
    inLine = true;
    InkLine& line = lines.back();
    line.bottom = y;
    line.left = std::min(line.left, left);
    line.right = std::max(line.right, right);
  }
  return lines;
}

bool showsColor(const QImage& image, const QColor& color, QRect area) {
  area = area.isNull() ? image.rect() : area.intersected(image.rect());
  // RGB_MASK drops the alpha byte of both the wanted colour and each pixel before they are
  // compared.
  const QRgb wanted = color.rgb() & RGB_MASK;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if ((image.pixelColor(x, y).rgb() & RGB_MASK) == wanted) return true;
    }
  }
  return false;
}

platform::Data pngBytes(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return platform::Data(png.begin(), png.end());
}

QStringList UiFixture::logLines() const {
  QStringList lines;
  for (const std::string& text : capture_->texts(platform::log::Stream::system)) lines << QString::fromStdString(text);
  return lines;
}

// The settings paths are set before any widget exists, and the main-queue driver is saved before
// install replaces it. The testing switches are reset before the window is built, so it is made
// with animations off and the default appearance.
void UiFixture::SetUp() {
  PlatformFixture::SetUp();
  ensureApplication();
  // Qt's own settings (file dialogs keep their columns, places and last folder there) live in the
  // test's data root, so a test neither reads nor changes what a person or another test left.
  const QString settings = QString::fromStdString((dataRoot() / "QtSettings").string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
  platformDriver_ = platform::MainQueue::driver();
  QtRunLoopDriver::install();
  capture_ = std::make_unique<platform::log::Capture>();
  Animator::setEnabledForTesting(false);
  Appearance::resetForTesting();
  TraitCollection::setProcessHorizontalOverride(std::nullopt);
  ViewController::resetAppearanceHookForTesting();
  window_ = std::make_unique<Window>();
  window_->resize(kWindowWidth, kWindowHeight);
  window_->makeKeyAndVisible();
  drain();
}

void UiFixture::TearDown() {
  // Drains before and after destroying the window, so its pending events and deferred deletes run
  // while the Qt driver and log capture still exist.
  drain();
  window_.reset();
  drain();
  capture_.reset();
  platform::MainQueue::setDriver(platformDriver_);
  platformDriver_.reset();
  ViewController::resetAppearanceHookForTesting();
  TraitCollection::setProcessHorizontalOverride(std::nullopt);
  PlatformFixture::TearDown();
}

bool UiFixture::pumpUntil(const std::function<bool()>& done) {
  return platform::testing::waitUntil([&] {
    drain();
    return done();
  });
}

bool UiFixture::deliverWatcherEventsUntil(const std::function<bool()>& done) {
  const auto watcher = platform::FileCoordinator::presenterWatcher();
  // EXPECT_NE records a failure but lets the function continue, so the check below returns false
  // instead of dereferencing null.
  EXPECT_NE(watcher, nullptr);
  if (watcher == nullptr) return false;
  return platform::testing::deliverWatcherEventsUntil(*watcher, clock(), [&] {
    drain();
    return done();
  });
}

}  // namespace ui::testing
