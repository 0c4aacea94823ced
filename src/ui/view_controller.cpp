/*
 * Holds the controller's view, its children and its presentation links, and drives the callbacks
 * that follow from them. The view is made on first use by view(); a watcher object then reports
 * the first show as a safe-area change. Appearance transitions run begin then end, and each passes
 * down to the children while the controller forwards appearance. Traits are computed from the
 * parent, the presenter or the window, cached by updateTraits and pushed down to the children and
 * the presented controller. Presenting and dismissing work on the root of the parent chain and
 * hand the work to the Window found above it.
 */
#include "ui/view_controller.h"

#include <QEvent>
#include <QHash>
#include <QPalette>
#include <QWidget>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "ui/key_handover.h"
#include "ui/log.h"
#include "ui/main_thread.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// One hook for the whole process, kept in a function-local static; it is empty until
// setAppearanceHook fills it.
std::function<void(ViewController&)>& appearanceHook() {
  static std::function<void(ViewController&)> hook;
  return hook;
}

// On a demangling failure the raw type name is used. std::free accepts the null a failure returns.
// "::" becomes ".", so "ui::ViewController" turns into "ui.ViewController", the form the keys in
// typeName use.
QString demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString result = status == 0 && name != nullptr ? QString::fromLatin1(name) : QString::fromLatin1(type.name());
  std::free(name);
  return result.replace("::", ".");
}

// Tells its controller once, at the first show of the controller's view, that the safe area
// is there to read (the view's first layout in a window), then goes.
class FirstShowWatcher : public QObject {
 public:
  // Parented to the view, so it goes with the view even if the view is never shown.
  FirstShowWatcher(QWidget* view, std::function<void()> shown) : QObject(view), shown_(std::move(shown)) {
    view->installEventFilter(this);
  }

 protected:
  // At the first Show it stops filtering, moves the callback out and clears the member before
  // calling it, and defers its own deletion until after the call. It returns false for every
  // event, so Show still reaches the view.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && shown_) {
      watched->removeEventFilter(this);
      auto shown = std::move(shown_);
      shown_ = nullptr;
      deleteLater();
      shown();
    }
    return false;
  }

 private:
  std::function<void()> shown_;
};

}  // namespace

void setBackgroundColor(QWidget* widget, const QColor& color) {
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

ViewController::ViewController() = default;

// Detaching the child views first keeps the delete of our view below from taking their widgets
// with it.
ViewController::~ViewController() {
  // Children own their views: take them out of ours before ours goes.
  for (const auto& child : children_) {
    if (child->view_ != nullptr) child->view_->setParent(nullptr);
    child->parent_ = nullptr;
  }
  if (presented_ != nullptr) presented_->presenting_ = nullptr;
  // The QPointers yield null once their widget is gone, and deleting null does nothing.
  delete overlay_.data();
  delete view_.data();
}

// A name missing from the table is returned as demangled, e.g. "ui.SomeController".
QString ViewController::typeName() const {
  static const QHash<QString, QString> platformNames{
      {"ui.ViewController", "UIViewController"},
      {"ui.NavigationController", "UINavigationController"},
      {"ui.AlertController", "UIAlertController"},
  };
  const QString name = demangled(typeid(*this));
  return platformNames.value(name, name);
}

// The hook is kept only while none is set; the first one stays until resetAppearanceHookForTesting
// clears it.
bool ViewController::setAppearanceHook(std::function<void(ViewController&)> hook) {
  if (appearanceHook()) return false;
  appearanceHook() = std::move(hook);
  return true;
}

void ViewController::resetAppearanceHookForTesting() { appearanceHook() = nullptr; }

QWidget* ViewController::view() {
  // loadingView_ stops re-entry: a loadView that calls view() gets null back instead of recursing.
  // A loadView that sets no view gets a plain widget.
  if (view_ == nullptr && !loadingView_) {
    loadingView_ = true;
    loadView();
    if (view_ == nullptr) setView(new QWidget());
    loadingView_ = false;
    // The watcher reaches the controller through a QPointer, so a controller destroyed before its
    // view is first shown is skipped.
    QPointer<ViewController> self(this);
    new FirstShowWatcher(view_, [self] {
      if (self != nullptr) self->viewSafeAreaInsetsDidChange();
    });
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() { setView(new QWidget()); }

// typeName runs on the dynamic type, so the widget is named after the most derived controller.
void ViewController::setView(QWidget* view) {
  view_ = view;
  if (view_ != nullptr) view_->setObjectName(typeName());
}

// The search starts at the parent, so a NavigationController never finds itself; the nearest
// ancestor of that type wins.
NavigationController* ViewController::navigationController() const {
  for (ViewController* current = parent_; current != nullptr; current = current->parent_) {
    if (auto* navigation = qobject_cast<NavigationController*>(current)) return navigation;
  }
  return nullptr;
}

void ViewController::setToolbarItems(BarButtonItems items, bool animated) {
  (void)animated;
  toolbarItems_ = std::move(items);
  emit toolbarItemsChanged();
}

void ViewController::setEditing(bool editing, bool animated) {
  (void)animated;
  editing_ = editing;
  // Before editButtonItem has made the item there is nothing to retitle; editButtonItem sets the
  // title itself when it creates the item.
  if (editButtonItem_ != nullptr) editButtonItem_->setTitle(editing ? "Done" : "Edit");
}

std::shared_ptr<BarButtonItem> ViewController::editButtonItem() {
  if (editButtonItem_ == nullptr) {
    editButtonItem_ = BarButtonItem::system(SystemItem::edit);
    QPointer<ViewController> self(this);
    editButtonItem_->setAction([self] {
      if (self != nullptr) self->setEditing(!self->isEditing(), true);
    });
    editButtonItem_->setTitle(editing_ ? "Done" : "Edit");
  }
  return editButtonItem_;
}

void ViewController::adoptChild(const std::shared_ptr<ViewController>& child) {
  // A controller coming from another parent first leaves it (which may run a disappear
  // transition). Adding it again to the same parent is a no-op, so children_ holds no duplicates.
  if (child->parent_ != nullptr && child->parent_ != this) child->removeFromParent();
  if (child->parent_ == this) return;
  child->parent_ = this;
  children_.push_back(child);
  // The child's traits are updated from this controller's right away, so its cache matches its new
  // place.
  child->updateTraits(traitCollection());
}

void ViewController::releaseChild(ViewController* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      // Erasing may drop the last owner; the local copy keeps the child alive while its links are
      // cleared. A pointer that is not among the children changes nothing.
      std::shared_ptr<ViewController> keep = *it;  // alive until its links are cleared
      children_.erase(it);
      keep->parent_ = nullptr;
      if (keep->view_ != nullptr) keep->view_->setParent(nullptr);
      return;
    }
  }
}

void ViewController::addChild(const std::shared_ptr<ViewController>& child) {
  // A null controller or this controller itself is ignored.
  if (child == nullptr || child.get() == this) return;
  adoptChild(child);
  // A child added under a parent already on screen gets a full appear at once, unanimated.
  if (forwardsAppearanceToChildren() && appearState_ == AppearState::appeared) {
    child->beginAppearanceTransition(true, false);
    child->endAppearanceTransition();
  }
}

void ViewController::removeFromParent() {
  ViewController* parent = parent_;
  if (parent == nullptr) return;
  // Keeps this controller alive through releaseChild, which may erase its last owner.
  // shared_from_this requires the controller to be owned by a std::shared_ptr.
  std::shared_ptr<ViewController> keep = shared_from_this();
  // A controller still appearing is also run through a disappear, ending as disappeared.
  if (appearState_ == AppearState::appeared || appearState_ == AppearState::appearing) {
    beginAppearanceTransition(false, false);
    endAppearanceTransition();
  }
  parent->releaseChild(this);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    // A call in the same direction as the current or finished state returns here without reaching
    // the children.
    if (appearState_ == AppearState::appeared || appearState_ == AppearState::appearing) return;
    // Loads the view before viewWillAppear, so the override can use it.
    view();
    appearState_ = AppearState::appearing;
    appearingAnimated_ = animated;
    viewWillAppear(animated);
    if (appearanceHook()) appearanceHook()(*this);
  } else {
    if (appearState_ == AppearState::disappeared || appearState_ == AppearState::disappearing) return;
    appearState_ = AppearState::disappearing;
    appearingAnimated_ = animated;
    viewWillDisappear(animated);
  }
  if (forwardsAppearanceToChildren()) {
    // The children are iterated over a copy, so a callback that adds or removes children does not
    // invalidate the loop.
    const auto children = children_;
    for (const auto& child : children) child->beginAppearanceTransition(appearing, animated);
  }
}

void ViewController::endAppearanceTransition() {
  if (appearState_ == AppearState::appearing) {
    appearState_ = AppearState::appeared;
    // The animated flag is the one given to the matching begin.
    viewDidAppear(appearingAnimated_);
  } else if (appearState_ == AppearState::disappearing) {
    appearState_ = AppearState::disappeared;
    viewDidDisappear(appearingAnimated_);
  } else {
    // With no transition under way, nothing is called and the children are not visited either.
    return;
  }
  if (forwardsAppearanceToChildren()) {
    const auto children = children_;
    for (const auto& child : children) child->endAppearanceTransition();
  }
}

ViewController* ViewController::presentationRoot() {
  ViewController* current = this;
  while (current->parent_ != nullptr) current = current->parent_;
  return current;
}

const ViewController* ViewController::presentationRoot() const {
  const ViewController* current = this;
  while (current->parent_ != nullptr) current = current->parent_;
  return current;
}

// Climbs the parents to the root, then from the root to its presenter, and repeats. Example: a
// child of a presented sheet goes to the sheet, then to the sheet's presenter, then to that one's
// root, which has window_.
Window* ViewController::window() const {
  const ViewController* current = this;
  while (true) {
    current = current->presentationRoot();
    if (current->window_ != nullptr) return current->window_;
    if (current->presenting_ == nullptr) return nullptr;
    current = current->presenting_;
  }
}

QMargins ViewController::safeAreaInsets() const {
  const Window* host = window();
  return host != nullptr ? host->safeAreaInsets() : QMargins();
}

void ViewController::propagateSafeAreaInsetsChange() {
  // A controller whose view is not loaded gets no callback, but its children and what it presents
  // are still visited.
  if (view_ != nullptr) viewSafeAreaInsetsDidChange();
  const auto children = children_;
  for (const auto& child : children) child->propagateSafeAreaInsetsChange();
  if (const auto presented = presented_) presented->propagateSafeAreaInsetsChange();
}

// Both links are read from the root, so a child answers with what its container presents or is
// presented by.
ViewController* ViewController::presentedViewController() const {
  return presentationRoot()->presented_.get();
}

ViewController* ViewController::presentingViewController() const {
  return presentationRoot()->presenting_;
}

void ViewController::present(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion) {
  if (controller == nullptr) return;
  // Presentations hang off the root of the parent chain, never off a child.
  ViewController* presenter = presentationRoot();
  Window* host = window();
  // Asked for while the panel before still closes (a key command typed right after Escape): it
  // comes once that one has gone, even when it is that panel again. Asked for by the person's
  // command, the keys typed after the command are that panel's: held until it is in, as after a
  // click on a document.
  if (ViewController* closing = presenter->presented_.get();
      closing != nullptr && closing->isClosing() && !presenter->beingPresented_ && !presenter->isClosing() &&
      (controller->presenting_ == nullptr || controller.get() == closing)) {
    QPointer<ViewController> presenterRef(presenter);
    // Key handover starts only while a command is under way; otherwise keys stays null and the
    // queued work only presents.
    std::shared_ptr<KeyHandover> keys = CommandUnderWay::now() ? beginKeyHandover(*presenter) : nullptr;
    closing->afterTransition_.push_back(
        [presenterRef, controller, animated, keys, completion = std::move(completion)]() mutable {
          // The queued work calls present again, so every check below runs once more when the
          // closing panel is gone; a presenter destroyed meanwhile drops the request.
          if (presenterRef != nullptr) presenterRef->present(controller, animated, std::move(completion));
          if (keys == nullptr) return;
          // Not presented (its presenter went): the keys are dropped, never typed where they were
          // typed away from.
          if (controller->presenting_ != nullptr) {
            keys->endIn(*controller);
          } else {
            keys->drop();
          }
        });
    return;
  }
  // A presenter that already presents something or is in a transition, or a controller presented
  // elsewhere, is refused with a log line and nothing else.
  if (presenter->presented_ != nullptr || presenter->beingPresented_ || presenter->beingDismissed_ ||
      controller->presenting_ != nullptr) {
    log::system(QString("Attempt to present %1 on %2 while a presentation is in progress")
                    .arg(controller->typeName(), presenter->typeName()));
    return;
  }
  if (host == nullptr) {
    log::system(QString("Attempt to present %1 on %2 whose view is not in the window hierarchy")
                    .arg(controller->typeName(), presenter->typeName()));
    return;
  }
  host->present(presenter, controller, animated, std::move(completion));
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
  ViewController* root = presentationRoot();
  // If the root presents something, the root dismisses it; otherwise the root is itself presented
  // and its presenter dismisses it.
  ViewController* presenter = root->presented_ != nullptr ? root : root->presenting_.data();
  Window* host = window();
  if (presenter == nullptr || host == nullptr) {
    // With nothing to dismiss or no window, the completion still runs through runOnMain.
    if (completion) runOnMain(std::move(completion));
    return;
  }
  host->dismissPresented(presenter, animated, std::move(completion));
}

void ViewController::dismissSelf(bool animated, std::function<void()> completion) {
  if (ViewController* presenter = presentingViewController()) {
    // The presenter's root has this controller as its presented one, so the dismissal goes through
    // the presenter and takes anything above this controller with it.
    presenter->dismiss(animated, std::move(completion));
  } else {
    dismiss(animated, std::move(completion));
  }
}

void ViewController::setPreferredContentSize(const QSize& size) {
  // An equal size changes nothing and emits no signal.
  if (preferredContentSize_ == size) return;
  preferredContentSize_ = size;
  emit preferredContentSizeChanged();
}

// Sources in order: parent, presenter, own window, the shared window. With none, width 640 is
// used, which is not below kCompactWidthLimit and so gives regular unless the process override
// says otherwise.
TraitCollection ViewController::inheritedTraits() const {
  if (parent_ != nullptr) return parent_->traitCollection();
  if (presenting_ != nullptr) return presenting_->traitCollection();
  if (window_ != nullptr) return window_->traitCollection();
  // Not anywhere yet (a sheet loaded before it is presented): the traits of the one window.
  if (Window* shared = Window::shared()) return shared->traitCollection();
  return TraitCollection::forWindowWidth(TraitCollection::kCompactWidthLimit);
}

QSize compressedFittingSize(const QWidget* view) {
  if (view == nullptr) return {};
  return view->minimumSizeHint().expandedTo(view->minimumSize());
}

TraitCollection ViewController::traitCollection() const {
  // Once updateTraits has run, the cached value is returned; before that the traits are computed
  // on each call.
  if (traits_) return *traits_;
  TraitCollection traits = inheritedTraits();
  if (horizontalOverride_) traits.horizontalSizeClass = *horizontalOverride_;
  return traits;
}

void ViewController::setOverrideHorizontalSizeClass(std::optional<SizeClass> sizeClass) {
  horizontalOverride_ = sizeClass;
  TraitCollection inherited = inheritedTraits();
  // Recomputes from the inherited traits and pushes the result down through updateTraits.
  updateTraits(inherited);
}

void ViewController::updateTraits(const TraitCollection& inherited) {
  TraitCollection mine = inherited;
  if (horizontalOverride_) mine.horizontalSizeClass = *horizontalOverride_;
  const std::optional<TraitCollection> previous = traits_;
  traits_ = mine;
  // The first update has no previous value, so it fills the cache without calling
  // traitCollectionDidChange; later calls fire it only on a real change.
  if (previous && *previous != mine) traitCollectionDidChange(*previous);
  const auto children = children_;
  for (const auto& child : children) child->updateTraits(mine);
  // The presented controller inherits this controller's traits, as inheritedTraits reads them
  // through presenting_.
  if (presented_ != nullptr) presented_->updateTraits(mine);
}

}  // namespace ui
