/*
 * Builds the filter panel's widgets and ties them to the filter. FilterControlView::build turns
 * the filter's published inputs into slider states and gives each a FilterSliderView row; a slider
 * move goes through sliderMoved into setValue, which writes the input, reads back what the filter
 * kept, updates label and slider and reports live. Apply reports apply once, then runs
 * dismissAction. FilterPanelHost wraps the panel and, when it leaves the screen or is destroyed
 * without Apply, runs its discard callback at most once.
 */
#include "editor/filter_control_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "tessellum/core/filters/filters.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {

// ---- FilterSliderView -----------------------------------------------------------------------

FilterSliderView::FilterSliderView(std::shared_ptr<vl::ImageFilter> filter, SliderState state,
                                   std::function<void(FilterState)> changedFilterHandler, QGridLayout* grid, int row,
                                   QObject* parent)
    : QObject(parent),
      filter_(std::move(filter)),
      state_(std::move(state)),
      changedFilterHandler_(std::move(changedFilterHandler)) {
  value_ = state_.defaultValue;
  // A number the filter already holds wins over the default, so a panel opened on a filter whose
  // Scale was set to 20 shows 20.00.
  if (auto current = filter_->valueForKey(state_.key); current && current->isNumber()) {
    value_ = current->isInteger() ? double(current->integer()) : current->real();
  }
  name_ = new QLabel(QString::fromStdString(state_.name));
  name_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  slider_ = new QSlider(Qt::Horizontal);
  slider_->setRange(0, kSliderSteps);
  slider_->setTracking(true);
  slider_->setValue(positionOf(value_));
  slider_->setAccessibleName(name_->text());
  valueLabel_ = new QLabel(QString::fromStdString(formatSliderValue(value_)));
  valueLabel_->setFont(ui::monospacedSystemFont(17));
  valueLabel_->setMinimumWidth(kValueMinimumWidth);
  valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(name_, row, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(slider_, row, 1);
  grid->addWidget(valueLabel_, row, 2, Qt::AlignRight | Qt::AlignVCenter);
  connect(slider_, &QSlider::valueChanged, this, &FilterSliderView::sliderMoved);
}

int FilterSliderView::positionOf(double value) const {
  const double span = state_.max - state_.min;
  // A flat or inverted range, or a NaN or infinite value, puts the knob at the left end.
  if (!(span > 0) || !std::isfinite(value)) return 0;
  // Example: range 0 to 2, value 1.5 gives t = 0.75 and position 750; values outside the range are
  // pinned to an end.
  const double t = std::clamp((value - state_.min) / span, 0.0, 1.0);
  return int(std::lround(t * kSliderSteps));
}

void FilterSliderView::sliderMoved(int position) {
  // Inverse of positionOf: position 250 on a range of 0 to 2 gives 0.5.
  setValue(state_.min + (state_.max - state_.min) * double(position) / kSliderSteps);
}

void FilterSliderView::setValue(double value) {
  // Returning before the write means a repeated value sends no second live report.
  if (value == value_ || std::isnan(value)) return;
  filter_->setValue(platform::plist::Value(value), state_.key);
  // What the filter holds (it keeps its inputs inside their ranges).
  if (auto held = filter_->valueForKey(state_.key); held && held->isNumber()) {
    value = held->isInteger() ? double(held->integer()) : held->real();
  }
  value_ = value;
  if (valueLabel_ != nullptr) valueLabel_->setText(QString::fromStdString(formatSliderValue(value_)));
  if (slider_ != nullptr && slider_->value() != positionOf(value_)) {
    // Without the blocker, setting the slider would fire valueChanged and re-enter sliderMoved
    // with the quantised position's value, writing and reporting a second time.
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(value_));
  }
  if (changedFilterHandler_) changedFilterHandler_(FilterState{FilterState::Kind::live, filter_});
}

// ---- FilterControlView ----------------------------------------------------------------------

FilterControlView::FilterControlView(std::shared_ptr<vl::ImageFilter> filter,
                                     std::function<void(FilterState)> changedFilterHandler)
    : filter_(std::move(filter)), changedFilterHandler_(std::move(changedFilterHandler)) {
  dismissAction = [this] {
    if (host() != nullptr) host()->dismiss(true);
  };
}

QWidget* FilterControlView::build(ui::BindingSet&) {
  // Recomputed on each build; a null filter gives a panel with only the Apply button.
  sliders_ = filter_ != nullptr ? makeSliderStates(filter_->inputKeys(), filter_->attributes()) : std::vector<SliderState>{};
  auto* root = new QWidget();
  root->setObjectName("filterControlView");
  root->setMinimumWidth(kMinimumWidth);
  QPalette tint = root->palette();
  tint.setColor(QPalette::Highlight, ui::SystemColor::systemBlue());
  root->setPalette(tint);

  auto* stack = new QVBoxLayout(root);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(kSpacing);

  auto* grid = new QGridLayout();
  grid->setColumnStretch(1, 1);
  grid->setHorizontalSpacing(12);
  // Earlier rows belonged to an earlier root widget; each new row's grid row is its index, 0, 1, 2
  // and so on.
  rows_.clear();
  for (const auto& slider : sliders_) {
    rows_.push_back(new FilterSliderView(filter_, slider, changedFilterHandler_, grid, int(rows_.size()), root));
  }
  stack->addLayout(grid);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(0, 0, 0, 2);
  buttons->addStretch(1);
  apply_ = new QPushButton(QStringLiteral("Apply"));
  apply_->setFlat(true);
  apply_->setCursor(Qt::PointingHandCursor);
  apply_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }")
                            .arg(ui::SystemColor::systemBlue().name()));
  QObject::connect(apply_, &QPushButton::clicked, root, [this] { apply(); });
  buttons->addWidget(apply_);
  stack->addLayout(buttons);
  return root;
}

void FilterControlView::apply() {
  // applied_ is set before the report, so a second Apply, even one made from inside the handler,
  // is ignored.
  if (applied_) return;
  applied_ = true;
  if (changedFilterHandler_) changedFilterHandler_(FilterState{FilterState::Kind::apply, filter_});
  // Dismissing after the report means the host's viewWillDisappear already sees applied() and
  // skips its discard.
  if (dismissAction) dismissAction();
}

// ---- FilterPanelHost ------------------------------------------------------------------------

FilterPanelHost::FilterPanelHost(std::unique_ptr<FilterControlView> panel, std::function<void()> discard)
    : ui::HostingController(std::move(panel)), discard_(std::move(discard)) {}

FilterPanelHost::~FilterPanelHost() { discardUnlessApplied(); }

void FilterPanelHost::discardUnlessApplied() {
  // The callback is taken out and the member explicitly cleared before calling it, so the
  // destructor after viewWillDisappear, or a reentrant call from inside discard, finds nothing
  // left to run.
  auto discard = std::move(discard_);
  discard_ = nullptr;
  if (discard && !panel().applied()) discard();
}

void FilterPanelHost::viewWillDisappear(bool animated) {
  ui::HostingController::viewWillDisappear(animated);
  discardUnlessApplied();
}

}  // namespace velto
