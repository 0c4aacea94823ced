#pragma once
// The filter panel: one slider row per numeric input the filter publishes, and "Apply". Every
// slider move writes the input into the filter (the owner's object) and reports `live`; "Apply"
// reports `apply` and closes the panel. The panel knows nothing of canvases. GUI thread only.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "editor/filter_control_model.h"
#include "ui/binding.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace velto {

// One row of the panel's grid: the name, a continuous slider over [min, max] and the value.
class FilterSliderView : public QObject {
  Q_OBJECT
 public:
  // The slider's steps between min and max.
  static constexpr int kSliderSteps = 1000;
  static constexpr int kValueMinimumWidth = 64;

  // Adds its three cells to `grid` at `row`. The value starts as the filter's current value of
  // the key when that is a number, else the default.
  FilterSliderView(std::shared_ptr<vl::ImageFilter> filter, SliderState state,
                   std::function<void(FilterState)> changedFilterHandler, QGridLayout* grid, int row,
                   QObject* parent);

  const SliderState& state() const { return state_; }
  double value() const { return value_; }
  // Writes the input, shows the value and reports `live` (once per change; an equal value is no
  // change).
  void setValue(double value);

  QLabel* nameLabel() const { return name_; }
  QSlider* slider() const { return slider_; }
  QLabel* valueLabel() const { return valueLabel_; }

 private:
  void sliderMoved(int position);
  int positionOf(double value) const;

  std::shared_ptr<vl::ImageFilter> filter_;
  SliderState state_;
  std::function<void(FilterState)> changedFilterHandler_;
  double value_ = 0;
  QPointer<QLabel> name_;
  QPointer<QSlider> slider_;
  QPointer<QLabel> valueLabel_;
};

class FilterControlView : public ui::Screen {
 public:
  static constexpr int kMinimumWidth = 420;
  static constexpr int kPadding = 20;
  static constexpr int kSpacing = 20;

  FilterControlView(std::shared_ptr<vl::ImageFilter> filter, std::function<void(FilterState)> changedFilterHandler);

  // Fills `sliders` from the filter's published inputs and builds the rows.
  QWidget* build(ui::BindingSet& bindings) override;

  const std::shared_ptr<vl::ImageFilter>& filter() const { return filter_; }
  const std::vector<SliderState>& sliders() const { return sliders_; }
  const std::vector<FilterSliderView*>& rows() const { return rows_; }
  QPushButton* applyButton() const { return apply_; }
  // Whether "Apply" was pressed.
  bool applied() const { return applied_; }

  // "Apply": reports `apply`, then runs the dismiss action.
  void apply();
  // Closes the panel's presentation; by default the host's dismiss.
  std::function<void()> dismissAction;

 private:
  std::shared_ptr<vl::ImageFilter> filter_;
  std::function<void(FilterState)> changedFilterHandler_;
  std::vector<SliderState> sliders_;
  std::vector<FilterSliderView*> rows_;  // owned by the built widget
  QPointer<QPushButton> apply_;
  bool applied_ = false;
};

// The editor's host of a filter panel. However it goes off screen without "Apply" (a click
// outside, Escape, another dialog presented in its place, a reload, the editor going away), it
// runs `discard` exactly once, so a preview never stays in the layer.
class FilterPanelHost : public ui::HostingController {
  Q_OBJECT
 public:
  FilterPanelHost(std::unique_ptr<FilterControlView> panel, std::function<void()> discard);
  ~FilterPanelHost() override;

  FilterControlView& panel() const { return static_cast<FilterControlView&>(screen()); }
  // Runs the discard unless the panel applied or it already ran.
  void discardUnlessApplied();

 protected:
  void viewWillDisappear(bool animated) override;

 private:
  std::function<void()> discard_;
};

}  // namespace velto
