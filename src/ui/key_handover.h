#pragma once
// Keys typed while one screen hands over to the next. A panel that starts to close gives the
// keyboard back at once to the screen below it (Window::giveKeyboardBack), so keys typed while it
// fades out reach that screen. When the screen that comes next does not exist yet (a new
// document's sheet closes, the document is written and opened, and only then its editor is
// made), the keys typed meanwhile belong to that screen all the same: a handover holds them from
// its start, and once the last handover under way has ended they are typed, in their order and one
// per turn of the event loop, into what has the keyboard then, as if typed at that moment. A
// dialog that came up instead (an error) gets none of them: they were typed before it showed, and
// would answer it unseen.
#include <QPointer>

#include <atomic>
#include <memory>

namespace ui {

class ViewController;
class Window;

class KeyHandover {
 public:
  // Made by Window::beginKeyHandover on the GUI thread.
  explicit KeyHandover(Window* window);
  // Ends the handover if end() did not.
  ~KeyHandover();
  KeyHandover(const KeyHandover&) = delete;
  KeyHandover& operator=(const KeyHandover&) = delete;

  // The screen has come, or will not come: the held keys may go. Once only; any thread (the
  // window hears of it on the GUI thread, after what is queued there already, so that the new
  // screen's key commands are in place first).
  void end();

 private:
  QPointer<Window> window_;
  std::atomic<bool> ended_{false};
};

// A handover in the window `from` is shown in; none outside a window (nothing to hold).
std::shared_ptr<KeyHandover> beginKeyHandover(const ViewController& from);

}  // namespace ui
