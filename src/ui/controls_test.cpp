#include "ui/controls.h"

#include <QColorDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "platform/notification_center.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

using ControlsTest = testing::UiFixture;

TEST_F(ControlsTest, StepperClampsAndNeverWraps) {
  Stepper stepper(&window());
  stepper.setRange(1, 3);
  stepper.setStepValue(1);
  QSignalSpy changes(&stepper, &Stepper::valueChanged);
  stepper.setValue(7);
  EXPECT_EQ(stepper.value(), 3);
  EXPECT_FALSE(stepper.plusButton()->isEnabled());
  stepper.increment();
  EXPECT_EQ(stepper.value(), 3);
  for (int i = 0; i < 5; ++i) stepper.decrement();
  EXPECT_EQ(stepper.value(), 1);
  EXPECT_EQ(changes.count(), 2);  // 3 -> 2 -> 1, and nothing past the ends
  EXPECT_FALSE(stepper.minusButton()->isEnabled());
}

TEST_F(ControlsTest, TextDidChangeOnlyForTyping) {
  auto* field = new TextField(&window());
  field->show();
  int posted = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      TextField::kTextDidChangeNotification, field, [&](const platform::Notification&) { ++posted; });
  field->setText("12");
  EXPECT_EQ(posted, 0);
  field->setFocus();
  QTest::keyClicks(field, "ab");
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(field->text(), "12ab");
  field->setKeyboardType(KeyboardType::numberPad);
  EXPECT_TRUE(field->inputMethodHints() & Qt::ImhDigitsOnly);
}

TEST_F(ControlsTest, SegmentDeselectionIsReportedOnce) {
  auto* control = new SegmentedControl({"Pencil", "Eraser", "Fill"}, &window());
  control->show();
  QSignalSpy changes(control, &SegmentedControl::valueChanged);
  QTest::mouseClick(control->segment(1), Qt::LeftButton);
  EXPECT_EQ(control->selectedIndex(), 1);
  QTest::mouseClick(control->segment(1), Qt::LeftButton);  // deselection not allowed: stays
  EXPECT_EQ(control->selectedIndex(), 1);
  EXPECT_TRUE(control->segment(1)->isChecked());
  control->setAllowsDeselection(true);
  QTest::mousePress(control->segment(1), Qt::LeftButton);
  EXPECT_EQ(changes.count(), 1);  // nothing on the press
  QTest::mouseRelease(control->segment(1), Qt::LeftButton);
  EXPECT_EQ(control->selectedIndex(), -1);
  EXPECT_FALSE(control->segment(1)->isChecked());
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(1).at(0).toInt(), -1);
  control->setSelectedIndex(2);
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(ControlsTest, ColorWellKeepsFourExactChannels) {
  auto* well = new ColorWell(&window());
  well->show();
  QSignalSpy changes(well, &ColorWell::colorChanged);
  well->setColor(QColor(12, 34, 56, 78));
  QTest::mouseClick(well, Qt::LeftButton);
  ASSERT_NE(well->dialog(), nullptr);
  EXPECT_FALSE(well->dialog()->isModal());
  EXPECT_TRUE(well->dialog()->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_EQ(well->dialog()->currentColor().alpha(), 78);
  for (const QColor& color : {QColor(1, 2, 3, 4), QColor(255, 254, 253, 0), QColor(128, 127, 129, 255)}) {
    well->dialog()->setCurrentColor(color);
    EXPECT_EQ(well->color().rgba(), color.rgba());
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().at(0).value<QColor>().rgba(), color.rgba());
  }
  well->dialog()->close();
}

TEST_F(ControlsTest, ActivityIndicatorHidesWhenStopped) {
  auto* spinner = new ActivityIndicator(&window());
  EXPECT_FALSE(spinner->isVisible());
  spinner->startAnimating();
  EXPECT_TRUE(spinner->isVisible());
  spinner->stopAnimating();
  EXPECT_FALSE(spinner->isVisible());
}

TEST_F(ControlsTest, FlowBoxAdaptsColumnsAndPinEdgesFollows) {
  auto* host = new QWidget(&window());
  auto* box = new FlowBox(100, 150, 10, host);
  std::vector<QLabel*> labels;
  for (int i = 0; i < 5; ++i) {
    labels.push_back(new QLabel(QString::number(i)));
    labels.back()->setFixedHeight(30);
    box->addWidget(labels.back());
  }
  host->show();
  struct Case {
    int width, columns, columnWidth;
  } cases[] = {{330, 3, 103}, {90, 1, 90}, {200, 1, 150}, {1000, 9, 102}};
  for (const auto& c : cases) {
    host->setGeometry(0, 0, c.width, 400);
    box->setGeometry(host->rect());
    EXPECT_EQ(box->columnsFor(c.width), c.columns);
    EXPECT_EQ(labels[0]->geometry().left(), 0);  // leading
    EXPECT_EQ(labels[0]->width(), c.columnWidth);
  }
  host->setGeometry(0, 0, 330, 400);
  box->setGeometry(host->rect());
  EXPECT_EQ(labels[3]->geometry().top(), 40);
  EXPECT_EQ(box->heightForWidth(330), 70);
  // The height follows the width: the minimum is not the height of a single column.
  EXPECT_EQ(box->minimumSize(), QSize(100, 30));

  auto* overlay = new QWidget(&window());
  overlay->show();
  pinEdges(overlay, host, 8);
  EXPECT_EQ(overlay->geometry(), QRect(8, 8, 314, 384));
  host->setGeometry(20, 30, 200, 100);
  EXPECT_EQ(overlay->geometry(), QRect(28, 38, 184, 84));
}

}  // namespace
}  // namespace ui
