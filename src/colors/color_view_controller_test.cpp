/*
 * Drives the colour editor through its public calls and through simulated mouse input on its view,
 * which sits in the fixture's window. A RecordingDelegate keeps every reported colour, so tests
 * can check that an edit reports exactly once and that a pushed colour reports nothing. setMode
 * selects a picker segment and then calls switchColorMode with the picker as sender, as a click
 * would. press and pressDelete click keypad keys by title. Events are drained after each step, so
 * checks see the settled state. Screenshots go to the test output folder.
 */
#include "colors/color_view_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <optional>

#include "platform/testing/build_path.h"
#include "tessellum/core/color.h"
#include "tessellum/ui/ns_image_view.h"
#include "ui/controls.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

// mkpath(".") creates the folder and any missing parents. It also succeeds when the folder already
// exists, so each screenshot test can call this.
QString colorShotsFolder() {
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder.path();
}

// Builds an expected colour by changing one HSV component through the vl conversions, e.g. kStart
// with hue set to 240. Tables can then state what an HSB edit yields without hard-coding RGB
// numbers.
vl::Color withHSV(vl::Color color, std::function<void(vl::HSVColor&)> change) {
  vl::HSVColor hsv = vl::ColorToHSVColor(color);
  change(hsv);
  return vl::ColorFromHSVColor(hsv);
}

// Appends each reported colour in order. Tests clear colors right before the action they measure,
// so the vector then holds only that action's reports.
struct RecordingDelegate : ColorViewControllerDelegate {
  void colorViewControllerDidChangeColor(vl::Color color) override { colors.push_back(color); }
  std::vector<vl::Color> colors;
};

class ColorEditorTest : public ui::testing::UiFixture {
 protected:
  // The fixture holds the delegate in a shared_ptr because setDelegate keeps only a weak_ptr. The
  // view is parented into the window and shown before the drain, so its first layout has run
  // before any test starts.
  void SetUp() override {
    UiFixture::SetUp();
    editor = ColorViewController::create();
    editor->setDelegate(delegate);
    editor->setColor(kStart);
    editor->view()->setParent(&window());
    editor->view()->move(20, 20);
    editor->view()->show();
    drain();
  }
  // The editor is released first, while the window that parents its view still exists.
  void TearDown() override {
    editor.reset();
    UiFixture::TearDown();
  }
  // Segment 0 is HSB, 1 is RGB and 2 is hexadecimal, as the tests below rely on.
  void setMode(int segment) {
    editor->colorModePicker()->setSelectedIndex(segment);
    editor->switchColorMode(editor->colorModePicker());
    drain();
  }
  // Clicks the first key whose title matches. An unknown title records a non-fatal failure rather
  // than passing silently.
  void press(const QString& title) {
    for (QAbstractButton* key : editor->hexVC().keys()) {
      if (key->text() == title) {
        QTest::mouseClick(key, Qt::LeftButton);
        drain();
        return;
      }
    }
    ADD_FAILURE() << "no key " << title.toStdString();
  }
  // Clicks delete `times` times and drains once at the end.
  void pressDelete(int times) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(editor->hexVC().deleteKey(), Qt::LeftButton);
    drain();
  }
  // Row 4 means the alpha field, the same numbering stepTo uses for the alpha stepper.
  QString field(int row) const { return row == 4 ? editor->alphaField()->text() : editor->colorField(row)->text(); }

  // Its three channels all differ (200, 100, 50), so an edit to any one of them shows in the
  // result.
  static constexpr vl::Color kStart{200, 100, 50, 255};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<ColorViewController> editor;
};

// Every source of a change, with the displays it pushes (the source itself never) and one report.
TEST_F(ColorEditorTest, EveryEditReportsOnceAndPushesTheOtherDisplays) {
  // Each row gives an edit, the mode it runs in, the colour it must produce, and which of the
  // three controls it must push.
  struct Row {
    const char* name;
    int mode;  // 0 HSB, 1 RGB
    std::function<void(ColorViewController&)> act;
    vl::Color expected;
    bool square, hue, alpha;
  };
  // Returns an action that sets a stepper's value and then calls the matching step action with
  // that stepper as sender, as a stepper click would. Row 4 is the alpha stepper.
  auto stepTo = [](int row, double value) {
    return [row, value](ColorViewController& e) {
      ui::Stepper* s = row == 4 ? e.alphaStepper() : e.stepper(row);
      s->setValue(value);
      if (row == 1) e.step1(s);
      if (row == 2) e.step2(s);
      if (row == 3) e.step3(s);
      if (row == 4) e.stepAlpha(s);
    };
  };
  // The pattern: the control that made the edit is never pushed. The hue strip is pushed only by
  // edits that can move the hue: hex, RGB steps and the hue stepper. Square, saturation, value and
  // alpha edits leave it alone.
  const Row rows[] = {
      {"square", 0, [](ColorViewController& e) { e.saturationValueViewDidChangeColor({10, 20, 30, 255}); },
       {10, 20, 30, 255}, false, false, true},
      {"hue strip", 0, [](ColorViewController& e) { e.hueViewDidChangeHue(240); },
       withHSV(kStart, [](vl::HSVColor& c) { c.hue = 240; }), true, false, true},
      {"alpha strip", 0, [](ColorViewController& e) { e.alphaViewDidChangeAlpha(64); }, {200, 100, 50, 64}, true, false,
       false},
      {"hex", 0, [](ColorViewController& e) { e.hexViewControllerDidChangeColor({0x11, 0x22, 0x33, 0x44}); },
       {0x11, 0x22, 0x33, 0x44}, true, true, true},
      {"red", 1, stepTo(1, 77), {77, 100, 50, 255}, true, true, true},
      {"green", 1, stepTo(2, 78), {200, 78, 50, 255}, true, true, true},
      {"blue", 1, stepTo(3, 79), {200, 100, 79, 255}, true, true, true},
      {"hue", 0, stepTo(1, 300), withHSV(kStart, [](vl::HSVColor& c) { c.hue = 300; }), true, true, true},
      {"saturation", 0, stepTo(2, 20), withHSV(kStart, [](vl::HSVColor& c) { c.saturation = 20; }), true, false, true},
      {"value", 0, stepTo(3, 30), withHSV(kStart, [](vl::HSVColor& c) { c.value = 30; }), true, false, true},
      {"alpha stepper", 0, stepTo(4, 9), {200, 100, 50, 9}, true, false, true},
  };
  // These values are written into the controls before each action, so a control still holding them
  // afterwards was not pushed. -1 marks the hue strip the same way.
  const vl::Color sentinel{1, 2, 3, 4};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each case starts from kStart in its own mode with the displays refreshed. The reports that
    // setup makes are cleared, so only the action's reports are counted.
    editor->setColor(kStart);
    setMode(row.mode);
    editor->updateColorViews();
    drain();
    delegate->colors.clear();
    editor->saturationValueView()->setColor(sentinel);
    editor->hueView()->setHue(-1);
    editor->alphaView()->setColor(sentinel);
    row.act(*editor);
    EXPECT_EQ(editor->color(), row.expected);
    EXPECT_EQ(delegate->colors, std::vector<vl::Color>{row.expected});
    EXPECT_EQ(editor->saturationValueView()->color() != sentinel, row.square);
    if (row.square) {
      EXPECT_EQ(editor->saturationValueView()->color(), row.expected);
      EXPECT_FALSE(editor->saturationValueView()->imageView()->image());  // cleared, renders again
    }
    EXPECT_EQ(editor->hueView()->hue() != -1, row.hue);
    if (row.hue) {
      EXPECT_EQ(editor->hueView()->hue(), vl::ColorToHSVColor(row.expected).hue);
    }
    EXPECT_EQ(editor->alphaView()->color() != sentinel, row.alpha);
    if (row.alpha) {
      EXPECT_EQ(editor->alphaView()->color(), row.expected);
      // The gradient's ends stay transparent black and opaque black whatever colour is pushed.
      EXPECT_EQ(editor->alphaView()->gradientView()->startColor(), (vl::Color{0, 0, 0, 0}));
      EXPECT_EQ(editor->alphaView()->gradientView()->endColor(), (vl::Color{0, 0, 0, 255}));
    }
    drain();
  }
}

TEST_F(ColorEditorTest, ModesRewriteLabelsAndMaximaWithoutChangingTheColour) {
  // Pure red makes each mode's numbers exact. HSB shows 0, 100, 100 and RGB shows 255, 0, 0, with
  // alpha 255 in both.
  editor->setColor({255, 0, 0, 255});
  editor->updateColorViews();
  EXPECT_EQ(field(1), "0");
  EXPECT_EQ(field(2), "100");
  EXPECT_EQ(field(3), "100");
  EXPECT_EQ(field(4), "255");
  setMode(1);
  EXPECT_EQ(editor->label(1)->text(), "R:");
  EXPECT_EQ(editor->label(2)->text(), "G:");
  EXPECT_EQ(editor->label(3)->text(), "B:");
  EXPECT_EQ(field(1), "255");
  EXPECT_EQ(field(2), "0");
  for (int row = 1; row <= 3; ++row) EXPECT_EQ(editor->stepper(row)->maximumValue(), 255);
  setMode(0);
  EXPECT_EQ(editor->label(1)->text(), "H:");
  EXPECT_EQ(editor->label(2)->text(), "S:");
  EXPECT_EQ(editor->label(3)->text(), "V:");
  // HSB maxima are 360 for hue and 100 for saturation and value. The alpha stepper keeps 255 in
  // every mode.
  EXPECT_EQ(editor->stepper(1)->maximumValue(), 360);
  EXPECT_EQ(editor->stepper(2)->maximumValue(), 100);
  EXPECT_EQ(editor->stepper(3)->maximumValue(), 100);
  EXPECT_EQ(editor->alphaStepper()->maximumValue(), 255);
  EXPECT_EQ(editor->color(), (vl::Color{255, 0, 0, 255}));
  // Switching modes only rewrites the displays, so nothing is reported.
  EXPECT_TRUE(delegate->colors.empty());

  // Hex: the rows hide and the keypad sits 10 points below the mode control; back again.
  setMode(2);
  // Finds the number rows by their kNumberRowTag dynamic property among the content view's direct
  // children. There should be four: the three channel rows and the alpha row.
  std::vector<QWidget*> rows;
  for (QObject* child : editor->scrollViewContentView()->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && widget->property("tag").toInt() == kNumberRowTag) rows.push_back(widget);
  }
  ASSERT_EQ(rows.size(), 4u);
  for (QWidget* row : rows) EXPECT_TRUE(row->isHidden());
  QWidget* keypad = editor->hexVC().view();
  EXPECT_EQ(keypad->parentWidget(), editor->scrollViewContentView());
  // QRect::bottom() is top + height - 1, hence the + 1 before the 10-point gap.
  EXPECT_EQ(keypad->geometry().top(), editor->colorModePicker()->geometry().bottom() + 1 + 10);
  EXPECT_EQ(editor->hexVC().labelField()->text(), "#FF0000FF");
  setMode(0);
  for (QWidget* row : rows) EXPECT_FALSE(row->isHidden());
  // Leaving hexadecimal mode detaches the keypad's view from the content view, not just hides it.
  EXPECT_EQ(keypad->parentWidget(), nullptr);
  EXPECT_TRUE(delegate->colors.empty());
}

TEST_F(ColorEditorTest, TheKeypadChangesTheColourAtTheSixthAndEighthDigits) {
  editor->setColor({0, 0, 0, 255});
  editor->updateColorViews();
  setMode(2);
  EXPECT_EQ(editor->hexVC().labelField()->text(), "#000000FF");
  // The shown digits are selected: the first key replaces them, the sixth makes the opaque colour
  // and typing goes on, the eighth makes the colour with its opacity, which shows selected again.
  EXPECT_TRUE(editor->hexVC().isSelected());
  press("5");
  EXPECT_EQ(editor->hexVC().hexColor(), "5");
  EXPECT_FALSE(editor->hexVC().isSelected());
  for (const char* digit : {"0", "0", "0", "0"}) press(digit);
  EXPECT_TRUE(delegate->colors.empty());
  press("0");
  // The six digits 500000 make red 0x50 with alpha 255. The label then shows only those six
  // digits, without an alpha pair.
  EXPECT_EQ(delegate->colors, std::vector<vl::Color>({{0x50, 0, 0, 255}}));
  EXPECT_EQ(editor->hexVC().labelField()->text(), "#500000");
  EXPECT_FALSE(editor->hexVC().isSelected());
  press("F");
  press("F");
  // The eighth digits FF report again even though the colour equals the first report, so there are
  // two reports.
  EXPECT_EQ(delegate->colors.size(), 2u);
  EXPECT_EQ(editor->color(), (vl::Color{0x50, 0, 0, 255}));
  EXPECT_TRUE(editor->hexVC().isSelected());
  delegate->colors.clear();

  // Typing began: a click on the label selects the shown digits again.
  press("1");
  QTest::mouseClick(editor->hexVC().labelField(), Qt::LeftButton);
  EXPECT_TRUE(editor->hexVC().isSelected());
  // The click selects the digits but does not discard them: the typed "1" is still the entry.
  EXPECT_EQ(editor->hexVC().hexColor(), "1");

  // Backspace clears a selection, then deletes digit by digit.
  pressDelete(1);
  EXPECT_EQ(editor->hexVC().hexColor(), "");
  // Eight digits complete a colour and leave the label selected. The click and delete that follow
  // clear it for the next entry.
  for (const char* digit : {"0", "0", "0", "0", "0", "0", "8", "8"}) press(digit);
  delegate->colors.clear();
  QTest::mouseClick(editor->hexVC().labelField(), Qt::LeftButton);
  pressDelete(1);
  for (const char* digit : {"0", "0", "0", "0", "0", "0", "F"}) press(digit);
  pressDelete(1);
  EXPECT_EQ(editor->hexVC().hexColor(), "000000");
  // Only the sixth zero reported. The seventh digit F reports nothing, and deleting it leaves the
  // six digits without a further report.
  EXPECT_EQ(delegate->colors, std::vector<vl::Color>({{0, 0, 0, 255}}));
  press("8");
  EXPECT_EQ(delegate->colors.size(), 1u);
  press("0");
  // The pair 80 completes alpha 0x80, which is 128.
  EXPECT_EQ(delegate->colors.back(), (vl::Color{0, 0, 0, 128}));
  EXPECT_EQ(editor->hexVC().labelField()->text(), "#00000080");

  // Three digits are no colour; an empty text ignores deletes.
  delegate->colors.clear();
  // Eight deletes empty the entry. The ninth shows that a delete on empty text leaves just the
  // "#".
  pressDelete(8);
  pressDelete(1);
  EXPECT_EQ(editor->hexVC().labelField()->text(), "#");
  for (const char* digit : {"A", "B", "C"}) press(digit);
  // Three digits name no colour, so nothing is reported and the colour keeps alpha 128.
  EXPECT_TRUE(delegate->colors.empty());
  EXPECT_EQ(editor->color(), (vl::Color{0, 0, 0, 128}));

  // A square edit while the keypad shows resets the text to the new colour.
  editor->saturationValueViewDidChangeColor({0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(editor->hexVC().hexColor(), "12345678");
}

// Six digits are the opaque colour they name as the sixth is typed, and finishing the entry
// (Return, or the keypad left) reports nothing more; the colour's own digits or none typed change
// nothing; other digits name no colour, are kept on Return (an alert says so) and dropped with a
// word when the keypad is left. Escape takes the typing back to the colour.
TEST_F(ColorEditorTest, AnEntryOfSixDigitsIsAnOpaqueColourAndOneOfNoColourIsSaid) {
  struct Case {
    const char* name;
    QString typed;  // after a Backspace that clears the shown colour; "-" types nothing at all
    bool taken;
    vl::Color color;  // the editor's colour once typed, and once the entry is finished
  };
  // The colour named by the typed digits ABCDEF, made opaque.
  constexpr vl::Color kTyped{0xAB, 0xCD, 0xEF, 255};
  const Case cases[] = {
      {"nothing typed", "-", true, kStart},
      {"all deleted", "", true, kStart},
      {"six digits", "ABCDEF", true, kTyped},
      {"three digits", "ABC", false, kStart},
      {"seven digits", "ABCDEF1", false, kTyped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor->setColor(kStart);
    editor->updateColorViews();
    setMode(2);
    delegate->colors.clear();
    if (c.typed != "-") {
      pressDelete(1);
      for (QChar digit : c.typed) press(QString(digit));
    }
    EXPECT_EQ(editor->color(), c.color);
    // A report is expected only when typing changed the colour. "ABCDEF1" reports once, at its
    // sixth digit, and the seventh adds nothing.
    if (c.color != kStart) {
      EXPECT_EQ(delegate->colors, std::vector<vl::Color>({c.color}));
    } else {
      EXPECT_TRUE(delegate->colors.empty());
    }
    delegate->colors.clear();
    // The three-digit and seven-digit entries are refused. The other cases are taken, including an
    // entry with every digit deleted.
    EXPECT_EQ(editor->finishKeypadEntry(), c.taken);
    drain();
    EXPECT_EQ(editor->color(), c.color);
    EXPECT_TRUE(delegate->colors.empty());
    if (c.taken) {
      // A taken entry shows the colour's own eight digits, selected, and raises no alert.
      EXPECT_EQ(editor->hexVC().labelField()->text(), "#" + HexViewController::digitsOf(c.color));
      EXPECT_TRUE(editor->hexVC().isSelected());
      EXPECT_TRUE(window().legacyAlerts().empty());
      continue;
    }
    // Said, and the digits kept to be mended; Escape then takes them back.
    ASSERT_EQ(window().legacyAlerts().size(), 1u);
    // The alert's "message" label quotes the typed digits with their "#".
    EXPECT_TRUE(window().legacyAlerts().front()->findChild<QLabel*>("message")->text().contains("#" + c.typed));
    EXPECT_EQ(editor->hexVC().hexColor(), c.typed);
    editor->cancelKeypadEntry();
    EXPECT_EQ(editor->hexVC().labelField()->text(), "#" + HexViewController::digitsOf(c.color));
    EXPECT_TRUE(editor->hexVC().isSelected());
    // The alert is dismissed by its button, so the next case starts with no alert showing.
    tap(window().legacyAlerts().front()->findChild<QPushButton*>());
  }

  // The keypad left for another mode takes six digits, and says it drops any that name no colour:
  // back in hexadecimal mode it shows the colour's own value.
  struct Leave {
    const char* typed;
    vl::Color color;
    std::size_t alerts;
  };
  // "123456" is taken on leaving for RGB, with no alert. "12" names no colour: leaving raises one
  // alert and keeps the colour that the first case left, 0x123456.
  for (const Leave& l : {Leave{"123456", {0x12, 0x34, 0x56, 255}, 0}, Leave{"12", {0x12, 0x34, 0x56, 255}, 1}}) {
    SCOPED_TRACE(l.typed);
    setMode(2);
    pressDelete(1);
    for (QChar digit : QString(l.typed)) press(QString(digit));
    setMode(1);
    EXPECT_EQ(editor->color(), l.color);
    // The RGB red field follows the colour after leaving; 0x12 shows as 18.
    EXPECT_EQ(field(1), QString::number(l.color.r));
    EXPECT_EQ(window().legacyAlerts().size(), l.alerts);
    setMode(2);
    EXPECT_EQ(editor->hexVC().labelField()->text(), "#" + HexViewController::digitsOf(l.color));
  }
}

// colorFromDigits reads four pairs as r, g, b, a, in either letter case. A pair that is no hex
// number falls back to 0 for a colour channel and to 255 for alpha.
TEST(HexDigits, APairThatIsNoNumberGivesTheFallback) {
  struct Case {
    const char* digits;
    vl::Color color;
  };
  for (const Case& c : {Case{"11223344", {0x11, 0x22, 0x33, 0x44}}, Case{"aabbccdd", {0xAA, 0xBB, 0xCC, 0xDD}},
                        Case{"0G223344", {0, 0x22, 0x33, 0x44}}, Case{"110G3344", {0x11, 0, 0x33, 0x44}},
                        Case{"11220G44", {0x11, 0x22, 0, 0x44}}, Case{"1122330G", {0x11, 0x22, 0x33, 255}}}) {
    EXPECT_EQ(HexViewController::colorFromDigits(c.digits), c.color) << c.digits;
  }
}

TEST_F(ColorEditorTest, AKeyOfAnyTitleIsTyped) {
  setMode(2);
  // A label click selects the shown digits, so a single delete clears them all.
  QTest::mouseClick(editor->hexVC().labelField(), Qt::LeftButton);
  pressDelete(1);
  // C86432 is 0xC8, 0x64, 0x32, which is 200, 100, 50. Its report comes at the sixth digit and is
  // cleared next.
  for (const char* digit : {"C", "8", "6", "4", "3", "2"}) press(digit);
  delegate->colors.clear();
  QToolButton odd;
  odd.setText("G");
  // Two presses of a key titled "G" complete the alpha pair. It is no number, so it falls back to
  // 255, and exactly one report follows.
  editor->hexVC().press(&odd);
  editor->hexVC().press(&odd);
  ASSERT_EQ(delegate->colors.size(), 1u);
  EXPECT_EQ(delegate->colors[0], (vl::Color{200, 100, 50, 255}));  // alpha "GG": 255
}

TEST_F(ColorEditorTest, APushedColourShowsEverywhereAndTheNextStepStartsFromIt) {
  setMode(1);
  // The step first moves the red stepper to 10, so the test can show that updateColorViews resets
  // it to the pushed red of 200. The plus click then steps from 200 to 201.
  editor->stepper(1)->setValue(10);
  editor->step1(editor->stepper(1));
  delegate->colors.clear();
  // A palette pick: pushed in from outside.
  editor->setColor({200, 0, 0, 255});
  editor->updateColorViews();
  drain();
  EXPECT_TRUE(delegate->colors.empty());
  EXPECT_EQ(editor->saturationValueView()->color(), (vl::Color{200, 0, 0, 255}));
  EXPECT_EQ(editor->hueView()->hue(), 0);
  EXPECT_EQ(editor->alphaView()->color(), (vl::Color{200, 0, 0, 255}));
  EXPECT_EQ(field(1), "200");
  EXPECT_EQ(editor->stepper(1)->value(), 200);
  QTest::mouseClick(editor->stepper(1)->plusButton(), Qt::LeftButton);
  drain();
  EXPECT_EQ(delegate->colors, std::vector<vl::Color>({{201, 0, 0, 255}}));
}

TEST_F(ColorEditorTest, AnAlphaStepKeepsThroughASquareDrag) {
  editor->alphaStepper()->setValue(40);
  editor->stepAlpha(editor->alphaStepper());
  SaturationValueView* square = editor->saturationValueView();
  // The click lands at (150, 50) inside the square's content rect, mapped into window coordinates.
  const QPoint at = square->mapTo(&window(), square->contentRect().topLeft() + QPoint(150, 50));
  QTest::mousePress(&window(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(&window(), Qt::LeftButton, {}, at);
  drain();
  // One report comes from the alpha step and two from the press and the release on the square. The
  // last of them must still carry alpha 40.
  ASSERT_EQ(delegate->colors.size(), 3u);
  EXPECT_EQ(delegate->colors.back().a, 40);
}

TEST_F(ColorEditorTest, OnlyTheColourControlsKeepTheirDrags) {
  QLabel label;
  ui::TextField textField;
  struct Case {
    QWidget* view;
    bool cancels;
  };
  // The square, the two strips and the alpha strip's gradient subview return false, so a drag that
  // starts on them edits the colour. A label or text field returns true and lets the scroll view
  // take the drag.
  for (const Case& c : {Case{editor->saturationValueView(), false}, Case{editor->hueView(), false},
                        Case{editor->alphaView(), false}, Case{editor->alphaView()->gradientView(), false},
                        Case{&label, true}, Case{&textField, true}}) {
    EXPECT_EQ(editor->scrollView()->touchesShouldCancel(c.view), c.cancels) << c.view->metaObject()->className();
  }
  // The scroll view must not delay touches to its content.
  EXPECT_FALSE(editor->scrollView()->delaysContentTouches());
}

// The channel fields only show what the editor writes: a click neither focuses nor selects them,
// so no caret or selection ever shows, and the keyboard cannot reach them.
TEST_F(ColorEditorTest, ChannelFieldsAreDisplayOnly) {
  for (int row = 1; row <= 4; ++row) {
    ui::TextField* shown = row == 4 ? editor->alphaField() : editor->colorField(row);
    SCOPED_TRACE(row);
    EXPECT_TRUE(shown->isReadOnly());
    EXPECT_EQ(shown->focusPolicy(), Qt::NoFocus);
    // The double click goes through the window at the field's centre, as real input would.
    QTest::mouseDClick(&window(), Qt::LeftButton, {}, shown->mapTo(&window(), shown->rect().center()));
    drain();
    EXPECT_FALSE(shown->hasFocus());
    EXPECT_FALSE(shown->hasSelectedText());
  }
  EXPECT_TRUE(delegate->colors.empty());
}

TEST_F(ColorEditorTest, RealInputEditsTheColourAndTheKeypadFitsWhole) {
  SaturationValueView* square = editor->saturationValueView();
  const QPointF offset = editor->scrollView()->contentOffset();
  const QPoint from = square->mapTo(&window(), square->contentRect().topLeft() + QPoint(20, 20));
  const QPoint to = square->mapTo(&window(), square->contentRect().topLeft() + QPoint(100, 150));
  QTest::mousePress(&window(), Qt::LeftButton, {}, from);
  QTest::mouseMove(&window(), to);
  QTest::mouseRelease(&window(), Qt::LeftButton, {}, to);
  drain();
  // Press, move and release each report a colour, three in all.
  ASSERT_EQ(delegate->colors.size(), 3u);
  // Each sample keeps the hue of the colour the previous one made.
  EXPECT_EQ(delegate->colors.back(), withHSV(delegate->colors[0], [](vl::HSVColor& c) {
              // The release point (100, 150) is expected to read as saturation 50 and value 25.
              c.saturation = 50;
              c.value = 25;
            }));
  // A drag on the square must not scroll the editor.
  EXPECT_EQ(editor->scrollView()->contentOffset(), offset);

  // The segment click goes through the picker itself. Segment 1 is RGB, so the plus on row 2
  // raises green by one.
  QTest::mouseClick(editor->colorModePicker()->segment(1), Qt::LeftButton);
  drain();
  EXPECT_EQ(editor->label(1)->text(), "R:");
  const vl::Color before = editor->color();
  QTest::mouseClick(editor->stepper(2)->plusButton(), Qt::LeftButton);
  drain();
  EXPECT_EQ(editor->color(), (vl::Color{before.r, static_cast<std::uint8_t>(before.g + 1), before.b, before.a}));

  // The keypad takes the rows' place whole: every key in view, nothing to scroll.
  QTest::mouseClick(editor->colorModePicker()->segment(2), Qt::LeftButton);
  drain();
  ui::ScrollView* scroll = editor->scrollView();
  // In hexadecimal mode nothing scrolls: no flashing indicators and neither scroll bar visible.
  EXPECT_FALSE(scroll->isFlashingIndicators());
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
  std::vector<QAbstractButton*> keys = editor->hexVC().keys();
  keys.push_back(editor->hexVC().deleteKey());
  const QRect visible = scroll->viewport()->rect();
  for (QAbstractButton* key : keys) {
    // Each key's rect, mapped into the viewport, must lie wholly inside the viewport's rect.
    EXPECT_TRUE(visible.contains(QRect(key->mapTo(scroll->viewport(), QPoint(0, 0)), key->size())))
        << key->text().toStdString();
  }
  // Eight zeros make alpha 0, and typing on the keypad must not scroll it either.
  for (int i = 0; i < 8; ++i) press("0");
  EXPECT_EQ(editor->color().a, 0);
  EXPECT_EQ(scroll->contentOffset(), QPointF(0, 0));
}

TEST_F(ColorEditorTest, Screenshot) {
  editor->setColor({255, 0, 0, 255});
  editor->updateColorViews();
  drain();
  QImage shot = grab(editor->view());
  ASSERT_TRUE(shot.save(QDir(colorShotsFolder()).filePath("colour-editor-hsb.png")));
  // True when any pixel differs from the top-left one, i.e. the widget drew something beyond a
  // flat fill.
  auto notFlat = [&](QWidget* widget) {
    const QImage area = grab(widget);
    for (int y = 0; y < area.height(); ++y) {
      for (int x = 0; x < area.width(); ++x) {
        if (area.pixel(x, y) != area.pixel(0, 0)) return true;
      }
    }
    return false;
  };
  for (int row = 1; row <= 3; ++row) {
    EXPECT_TRUE(editor->label(row)->isVisible());
    EXPECT_TRUE(notFlat(editor->label(row)));
    EXPECT_TRUE(notFlat(editor->colorField(row)));
  }
  EXPECT_EQ(editor->label(1)->text(), "H:");
  EXPECT_EQ(editor->label(2)->text(), "S:");
  EXPECT_EQ(editor->label(3)->text(), "V:");
  EXPECT_EQ(field(1), "0");
  EXPECT_EQ(field(2), "100");
  EXPECT_EQ(field(3), "100");
  EXPECT_EQ(field(4), "255");
  EXPECT_TRUE(notFlat(editor->alphaField()));
  // The square's top right: saturation 99 at 1×, near red (just below the ring, which sits on
  // saturation 100, value 100).
  SaturationValueView* square = editor->saturationValueView();
  // Five points below the content's top-right corner lies just under the ring. The point is scaled
  // by the grab's devicePixelRatio to index its pixels.
  const QPoint topRight = square->mapTo(editor->view(), square->contentRect().topRight() + QPoint(0, 5));
  const QColor corner = shot.pixelColor(topRight * shot.devicePixelRatio());
  EXPECT_GT(corner.red(), 240);
  EXPECT_LT(corner.green(), 10);
  EXPECT_LT(corner.blue(), 10);

  setMode(2);
  shot = grab(editor->view());
  ASSERT_TRUE(shot.save(QDir(colorShotsFolder()).filePath("colour-editor-hex.png")));
  EXPECT_EQ(editor->hexVC().labelField()->text(), "#FF0000FF");
  EXPECT_TRUE(editor->hexVC().labelField()->isVisible());
  EXPECT_TRUE(notFlat(editor->hexVC().labelField()));
  int visibleKeys = editor->hexVC().deleteKey()->isVisible() ? 1 : 0;
  for (QAbstractButton* key : editor->hexVC().keys()) visibleKeys += key->isVisible() ? 1 : 0;
  // Seventeen is the sixteen keys 0–9 and A–F plus the delete key.
  EXPECT_EQ(visibleKeys, 17);
}

}  // namespace
}  // namespace velto

