#include "editor/filter_control_view.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "tessellum/core/filters/filters.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class FilterControlViewTest : public ui::testing::UiFixture {
 protected:
  struct Report {
    FilterState::Kind kind;
    double saturation;  // the filter's input when the report came
  };

  // The panel on `filter`, presented as a popover from the window's root.
  FilterControlView& show(std::shared_ptr<vl::ImageFilter> filter) {
    filter_ = std::move(filter);
    auto panel = std::make_unique<FilterControlView>(filter_, [this](FilterState state) {
      auto held = state.filter->valueForKey("inputSaturation");
      reports_.push_back({state.kind, held && held->isReal() ? held->real() : -1});
    });
    host_ = std::make_shared<ui::HostingController>(std::move(panel));
    root_ = std::make_shared<ui::ViewController>();
    window().setRootViewController(root_);
    host_->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    host_->popoverPresentation().sourceView = root_->view();
    host_->popoverPresentation().sourceRect = QRect(10, 10, 20, 20);
    root_->present(host_, false);
    drain();
    return static_cast<FilterControlView&>(host_->screen());
  }

  std::shared_ptr<vl::ImageFilter> filter_;
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ui::HostingController> host_;
  std::vector<Report> reports_;
};

TEST_F(FilterControlViewTest, RowsComeFromThePublishedInputs) {
  auto& panel = show(vl::ImageFilter::colorControlsFilter());
  ASSERT_EQ(panel.rows().size(), 3u);
  QStringList names, values;
  for (auto* row : panel.rows()) {
    names << row->nameLabel()->text();
    values << row->valueLabel()->text();
    EXPECT_GE(row->valueLabel()->width(), FilterSliderView::kValueMinimumWidth);
  }
  EXPECT_EQ(names, QStringList({"Saturation", "Brightness", "Contrast"}));
  EXPECT_EQ(values, QStringList({"1.00", "0.00", "1.00"}));
  EXPECT_GE(host_->view()->findChild<QWidget*>("filterControlView")->width(), FilterControlView::kMinimumWidth);
  EXPECT_TRUE(reports_.empty());  // showing reports nothing

  // A filter that was changed before: the row starts at its value, not the default.
  auto pixellate = vl::ImageFilter::pixellateFilter();
  pixellate->setValue(20.0, "inputScale");
  host_->dismiss(false);
  drain();
  auto& second = show(pixellate);
  ASSERT_EQ(second.rows().size(), 1u);  // the centre (a vector) has no slider
  EXPECT_EQ(second.rows()[0]->nameLabel()->text(), "Scale");
  EXPECT_EQ(second.rows()[0]->valueLabel()->text(), "20.00");
}

TEST_F(FilterControlViewTest, EverySliderMoveReportsLiveOnceWithTheInputAlreadySet) {
  auto& panel = show(vl::ImageFilter::colorControlsFilter());
  QSlider* saturation = panel.rows()[0]->slider();
  // Saturation runs over 0...2: the slider's steps map onto that range.
  saturation->setFocus();
  QTest::keyClick(saturation, Qt::Key_Home);
  drain();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].kind, FilterState::Kind::live);
  EXPECT_EQ(reports_[0].saturation, 0.0);
  EXPECT_EQ(panel.rows()[0]->valueLabel()->text(), "0.00");
  saturation->setValue(750);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_DOUBLE_EQ(reports_[1].saturation, 1.5);
  EXPECT_EQ(panel.rows()[0]->valueLabel()->text(), "1.50");
  // The same value again is no change.
  panel.rows()[0]->setValue(1.5);
  EXPECT_EQ(reports_.size(), 2u);
  // A value written from outside moves the slider without a second report.
  panel.rows()[0]->setValue(0.5);
  EXPECT_EQ(reports_.size(), 3u);
  EXPECT_EQ(saturation->value(), 250);

  // Apply: one apply, then the popover closes.
  tap(panel.applyButton());
  drain();
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_[3].kind, FilterState::Kind::apply);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(FilterControlViewTest, ClosingOutsideReportsNothing) {
  auto& panel = show(vl::ImageFilter::exposureAdjustFilter());
  EXPECT_EQ(panel.rows().size(), 1u);
  tapOutside();
  drain();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace velto
