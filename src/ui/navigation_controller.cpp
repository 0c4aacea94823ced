/*
 * Keeps a stack of child view controllers and shows only the top one, under a navigation bar and
 * above a toolbar whose items come from that top controller. push, pop, popToRoot and
 * setViewControllers change stack_ first and then call transition. transition reparents the new
 * top's view into the content area, refreshes the bars, sends appearance calls in stack order, and
 * stores its finishing work in pendingFinish_. That work runs right away or at the end of a slide
 * animation, and any later stack change first runs a pending finish. refreshBars borrows item
 * views into the bar boxes and returns them before each refresh and on destruction.
 */
#include "ui/navigation_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/animator.h"
#include "ui/key_command.h"
#include "ui/appearance.h"
#include "ui/log.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace ui {

namespace {

// Inner padding at both ends of the navigation bar and of the toolbar.
constexpr int kBarSideMargin = 8;  // pixels
constexpr int kTitleFontSize = 17;

// Keeps every child view filling it (the stack's views are shown one at a time).
class ContentHost : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Each direct child is resized to the full host, so any view that has been reparented in already
  // fills the content area.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      child->setGeometry(rect());
    }
  }
};

// A row with no margins and no spacing, installed as `widget`'s layout and returned so callers can
// add stretches or widgets.
QHBoxLayout* rowLayout(QWidget* widget) {
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

// A null root leaves the stack empty, so topViewController() is nullptr until something is pushed
// or set.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root != nullptr) {
    adoptChild(root);
    stack_.push_back(root);
    watch(root.get());
  }
}

// Qt deletes a widget's children with it, so borrowed item views and a custom title view are
// unparented first to survive the bars' destruction.
NavigationController::~NavigationController() {
  // The bars borrow the items' views; give them back before the bars go.
  for (const auto& view : borrowedItemViews_) {
    if (view != nullptr) view->setParent(nullptr);
  }
  if (shownTitleView_ != nullptr) shownTitleView_->setParent(nullptr);
}

// Builds a column of navigation bar, content host (taking all spare height) and toolbar, then
// applies colours, shows the current top and fills the bars. Until this runs, bar_ and content_
// are null, and the methods that test for them do nothing.
void NavigationController::loadView() {
  auto* root = new QWidget();
  setBackgroundColor(root, SystemColor::systemBackground());
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new QWidget(root);
  bar_->setObjectName("navigationBar");
  bar_->setFixedHeight(kBarHeight);
  auto* barRow = rowLayout(bar_);
  barRow->setContentsMargins(kBarSideMargin, 0, kBarSideMargin, 0);
  // The sides are widened to each other's width to keep the title centred; the stretches keep
  // the items at the bar's outer edges while that happens.
  leftBox_ = new QWidget(bar_);
  rowLayout(leftBox_)->addStretch(1);
  titleBox_ = new QWidget(bar_);
  auto* titleRow = rowLayout(titleBox_);
  titleLabel_ = new QLabel(titleBox_);
  titleLabel_->setObjectName("navigationTitle");
  titleLabel_->setFont(systemFont(kTitleFontSize, FontWeight::semibold));
  titleLabel_->setAlignment(Qt::AlignCenter);
  titleRow->addWidget(titleLabel_);
  rightBox_ = new QWidget(bar_);
  rowLayout(rightBox_)->addStretch(1);
  barRow->addWidget(leftBox_);
  // The title box alone takes the stretch, so the side boxes keep their sizes and the title gets
  // the middle.
  barRow->addWidget(titleBox_, 1);
  barRow->addWidget(rightBox_);

  content_ = new ContentHost(root);
  content_->setObjectName("navigationContent");

  toolbar_ = new QWidget(root);
  toolbar_->setObjectName("toolbar");
  toolbar_->setFixedHeight(kToolbarHeight);
  auto* toolRow = rowLayout(toolbar_);
  toolRow->setContentsMargins(kBarSideMargin, 0, kBarSideMargin, 0);

  column->addWidget(bar_);
  column->addWidget(content_, 1);
  column->addWidget(toolbar_);
  setView(root);
  // These run after setView so that a bar style, stack or items set before loading are applied to
  // the new widgets.
  applyBarColors();
  showTop();
  refreshBars();
}

// bar_ is set only by loadView; view() is called first so the bar exists before it is returned.
// toolbar() does the same.
QWidget* NavigationController::navigationBar() {
  view();
  return bar_;
}

QWidget* NavigationController::toolbar() {
  view();
  return toolbar_;
}

// With the black style both bars are black; otherwise both use the shared appearance tint. The
// title colour always comes from the appearance. Before loading this returns early, and loadView
// applies the style later.
void NavigationController::applyBarColors() {
  if (bar_ == nullptr) return;
  const Appearance& appearance = Appearance::shared();
  const QColor background =
      barStyle_ == BarStyle::black ? QColor(Qt::black) : appearance.navigationBarTint;
  setBackgroundColor(bar_, background);
  setBackgroundColor(toolbar_, background);
  QPalette palette = titleLabel_->palette();
  palette.setColor(QPalette::WindowText, appearance.navigationTitle);
  titleLabel_->setPalette(palette);
}

void NavigationController::setBarStyle(BarStyle style) {
  barStyle_ = style;
  applyBarColors();
}

// `animated` is not used. barHidden_ is stored so that refreshBars and a later load apply it, and
// it is applied at once if the bar already exists.
void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  (void)animated;
  barHidden_ = hidden;
  if (bar_ != nullptr) bar_->setVisible(!hidden);
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
  (void)animated;
  toolbarHidden_ = hidden;
  if (toolbar_ != nullptr) toolbar_->setVisible(!hidden);
}

ViewController* NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back().get();
}

// Something presented over this controller takes precedence over the top of the stack.
ViewController* NavigationController::visibleViewController() const {
  if (ViewController* presented = presentedViewController()) return presented;
  return topViewController();
}

// The top is skipped when it is this controller itself, so the call never turns back on itself.
bool NavigationController::handlePresentedKey(int key) {
  ViewController* top = topViewController();
  return top != nullptr && top != this && top->handlePresentedKey(key);
}

// Bars are refreshed only when the changed controller is the current top; changes from controllers
// further down the stack are ignored. transition's release removes these connections.
void NavigationController::watch(ViewController* controller) {
  connect(&controller->navigationItem(), &NavigationItem::changed, this, [this, controller] {
    if (controller == topViewController()) refreshBars();
  });
  connect(controller, &ViewController::toolbarItemsChanged, this, [this, controller] {
    if (controller == topViewController()) refreshBars();
  });
}

// A controller already in the stack is logged and ignored, so each controller appears at most
// once.
void NavigationController::push(const std::shared_ptr<ViewController>& controller, bool animated) {
  if (controller == nullptr) return;
  if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) {
    log::system(QString("Pushing %1 more than once is not supported").arg(controller->typeName()));
    return;
  }
  // Any slide still running is finished first, so `from` is the top as it stands now and no stale
  // finish touches the new state.
  finishPendingTransition();
  std::shared_ptr<ViewController> from = stack_.empty() ? nullptr : stack_.back();
  adoptChild(controller);
  stack_.push_back(controller);
  watch(controller.get());
  transition(from, animated, true, {});
}

// The root is never popped: with one controller or none this returns nullptr and nothing changes.
std::shared_ptr<ViewController> NavigationController::pop(bool animated) {
  if (stack_.size() <= 1) return nullptr;
  finishPendingTransition();
  std::shared_ptr<ViewController> popped = stack_.back();
  stack_.pop_back();
  transition(popped, animated, false, {popped});
  return popped;
}

// Returns what was above the root, bottom to top; the transition goes straight from the old top to
// the root.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToRoot(bool animated) {
  if (stack_.size() <= 1) return {};
  finishPendingTransition();
  std::shared_ptr<ViewController> from = stack_.back();
  std::vector<std::shared_ptr<ViewController>> removed(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  transition(from, animated, false, removed);
  return removed;
}

// Example: stack [A,B,C] set to [A,B] removes C; B was already in the stack, so the move counts as
// backward. Setting [A,D] adopts D, removes B and C, and goes forward.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
  finishPendingTransition();
  std::shared_ptr<ViewController> from = stack_.empty() ? nullptr : stack_.back();
  std::vector<std::shared_ptr<ViewController>> removed;
  // Only controllers missing from the new list are released; controllers kept in place keep their
  // connections.
  for (const auto& old : stack_) {
    if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) removed.push_back(old);
  }
  bool forward = true;
  for (const auto& controller : controllers) {
    if (std::find(stack_.begin(), stack_.end(), controller) == stack_.end()) {
      adoptChild(controller);
      watch(controller.get());
    }
  }
  if (!controllers.empty() && std::find(stack_.begin(), stack_.end(), controllers.back()) != stack_.end()) {
    forward = false;  // the new top was already in the stack: going back to it
  }
  stack_ = std::move(controllers);
  transition(from, animated, forward, removed);
}

// The top view is moved into the content area, sized to it and raised above any outgoing view
// still shown.
void NavigationController::showTop() {
  if (content_ == nullptr || stack_.empty()) return;
  QWidget* top = stack_.back()->view();
  if (top->parentWidget() != content_) top->setParent(content_);
  top->setGeometry(content_->rect());
  top->show();
  top->raise();
  // The top controller's key commands replace the previous one's.
  setNeedsKeyCommandsUpdate();
}

// `from` is the previous top and `removed` lists the controllers to release once the move is done.
// `forward` selects the order of appearance calls and the direction of the slide.
void NavigationController::transition(const std::shared_ptr<ViewController>& from, bool animated,
                                      bool forward, std::vector<std::shared_ptr<ViewController>> removed) {
  std::shared_ptr<ViewController> to = stack_.empty() ? nullptr : stack_.back();
  auto release = [this](const std::vector<std::shared_ptr<ViewController>>& gone) {
    for (const auto& controller : gone) {
      disconnect(&controller->navigationItem(), nullptr, this, nullptr);
      disconnect(controller.get(), nullptr, this, nullptr);
      if (controller->isViewLoaded()) controller->view()->hide();
      releaseChild(controller.get());
    }
  };
  auto tellDelegate = [this, animated](const std::shared_ptr<ViewController>& shownTop) {
    if (shownTop == nullptr) return;
    if (auto delegate = delegate_.lock()) delegate->didShowViewController(*this, *shownTop, animated);
  };
  // The top did not change (for example, only lower entries were replaced): release, refresh and
  // notify, with no appearance calls and no animation.
  if (from == to) {
    release(removed);
    refreshBars();
    tellDelegate(to);
    return;
  }
  // Appearance calls are sent only when this controller is itself on screen; otherwise its own
  // viewWillAppear later forwards them to the top.
  const bool shown = hasAppeared();
  if (isViewLoaded()) {
    showTop();
    // When going back, the outgoing view is raised above the incoming one so it slides off on top.
    if (!forward && from != nullptr && from->isViewLoaded()) from->view()->raise();  // slides away on top
  }
  refreshBars();
  // Forward begins the incoming controller before the outgoing one; backward reverses that order.
  if (shown) {
    if (forward) {
      if (to) to->beginAppearanceTransition(true, animated);
      if (from) from->beginAppearanceTransition(false, animated);
    } else {
      if (from) from->beginAppearanceTransition(false, animated);
      if (to) to->beginAppearanceTransition(true, animated);
    }
  }
  // Captures everything by value, so it can run after this call returns. It hides and unparents
  // the outgoing view if it is still in the content area, fits the new top, releases `removed`,
  // ends the appearance calls and tells the delegate.
  pendingFinish_ = [this, from, to, removed, shown, release, tellDelegate] {
    if (from != nullptr && from->isViewLoaded() && from != to) {
      QWidget* old = from->view();
      if (old->parentWidget() == content_) {
        old->hide();
        old->setParent(nullptr);
      }
    }
    if (to != nullptr && to->isViewLoaded() && content_ != nullptr) to->view()->setGeometry(content_->rect());
    release(removed);
    if (shown) {
      if (from) from->endAppearanceTransition();
      if (to) to->endAppearanceTransition();
    }
    tellDelegate(to);
  };
  // Each transition gets a new generation, and an animation's completion finishes only if its
  // generation is still current. A completion that arrives after a newer transition has begun does
  // nothing.
  const unsigned generation = ++generation_;
  // Without animation, while not shown, or before loading, the finish runs immediately.
  if (!animated || !shown || content_ == nullptr) {
    finishPendingTransition();
    return;
  }
  // Forward: the incoming view starts one width to the right and the outgoing one moves a third of
  // a width left. For a 390 px content area, incoming goes 390 to 0 and outgoing goes 0 to -130.
  // Backward mirrors this.
  const int width = content_->width();
  QPointer<NavigationController> self(this);
  Animator::run(
      kSlideDuration,
      [&] {
        QWidget* incoming = to ? to->view() : nullptr;
        QWidget* outgoing = from && from->isViewLoaded() ? from->view() : nullptr;
        if (incoming != nullptr) {
          incoming->move(forward ? width : -width / 3, 0);
          Animator::animate(incoming, "pos", QPoint(0, 0));
        }
        if (outgoing != nullptr) Animator::animate(outgoing, "pos", QPoint(forward ? -width / 3 : width, 0));
      },
      [self, generation](bool) {
        if (self != nullptr && self->generation_ == generation) self->finishPendingTransition();
      });
}

void NavigationController::finishPendingTransition() {
  if (!pendingFinish_) return;
  // The function is taken out and cleared before it runs, so a call made during `finish` sees
  // nothing pending and it never runs twice.
  std::function<void()> finish = std::move(pendingFinish_);
  pendingFinish_ = nullptr;
  finish();
}

// Rebuilds the bars from the current top; does nothing until the view is loaded.
void NavigationController::refreshBars() {
  if (bar_ == nullptr) return;
  // Views borrowed for the previous top are unparented, not deleted, since their items still own
  // them.
  for (const auto& borrowed : borrowedItemViews_) {
    if (borrowed != nullptr) {
      borrowed->hide();
      borrowed->setParent(nullptr);
    }
  }
  borrowedItemViews_.clear();
  if (shownTitleView_ != nullptr) {
    shownTitleView_->hide();
    shownTitleView_->setParent(nullptr);
    shownTitleView_ = nullptr;
  }
  const QColor tint = Appearance::shared().navigationTint;
  auto place = [&](const BarButtonItems& items, QWidget* box) {
    for (const auto& item : items) {
      item->setBarTint(tint);
      QWidget* itemView = item->view();
      if (itemView == nullptr) continue;
      // On the left side the items go before the trailing stretch.
      auto* row = static_cast<QBoxLayout*>(box->layout());
      // The left box ends with a stretch, so its items go before it and pack to the left. The
      // right box's stretch comes first, so appending packs its items to the right. The toolbar
      // row has no stretch.
      row->insertWidget(box == leftBox_ ? row->count() - 1 : row->count(), itemView);
      itemView->show();
      borrowedItemViews_.emplace_back(itemView);
    }
  };

  ViewController* top = topViewController();
  BarButtonItems left;
  if (top != nullptr) left = top->navigationItem().leftBarButtonItems();
  // A back item is shown only when the top sets no left items, is not the root, and does not hide
  // the back button. Its title falls back from the previous controller's back title to its title,
  // then to "Back".
  if (left.empty() && top != nullptr && stack_.size() > 1 && !top->navigationItem().hidesBackButton()) {
    ViewController* previous = stack_[stack_.size() - 2].get();
    QString backTitle = previous->navigationItem().backButtonTitle();
    if (backTitle.isEmpty()) backTitle = previous->title();
    if (backTitle.isEmpty()) backTitle = "Back";
    // The back item is created once and reused across refreshes; it holds a QPointer, so a tap
    // after this controller is gone does nothing.
    if (backItem_ == nullptr) {
      QPointer<NavigationController> self(this);
      backItem_ = BarButtonItem::symbol("chevron.left", [self] {
        if (self != nullptr) self->pop(true);
      });
    }
    backItem_->setTitle(backTitle);
    left.push_back(backItem_);
  }
  place(left, leftBox_);
  if (top != nullptr && top->navigationItem().titleView() != nullptr) {
    shownTitleView_ = top->navigationItem().titleView();
    titleLabel_->hide();
    titleBox_->layout()->addWidget(shownTitleView_);
    shownTitleView_->show();
  } else {
    titleLabel_->setText(top != nullptr ? top->title() : QString());
    titleLabel_->show();
  }
  place(top != nullptr ? top->navigationItem().rightBarButtonItems() : BarButtonItems{}, rightBox_);
  place(top != nullptr ? top->toolbarItems() : BarButtonItems{}, toolbar_);
  // Equal sides keep the title centred.
  const int side = std::max(leftBox_->sizeHint().width(), rightBox_->sizeHint().width());
  leftBox_->setMinimumWidth(side);
  rightBox_->setMinimumWidth(side);
  // Hidden flags are applied again here because the refresh may have run before the setters'
  // effects took hold.
  bar_->setVisible(!barHidden_);
  toolbar_->setVisible(!toolbarHidden_);
}

// These four forward this controller's own appearance events to the current top only.
void NavigationController::viewWillAppear(bool animated) {
  if (ViewController* top = topViewController()) top->beginAppearanceTransition(true, animated);
}

void NavigationController::viewDidAppear(bool) {
  if (ViewController* top = topViewController()) top->endAppearanceTransition();
}

void NavigationController::viewWillDisappear(bool animated) {
  if (ViewController* top = topViewController()) top->beginAppearanceTransition(false, animated);
}

void NavigationController::viewDidDisappear(bool) {
  if (ViewController* top = topViewController()) top->endAppearanceTransition();
}

}  // namespace ui
