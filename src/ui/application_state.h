#pragma once
// The application's state as the desktop shows it: a focused visible window makes the application
// active, visible windows without focus inactive, and no window on screen (all hidden or minimised)
// background. GUI thread only.
#include <QObject>
#include <QPointer>

#include <vector>

#include "platform/application.h"

class QWindow;

namespace ui {

enum class HostState { active, inactive, background };

struct WindowSnapshot {
  bool visible = false;
  bool minimised = false;
  bool focused = false;
};

HostState hostStateFor(const std::vector<WindowSnapshot>& windows);
platform::ApplicationState applicationState(HostState state);

// Watches the top-level windows and reports each change of the state once.
class ApplicationStateTracker : public QObject {
  Q_OBJECT
 public:
  ApplicationStateTracker();
  ~ApplicationStateTracker() override;
  HostState state() const { return state_; }
  // Looks at the windows again (also called on every focus, show, hide and minimise).
  void refresh();
  // From now on the shared application follows the windows (its state set at once).
  void bindToApplication();

 signals:
  void stateChanged(ui::HostState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HostState state_ = HostState::background;
};

}  // namespace ui
