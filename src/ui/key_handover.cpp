// Keys held while one screen hands over to the next, and typed into it once it has come. The
// window's side runs on the GUI thread; a handover may end on any thread.
#include "ui/key_handover.h"

#include <QKeyEvent>
#include <QWindow>

#include "ui/main_thread.h"
#include "ui/view_controller.h"
#include "ui/window.h"

QT_BEGIN_NAMESPACE
// Qt's entry for a key the window system reports (what every typed key goes through: the key
// commands first, then the widget with the keyboard). Exported by Qt's GUI library, which has no
// public header for it.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat,
                                    ushort count);
QT_END_NAMESPACE

namespace ui {

KeyHandover::KeyHandover(Window* window) : window_(window) {}

KeyHandover::~KeyHandover() { end(); }

void KeyHandover::end() {
  if (ended_.exchange(true)) return;
  QPointer<Window> window = window_;
  runOnMain([window] {
    if (window != nullptr) window->endKeyHandover();
  });
}

std::shared_ptr<KeyHandover> Window::beginKeyHandover() {
  ++keyHandovers_;
  return std::make_shared<KeyHandover>(this);
}

std::shared_ptr<KeyHandover> beginKeyHandover(const ViewController& from) {
  Window* window = from.window();
  return window != nullptr ? window->beginKeyHandover() : nullptr;
}

bool Window::holdKey(QObject* watched, QEvent* event) {
  if (typingHeldKey_ || forwardingKey_ || (keyHandovers_ == 0 && heldKeys_.empty())) return false;
  // This window's keys: where the platform first hands them over (the platform window), or at the
  // widget with the keyboard.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (watched != windowHandle() && (widget == nullptr || widget->window() != this)) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Taken as the widget's own key: no key command of the screen in between runs.
      event->accept();
      return true;
    case QEvent::KeyPress: {
      const auto* key = static_cast<const QKeyEvent*>(event);
      heldKeys_.push_back(HeldKey{key->key(), key->modifiers(), key->text(), key->isAutoRepeat()});
      return true;
    }
    default:  // its release: the held key is typed whole later
      return true;
  }
}

void Window::endKeyHandover() {
  if (keyHandovers_ > 0) --keyHandovers_;
  if (keyHandovers_ > 0 || typingHeldKeys_) return;
  if (heldKeys_.empty()) return;
  typingHeldKeys_ = true;
  // After what the main queue holds already: the new screen's key commands are gathered on the
  // turn after its keyboard came.
  QPointer<Window> self(this);
  runOnMain([self] {
    if (self != nullptr) self->typeHeldKeys(true);
  });
}

void Window::typeHeldKeys(bool first) {
  // A handover begun in between (by a key typed before): the keys wait for it to end too.
  if (keyHandovers_ > 0 || heldKeys_.empty()) {
    typingHeldKeys_ = false;
    return;
  }
  // A dialog came instead of the screen, or over it: the keys were typed before it showed.
  if (ViewController* top = topPresented();
      first && top != nullptr && top->shownStyle_ != ModalPresentationStyle::fullScreen) {
    heldKeys_.clear();
    typingHeldKeys_ = false;
    return;
  }
  const HeldKey key = heldKeys_.front();
  heldKeys_.pop_front();
  if (QWindow* handle = windowHandle()) {
    typingHeldKey_ = true;
    qt_handleKeyEvent(handle, QEvent::KeyPress, key.key, key.modifiers, key.text, key.autoRepeat, 1);
    qt_handleKeyEvent(handle, QEvent::KeyRelease, key.key, key.modifiers, key.text, key.autoRepeat, 1);
    typingHeldKey_ = false;
  }
  // One key a turn, as typed: what a key opened or moved has its keys before the next one comes.
  QPointer<Window> self(this);
  runOnMain([self] {
    if (self != nullptr) self->typeHeldKeys(false);
  });
}

}  // namespace ui
