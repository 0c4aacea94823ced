#pragma once
// Keys typed while one screen hands over to the next. A panel that starts to close gives the
// keyboard back at once to the screen below it (Window::giveKeyboardBack), so keys typed while it
// fades out reach that screen. When the screen that comes next does not exist yet (a new
// document's sheet closes, the document is written and opened, and only then its editor is
// made; a clicked document is read, which for a large picture on a busy machine takes seconds),
// the keys typed meanwhile belong to that screen all the same: a handover holds them from its
// start, however long the screen takes, and once the last handover under way has ended and the
// screen is in (its presentation over: a key that opens a panel there needs it), they are typed, in
// their order and one per turn of the event loop, into what has the keyboard then, as if typed at
// that moment.
//
// Held keys never go to the screen they were typed away from: a screen that cannot come (its
// document could not be made or read, or has to wait for another panel) drops them, and so does
// the person turning to something else: a click in the window or Escape ends every handover's
// hold at once, dropping what it held (Escape with it), and from then on keys go their way. So the
// window keeps answering while it waits, with no time limit after which the keys would land in the
// old screen (where Ctrl+N, typed for the editor, would open the browser's new-document sheet).
//
// A full screen that comes in while the keys wait for another one (a document clicked before the
// one the keys are held for, whose read ended first) is the person's screen: the hold ends as a
// click ends it, what was typed before it came goes, and what was typed at it from the moment it
// began to come in is typed into it. Held keys are typed only into the active window: with the
// person at another program as the screen comes, they wait until the window is active again (a
// click, which activates it too, drops them as ever).
//
// What is never held: the quit shortcut (it acts at once), the repeats of a key held down (its
// first press stands for them), and keys typed at a dialog that came up during the handover, a
// floating alert with the keyboard included (they answer what the person sees). A dialog that
// came instead of the screen, or over it, gets none of the held keys: they were typed before it
// showed, and would answer it unseen; only a dialog a held key itself opened gets the held keys
// after that one.
//
// A command the person gives (a key command, a menu item, a bar button) that asks for a panel while
// the one before still closes has its panel come once that one has gone: the keys typed after the
// command are held for that panel by a handover of its own, as after a click on a document
// (ViewController::present, `CommandUnderWay`).
//
// Held keys are the person's keys of a moment: with the person away at another program for longer
// than `kHeldKeysAwayLimit`, or back after a short while with keys held longer than
// `kHeldKeyAgeLimit`, they are dropped when the window is active again, never typed into a screen
// the person meets later.
#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace ui {

// Away from the window (another program's window active) longer than this, the keys held before
// are dropped on return: the person has turned to something else.
inline constexpr std::chrono::milliseconds kHeldKeysAwayLimit{2000};
// Back sooner, keys held longer than this are dropped all the same: typed so long ago, they would
// act on a screen the person meets only now.
inline constexpr std::chrono::milliseconds kHeldKeyAgeLimit{5000};

// The person's command under way (a key command, a menu item, a bar button): made around its
// action by what runs it. GUI thread.
class CommandUnderWay {
 public:
  CommandUnderWay();
  ~CommandUnderWay();
  CommandUnderWay(const CommandUnderWay&) = delete;
  CommandUnderWay& operator=(const CommandUnderWay&) = delete;
  // Whether a command of the person is running now (and not work that ended elsewhere).
  static bool now();
};

class ViewController;
class Window;

class KeyHandover {
 public:
  // Made by Window::beginKeyHandover on the GUI thread.
  KeyHandover(Window* window, std::uint64_t hold);
  // Drops the held keys if neither end() nor drop() came: a handover let go without its screen
  // never types them into the screen they were typed away from.
  ~KeyHandover();
  KeyHandover(const KeyHandover&) = delete;
  KeyHandover& operator=(const KeyHandover&) = delete;

  // The screen has come: the held keys go to it. Any thread (the window hears of it on the GUI
  // thread, after what is queued there already, so that the new screen's key commands are in place
  // first).
  void end();
  // The screen has come and it is `screen`, a panel over the screen the keys were typed at (the
  // export sheet of a shared document): the held keys go to it, as they would to a full screen,
  // though a panel that came up unasked gets none of them. GUI thread.
  void endIn(const ViewController& screen);
  // The screen will not come: the keys held so far are dropped, never typed where they were typed
  // away from. Any thread.
  void drop();

 private:
  void finish(bool came, const ViewController* screen = nullptr);

  QPointer<Window> window_;
  std::uint64_t hold_;  // the window's hold this handover belongs to; a click or Escape ends it
  std::atomic<bool> ended_{false};
};

// A handover in the window `from` is shown in; none outside a window (nothing to hold).
std::shared_ptr<KeyHandover> beginKeyHandover(const ViewController& from);

}  // namespace ui
