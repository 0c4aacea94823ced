#pragma once
// Keys typed while one screen hands over to the next. A panel that starts to close gives the
// keyboard back at once to the screen below it (Window::giveKeyboardBack), so keys typed while it
// fades out reach that screen. When the screen that comes next does not exist yet (a new
// document's sheet closes, the document is written and opened, and only then its editor is
// made), the keys typed meanwhile belong to that screen all the same: a handover holds them from
// its start, and once the last handover under way has ended they are typed, in their order and one
// per turn of the event loop, into what has the keyboard then, as if typed at that moment.
//
// What is never held: the quit shortcut (it acts at once), the repeats of a key held down (its
// first press stands for them), and keys typed at a dialog that came up during the handover (they
// answer what the person sees). A dialog that came instead of the screen, or over it, gets none of
// the held keys: they were typed before it showed, and would answer it unseen; only a dialog a
// held key itself opened gets the held keys after that one.
//
// A handover holds keys for kKeyHandoverLimit at most: a screen that takes longer (a file system
// that does not answer) gets the keys typed where the keyboard is then, and from then on keys go
// their way, so the window never stops answering the keyboard.
#include <QPointer>

#include <atomic>
#include <memory>

#include "ui/main_thread.h"

namespace ui {

// How long a handover holds keys at most, on the platform clock: far longer than writing and
// opening a new document takes, short enough that the window seems to answer all along.
inline constexpr Seconds kKeyHandoverLimit{1.5};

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

  // The screen has come, or will not come: the held keys may go. Once only, and at the latest
  // kKeyHandoverLimit after the start; any thread (the window hears of it on the GUI thread, after
  // what is queued there already, so that the new screen's key commands are in place first).
  void end();

 private:
  QPointer<Window> window_;
  std::atomic<bool> ended_{false};
};

// A handover in the window `from` is shown in; none outside a window (nothing to hold).
std::shared_ptr<KeyHandover> beginKeyHandover(const ViewController& from);

}  // namespace ui
