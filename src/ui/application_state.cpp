/*
 * Works out whether the application is active, inactive or in the background from its top-level
 * windows, and can push that state to the shared platform application. refresh() takes a snapshot
 * of every top-level window and reduces the snapshots with hostStateFor(). It emits stateChanged
 * only when the result differs from state_. The constructor re-checks on each focus change, and
 * the event filter queues a re-check after show, hide, window-state and expose events on windows.
 * bindToApplication() copies the current state and every later change into platform::Application.
 */
#include "ui/application_state.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace ui {

// The first focused window that is visible and not minimised returns active at once; otherwise any
// such window gives inactive. For example, a minimised window plus a visible unfocused one gives
// inactive, and a focused but minimised window counts for nothing.
HostState hostStateFor(const std::vector<WindowSnapshot>& windows) {
  bool onScreen = false;
  for (const WindowSnapshot& window : windows) {
    if (!window.visible || window.minimised) continue;
    if (window.focused) return HostState::active;
    onScreen = true;
  }
  return onScreen ? HostState::inactive : HostState::background;
}

platform::ApplicationState applicationState(HostState state) {
  switch (state) {
    case HostState::active: return platform::ApplicationState::Active;
    case HostState::inactive: return platform::ApplicationState::Inactive;
    case HostState::background: return platform::ApplicationState::Background;
  }
  // Reached only if the value matches no enumerator.
  return platform::ApplicationState::Inactive;
}

void ApplicationStateTracker::bindToApplication() {
  // Set at once because stateChanged fires only on a change, and the current state may never
  // change.
  platform::Application::shared().setState(applicationState(state_));
  connect(this, &ApplicationStateTracker::stateChanged, this,
          [](HostState state) { platform::Application::shared().setState(applicationState(state)); });
}

ApplicationStateTracker::ApplicationStateTracker() {
  // A filter on the application object sees events sent to every object, including each window.
  qGuiApp->installEventFilter(this);
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ApplicationStateTracker::refresh);
  state_ = HostState::background;
  refresh();
}

ApplicationStateTracker::~ApplicationStateTracker() {
  if (qGuiApp != nullptr) qGuiApp->removeEventFilter(this);
}

void ApplicationStateTracker::refresh() {
  std::vector<WindowSnapshot> windows;
  const QWindow* focus = QGuiApplication::focusWindow();
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    windows.push_back({window->isVisible(), (window->windowStates() & Qt::WindowMinimized) != 0,
                       window == focus});
  }
  const HostState now = hostStateFor(windows);
  // Repeated events that leave the state the same emit nothing.
  if (now == state_) return;
  state_ = now;
  emit stateChanged(now);
}

bool ApplicationStateTracker::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
      if (qobject_cast<QWindow*>(watched) != nullptr) {
        // The window's own flags change after the event: look once it has been handled.
        QMetaObject::invokeMethod(this, &ApplicationStateTracker::refresh, Qt::QueuedConnection);
      }
      break;
    default:
      break;
  }
  // Returning false lets the window still receive the event.
  return false;
}

}  // namespace ui
