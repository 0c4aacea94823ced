#pragma once
// A screen or part of one: owns its view (made on first use), gets appearance callbacks from the
// container that shows it, has children, a navigation item, toolbar items and presents other
// controllers. GUI thread only. Controllers are owned by std::shared_ptr; back links (parent,
// presenter) are weak.
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/bar_button_item.h"
#include "ui/navigation_item.h"
#include "ui/presentation.h"
#include "ui/trait_collection.h"

namespace ui {

class KeyCommand;  // menus and key commands build on this layer
class NavigationController;
class Window;

class ViewController : public QObject, public std::enable_shared_from_this<ViewController> {
  Q_OBJECT
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded on first use (loadView, then viewDidLoad).
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  // The controller's class name, module-qualified ("velto.SettingsViewController"); this layer's
  // own classes answer the platform's names ("UIViewController", "UINavigationController", ...).
  virtual QString typeName() const;

  // Runs after every viewWillAppear of every controller (page tracking). Set once per process; a
  // second call is refused and returns false.
  static bool setAppearanceHook(std::function<void(ViewController&)> hook);
  static void resetAppearanceHookForTesting();

  QString title() const { return navigationItem_.title(); }
  void setTitle(const QString& title) { navigationItem_.setTitle(title); }
  NavigationItem& navigationItem() { return navigationItem_; }
  NavigationController* navigationController() const;

  const BarButtonItems& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(BarButtonItems items, bool animated = false);

  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  // "Edit" / "Done": toggles editing.
  std::shared_ptr<BarButtonItem> editButtonItem();

  // Children follow their parent's appearance and traits; their views are placed by the parent.
  void addChild(const std::shared_ptr<ViewController>& child);
  void removeFromParent();
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  ViewController* parentViewController() const { return parent_; }

  // Presentation. Completions run on the GUI thread after the transition.
  void present(const std::shared_ptr<ViewController>& controller, bool animated,
               std::function<void()> completion = {});
  void dismiss(bool animated, std::function<void()> completion = {});
  // A panel closing itself (its Cancel, Create, Done): its presenter dismisses it with whatever it
  // presents above it, so that a picker it opened, even one still on its way out, never stands in
  // for it. A controller shown by no presenter dismisses as dismiss does.
  void dismissSelf(bool animated, std::function<void()> completion = {});
  ViewController* presentedViewController() const;
  ViewController* presentingViewController() const;
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  // On its way out: being dismissed, or asked to be while a transition was under way (then the
  // keyboard and the key commands have gone below it already).
  bool isClosing() const { return beingDismissed_ || dismissalPending_; }
  ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { modalPresentationStyle_ = style; }
  PopoverPresentation& popoverPresentation() { return popover_; }
  const PopoverPresentation& popoverPresentation() const { return popover_; }
  void setPresentationDelegate(std::weak_ptr<PresentationDelegate> delegate) {
    presentationDelegate_ = std::move(delegate);
  }
  std::shared_ptr<PresentationDelegate> presentationDelegate() const {
    return presentationDelegate_.lock();
  }
  // The style the controller is shown in (alerts choose theirs).
  virtual ModalPresentationStyle effectivePresentationStyle() const { return modalPresentationStyle_; }

  // Empty = the view's size hint.
  QSize preferredContentSize() const { return preferredContentSize_; }
  void setPreferredContentSize(const QSize& size);

  TraitCollection traitCollection() const;
  // Replaces the horizontal size class for this controller and everything below it.
  void setOverrideHorizontalSizeClass(std::optional<SizeClass> sizeClass);

  // The window the controller is shown in, if any.
  Window* window() const;

  // The part of the view's edges that something of the system covers: its window's insets (a
  // desktop window has none, so zero), zero outside a window.
  QMargins safeAreaInsets() const;

  // Keyboard.
  virtual std::vector<std::shared_ptr<KeyCommand>> keyCommands() const { return {}; }
  virtual bool canBecomeFirstResponder() const { return false; }
  // A key pressed while this controller is the topmost presented one; true = handled.
  virtual bool handlePresentedKey(int key) { (void)key; return false; }

  // Appearance transitions, driven by containers (never by show/hide events, which also come on
  // minimising). Repeated calls in the same direction are ignored.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  bool hasAppeared() const { return appearState_ == AppearState::appeared; }

  // Traits flow down from the window; a change calls traitCollectionDidChange once per controller.
  void updateTraits(const TraitCollection& inherited);

 signals:
  void toolbarItemsChanged();
  void preferredContentSizeChanged();
  // After the window took this presented controller off screen, by any path (the user, its
  // presenter, or the controller dismissing itself). What was asked for while it closed (a panel a
  // key command asked for) is presented right after this, in the same turn: a listener that would
  // present something waits a turn (as performWhenNothingPresented does), else it takes the place
  // of what was asked first and that is refused.
  void dismissed();

 protected:
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void traitCollectionDidChange(const TraitCollection& previous) { (void)previous; }
  // The safe-area insets may have changed: once when the view is first shown (laid out in its
  // window), then whenever the window moves to another screen or its insets change.
  virtual void viewSafeAreaInsetsDidChange() {}
  // Containers forward appearance to the children they show themselves.
  virtual bool forwardsAppearanceToChildren() const { return true; }
  void setView(QWidget* view);
  // For containers managing their own children list.
  void adoptChild(const std::shared_ptr<ViewController>& child);
  void releaseChild(ViewController* child);

 private:
  friend class Window;
  enum class AppearState { disappeared, appearing, appeared, disappearing };

  ViewController* presentationRoot();
  const ViewController* presentationRoot() const;
  // viewSafeAreaInsetsDidChange for this controller (when its view is loaded), its children and
  // what it presents.
  void propagateSafeAreaInsetsChange();
  TraitCollection inheritedTraits() const;

  QPointer<QWidget> view_;
  bool loadingView_ = false;
  NavigationItem navigationItem_;
  BarButtonItems toolbarItems_;
  bool editing_ = false;
  std::shared_ptr<BarButtonItem> editButtonItem_;
  std::vector<std::shared_ptr<ViewController>> children_;
  QPointer<ViewController> parent_;
  AppearState appearState_ = AppearState::disappeared;
  bool appearingAnimated_ = false;

  // Presentation (set by Window).
  std::shared_ptr<ViewController> presented_;
  QPointer<ViewController> presenting_;
  QPointer<Window> window_;  // set on a window's root
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  // A dismissal asked for while a transition was under way waits for it; the panel counts as
  // closing from the request on (the keyboard and the key commands go below at once).
  bool dismissalPending_ = false;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::pageSheet;
  ModalPresentationStyle shownStyle_ = ModalPresentationStyle::pageSheet;
  PopoverPresentation popover_;
  std::weak_ptr<PresentationDelegate> presentationDelegate_;
  QSize preferredContentSize_;
  QPointer<QWidget> overlay_;       // the overlay the controller is presented in
  QPointer<QWidget> panel_;         // the panel holding its view inside the overlay
  // Where the keyboard was before the presentation, given back as it starts to go: the widget,
  // whether a click had put the keyboard there, and the text a field had when it took it.
  QPointer<QWidget> focusBefore_;
  bool focusBeforeClicked_ = false;
  std::optional<QString> editedBefore_;
  std::vector<std::function<void()>> afterTransition_;  // work waiting for the transition to end

  std::optional<SizeClass> horizontalOverride_;
  std::optional<TraitCollection> traits_;
};

// Fills a widget's background with a colour.
void setBackgroundColor(QWidget* widget, const QColor& color);

// The smallest size the view's layout allows (its minimum size hint, at least its minimum size).
QSize compressedFittingSize(const QWidget* view);

}  // namespace ui
