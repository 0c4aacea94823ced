/*
 * Tests build several of these on one CallLog and then read the log and the load, trait and
 * safe-area counters. These show which callbacks the view-controller machinery made, and in what
 * order.
 */
#pragma once
// A controller that writes its life-cycle callbacks into a shared call log ("A willAppear", ...).
#include <QStringList>

#include <memory>

#include "ui/view_controller.h"

namespace ui::testing {

using CallLog = std::shared_ptr<QStringList>;

class RecordingViewController : public ViewController {
 public:
  RecordingViewController(QString name, CallLog log, QSize sizeHint = QSize(320, 240));

  const QString& name() const { return name_; }
  int loadCount() const { return loads_; }
  int traitChanges() const { return traitChanges_; }
  // Safe-area changes are only counted, never logged, unlike trait changes.
  int safeAreaChanges() const { return safeAreaChanges_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void traitCollectionDidChange(const TraitCollection& previous) override;
  void viewSafeAreaInsetsDidChange() override { ++safeAreaChanges_; }

 private:
  QString name_;
  CallLog log_;
  QSize sizeHint_;
  int loads_ = 0;
  int traitChanges_ = 0;
  int safeAreaChanges_ = 0;
};

}  // namespace ui::testing
