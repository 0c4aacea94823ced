#pragma once
// The binding kit of the declarative screens: a Qt-free model (a platform::Observable), a widget
// tree built once by a Screen, and bindings that write the model's values into the widgets on
// refresh (only values that changed, with the widgets' signals blocked) and a control's edits back
// into the model at once. GUI thread only.
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/observable.h"
#include "ui/view_controller.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace ui {

class CollectionView;
class CollectionViewCell;
class FlowBox;
class SegmentedControl;
class Stepper;

class BindingSet {
 public:
  BindingSet() = default;
  ~BindingSet();
  BindingSet(const BindingSet&) = delete;
  BindingSet& operator=(const BindingSet&) = delete;

  // A will-change of the model, or a change of the defaults key, schedules a refresh.
  void observe(platform::Observable& model);
  void observeDefaults(const std::string& key);
  // Once per main-queue turn, however many changes come.
  void scheduleRefresh();
  void refreshNow();
  int refreshCount() const { return refreshes_; }

  // Model -> widget. `text` takes labels, buttons and line edits.
  void text(QWidget* widget, std::function<QString()> value);
  void enabled(QWidget* widget, std::function<bool()> value);
  void visible(QWidget* widget, std::function<bool()> value);

  // Two-way: the control's write reaches the model at once through `set`.
  void toggle(QAbstractButton* button, std::function<bool()> get, std::function<void(bool)> set);
  void textField(QLineEdit* field, std::function<QString()> get, std::function<void(const QString&)> set);
  void picker(SegmentedControl* control, std::function<int()> get, std::function<void(int)> set);
  void picker(QComboBox* control, std::function<int()> get, std::function<void(int)> set);
  void stepper(Stepper* control, std::function<double()> get, std::function<void(double)> set);

  // One widget per id, kept across refreshes and reorders: new ids get `make`, gone ids lose their
  // widget, and every kept widget gets `update`.
  void forEach(FlowBox* box, std::function<std::vector<std::string>()> ids,
               std::function<QWidget*(const std::string& id)> make,
               std::function<void(QWidget* widget, const std::string& id)> update);

  // The same over a collection view's only section: cells follow their ids through batch updates
  // (inserts, deletes and moves), and `update` configures each cell shown.
  void forEach(CollectionView* view, std::function<std::vector<std::string>()> ids,
               std::function<CollectionViewCell*()> make,
               std::function<void(CollectionViewCell* cell, const std::string& id)> update);

  // Presents `make()` from `host` when `isPresented` turns true, dismisses it when it turns false,
  // and whenever the presented controller goes away by another path (the user, or the controller
  // closing itself) clears the flag through `setPresented` and calls `onDismiss` once. While another
  // panel is up over the host, it is presented once that one has gone, never refused.
  void presentWhen(ViewController* host, std::function<bool()> isPresented, std::function<void(bool)> setPresented,
                   std::function<std::shared_ptr<ViewController>()> make, std::function<void()> onDismiss = {});

 private:
  struct Presenter;
  struct ListSource;
  std::vector<std::shared_ptr<ListSource>> sources_;
  std::vector<std::function<void()>> refreshers_;
  std::vector<platform::ObserverToken> tokens_;
  std::vector<std::shared_ptr<Presenter>> presenters_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool scheduled_ = false;
  int refreshes_ = 0;
};

class HostingController;

// A declarative screen: builds its widget tree once and configures its bar.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual QWidget* build(BindingSet& bindings) = 0;
  virtual void configure(NavigationItem& item) { (void)item; }
  // Each time the screen is about to come on screen (its controller's viewWillAppear).
  virtual void willAppear() {}
  // The controller showing the screen (set when it is handed to one), for presenting from it.
  HostingController* host() const { return host_; }

 private:
  friend class HostingController;
  HostingController* host_ = nullptr;
};

class HostingController : public ViewController {
  Q_OBJECT
 public:
  explicit HostingController(std::unique_ptr<Screen> screen);
  Screen& screen() const { return *screen_; }
  BindingSet& bindings() { return bindings_; }

 protected:
  void loadView() override;
  void viewWillAppear(bool animated) override;

 private:
  std::unique_ptr<Screen> screen_;
  BindingSet bindings_;
};

}  // namespace ui
