/*
 * Implements BindingSet. Each binding call appends a refresher closure to refreshers_, and
 * refreshNow runs a snapshot of them in the order they were added. observe and observeDefaults
 * feed scheduleRefresh, which folds any number of changes into one posted refreshNow per
 * main-queue turn. Refreshers hold QPointer targets and weak_ptrs to their list source or
 * presenter, so a deleted widget or dropped binding makes them return early. Presenter carries the
 * state of presentWhen and reports each dismissal once. HostingController builds its Screen inside
 * loadView and refreshes at once, so the widgets start out holding model values.
 */
#include "ui/binding.h"

#include <string_view>
#include <unordered_map>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <set>

#include "platform/user_defaults.h"
#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/main_thread.h"
#include "ui/presentation_wait.h"

namespace ui {

// State of one presentWhen binding, owned by presenters_ and reached from its refresher and its
// controller's dismissed slot only through weak_ptr. `shown` is the controller this binding
// presented, if any.
struct BindingSet::Presenter : PresentationDelegate {
  QPointer<ViewController> host;
  std::function<bool()> isPresented;
  std::function<void(bool)> setPresented;
  std::function<std::shared_ptr<ViewController>()> make;
  std::function<void()> onDismiss;
  std::weak_ptr<ViewController> shown;
  QPointer<ViewController> waitingFor;  // another panel up over the host, whose going is waited for

  void presentationControllerDidDismiss(ViewController&) override { dismissed(); }
  void dismissed() {
    // The delegate callback, the dismissed signal and the refresher can all report the same
    // dismissal. After the first one, `shown` is expired and the flag is false, so later reports
    // stop here and onDismiss runs once.
    if (shown.expired() && !isPresented()) return;
    shown.reset();
    if (isPresented()) setPresented(false);
    if (onDismiss) onDismiss();
  }
};

// Data source for the collection-view forEach. `ids` is the list last applied to the view, not the
// model's current list, so counts and cells always match what the batch updates have told the
// view.
struct BindingSet::ListSource : CollectionViewDataSource {
  std::vector<std::string> ids;
  std::function<void(CollectionViewCell*, const std::string&)> update;
  int numberOfItems(CollectionView&, int) override { return static_cast<int>(ids.size()); }
  CollectionViewCell* cellForItem(CollectionView& view, const IndexPath& indexPath) override {
    // Every cell comes from the single reuse id "forEach", which forEach registered together with
    // its `make`.
    CollectionViewCell* cell = view.dequeueCell("forEach", indexPath);
    if (cell != nullptr && update) update(cell, ids[indexPath.item]);
    return cell;
  }
};

// scheduleRefresh and presentWhen post callbacks that hold weak_ptr copies of alive_. Those copies
// expire with this set, so the callbacks check them before touching `this`.
BindingSet::~BindingSet() { *alive_ = false; }

void BindingSet::forEach(CollectionView* view, std::function<std::vector<std::string>()> ids,
                         std::function<CollectionViewCell*()> make,
                         std::function<void(CollectionViewCell*, const std::string&)> update) {
  auto source = std::make_shared<ListSource>();
  source->update = std::move(update);
  // The view is given only a raw pointer to the source, so sources_ is what keeps it alive. The
  // refresher holds it weakly.
  sources_.push_back(source);
  view->registerCell("forEach", std::move(make));
  view->setDataSource(source.get());
  QPointer<CollectionView> target(view);
  std::weak_ptr<ListSource> weak = source;
  refreshers_.push_back([target, weak, ids = std::move(ids)] {
    auto source = weak.lock();
    if (target == nullptr || source == nullptr) return;
    std::vector<std::string> next = ids();
    // An unchanged list sends no batch update at all; only the visible cells are configured again.
    if (next == source->ids) {
      for (const IndexPath& ip : target->indexPathsForVisibleItems()) {
        source->update(target->cellForItem(ip), source->ids[ip.item]);
      }
      return;
    }
    // Hashed lookups, ops recorded in index order (large lists re-sort in one refresh).
    std::unordered_map<std::string_view, int> oldIndex;
    oldIndex.reserve(source->ids.size());
    for (int i = 0; i < static_cast<int>(source->ids.size()); ++i) oldIndex.emplace(source->ids[i], i);
    std::unordered_map<std::string_view, int> newIndex;
    newIndex.reserve(next.size());
    for (int i = 0; i < static_cast<int>(next.size()); ++i) newIndex.emplace(next[i], i);
    // Traced for old [a,b,c] and new [c,b,d,a]: nothing is deleted; c moves 2→0, b moves 1→1, d is
    // inserted at 2 and a moves 0→3. Deletes and move sources use old indices; inserts and move
    // targets use new ones.
    target->performBatchUpdates([&] {
      // Gone ids are deleted, new ones inserted, and every kept one moves to its new place.
      for (int index = 0; index < static_cast<int>(source->ids.size()); ++index) {
        auto found = oldIndex.find(source->ids[index]);
        // emplace keeps the first index it sees for an id, so find always succeeds here. For an id
        // like [x,x], only index 0 yields an op.
        if (found->second != index) continue;  // a repeated id counts once, at its first place
        if (newIndex.count(source->ids[index]) == 0) target->deleteItems({{0, index}});
      }
      for (int index = 0; index < static_cast<int>(next.size()); ++index) {
        auto at = newIndex.find(next[index]);
        if (at->second != index) continue;
        auto found = oldIndex.find(next[index]);
        if (found == oldIndex.end()) {
          target->insertItems({{0, index}});
        } else {
          target->moveItem({0, found->second}, {0, index});
        }
      }
      // The applied list changes only after every op has been read by old index from source->ids.
      source->ids = std::move(next);
    });
    // Cells that kept their place also get `update` here, so their contents follow the model.
    for (const IndexPath& ip : target->indexPathsForVisibleItems()) {
      source->update(target->cellForItem(ip), source->ids[ip.item]);
    }
  });
}

void BindingSet::observe(platform::Observable& model) {
  tokens_.push_back(model.onWillChange([this] { scheduleRefresh(); }));
}

void BindingSet::observeDefaults(const std::string& key) {
  tokens_.push_back(platform::UserDefaults::standard().observe(key, [this](const auto&) { scheduleRefresh(); }));
}

// Example: name.set then locked.set in one turn. The second call finds scheduled_ already true, so
// only one refresh is posted.
void BindingSet::scheduleRefresh() {
  if (scheduled_) return;
  scheduled_ = true;
  // After a will-change the model has its new values by the time the main queue comes back here.
  std::weak_ptr<bool> alive = alive_;
  runOnMain([this, alive] {
    // If the set is gone, nothing is reset and nothing is refreshed.
    if (alive.expired()) return;
    scheduled_ = false;
    refreshNow();
  });
}

void BindingSet::refreshNow() {
  ++refreshes_;
  // Refreshers may add nothing; copy so a binding made during refresh waits for the next one.
  const auto refreshers = refreshers_;
  for (const auto& refresh : refreshers) refresh();
}

void BindingSet::text(QWidget* widget, std::function<QString()> value) {
  QPointer<QWidget> target(widget);
  refreshers_.push_back([target, value = std::move(value)] {
    if (target == nullptr) return;
    const QString next = value();
    // A setText here does not emit the widget's own signals, such as QLineEdit::textChanged.
    // Widgets of any other type are left untouched.
    const QSignalBlocker block(target);
    if (auto* label = qobject_cast<QLabel*>(target)) {
      if (label->text() != next) label->setText(next);
    } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
      if (button->text() != next) button->setText(next);
    } else if (auto* line = qobject_cast<QLineEdit*>(target)) {
      if (line->text() != next) line->setText(next);
    }
  });
}

void BindingSet::enabled(QWidget* widget, std::function<bool()> value) {
  QPointer<QWidget> target(widget);
  refreshers_.push_back([target, value = std::move(value)] {
    if (target == nullptr) return;
    const bool next = value();
    if (target->isEnabled() != next) target->setEnabled(next);
  });
}

void BindingSet::visible(QWidget* widget, std::function<bool()> value) {
  QPointer<QWidget> target(widget);
  refreshers_.push_back([target, value = std::move(value)] {
    if (target == nullptr) return;
    const bool next = value();
    // isHidden() equal to `next` means the current state differs from the wanted one. Example:
    // next is true and the widget is hidden, so it is shown.
    if (target->isHidden() == next) target->setVisible(next);
  });
}

namespace {

// A control written from the model on refresh (only when its value differs, signals blocked) and
// writing back to the model through `set` when the user changes it.
template <typename Control, typename Value, typename Signal, typename Set>
std::function<void()> twoWay(Control* control, Signal signal, Set set, std::function<Value()> get,
                             std::function<Value(const Control&)> read, std::function<void(Control&, Value)> write) {
  // The control is the connection's context, so the connection ends when the control is destroyed.
  // `set` receives the signal's arguments.
  QObject::connect(control, signal, control, std::move(set));
  QPointer<Control> target(control);
  return [target, get = std::move(get), read = std::move(read), write = std::move(write)] {
    if (target == nullptr) return;
    const Value next = get();
    // Skipping equal values means an unchanged model neither writes to the control nor emits from
    // it.
    if (read(*target) == next) return;
    const QSignalBlocker block(target);
    write(*target, next);
  };
}

}  // namespace

void BindingSet::toggle(QAbstractButton* button, std::function<bool()> get, std::function<void(bool)> set) {
  // Without setCheckable, clicks would never emit toggled, and the model would not hear them.
  button->setCheckable(true);
  refreshers_.push_back(twoWay<QAbstractButton, bool>(
      button, &QAbstractButton::toggled, std::move(set), std::move(get),
      [](const QAbstractButton& b) { return b.isChecked(); }, [](QAbstractButton& b, bool v) { b.setChecked(v); }));
}

// textEdited fires only for user edits, not for setText, so refresh writes never loop back into
// `set`.
void BindingSet::textField(QLineEdit* field, std::function<QString()> get, std::function<void(const QString&)> set) {
  refreshers_.push_back(twoWay<QLineEdit, QString>(
      field, &QLineEdit::textEdited, std::move(set), std::move(get), [](const QLineEdit& f) { return f.text(); },
      [](QLineEdit& f, QString v) { f.setText(v); }));
}

void BindingSet::picker(SegmentedControl* control, std::function<int()> get, std::function<void(int)> set) {
  refreshers_.push_back(twoWay<SegmentedControl, int>(
      control, &SegmentedControl::valueChanged, std::move(set), std::move(get),
      [](const SegmentedControl& c) { return c.selectedIndex(); }, [](SegmentedControl& c, int v) { c.setSelectedIndex(v); }));
}

// activated fires only when the user chooses an item, not on setCurrentIndex.
void BindingSet::picker(QComboBox* control, std::function<int()> get, std::function<void(int)> set) {
  refreshers_.push_back(twoWay<QComboBox, int>(
      control, &QComboBox::activated, std::move(set), std::move(get),
      [](const QComboBox& c) { return c.currentIndex(); }, [](QComboBox& c, int v) { c.setCurrentIndex(v); }));
}

void BindingSet::stepper(Stepper* control, std::function<double()> get, std::function<void(double)> set) {
  refreshers_.push_back(twoWay<Stepper, double>(
      control, &Stepper::valueChanged, std::move(set), std::move(get), [](const Stepper& c) { return c.value(); },
      [](Stepper& c, double v) { c.setValue(v); }));
}

void BindingSet::forEach(FlowBox* box, std::function<std::vector<std::string>()> ids,
                         std::function<QWidget*(const std::string&)> make,
                         std::function<void(QWidget*, const std::string&)> update) {
  QPointer<FlowBox> target(box);
  // Maps each id to its widget. The map is shared by the closure's copies and lasts as long as the
  // refresher.
  auto widgets = std::make_shared<std::map<std::string, QPointer<QWidget>>>();
  refreshers_.push_back([target, widgets, ids = std::move(ids), make = std::move(make), update = std::move(update)] {
    if (target == nullptr) return;
    const std::vector<std::string> wanted = ids();
    const std::set<std::string> keep(wanted.begin(), wanted.end());
    for (auto it = widgets->begin(); it != widgets->end();) {
      // Entries whose widget was destroyed elsewhere are dropped too, so the second loop makes
      // them again.
      if (keep.count(it->first) == 0 || it->second == nullptr) {
        if (it->second != nullptr) {
          target->removeWidget(it->second);
          delete it->second.data();
        }
        it = widgets->erase(it);
      } else {
        ++it;
      }
    }
    // Trace for [a,b,c] → [c,b,d]: a is deleted, leaving [b,c]; c moves from 1 to 0, giving [c,b];
    // b stays at 1; d is made and appended at 2.
    for (int index = 0; index < static_cast<int>(wanted.size()); ++index) {
      const std::string& id = wanted[index];
      QPointer<QWidget>& widget = (*widgets)[id];
      if (widget == nullptr) {
        widget = make(id);
        // A null result leaves a null entry, so `make` is tried again on the next refresh.
        if (widget == nullptr) continue;
        target->addWidget(widget);
      }
      const int at = target->indexOf(widget);
      // The clamp covers ids whose `make` returned null, which leave fewer widgets than ids.
      if (at != index && at >= 0) target->moveItem(at, std::min(index, target->count() - 1));
      if (update) update(widget, id);
    }
  });
}

void BindingSet::presentWhen(ViewController* host, std::function<bool()> isPresented,
                             std::function<void(bool)> setPresented,
                             std::function<std::shared_ptr<ViewController>()> make, std::function<void()> onDismiss) {
  auto presenter = std::make_shared<Presenter>();
  presenter->host = host;
  presenter->isPresented = std::move(isPresented);
  presenter->setPresented = std::move(setPresented);
  presenter->make = std::move(make);
  presenter->onDismiss = std::move(onDismiss);
  presenters_.push_back(presenter);
  std::weak_ptr<Presenter> weak = presenter;
  std::weak_ptr<bool> alive = alive_;
  // `this` is only used inside the wait callback, and that callback is guarded by `alive`.
  refreshers_.push_back([this, weak, alive] {
    auto p = weak.lock();
    if (p == nullptr || p->host == nullptr) return;
    auto shown = p->shown.lock();
    // Dismissed some other way since the last refresh: clear the flag.
    if (shown != nullptr && p->host->presentedViewController() != shown.get() && !shown->isBeingPresented()) {
      p->dismissed();
      return;
    }
    const bool want = p->isPresented();
    if (want && shown == nullptr) {
      // Another panel is up over the host and stays (a question that came by itself, one another
      // binding of this set takes away in this same refresh): this one is not refused, it comes
      // once the host presents nothing (one on its way out it follows by itself).
      if (ViewController* up = p->host->presentedViewController(); up != nullptr && !up->isClosing()) {
        // waitingFor keeps repeated refreshes from registering more than one wait for the same
        // panel. The flag stays true, so the scheduled refresh presents this one later.
        if (p->waitingFor != up) {
          p->waitingFor = up;
          performWhenNothingPresented(*p->host, [this, alive] {
            if (!alive.expired()) scheduleRefresh();
          });
        }
        return;
      }
      auto controller = p->make();
      // A null controller presents nothing and leaves the flag set, so the next refresh calls
      // `make` again.
      if (controller == nullptr) return;
      controller->setPresentationDelegate(p);
      p->shown = controller;
      // A controller that closes itself (an alert after a button, a share sheet after an activity)
      // clears the flag too, so the next refresh does not present it again.
      ViewController* raw = controller.get();
      QObject::connect(raw, &ViewController::dismissed, raw, [weak, raw] {
        auto presenter = weak.lock();
        // A late signal from an earlier controller must not clear a newer presentation, so only
        // the currently shown controller counts.
        if (presenter == nullptr || presenter->shown.lock().get() != raw) return;
        presenter->dismissed();
      });
      p->host->present(controller, true);
    } else if (!want && shown != nullptr) {
      // `shown` is reset first, so callbacks fired by this dismissal find it expired. onDismiss
      // runs through the host's dismiss instead, while the flag is already false.
      p->shown.reset();
      p->host->dismiss(true, p->onDismiss);
    }
  });
}

HostingController::HostingController(std::unique_ptr<Screen> screen) : screen_(std::move(screen)) {
  // host_ is set before configure, so a screen can use host() while configuring. Because configure
  // runs at construction, the title exists before any view loads.
  screen_->host_ = this;
  screen_->configure(navigationItem());
}

void HostingController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  screen_->willAppear();
}

void HostingController::loadView() {
  auto* container = new QWidget();
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  // A screen whose build returns null leaves an empty container.
  if (QWidget* body = screen_->build(bindings_)) layout->addWidget(body);
  setView(container);
  // Fills the widgets synchronously, so the first display shows model values without waiting for a
  // model change.
  bindings_.refreshNow();
}

}  // namespace ui
