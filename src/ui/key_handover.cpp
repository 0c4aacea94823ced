// Keys held while one screen hands over to the next, and typed into it once it has come. The
// window's side runs on the GUI thread; a handover may end on any thread.
#include "ui/key_handover.h"

#include <QAction>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "ui/main_thread.h"
#include "ui/view_controller.h"
#include "ui/window.h"

QT_BEGIN_NAMESPACE
// Qt's entry for a key the window system reports (what every typed key goes through: the key
// commands first, then the widget with the keyboard). Qt's GUI library exports it for its test
// library, whose key clicks go through it, and has no public header for it: it is declared here.
// Should a later Qt drop it or change its parameters, building against that Qt fails with a link
// error, and the held keys must then be typed another way.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat,
                                    ushort count);
QT_END_NAMESPACE

namespace ui {

namespace {
int gCommandsUnderWay = 0;  // GUI thread
}  // namespace

CommandUnderWay::CommandUnderWay() { ++gCommandsUnderWay; }
CommandUnderWay::~CommandUnderWay() { --gCommandsUnderWay; }
bool CommandUnderWay::now() { return gCommandsUnderWay > 0; }

KeyHandover::KeyHandover(Window* window, std::uint64_t hold) : window_(window), hold_(hold) {}

KeyHandover::~KeyHandover() { finish(false); }

void KeyHandover::end() { finish(true); }

void KeyHandover::endIn(const ViewController& screen) { finish(true, &screen); }

void KeyHandover::drop() { finish(false); }

void KeyHandover::finish(bool came, const ViewController* screen) {
  if (ended_.exchange(true)) return;
  QPointer<Window> window = window_;
  QPointer<ViewController> brought(const_cast<ViewController*>(screen));
  runOnMain([window, hold = hold_, came, brought] {
    if (window != nullptr) window->endKeyHandover(hold, came, brought);
  });
}

std::shared_ptr<KeyHandover> Window::beginKeyHandover() {
  if (keyHandovers_++ == 0) keyAtHandover_ = keyViewController();
  // No time limit: the keys wait for the screen however long it takes, and the person ends the
  // wait with a click or Escape (endKeyHold).
  return std::make_shared<KeyHandover>(this, keyHold_);
}

std::shared_ptr<KeyHandover> beginKeyHandover(const ViewController& from) {
  Window* window = from.window();
  return window != nullptr ? window->beginKeyHandover() : nullptr;
}

bool Window::isQuitKey(const QKeyEvent& key) const {
  const QKeySequence typed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
  return quitAction_ != nullptr && quitAction_->shortcuts().contains(typed);
}

bool Window::dialogOutsideHandover() const {
  // A floating alert (an error of the drawing core, a colour typed wrong) that took the keyboard.
  if (floatingAlertWithKeyboard() != nullptr) return true;
  ViewController* top = topPresented();
  if (top == nullptr || top->shownStyle_ == ModalPresentationStyle::fullScreen || top == keyAtHandover_) return false;
  return std::none_of(openedByHeldKeys_.begin(), openedByHeldKeys_.end(),
                      [top](const QPointer<ViewController>& opened) { return opened == top; });
}

bool Window::holdKey(QObject* watched, QEvent* event) {
  if (typingHeldKey_ || forwardingKey_ || (keyHandovers_ == 0 && heldKeys_.empty())) return false;
  // This window's keys: where the platform first hands them over (the platform window), or at the
  // widget with the keyboard.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (watched != windowHandle() && (widget == nullptr || widget->window() != this)) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  // Quitting acts at once, whatever screen is on its way.
  if (isQuitKey(*key)) return false;
  // A dialog came up meanwhile (an error, an alert about other work): the person answers what
  // they see.
  if (dialogOutsideHandover()) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Taken as the widget's own key: no key command of the screen in between runs.
      event->accept();
      return true;
    case QEvent::KeyPress:
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        // The person stops waiting: what was typed for the screen on its way goes, Escape with it.
        if (!key->isAutoRepeat()) endKeyHold();
        return true;
      }
      // A key held down: its first press is typed once, never its repeats after it was let go.
      if (!key->isAutoRepeat()) {
        heldKeys_.push_back(HeldKey{key->key(), key->modifiers(), key->text(), platform::Clock::shared()->now()});
      }
      return true;
    default:  // its release: the held key is typed whole later
      return true;
  }
}

void Window::endKeyHold() {
  if (keyHandovers_ == 0 && heldKeys_.empty()) return;
  // The handovers under way hold nothing more, and their ends are for a hold that is over.
  ++keyHold_;
  keyHandovers_ = 0;
  keyAtHandover_ = nullptr;
  heldKeys_.clear();
  openedByHeldKeys_.clear();
}

void Window::endKeyHandover(std::uint64_t hold, bool came, const QPointer<ViewController>& brought) {
  if (hold != keyHold_ || keyHandovers_ == 0) return;
  --keyHandovers_;
  // Typed for a screen that does not come: never typed where they were typed away from.
  if (!came) heldKeys_.clear();
  // A panel the handover brought is where the keys were typed for, as a full screen would be.
  if (came && brought != nullptr) openedByHeldKeys_.push_back(brought);
  if (keyHandovers_ > 0 || typingHeldKeys_) return;
  if (heldKeys_.empty()) {
    openedByHeldKeys_.clear();
    return;
  }
  typingHeldKeys_ = true;
  // After what the main queue holds already: the new screen's key commands are gathered on the
  // turn after its keyboard came.
  QPointer<Window> self(this);
  runOnMain([self] {
    if (self != nullptr) self->typeHeldKeys();
  });
}

void Window::resumeHeldKeys() {
  const std::optional<platform::MonoTime> awaySince = std::exchange(awaySince_, std::nullopt);
  if (heldKeys_.empty()) return;
  // Keys of a moment the person has left: away too long (every held key was typed before they
  // left), or typed too long ago for the screen they come back to. A screen still on its way holds
  // what is typed from now on.
  const platform::MonoTime now = platform::Clock::shared()->now();
  if (awaySince && now - *awaySince > kHeldKeysAwayLimit) {
    heldKeys_.clear();
  } else {
    while (!heldKeys_.empty() && now - heldKeys_.front().typed > kHeldKeyAgeLimit) heldKeys_.pop_front();
  }
  if (heldKeys_.empty()) {
    if (keyHandovers_ == 0) openedByHeldKeys_.clear();
    return;
  }
  if (keyHandovers_ > 0 || typingHeldKeys_) return;
  typingHeldKeys_ = true;
  QPointer<Window> self(this);
  runOnMain([self] {
    if (self != nullptr) self->typeHeldKeys();
  });
}

void Window::screenCameIn(ViewController* screen, std::uint64_t hold, std::size_t heldBefore) {
  // The handover that brought the screen, if one did, ended on the turn the screen was presented:
  // its end is heard before the turn asked for now.
  QPointer<Window> self(this);
  QPointer<ViewController> came(screen);
  runOnMain([self, came, hold, heldBefore] {
    if (self != nullptr && came != nullptr) self->takeOverHold(came, hold, heldBefore);
  });
}

void Window::takeOverHold(ViewController* screen, std::uint64_t hold, std::size_t heldBefore) {
  // Still waiting for the hold's screen, and this one is what the keyboard is on: it came in place
  // of the screen the keys wait for.
  if (hold != keyHold_ || keyHandovers_ == 0) return;
  bool shown = false;
  for (ViewController* current = keyViewController(); current != nullptr && !shown; current = current->presenting_) {
    shown = current == screen;
  }
  if (!shown) return;
  // The person sees it: the hold ends as a click ends it. What was typed before it came was for
  // the other screen and goes; what was typed from the moment it began to come in was typed at it.
  std::deque<HeldKey> typedAtIt;
  if (heldBefore < heldKeys_.size()) {
    typedAtIt.assign(heldKeys_.begin() + static_cast<std::ptrdiff_t>(heldBefore), heldKeys_.end());
  }
  endKeyHold();
  if (typedAtIt.empty()) return;
  heldKeys_ = std::move(typedAtIt);
  if (typingHeldKeys_) return;
  typingHeldKeys_ = true;
  typeHeldKeys();
}

void Window::typeHeldKeys() {
  // A handover begun in between (by a key typed before) holds the rest for its screen too; a
  // dialog that came instead of the screen, or over it, gets none: they were typed before it
  // showed. That is asked before every key, since work elsewhere may bring a dialog up at any turn.
  if (keyHandovers_ > 0 || heldKeys_.empty() || dialogOutsideHandover()) {
    if (keyHandovers_ == 0) heldKeys_.clear();
    openedByHeldKeys_.clear();
    typingHeldKeys_ = false;
    return;
  }
  // The screen has come once it is in: a held key that opens a panel (Ctrl+Y's export sheet) could
  // not present it on a screen still coming in. So each key waits for what is coming in to be in,
  // then for the turn after (its key commands are gathered then). A panel on its way out is not
  // what is up either: what comes after it (presented once it has gone) gets the keys.
  for (ViewController* current = root_.get(); current != nullptr; current = current->presentedViewController()) {
    if (!current->beingPresented_ && !current->isClosing()) continue;
    QPointer<Window> self(this);
    current->afterTransition_.push_back([self] {
      runOnMain([self] {
        if (self != nullptr) self->typeHeldKeys();
      });
    });
    return;
  }
  // Typed only into the active window: with the person at another program as the screen comes, no
  // key command of the screen would answer them. They wait until the window is active again
  // (resumeHeldKeys), unless a click or Escape drops them first.
  if (!isActiveWindow()) {
    typingHeldKeys_ = false;
    return;
  }
  const HeldKey key = heldKeys_.front();
  heldKeys_.pop_front();
  if (QWindow* handle = windowHandle()) {
    ViewController* before = topPresented();
    typingHeldKey_ = true;
    qt_handleKeyEvent(handle, QEvent::KeyPress, key.key, key.modifiers, key.text, false, 1);
    qt_handleKeyEvent(handle, QEvent::KeyRelease, key.key, key.modifiers, key.text, false, 1);
    typingHeldKey_ = false;
    // A dialog this key opened is where the keys after it go, as they would have.
    if (ViewController* after = topPresented(); after != nullptr && after != before) openedByHeldKeys_.push_back(after);
  }
  // One key a turn, as typed: what a key opened or moved has its keys before the next one comes.
  QPointer<Window> self(this);
  runOnMain([self] {
    if (self != nullptr) self->typeHeldKeys();
  });
}

}  // namespace ui
