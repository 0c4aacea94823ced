/*
 * Tests of the shared controls, each built on the fixture's window and driven either by direct
 * calls or by QTest mouse and key events. Results are checked in three ways: by state, by
 * QSignalSpy counts, and by pixels read from grab(). Tests that read pixels call drain() after
 * showing or changing a control and before grabbing. Calls that set a value programmatically are
 * checked to emit nothing, so a spy counts only changes made as a user would make them.
 */
#include "ui/controls.h"

#include <QColorDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <set>

#include "platform/notification_center.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

using ControlsTest = testing::UiFixture;

TEST_F(ControlsTest, StepperClampsAndNeverWraps) {
  Stepper stepper(&window());
  stepper.setRange(1, 3);
  stepper.setStepValue(1);
  QSignalSpy changes(&stepper, &Stepper::valueChanged);
  // Clamped to 3 with no signal, so the spy afterwards counts only the steps below.
  stepper.setValue(7);
  EXPECT_EQ(stepper.value(), 3);
  EXPECT_FALSE(stepper.plusButton()->isEnabled());
  stepper.increment();
  EXPECT_EQ(stepper.value(), 3);
  // Of the five decrements only two move the value (3 to 2 to 1); the other three stop at the
  // minimum and emit nothing.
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
  // setText posts nothing and leaves the cursor at the end, so the typed "ab" is appended to "12"
  // and posts once per character.
  field->setText("12");
  EXPECT_EQ(posted, 0);
  field->setFocus();
  QTest::keyClicks(field, "ab");
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(field->text(), "12ab");
  // The number pad keyboard is expected to map to the digits-only input-method hint.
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
  // The count is still 1 here: the second click, with deselection off, emitted nothing, and a
  // press alone must not either.
  QTest::mousePress(control->segment(1), Qt::LeftButton);
  EXPECT_EQ(changes.count(), 1);  // nothing on the press
  QTest::mouseRelease(control->segment(1), Qt::LeftButton);
  EXPECT_EQ(control->selectedIndex(), -1);
  EXPECT_FALSE(control->segment(1)->isChecked());
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(1).at(0).toInt(), -1);
  // A programmatic selection emits nothing, so the count stays at the two user changes.
  control->setSelectedIndex(2);
  EXPECT_EQ(changes.count(), 2);
}

// The selected segment is painted differently from the others, on every control and whichever
// segment it is; a deselectable control with none selected paints its segments alike.
TEST_F(ControlsTest, TheSelectedSegmentShows) {
  auto* control = new SegmentedControl({"Nearest Neighbor", "Scale2x", "Smooth"}, &window());
  control->setGeometry(10, 10, 360, SegmentedControl::kHeight);
  control->show();
  drain();
  // A point inside a segment, clear of its title.
  const auto fillOf = [&](const QImage& image, int index) {
    const QRect area = control->segment(index)->geometry();
    return image.pixelColor(area.left() + 5, area.center().y());
  };
  for (int selected : {0, 1, 2}) {
    control->setSelectedIndex(selected);
    const QImage image = grab(control);
    for (int other = 0; other < 3; ++other) {
      if (other != selected) EXPECT_NE(fillOf(image, selected), fillOf(image, other)) << selected << " vs " << other;
    }
  }
  // Every title has the room it asks for, selected (bold) or not.
  for (int i = 0; i < 3; ++i) EXPECT_GE(control->segment(i)->width(), control->segment(i)->sizeHint().width()) << i;
  // With deselection on, tapping the already selected segment 2 clears the selection, after which
  // all three fills must match.
  control->setAllowsDeselection(true);
  tap(control->segment(2));
  EXPECT_EQ(control->selectedIndex(), -1);
  const QImage none = grab(control);
  EXPECT_EQ(fillOf(none, 0), fillOf(none, 2));
  EXPECT_EQ(fillOf(none, 1), fillOf(none, 2));
}

// A disabled control looks disabled: a row's title takes the palette's disabled text colour with
// its control (and back), a disabled switch is drawn faded, and a disabled segment's title is in
// the disabled colour.
TEST_F(ControlsTest, DisabledControlsAndTheirRowsLookDisabled) {
  auto* toggle = new Switch;
  auto* row = new FormRow("Enable iCloud", toggle, &window());
  // The application's look: light text on the dark window, dimmer when disabled.
  QPalette look = row->palette();
  look.setColor(QPalette::WindowText, QColor(Qt::white));
  look.setColor(QPalette::ButtonText, QColor(Qt::white));
  look.setColor(QPalette::Disabled, QPalette::WindowText, SystemColor::systemGray2());
  look.setColor(QPalette::Disabled, QPalette::ButtonText, SystemColor::systemGray2());
  row->setPalette(look);
  row->setGeometry(10, 10, 400, FormRow::kMinimumHeight);
  row->show();
  drain();
  // The colours of the title's glyphs: every pixel that is not the row's background.
  const auto inkOf = [&] {
    const QImage image = grab(row->titleLabel());
    std::set<QRgb> ink;
    // The top-left pixel is taken as the row's background; every other colour counts as glyph ink.
    const QRgb ground = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != ground) ink.insert(image.pixel(x, y) & 0xFFFFFF);
    return ink;
  };
  const QColor enabledText = row->palette().color(QPalette::Active, QPalette::WindowText);
  const QColor disabledText = row->palette().color(QPalette::Disabled, QPalette::WindowText);
  // The check below is meaningless unless the palette gives enabled and disabled text different
  // colours.
  ASSERT_NE(enabledText, disabledText);
  const QImage onEnabled = grab(toggle);
  EXPECT_TRUE(inkOf().count(enabledText.rgb() & 0xFFFFFF));
  // Only the switch is disabled; the title is expected to follow it through the row.
  toggle->setEnabled(false);
  drain();
  EXPECT_FALSE(row->titleLabel()->isEnabled());
  const auto disabledInk = inkOf();
  EXPECT_TRUE(disabledInk.count(disabledText.rgb() & 0xFFFFFF));
  EXPECT_FALSE(disabledInk.count(enabledText.rgb() & 0xFFFFFF));
  EXPECT_NE(grab(toggle), onEnabled);
  // A click on a disabled switch must not toggle it.
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(toggle->isOn());
  toggle->setEnabled(true);
  drain();
  EXPECT_TRUE(row->titleLabel()->isEnabled());
  // Two pixels from the left edge lies outside the knob, but hitButton accepts the whole
  // rectangle.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(2, toggle->height() / 2));  // anywhere on it
  EXPECT_TRUE(toggle->isOn());

  auto* control = new SegmentedControl({"Bold", "Italic"}, &window());
  control->setPalette(look);
  control->setGeometry(10, 80, 200, SegmentedControl::kHeight);
  control->show();
  control->setEnabled(false);
  drain();
  const QImage image = grab(control);
  const QRect title = control->segment(1)->geometry();
  // The disabled title colour is searched for only inside segment 1's rectangle.
  EXPECT_TRUE(testing::showsColor(image, look.color(QPalette::Disabled, QPalette::ButtonText), title));
  EXPECT_FALSE(testing::showsColor(image, look.color(QPalette::Active, QPalette::ButtonText), title));
}

TEST_F(ControlsTest, ColorWellKeepsFourExactChannels) {
  auto* well = new ColorWell(&window());
  well->show();
  QSignalSpy changes(well, &ColorWell::colorChanged);
  // No signal is emitted here; the click that follows finds no picker set and opens the dialog.
  well->setColor(QColor(12, 34, 56, 78));
  QTest::mouseClick(well, Qt::LeftButton);
  ASSERT_NE(well->dialog(), nullptr);
  EXPECT_FALSE(well->dialog()->isModal());
  EXPECT_TRUE(well->dialog()->testOption(QColorDialog::ShowAlphaChannel));
  // The dialog opens on the well's colour with its alpha intact.
  EXPECT_EQ(well->dialog()->currentColor().alpha(), 78);
  // These cases cover channel extremes: alpha 0 with non-zero RGB, and near-equal values that
  // would show any rounding. Each colour set in the dialog must reach the well and the signal
  // unchanged.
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
  // The spinner was never shown, and it stays hidden until it animates.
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
  // Five items in three columns: the fourth starts the second row, 30 + 10 spacing down, and two
  // rows give 30 + 10 + 30 = 70.
  EXPECT_EQ(labels[3]->geometry().top(), 40);
  EXPECT_EQ(box->heightForWidth(330), 70);
  // The height follows the width: the minimum is not the height of a single column.
  EXPECT_EQ(box->minimumSize(), QSize(100, 30));

  auto* overlay = new QWidget(&window());
  overlay->show();
  // The overlay is a sibling of host, inset by 8: 330 × 400 becomes (8, 8, 314, 384).
  pinEdges(overlay, host, 8);
  EXPECT_EQ(overlay->geometry(), QRect(8, 8, 314, 384));
  // The move is followed without another call: (20, 30, 200, 100) inset by 8 gives (28, 38, 184,
  // 84).
  host->setGeometry(20, 30, 200, 100);
  EXPECT_EQ(overlay->geometry(), QRect(28, 38, 184, 84));
}

}  // namespace
}  // namespace ui
