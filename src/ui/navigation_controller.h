#pragma once
// A stack of controllers under a navigation bar, with an optional toolbar at the bottom. The bar
// shows the top controller's title (or title view), its left items or else a back button titled
// after the previous controller, and its right items; the toolbar shows the top controller's
// toolbar items. Changes to either show at once.
#include <QPointer>

#include "ui/main_thread.h"
#include "ui/view_controller.h"

#include <QLabel>
class QHBoxLayout;

namespace ui {

enum class BarStyle { standard, black };

class NavigationController;

class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  // After every push, pop and set, once the new top has appeared (at once when not animated).
  virtual void didShowViewController(NavigationController& navigation, ViewController& controller, bool animated) {
    (void)navigation, (void)controller, (void)animated;
  }
};

class NavigationController : public ViewController {
  Q_OBJECT
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
  ~NavigationController() override;

  void push(const std::shared_ptr<ViewController>& controller, bool animated);
  std::shared_ptr<ViewController> pop(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRoot(bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  ViewController* topViewController() const;
  // The controller presented over the navigation controller, else the top one.
  ViewController* visibleViewController() const;
  // A presented stack answers keys as its top controller does (a sheet wrapped for compact width
  // keeps its Return and Escape).
  bool handlePresentedKey(int key) override;

  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated = false);
  BarStyle barStyle() const { return barStyle_; }
  void setBarStyle(BarStyle style);

  std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // For tests and callers that place things relative to the bars.
  QWidget* navigationBar();
  QWidget* toolbar();
  QLabel* titleLabel() const { return titleLabel_; }
  // The back button's item while one is shown.
  std::shared_ptr<BarButtonItem> backButtonItem() const { return backItem_; }

  static constexpr Seconds kSlideDuration{0.3};
  static constexpr int kBarHeight = 50;     // pixels
  static constexpr int kToolbarHeight = 50;  // pixels

 protected:
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool forwardsAppearanceToChildren() const override { return false; }

 private:
  // Moves from `from` (may be null) to the current top, with appearance callbacks while shown.
  void transition(const std::shared_ptr<ViewController>& from, bool animated, bool forward,
                  std::vector<std::shared_ptr<ViewController>> removed);
  void finishPendingTransition();
  void showTop();
  void refreshBars();
  void watch(ViewController* controller);
  void applyBarColors();

  std::vector<std::shared_ptr<ViewController>> stack_;
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
  BarStyle barStyle_ = BarStyle::standard;
  QPointer<QWidget> bar_;
  QPointer<QWidget> content_;
  QPointer<QWidget> toolbar_;
  QPointer<QLabel> titleLabel_;
  QPointer<QWidget> leftBox_;
  QPointer<QWidget> rightBox_;
  QPointer<QWidget> titleBox_;
  std::shared_ptr<BarButtonItem> backItem_;
  std::function<void()> pendingFinish_;
  unsigned generation_ = 0;
  QPointer<QWidget> shownTitleView_;
  std::vector<QPointer<QWidget>> borrowedItemViews_;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
};

}  // namespace ui
