// The keyboard of a desktop dialog, as the window gives it to its presented panels. GUI thread only.
#include "ui/dialog_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>

#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/focus_ring.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

bool takesText(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

void keepKeyboardOffClickedControls(QWidget* root) {
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    const Qt::FocusPolicy policy = widget->focusPolicy();
    if ((policy & Qt::ClickFocus) == 0 || takesText(widget)) continue;
    widget->setFocusPolicy((policy & Qt::TabFocus) != 0 ? Qt::TabFocus : Qt::NoFocus);
  }
}

namespace {

// Brings a control Tab moved to into view when a scroll area shows part of it.
void scrollToFocus(QWidget* panel, QWidget* focus) {
  for (QWidget* ancestor = focus->parentWidget(); ancestor != nullptr && ancestor != panel;
       ancestor = ancestor->parentWidget()) {
    if (auto* scroller = qobject_cast<QScrollArea*>(ancestor)) scroller->ensureWidgetVisible(focus, 8, 8);
    if (auto* scroll = qobject_cast<ScrollView*>(ancestor)) {
      scroll->scrollRectToVisible(QRectF(focus->mapTo(scroll->contentView(), QPoint()), focus->size()));
    }
  }
}

// Tab goes the way a form is read, whatever order its controls were made in: row by row from the
// top, left to right within a row. Two controls share a row when each lies beside the other for
// at least half its height (a label's switch, a field and its stepper; not a short button beside a
// tall list, which starts a row of its own below the list's first one). A control that holds
// others (a list with buttons in its rows, a screen's own view) is read where it stands, and
// what it holds right after it, in the same way. Ties keep the focus chain's order.
std::vector<QWidget*> inReadingOrder(const std::vector<QWidget*>& stops, QWidget* root) {
  auto holds = [](QWidget* outer, QWidget* inner) { return outer != inner && outer->isAncestorOf(inner); };
  struct Place {
    QWidget* widget;
    QRect rect;
  };
  std::vector<Place> outermost;
  for (QWidget* stop : stops) {
    if (std::none_of(stops.begin(), stops.end(), [&](QWidget* other) { return holds(other, stop); })) {
      outermost.push_back({stop, QRect(stop->mapTo(root, QPoint()), stop->size())});
    }
  }
  std::stable_sort(outermost.begin(), outermost.end(), [](const Place& a, const Place& b) {
    return a.rect.top() != b.rect.top() ? a.rect.top() < b.rect.top() : a.rect.left() < b.rect.left();
  });
  auto beside = [](const QRect& a, const QRect& b) {
    const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
    return 2 * overlap >= a.height() && 2 * overlap >= b.height();
  };
  std::vector<QWidget*> order;
  std::vector<bool> placed(outermost.size(), false);
  for (std::size_t first = 0; first < outermost.size(); ++first) {
    if (placed[first]) continue;
    std::vector<Place> row;
    for (std::size_t next = first; next < outermost.size(); ++next) {
      if (placed[next] || (next != first && !beside(outermost[first].rect, outermost[next].rect))) continue;
      placed[next] = true;
      row.push_back(outermost[next]);
    }
    std::stable_sort(row.begin(), row.end(), [](const Place& a, const Place& b) { return a.rect.left() < b.rect.left(); });
    for (const Place& place : row) {
      order.push_back(place.widget);
      std::vector<QWidget*> inside;
      for (QWidget* stop : stops) {
        if (holds(place.widget, stop)) inside.push_back(stop);
      }
      if (!inside.empty()) {
        const std::vector<QWidget*> read = inReadingOrder(inside, root);
        order.insert(order.end(), read.begin(), read.end());
      }
    }
  }
  return order;
}

// The widgets Tab visits inside `root`, in reading order.
std::vector<QWidget*> tabStops(QWidget* root) {
  std::vector<QWidget*> stops;
  for (QWidget* w = root->nextInFocusChain(); w != nullptr && w != root; w = w->nextInFocusChain()) {
    if (!root->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isEnabled() || !w->isVisibleTo(root)) continue;
    if (w->focusProxy() != nullptr) continue;  // its proxy is a stop of its own
    if (std::find(stops.begin(), stops.end(), w) == stops.end()) stops.push_back(w);
  }
  return inReadingOrder(stops, root);
}

// Tab and Shift+Tab in a panel: round its controls, never behind it; then round those of `after`
// (the floating alerts over a full screen).
void tabRound(QWidget* panel, const QKeyEvent& event, const std::vector<QWidget*>& after = {}) {
  std::vector<QWidget*> stops = tabStops(panel);
  for (QWidget* more : after) {
    const std::vector<QWidget*> theirs = tabStops(more);
    stops.insert(stops.end(), theirs.begin(), theirs.end());
  }
  if (stops.empty()) return;
  const bool backwards = event.key() == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier) != 0;
  QWidget* focus = QApplication::focusWidget();
  const auto at = std::find(stops.begin(), stops.end(), focus);
  const int count = static_cast<int>(stops.size());
  int next = backwards ? count - 1 : 0;
  if (at != stops.end()) {
    const int index = static_cast<int>(at - stops.begin());
    next = (index + (backwards ? count - 1 : 1)) % count;
  }
  QWidget* stop = stops[static_cast<std::size_t>(next)];
  stop->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  scrollToFocus(panel, stop);
}

// A field of one line the user types in: its Return finishes the edit and Escape takes it back.
QLineEdit* editableField(QWidget* widget) {
  auto* field = qobject_cast<QLineEdit*>(widget);
  return field != nullptr && !field->isReadOnly() ? field : nullptr;
}

// The panel's default push button, enabled or not: while it is disabled, Return does nothing.
QPushButton* defaultButton(QWidget* root) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->isDefault() && button->isVisibleTo(root)) return button;
  }
  return nullptr;
}

// A button Return presses when it has the focus: push buttons, not switches or segments.
QAbstractButton* pressableButton(QWidget* widget) {
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (button == nullptr || !button->isEnabled() || button->isCheckable()) return nullptr;
  if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) return nullptr;
  return button;
}

// The push button of a panel that has no other (the filter panel's Apply): its action is the
// panel's one action, which Return performs. None when the panel offers two or more, or a menu.
QPushButton* soleActionButton(QWidget* root) {
  QPushButton* sole = nullptr;
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(root)) continue;
    if (sole != nullptr || !button->isEnabled() || button->isCheckable() || button->menu() != nullptr) return nullptr;
    sole = button;
  }
  return sole;
}

// The navigation item of a navigation stack's top screen, or of the controller itself.
NavigationItem* shownNavigationItem(ViewController* controller) {
  auto* navigation = qobject_cast<NavigationController*>(controller);
  ViewController* top = navigation != nullptr ? navigation->topViewController() : controller;
  return top != nullptr ? &top->navigationItem() : nullptr;
}

// The item of a navigation stack's bar that confirms its top screen: the last titled item on the
// right (Done, Create, Resize, Save...), enabled or not: while it is disabled (a name still
// missing), Return does nothing.
std::shared_ptr<BarButtonItem> confirmingItem(ViewController* controller) {
  NavigationItem* navigationItem = shownNavigationItem(controller);
  if (navigationItem == nullptr) return nullptr;
  const BarButtonItems& items = navigationItem->rightBarButtonItems();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto& item = *it;
    if (item == nullptr || item->menu() != nullptr) continue;
    if (item->systemItem() == SystemItem::done || (!item->title().isEmpty() && !item->systemItem())) return item;
  }
  return nullptr;
}

// The item that leaves a full screen, as Escape does: the Done or Cancel of its shown bar.
std::shared_ptr<BarButtonItem> leavingItem(ViewController* controller) {
  auto* navigation = qobject_cast<NavigationController*>(controller);
  if (navigation == nullptr || navigation->isNavigationBarHidden()) return nullptr;
  NavigationItem* navigationItem = shownNavigationItem(controller);
  if (navigationItem == nullptr) return nullptr;
  for (const BarButtonItems* items : {&navigationItem->leftBarButtonItems(), &navigationItem->rightBarButtonItems()}) {
    for (const auto& item : *items) {
      if (item != nullptr && (item->systemItem() == SystemItem::done || item->systemItem() == SystemItem::cancel)) {
        return item;
      }
    }
  }
  return nullptr;
}

// Controls that Space presses, as a click would: buttons, switches, check boxes, a pop-up list,
// and those marked so (colour wells).
bool pressesOnSpace(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr ||
         isPressedBySpace(widget);
}

// What a presented controller shows below its bar: a navigation stack's top screen.
QWidget* contentOf(ViewController& presented) {
  if (auto* navigation = qobject_cast<NavigationController*>(&presented)) {
    if (ViewController* top = navigation->topViewController(); top != nullptr && top->isViewLoaded()) return top->view();
  }
  return presented.view();
}

// The keyboard leaves a field for the screen around it, where a click on that screen puts it: the
// closest enclosing view that takes focus, else the window. The screen's key commands answer again.
void handBackKeyboard(QWidget* field) {
  QWidget* next = field->parentWidget();
  while (next != nullptr && !next->isWindow() && (next->focusPolicy() & Qt::ClickFocus) == 0) next = next->parentWidget();
  (next != nullptr ? next : field->window())->setFocus(Qt::OtherFocusReason);
}

}  // namespace

// Where the keyboard goes when a controller is presented. A dialog starts in its first control
// (top to bottom, its bar left out) when that is a field, its text selected so that typing
// replaces it. Before any other control (a button, a switch, a colour well) it waits before it,
// and so does an alert without a field: no button has the keyboard until the person moves it
// there and sees the ring on it. The first Tab goes to the top control, Space presses nothing,
// and Return performs the dialog's own default action, never the first of a list of choices.
QWidget* initialFocus(ViewController& presented, ModalPresentationStyle style) {
  QWidget* root = presented.view();
  // A full screen is a screen, not a dialog: the keyboard goes to the screen itself when it takes
  // it, else to the window (the screen's key commands), never into its first field.
  if (style == ModalPresentationStyle::fullScreen) {
    return (root->focusPolicy() & Qt::ClickFocus) != 0 ? root : root->window();
  }
  if (style == ModalPresentationStyle::alert) {
    for (QWidget* stop : tabStops(root)) {
      if (takesText(stop)) return stop;
    }
    return root;
  }
  const std::vector<QWidget*> stops = tabStops(contentOf(presented));
  if (!stops.empty() && takesText(stops.front())) return stops.front();
  return root;
}

void Window::noteKeyboardBefore(ViewController& presented) {
  QWidget* focus = QApplication::focusWidget();
  presented.focusBefore_ = focus;
  presented.focusBeforeClicked_ = focus != nullptr && focus == mouseFocused_;
  presented.editedBefore_.reset();
  if (focus != nullptr && focus == editedField_) presented.editedBefore_ = editedFrom_;
}

void Window::giveKeyboardBack(const std::vector<std::shared_ptr<ViewController>>& chain) {
  if (chain.empty()) return;
  auto inChain = [&](const QWidget* widget) {
    return std::any_of(chain.begin(), chain.end(), [&](const auto& controller) {
      return controller->overlay_ != nullptr && controller->overlay_->isAncestorOf(widget);
    });
  };
  QWidget* current = QApplication::focusWidget();
  // Gone elsewhere already (a click on the screen below): it stays there.
  if (current != nullptr && current != this && current->window() == this && !inChain(current)) return;
  const ViewController& first = *chain.front();
  QWidget* back = first.focusBefore_;
  if (back == nullptr || back == this || back->window() != this || !back->isVisible() || inChain(back)) {
    mouseFocused_ = nullptr;
    editedField_ = nullptr;
    setFocus(Qt::OtherFocusReason);
    return;
  }
  // Back as it got there before: a control a click had focused stays out of Return's and Space's
  // reach, and a field's Escape still goes back to the text it had when it took the keyboard.
  mouseFocused_ = first.focusBeforeClicked_ ? back : nullptr;
  editedField_ = first.editedBefore_ ? editableField(back) : nullptr;
  if (editedField_ != nullptr) editedFrom_ = *first.editedBefore_;
  // The reason a closing pop-up gives: the way the keyboard got there is kept as set above.
  back->setFocus(Qt::PopupFocusReason);
}

bool Window::focusNextPrevChild(bool next) {
  ViewController* top = topPresented();
  QWidget* panel = top != nullptr ? top->panel_.data() : nullptr;
  if (panel == nullptr) return QWidget::focusNextPrevChild(next);
  // Qt moves the keyboard on by itself when the control that has it is disabled or hidden (the
  // share sheet's buttons while it works), along the window's focus chain, which runs on behind
  // the panels into the screens they cover: a library under the editor would take the keys unseen
  // and keep them after the panel goes. It stays in the panel on top instead: at its next control,
  // else at the panel itself, as when it came (a full screen's own view or the window).
  QWidget* from = QApplication::focusWidget();
  QWidget* at = from != nullptr && panel->isAncestorOf(from) ? from : panel;
  // At most once round the window's widgets, whatever the focus chain holds.
  for (qsizetype steps = findChildren<QWidget*>().size() + 1; steps > 0; --steps) {
    at = next ? at->nextInFocusChain() : at->previousInFocusChain();
    if (at == nullptr || at == from) break;
    if (panel->isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus) != 0 && at->isEnabled() &&
        at->isVisibleTo(panel) && at->focusProxy() == nullptr) {
      at->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  QWidget* view = top->view();
  if (top->shownStyle_ == ModalPresentationStyle::fullScreen && (view->focusPolicy() & Qt::ClickFocus) == 0) view = this;
  view->setFocus(Qt::OtherFocusReason);
  return true;
}

bool Window::tabPastClosingPanels(QKeyEvent* event) {
  ViewController* key = keyViewController();
  ViewController* closing = key != nullptr ? key->presentedViewController() : nullptr;
  if (closing == nullptr) return false;  // the window's own Tab
  auto inClosing = [closing](const QWidget* widget) {
    for (ViewController* c = closing; c != nullptr; c = c->presentedViewController()) {
      if (widget != nullptr && c->overlay_ != nullptr && c->overlay_->isAncestorOf(widget)) return true;
    }
    return false;
  };
  // As the window's Tab goes, past every control of a panel that still shows while it closes.
  const bool next = event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier) == 0;
  QWidget* start = QApplication::focusWidget();
  // At most once round the window's widgets, whatever the focus chain holds.
  qsizetype steps = findChildren<QWidget*>().size() + 1;
  do {
    focusNextPrevChild(next);
  } while (inClosing(QApplication::focusWidget()) && QApplication::focusWidget() != start && --steps > 0);
  if (inClosing(QApplication::focusWidget())) setFocus(Qt::TabFocusReason);
  return true;
}

QWidget* Window::shownKeyboardChoice() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus == mouseFocused_ || !focus->isEnabled()) return nullptr;
  return focusRing_->ringsFocusOf(focus) ? focus : nullptr;
}

bool Window::spacePressesFocus(QKeyEvent* event) const {
  if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier) return false;
  QWidget* chosen = shownKeyboardChoice();
  return chosen != nullptr && pressesOnSpace(chosen);
}

bool Window::keepSpaceFromFocus(QWidget* target, QKeyEvent* event) const {
  // Reached only when spacePressesFocus said no: the control has the keyboard without showing it.
  return event->key() == Qt::Key_Space && target == QApplication::focusWidget() && pressesOnSpace(target);
}

bool Window::giveSpaceToFocus(QKeyEvent* event) {
  if (!spacePressesFocus(event)) return false;
  // Straight to the control, whether or not the pointer rests on a scroll area (where a held
  // Space pans): sent through the application, the key would meet the panning.
  QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat());
  static_cast<QObject*>(QApplication::focusWidget())->event(&copy);
  return true;
}

void Window::noteFocusIn(QWidget* widget, Qt::FocusReason reason) {
  // A new window activation or a closing menu gives the keyboard back where it was: the edit and
  // the way the keyboard got there are as they were.
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
    // A floating alert Tab went into comes before the others, so that the button the ring goes
    // round shows.
    for (const auto& alert : legacyAlerts_) {
      if (alert != nullptr && alert->isVisible() && alert->isAncestorOf(widget)) alert->raise();
    }
  }
  mouseFocused_ = reason == Qt::MouseFocusReason ? widget : nullptr;
  if (QLineEdit* field = editableField(widget)) {
    editedField_ = field;
    editedFrom_ = field->text();
  } else {
    editedField_ = nullptr;
  }
}

void Window::finishEdit(QWidget* field, QKeyEvent* event) {
  QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
  QPointer<QWidget> guard(field);
  forwardingKey_ = true;
  QApplication::sendEvent(field, &copy);
  forwardingKey_ = false;
  // What Return finished is the value Escape goes back to from now on.
  if (guard != nullptr && guard == editedField_) editedFrom_ = editedField_->text();
}

void Window::revertEdit(QLineEdit* field) {
  if (field != editedField_ || field->text() == editedFrom_) return;
  // As typing would: whoever follows the field's edits hears the old text come back.
  field->selectAll();
  field->insert(editedFrom_);
  field->selectAll();
}

bool Window::handleKey(QWidget* target, QKeyEvent* event) {
  if (target->window() != this) return false;
  // Space on a control that has the keyboard without showing it (the mouse used since the keyboard
  // went there) presses nothing, as Return does not: the control never hears it.
  if (keepSpaceFromFocus(target, event)) return true;
  ViewController* top = topPresented();
  const int key = event->key();
  const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool isReturn = (key == Qt::Key_Return || key == Qt::Key_Enter) && chord == Qt::NoModifier;
  if (QWidget* floating = floatingAlertWithKeyboard()) return floatingAlertKey(floating, *event);
  if (QLineEdit* field = editableField(QApplication::focusWidget()); field != nullptr && chord == Qt::NoModifier) {
    // A field of a dialog belongs to the dialog, whose keys go on below; a field of a screen (a
    // tool's panel) gives the keyboard back to the screen once its Return or Escape is done.
    const bool inDialog = top != nullptr && top->shownStyle_ != ModalPresentationStyle::fullScreen &&
                          top->panel_ != nullptr && top->panel_->isAncestorOf(field);
    if (key == Qt::Key_Escape) {
      revertEdit(field);
      if (!inDialog) {
        handBackKeyboard(field);
        return true;
      }
    } else if (isReturn && !inDialog) {
      QPointer<QLineEdit> guard(field);
      finishEdit(field, event);
      if (guard != nullptr && guard->hasFocus()) handBackKeyboard(guard);
      return true;
    }
  }
  if (top == nullptr) {
    // Return presses the button Tab went to while its ring shows, as Space does.
    if (QAbstractButton* button = isReturn ? pressableButton(shownKeyboardChoice()) : nullptr) {
      button->click();
      return true;
    }
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && chord == Qt::NoModifier) {
      if (tabPastClosingPanels(event)) return true;
      // With floating alerts up, Tab goes round the screen's controls and on to their buttons, the
      // newest first, as on a full screen; else it is the window's own.
      const std::vector<QWidget*> alerts = reachableAlerts();
      if (alerts.empty() || root_ == nullptr || root_->view_ == nullptr) return false;
      tabRound(root_->view_, *event, alerts);
      return true;
    }
    return false;
  }
  QWidget* panel = top->panel_;
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && chord == Qt::NoModifier && panel != nullptr) {
    // Tab and Shift+Tab go round the presented panel's controls and never behind it; on a full
    // screen on to the buttons of the floating alerts over it.
    tabRound(panel, *event,
             top->shownStyle_ == ModalPresentationStyle::fullScreen ? reachableAlerts() : std::vector<QWidget*>());
    return true;
  }
  if (isReturn) return handleReturn(top, event);
  if (top->handlePresentedKey(key)) return true;
  if (key == Qt::Key_Escape) {
    switch (top->shownStyle_) {
      case ModalPresentationStyle::popover:
      case ModalPresentationStyle::pageSheet:
      case ModalPresentationStyle::formSheet:
        userDismiss(top);
        return true;
      case ModalPresentationStyle::fullScreen:
        // A full screen is left as its Done leaves it (the preview); one without (the editor)
        // keeps Escape for its screen.
        if (auto item = leavingItem(top)) {
          if (item->isEnabled()) item->trigger();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

bool Window::floatingAlertKey(QWidget* alert, QKeyEvent& event) {
  const int key = event.key();
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    // The keyboard waiting in the alert before its buttons goes to them first.
    const std::vector<QWidget*> own = tabStops(alert);
    if (std::find(own.begin(), own.end(), QApplication::focusWidget()) == own.end()) {
      tabRound(alert, event);
      return true;
    }
    // From its buttons Tab goes on as it does on the screen below: to the next alert's, then
    // round the screen's controls (the presented panel's, else the root screen's) and back to
    // the alerts.
    ViewController* top = topPresented();
    QWidget* screen = top != nullptr ? top->panel_.data() : (root_ != nullptr ? root_->view_.data() : nullptr);
    std::vector<QWidget*> alerts = reachableAlerts();
    if (std::find(alerts.begin(), alerts.end(), alert) == alerts.end()) alerts.insert(alerts.begin(), alert);
    if (screen == nullptr) {
      screen = alerts.front();
      alerts.erase(alerts.begin());
    }
    tabRound(screen, event, alerts);
    return true;
  }
  const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (!isReturn && key != Qt::Key_Escape) return false;
  // Return presses the button the keyboard went to while its ring shows, else the alert's one
  // action; Escape closes it as that action does, which only puts a message away and drops
  // nothing. Either way the keys stop here, never reaching the screen below unseen.
  QAbstractButton* button = isReturn ? pressableButton(shownKeyboardChoice()) : nullptr;
  if (button == nullptr) button = soleActionButton(alert);
  if (button != nullptr) button->click();
  return true;
}

bool Window::handleReturn(ViewController* top, QKeyEvent* event) {
  QWidget* panel = top->panel_;
  QWidget* focus = QApplication::focusWidget();
  const bool focusInside = panel != nullptr && focus != nullptr && panel->isAncestorOf(focus);
  if (focusInside) {
    // The button the person moved the keyboard to and sees ringed.
    if (QAbstractButton* button = pressableButton(shownKeyboardChoice())) {
      button->click();
      return true;
    }
    // The item of a list or grid the keyboard moved to and sees ringed: Return is that item's, as a
    // click on it, never the panel's default action.
    if (ringsFocusPartOf(focus)) {
      QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat());
      forwardingKey_ = true;
      QApplication::sendEvent(focus, &copy);
      forwardingKey_ = false;
      return true;
    }
    // A multi-line text takes its Return as a new line.
    if (auto* text = qobject_cast<QTextEdit*>(focus); text != nullptr && !text->isReadOnly()) return false;
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus); text != nullptr && !text->isReadOnly()) return false;
    if (takesText(focus)) {
      // The field finishes its edit first (a typed sum becomes its value), then the dialog acts.
      finishEdit(focus, event);
      if (topPresented() != top || top->beingDismissed_) return true;
    }
  }
  QPointer<ViewController> guard(top);
  if (top->handlePresentedKey(event->key())) return true;
  if (guard == nullptr || topPresented() != top || top->beingDismissed_) return true;
  // A full screen is a screen, not a dialog: the items of its bar are commands, none a confirm.
  if (top->shownStyle_ == ModalPresentationStyle::fullScreen) return false;
  // The panel's confirming action; while it is disabled Return does nothing, never another
  // button of the form.
  if (panel != nullptr) {
    if (QPushButton* button = defaultButton(panel)) {
      if (button->isEnabled()) button->click();
      return true;
    }
  }
  if (auto item = confirmingItem(top)) {
    if (item->isEnabled()) item->trigger();
    return true;
  }
  if (panel != nullptr) {
    if (QPushButton* button = soleActionButton(panel)) {
      button->click();
      return true;
    }
  }
  if (top->shownStyle_ == ModalPresentationStyle::popover) {
    // Its changes took effect as they were made: Return closes it as a Done would.
    userDismiss(top);
    return true;
  }
  return false;
}

}  // namespace ui
