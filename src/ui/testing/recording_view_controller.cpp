/*
 * Each appearance callback appends "<name> <event>" to the shared log, so controllers sharing one
 * log record their interleaving in order. View loads and trait changes are also counted for the
 * getters.
 */
#include "ui/testing/recording_view_controller.h"

#include <QWidget>

namespace ui::testing {

namespace {
// Gives the loaded view a fixed size hint, so layouts that ask the view for its hint get the size
// passed to the constructor.
class SizedWidget : public QWidget {
 public:
  explicit SizedWidget(QSize hint) : hint_(hint) {}
  QSize sizeHint() const override { return hint_; }

 private:
  QSize hint_;
};
}  // namespace

RecordingViewController::RecordingViewController(QString name, CallLog log, QSize sizeHint)
    : name_(std::move(name)), log_(std::move(log)), sizeHint_(sizeHint) {
  setTitle(name_);
}

void RecordingViewController::loadView() { setView(new SizedWidget(sizeHint_)); }
void RecordingViewController::viewDidLoad() { ++loads_; }
void RecordingViewController::viewWillAppear(bool) { log_->append(name_ + " willAppear"); }
void RecordingViewController::viewDidAppear(bool) { log_->append(name_ + " didAppear"); }
void RecordingViewController::viewWillDisappear(bool) { log_->append(name_ + " willDisappear"); }
void RecordingViewController::viewDidDisappear(bool) { log_->append(name_ + " didDisappear"); }
void RecordingViewController::traitCollectionDidChange(const TraitCollection&) {
  ++traitChanges_;
  log_->append(name_ + " traitsChanged");
}

}  // namespace ui::testing
