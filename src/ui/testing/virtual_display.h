#pragma once
// An X display of a test's own, for tests that run a program in a real window (the quit chain, a
// window manager's title bar): a virtual X server that no other test, program or developer's
// display can share, take over or reset. Test helper; main thread.
//
// What makes the display the test's own:
// - The server picks a free display number itself (-displayfd): it binds the number's abstract
//   socket, which only one live server can hold, and reports the number once it takes connections.
//   A number chosen beforehand from the files in /tmp could be taken by another server in between.
// - It never resets (-noreset). By default an X server resets when its last set-up client leaves,
//   and drops every connection still in its handshake: the program the test has just started,
//   connecting while a check (xdotool) that connected before it leaves, then fails with "could not
//   connect to display".
// - It takes only clients that hold its random authorisation cookie (-auth), which the helper's
//   environment hands to the programs it runs: no other test's check, pointed at a display of the
//   same number elsewhere, can reach or disturb it.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "platform/testing/temp_folder.h"

namespace ui::testing {

// Waits, within the hang guard (platform::testing::kRealTimeLimit), for a condition whose check
// runs a program (xdotool, a screenshot), checking it a few times a second. Checked back to back,
// the copies of a test that a busy machine runs at once spend its cores on checks and starve the
// program they wait for. True once the condition holds.
bool waitChecking(const std::function<bool()>& condition);

class VirtualDisplay {
 public:
  // The first of the programs the display needs (the X server, xdotool, xprop, xwininfo, and
  // openbox for a window manager) and of `more` that is not installed; empty when all are.
  static QString missingProgram(bool windowManager, const QStringList& more = {});

  // A screen of the given size, managed by openbox when `windowManager` is set (the display is
  // handed out once the window manager has taken it, so every window shown later is managed).
  explicit VirtualDisplay(QSize screen = QSize(1024, 768), bool windowManager = false);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Whether the display is up (and managed, where asked); otherwise `failure()` says what failed.
  bool ok() const { return failure_.isEmpty(); }
  const QString& failure() const { return failure_; }
  const QString& name() const { return name_; }
  QRect screen() const { return QRect(QPoint(0, 0), screen_); }

  // `base` with what a program needs to run on this display: DISPLAY, the cookie's file, and Qt's
  // X platform.
  QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

  // Runs a program on the display to its end; its standard output (trimmed), or none when it
  // failed or hung.
  std::optional<QString> run(const QString& program, const QStringList& arguments) const;

  // The whole screen as a picture (null when it could not be taken).
  QImage picture() const;
  // Whether the screen shows the colour somewhere (looked for on every other pixel and line).
  bool shows(QRgb color) const;

  // The first visible top-level window of the process, once the window manager (if any) has
  // placed it; empty when it has none.
  QString windowOf(qint64 pid) const;
  // A window's place on the screen, without decorations (none when it cannot be read).
  std::optional<QRect> geometry(const QString& window) const;
  // A window's place with the window manager's decorations around it (its geometry when the
  // display has no window manager).
  std::optional<QRect> frameGeometry(const QString& window) const;
  // Whether the window manager (or, without one, the program) marks the window maximised.
  bool isMaximized(const QString& window) const;

 private:
  QSize screen_;
  platform::testing::TempFolder folder_;  // the cookie, the window manager's settings
  QString authority_;
  QProcess server_;
  QProcess windowManager_;
  QString name_;
  QString failure_;
  bool managed_ = false;  // a window manager was asked for
};

}  // namespace ui::testing
