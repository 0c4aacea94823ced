#include "ui/key_command.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <set>

#include "ui/key_handover.h"
#include "ui/main_thread.h"
#include "ui/navigation_controller.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

std::shared_ptr<KeyCommand> KeyCommand::make(QString title, QString input, unsigned modifierFlags,
                                             std::function<void(KeyCommand&)> action, QVariant propertyList) {
  auto command = std::make_shared<KeyCommand>();
  command->title = std::move(title);
  command->input = std::move(input);
  command->modifierFlags = modifierFlags;
  command->action = std::move(action);
  command->propertyList = std::move(propertyList);
  return command;
}

Qt::KeyboardModifiers KeyCommand::qtModifiers(unsigned modifierFlags) {
  Qt::KeyboardModifiers result;
  if ((modifierFlags & kShift) != 0) result |= Qt::ShiftModifier;
  if ((modifierFlags & kControl) != 0) result |= Qt::MetaModifier;
  if ((modifierFlags & kAlternate) != 0) result |= Qt::AltModifier;
  if ((modifierFlags & kCommand) != 0) result |= Qt::ControlModifier;
  return result;
}

QList<QKeySequence> KeyCommand::keySequences() const {
  QList<Qt::Key> keys;
  if (input == kInputUpArrow) {
    keys = {Qt::Key_Up};
  } else if (input == kInputDownArrow) {
    keys = {Qt::Key_Down};
  } else if (input == kInputLeftArrow) {
    keys = {Qt::Key_Left};
  } else if (input == kInputRightArrow) {
    keys = {Qt::Key_Right};
  } else if (input == kInputEscape) {
    keys = {Qt::Key_Escape};
  } else if (input == kInputBackspace) {
    keys = {Qt::Key_Backspace, Qt::Key_Delete};
  } else if (input.size() == 1 && input[0].unicode() >= 0x20 && input[0].unicode() < 0x7F) {
    // Qt's codes for printable ASCII keys are the characters themselves, letters upper-case.
    keys = {static_cast<Qt::Key>(input[0].toUpper().unicode())};
  }
  QList<QKeySequence> result;
  const Qt::KeyboardModifiers modifiers = qtModifiers(modifierFlags);
  for (Qt::Key key : keys) result << QKeySequence(QKeyCombination(modifiers, key));
  if (input == QStringLiteral("=") && (modifiers & Qt::ShiftModifier) == 0) {
    // "=" and "+" share a key on most keyboards, one of them behind Shift, and people name the
    // zoom-in keys by either: Ctrl++ (the keypad's too) and Ctrl+Shift+= answer as Ctrl+= does.
    // The desktop's key mapper reports Ctrl+Shift+= as Ctrl++ as well; a command holding both
    // would be ambiguous and Qt would run neither, so "+" is taken with Shift and without, "="
    // without only.
    result << QKeySequence(QKeyCombination(modifiers, Qt::Key_Plus))
           << QKeySequence(QKeyCombination(modifiers | Qt::ShiftModifier, Qt::Key_Plus));
  }
  return result;
}

std::vector<ViewController*> responderChain(ViewController* first) {
  std::vector<ViewController*> chain;
  std::set<ViewController*> seen;
  for (ViewController* current = first; current != nullptr && seen.insert(current).second;) {
    chain.push_back(current);
    current = current->parentViewController() != nullptr ? current->parentViewController()
                                                          : current->presentingViewController();
  }
  return chain;
}

namespace {

std::vector<QPointer<KeyCommandRouter>>& routers() {
  static std::vector<QPointer<KeyCommandRouter>> all;
  return all;
}

// The deepest controller below `controller` (children only) whose loaded view holds `focus`.
ViewController* deepestHolding(ViewController* controller, QWidget* focus) {
  if (controller == nullptr || !controller->isViewLoaded()) return nullptr;
  QWidget* view = controller->view();
  if (view != focus && !view->isAncestorOf(focus)) return nullptr;
  for (const auto& child : controller->children()) {
    if (ViewController* inner = deepestHolding(child.get(), focus)) return inner;
  }
  return controller;
}

bool takesTextInput(QWidget* widget) {
  return widget != nullptr && widget->testAttribute(Qt::WA_InputMethodEnabled);
}

bool isTypingKey(const QKeyEvent& event) {
  const Qt::KeyboardModifiers significant =
      event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (significant != Qt::NoModifier) return false;
  if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) return true;
  // Return ends the typing and Escape takes it back: both belong to the text, not to a command.
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter || event.key() == Qt::Key_Escape) return true;
  const QString text = event.text();
  return !text.isEmpty() && text[0].isPrint();
}

}  // namespace

KeyCommandRouter::KeyCommandRouter(Window* window) : QObject(window), window_(window) {
  routers().push_back(this);
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this] { setNeedsUpdate(); });
  setNeedsUpdate();
}

KeyCommandRouter::~KeyCommandRouter() {
  auto& all = routers();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
}

void KeyCommandRouter::setNeedsUpdate() {
  if (pending_) return;
  pending_ = true;
  QPointer<KeyCommandRouter> self(this);
  runOnMain([self] {
    if (self == nullptr) return;
    self->pending_ = false;
    self->update();
  });
}

ViewController* KeyCommandRouter::focusedController() const {
  if (window_ == nullptr) return nullptr;
  // Panels on their way out have no keys: what comes next has them from the start of the close.
  ViewController* top = window_->keyViewController();
  if (top == nullptr) return nullptr;
  ViewController* holder = top;
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && focus->window() == window_) {
    if (ViewController* inner = deepestHolding(top, focus)) holder = inner;
  }
  // The keyboard in a navigation stack's bars (a bar button tabbed to) or on no screen at all: the
  // stack's shown screen keeps its keys.
  while (auto* navigation = qobject_cast<NavigationController*>(holder)) {
    ViewController* shown = navigation->topViewController();
    if (shown == nullptr) break;
    holder = shown;
  }
  return holder;
}

void KeyCommandRouter::clear() {
  for (auto& action : actions_) delete action.data();
  actions_.clear();
  commands_.clear();
}

void KeyCommandRouter::update() {
  clear();
  if (window_ == nullptr) return;
  std::set<int> taken;
  for (ViewController* controller : responderChain(focusedController())) {
    for (const auto& command : controller->keyCommands()) {
      if (command == nullptr) continue;
      QList<QKeySequence> free;
      // The first command in chain order keeps a key; a later duplicate would make Qt call neither.
      for (const QKeySequence& sequence : command->keySequences()) {
        if (taken.insert(sequence[0].toCombined()).second) free << sequence;
      }
      if (free.isEmpty()) continue;
      auto* action = new QAction(command->title, window_);
      action->setShortcuts(free);
      action->setShortcutContext(Qt::WindowShortcut);
      std::weak_ptr<KeyCommand> weak = command;
      connect(action, &QAction::triggered, action, [weak] {
        const CommandUnderWay command;
        if (auto strong = weak.lock(); strong && strong->action) strong->action(*strong);
      });
      window_->addAction(action);
      actions_.push_back(action);
      commands_.push_back(command);
    }
  }
}

bool KeyCommandRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (target == nullptr || target->window() != window_) return false;
  // Text input keeps its typing keys: accepting the override delivers them as key presses.
  if (takesTextInput(target) && isTypingKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return false;
}

void setNeedsKeyCommandsUpdate() {
  for (const auto& router : routers()) {
    if (router != nullptr) router->setNeedsUpdate();
  }
}

}  // namespace ui
