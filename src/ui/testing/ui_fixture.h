#pragma once
// Test kit of the UI layer: an offscreen application, a 1024 x 768 window of regular width,
// animations off, and helpers that tap, press keys and drain the event loop.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/data.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/platform_fixture.h"
#include "ui/window.h"

class QPointingDevice;
class QWidget;

namespace ui::testing {

// The process's QApplication (made on first use; offscreen unless the environment says otherwise).
void ensureApplication();

// Runs Qt events and main-queue blocks (which the Qt driver posts as events) until nothing is left.
void drain();

// A click in the middle of `widget` (or at `pos` in its coordinates), then a drain.
void tap(QWidget* widget, QPoint pos = QPoint(-1, -1));
// A click in a corner of the window that no presented panel covers, then a drain.
void tapOutside(Window& window);
void pressKey(Window& window, int key);
// A wheel event at `inWindow`, delivered as the platform delivers one: to the widget under the
// point, then up through its parents until one accepts it. `angle` in eighths of a degree (120 a
// notch); `pixels` a touchpad's delta. Then a drain.
void wheel(QWidget* window, QPoint inWindow, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           QPoint pixels = QPoint());
void pressEscape(Window& window);
// The window's root and every presented controller above it, as type names.
QStringList presented(const Window& window);
// Taps the action of that title on the topmost alert; false when there is none.
bool alertAction(Window& window, const QString& title);
QImage grab(QWidget* widget);
// A line of text as drawn: a run of rows that hold a pixel of another colour than the ground, and
// the columns those pixels span.
struct InkLine {
  int top, bottom, left, right;
};
// The lines of text in a picture of a label on a plain ground (the colour most of its pixels
// have), top first.
std::vector<InkLine> inkLines(const QImage& image);
// Whether a pixel of `image` within `area` (the whole image when null) has the colour's red, green
// and blue, whatever its alpha: a text or a fill drawn in that colour shows.
bool showsColor(const QImage& image, const QColor& color, QRect area = QRect());
// The process's one test touch screen (Qt keeps registered devices until exit).
QPointingDevice* touchScreen();
// The process's one test tablet pen (pressure, one pen id), for QTabletEvents.
QPointingDevice* testPen();
// The PNG encoding of an image, as pasteboards carry it.
platform::Data pngBytes(const QImage& image);

// On top of the platform fixture (temporary data root, in-memory defaults, fresh notification
// centre, virtual clock): the main queue driven by the Qt event loop, a shown window, animations
// off and a capture of the system log. Timers fire after clock().advance(d) and a drain().
// A fixture that holds widgets of its own releases them in its TearDown, before this one's: some
// (file dialogs) write Qt's settings into the data root as they go, and would bring it back.
class UiFixture : public platform::testing::PlatformFixture {
 protected:
  static constexpr int kWindowWidth = 1024;
  static constexpr int kWindowHeight = 768;

  void SetUp() override;
  void TearDown() override;

  Window& window() { return *window_; }
  void drain() { ui::testing::drain(); }
  // Drains until `done` holds, for work that real threads do (a share sheet's writer, a file
  // queue), up to the tests' hang guard: a busy machine may take its time. False on a hang.
  bool pumpUntil(const std::function<bool()>& done);
  // Lets the file presenters' watcher report what it saw until `done` holds, draining between
  // looks: every batch goes, also the later one that an act reached after the test's own writes
  // (platform::testing::deliverWatcherEventsUntil). False on a hang.
  bool deliverWatcherEventsUntil(const std::function<bool()>& done);
  void tap(QWidget* widget, QPoint pos = QPoint(-1, -1)) { ui::testing::tap(widget, pos); }
  void tapOutside() { ui::testing::tapOutside(*window_); }
  void pressEscape() { ui::testing::pressEscape(*window_); }
  void pressKey(int key) { ui::testing::pressKey(*window_, key); }
  void wheel(QPoint inWindow, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPoint pixels = QPoint()) {
    ui::testing::wheel(window_.get(), inWindow, angle, modifiers, pixels);
  }
  QStringList presented() const { return ui::testing::presented(*window_); }
  bool alertAction(const QString& title) { return ui::testing::alertAction(*window_, title); }
  QImage grab(QWidget* widget) { return ui::testing::grab(widget); }
  // System-log lines written during the test.
  QStringList logLines() const;

 private:
  std::unique_ptr<Window> window_;
  std::unique_ptr<platform::log::Capture> capture_;
  std::shared_ptr<platform::RunLoopDriver> platformDriver_;  // the manual loop, put back at the end
};

}  // namespace ui::testing
