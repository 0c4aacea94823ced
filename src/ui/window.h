#pragma once
// The application's one window: shows its root controller's view and hosts every presentation
// (sheets, popovers, alerts) and legacy alert as an overlay inside itself. GUI thread only.
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <QWindow>

class QAction;
class QKeyEvent;
class QLineEdit;

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "ui/trait_collection.h"

namespace ui {

class FocusRing;
class KeyCommandRouter;
class KeyHandover;
class QuitGuard;
class ViewController;

class Window : public QWidget {
  Q_OBJECT
 public:
  Window();
  ~Window() override;

  // The most recently made window that still exists.
  static Window* shared();

  void setRootViewController(std::shared_ptr<ViewController> controller);
  ViewController* rootViewController() const { return root_.get(); }
  // The root, followed through presented controllers to the last one.
  ViewController* topmostViewController() const;
  // The top-most controller that is not on its way out: what has the keyboard, and whose key
  // commands answer, from the moment the panels above it start to close.
  ViewController* keyViewController() const;
  // Presents `controller` over the top-most controller, animated; while a presentation or a
  // dismissal is under way, once it has ended. For what may come up over any screen: an alert
  // about work that ended elsewhere.
  void presentOverTopmost(std::shared_ptr<ViewController> controller);

  // Whether a quit of this window is under way: its documents being saved, the person asked about
  // those that could not be, or the window closing (quit_guard.h).
  bool isQuitting() const;

  // The key commands of the focused controller's responder chain, installed on this window.
  KeyCommandRouter& keyCommands() const { return *keyCommands_; }

  // The ring around the widget with the keyboard focus (shown while the keyboard is in use).
  FocusRing& focusRing() const { return *focusRing_; }

  // Holds the keys typed from now on for the screen that comes next, until this handover and every
  // other one under way have ended (key_handover.h).
  std::shared_ptr<KeyHandover> beginKeyHandover();

  // When the person last gave this window a key or a click, on the platform clock (none yet); now
  // while a mouse button is held down in it. What comes up unasked waits for a quiet moment by it.
  std::optional<platform::MonoTime> lastInput() const;
  // A count that moves on with each key and click the person gives the root screen while it has
  // the keyboard (no panel over it, or only ones on their way out): work that would bring a screen
  // over it unasked tells by a change of it whether the person has turned to it meanwhile. Only
  // its change means something: one input counts once for each object it passes through.
  std::uint64_t inputsAtRoot() const { return inputsAtRoot_; }

  // Shows the window, gives it focus and lets the root appear.
  void makeKeyAndVisible();
  bool isKeyAndVisible() const { return visible_; }

  // What system bars or rounded corners cover of the window's edges: nothing on the desktop.
  // Controllers hear of a change (and of every move to another screen) through
  // viewSafeAreaInsetsDidChange.
  QMargins safeAreaInsets() const { return safeAreaInsets_; }
  void setSafeAreaInsetsForTesting(QMargins insets);

  TraitCollection traitCollection() const;
  // Re-reads the size class from the window's width; controllers hear about a change once.
  void updateTraits();

  // Posted on the default notification centre (on the GUI thread) when the window turns from wider
  // than high to higher than wide or back: the desktop's counterpart of a rotation.
  static constexpr const char* kOrientationDidChangeNotification =
      "UIApplicationDidChangeStatusBarOrientationNotification";

  // Legacy alerts: non-modal panels floating over what is shown, one per call, stacked; a panel
  // presented later goes over them. The newest takes the keyboard (before its button, as an alert
  // does) and answers the keys every alert answers (dialog_keys.cpp); a click elsewhere takes the
  // keyboard away from it, and Tab on a full screen or the root goes on from its controls to the
  // buttons of the alerts no panel covers. Its close gives the keyboard to the alert below it while
  // one shows uncovered, else back where it was before it.
  QWidget* showLegacyAlert(const QString& title, const QString& message, const QString& buttonTitle);
  std::vector<QWidget*> legacyAlerts() const;

  // Used by ViewController.
  void present(ViewController* presenter, const std::shared_ptr<ViewController>& controller,
               bool animated, std::function<void()> completion);
  void dismissPresented(ViewController* presenter, bool animated, std::function<void()> completion);
  // A user's dismissal (click outside a popover, Escape): dismisses `presented` and then tells its
  // presentation delegate.
  void userDismiss(ViewController* presented);
  // The presented controller's panel, for tests and placement.
  QWidget* panelOf(const ViewController* presented) const;
  void layoutPresentation(ViewController* presented);
  // Runs what waited for `controller`'s transition to end.
  static void runQueuedWork(ViewController& controller);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Qt's own move of the keyboard when the control that has it is disabled or hidden: with a
  // panel up, it stays in that panel (dialog_keys.cpp).
  bool focusNextPrevChild(bool next) override;

 private:
  friend class KeyHandover;
  bool handlePress(QWidget* target, const QPoint& globalPos);
  bool handleKey(QWidget* target, QKeyEvent* event);
  // A key in a legacy alert with the keyboard, answered as in every alert: Tab round its button,
  // Return on the ringed button or its one action, Escape closing it as that action does.
  bool floatingAlertKey(QWidget* alert, QKeyEvent& event);
  // Return in a presented controller: the button the keyboard went to, else the controller's own
  // answer, else its default action (a default button, the confirming item of its bar, the one
  // push button of a panel that has no other, or, for a popover, closing it).
  bool handleReturn(ViewController* top, QKeyEvent* event);
  // Follows where the keyboard went and how, and the text a field had when it took the keyboard.
  void noteFocusIn(QWidget* widget, Qt::FocusReason reason);
  // A presentation keeps where the keyboard was before it (and how it got there) ...
  void noteKeyboardBefore(ViewController& presented);
  // ... and gives it back there as soon as `chain` starts to close, unless it has gone elsewhere
  // already: keys typed while the panels fade out reach what comes next, never a closing panel.
  void giveKeyboardBack(const std::vector<std::shared_ptr<ViewController>>& chain);
  // Tab on a screen while panels above it close: the screen's next control, none of theirs.
  bool tabPastClosingPanels(QKeyEvent* event);
  // The control the keyboard chose and shows: the one with the focus while its ring shows (got
  // there by Tab or an arrow, the mouse unused since), never one a click gave the keyboard to.
  // What Return and Space press; none otherwise.
  QWidget* shownKeyboardChoice() const;
  // Space on that control: it goes to the control, before any key command or the Space-drag
  // panning of the scroll area under the pointer.
  bool spacePressesFocus(QKeyEvent* event) const;
  // Space reaching a control that Space would press but that is no such choice: kept from it.
  bool keepSpaceFromFocus(QWidget* target, QKeyEvent* event) const;
  // Hands such a Space to the control, past every other filter; false when it is none.
  bool giveSpaceToFocus(QKeyEvent* event);
  // Hands Return to the field first, so that its edit is done before anything else acts.
  void finishEdit(QWidget* field, QKeyEvent* event);
  // Escape in a field: its text goes back to what it was when the field took the keyboard (or at
  // its last Return), as an edit its owner hears.
  void revertEdit(QLineEdit* field);
  // A key event of this window while a handover holds the keys: kept (a first press) or
  // swallowed, and true; false when it goes its way (key_handover.h says which do).
  bool holdKey(QObject* watched, QEvent* event);
  // The legacy alert the keyboard is in, if any: its keys are those of an alert.
  QWidget* floatingAlertWithKeyboard() const;
  // A legacy alert's button closes it, giving back the keyboard when it was in the alert.
  void closeLegacyAlert(QWidget* alert);
  // The keyboard leaves a legacy alert for where it was before the alert took it, while that still
  // shows outside a closing panel, else for the window.
  void giveKeyboardBackFrom(QWidget* alert);
  // Whether a panel presented after the floating alert is up over it.
  bool coveredByPanel(const QWidget* alert) const;
  // The floating alerts shown and covered by no panel, the newest first: those the keyboard reaches
  // (Tab on a screen goes on to their buttons after its own controls).
  std::vector<QWidget*> reachableAlerts() const;
  // Whether `widget` is inside a presented panel on its way out.
  bool inClosingPanel(const QWidget* widget) const;
  // Whether `key` is the quit shortcut, which acts at once.
  bool isQuitKey(const QKeyEvent& key) const;
  // Whether a dialog is up now that neither was where the keyboard was when the handovers began
  // nor was opened by a held key: what came instead of the screen, or over it, a floating alert
  // with the keyboard included.
  bool dialogOutsideHandover() const;
  // A handover of `hold` has ended: its screen came, or (not `came`) will not come and the keys
  // held so far go. After the last one the held keys are typed.
  // `brought` is the panel the handover said it brought, if any: the held keys go to it.
  void endKeyHandover(std::uint64_t hold, bool came, const QPointer<ViewController>& brought);
  // A full screen presented while the handovers of `hold` were under way (with `heldBefore` keys
  // held then) is in: once the handovers that brought it would have ended, one that none brought
  // takes the hold over (takeOverHold).
  void screenCameIn(ViewController* screen, std::uint64_t hold, std::size_t heldBefore);
  // `screen` came in place of the one the hold waits for: the hold ends as a click ends it, and
  // the keys typed since the screen began to come in are typed into it.
  void takeOverHold(ViewController* screen, std::uint64_t hold, std::size_t heldBefore);
  // The person turned to something else (a click, Escape): every handover under way stops holding
  // keys and what they held is dropped; their ends change nothing any more.
  void endKeyHold();
  // Types the next held key once what is coming in is in and the window is active, then the rest
  // on later turns.
  void typeHeldKeys();
  // The window is active again: held keys whose screen came while it was not are typed now, those
  // of a moment the person has left behind (away too long, or typed too long ago) dropped.
  void resumeHeldKeys();
  // A key (`key`) or a mouse button of the person reaching `watched`: when it is this window's, the
  // moment is kept, and counted as the root screen's while that has the keyboard.
  void noteInput(QObject* watched, bool key);
  // The key view controller when it is a presented one, else none.
  ViewController* topPresented() const;
  QRect anchorRect(ViewController* presented) const;
  void layoutAll();
  void safeAreaInsetsDidChange();

  std::shared_ptr<ViewController> root_;
  KeyCommandRouter* keyCommands_ = nullptr;  // owned as a child
  FocusRing* focusRing_ = nullptr;           // owned as a child
  // What a close of the window (its close button, Ctrl+Q) goes through before it quits: the open
  // documents are saved first, and one that cannot be written is asked about. Owned as a child.
  QuitGuard* quitGuard_ = nullptr;
  QAction* quitAction_ = nullptr;  // Ctrl+Q; owned as a child
  bool visible_ = false;
  std::optional<bool> landscape_;  // the aspect last seen, to notice flips
  std::vector<QPointer<QWidget>> legacyAlerts_;
  bool forwardingKey_ = false;  // a key handed on to the focused field passes the filter
  // Keys held for the screen a handover brings: the hold the handovers under way belong to (a new
  // one after each click or Escape), how many there are, the key view controller when the first of
  // them began, the keys in their order, the dialogs held keys or the handovers brought, whether
  // the keys are being typed (keys typed meanwhile wait behind them) and whether one of them is on
  // its way through the window now (it passes the hold).
  struct HeldKey {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    platform::MonoTime typed;  // when the person typed it
  };
  std::uint64_t keyHold_ = 0;
  int keyHandovers_ = 0;
  QPointer<ViewController> keyAtHandover_;
  std::deque<HeldKey> heldKeys_;
  std::vector<QPointer<ViewController>> openedByHeldKeys_;
  bool typingHeldKeys_ = false;
  bool typingHeldKey_ = false;
  std::optional<platform::MonoTime> awaySince_;  // when another window took the activation
  std::optional<platform::MonoTime> lastInput_;
  std::uint64_t inputsAtRoot_ = 0;
  QPointer<QWidget> mouseFocused_;  // the widget a click gave the keyboard to, while it has it
  QPointer<QLineEdit> editedField_;  // the field with the keyboard, and its text from before the edit
  QString editedFrom_;
  QMargins safeAreaInsets_;
  QPointer<QWindow> watchedScreenOf_;  // the platform window whose screen changes are followed
};

// Shows a legacy alert in the shared window (1 button, non-modal); logs when there is no window.
// Any thread: from other threads the alert is shown once the GUI thread gets to it.
void showLegacyAlert(const QString& title, const QString& message, const QString& buttonTitle);

}  // namespace ui
