/*
 * Drives the tool property panels through the UI fixture and checks that what is typed, stepped,
 * switched or tapped reaches the tool objects. Each test builds a tool and asks
 * createPropertiesViewController for its panel. show<Panel>() then parents the panel's view to the
 * fixture window, so its fields can take focus and key events. type() edits a field the way a user
 * would. The number cases cover empty text, letters after digits, fractions, values under a floor
 * or over a cap, and values too large for 32 bits.
 */
#include "editor/properties_panels.h"

#include <QTest>

#include "editor/editor_notifications.h"
#include "platform/notification_center.h"
#include "tessellum/core/tools/selection_tools.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class PropertiesPanelsTest : public ui::testing::UiFixture {
 protected:
  // Shows the panel in the window and types `text` then Return into `field`.
  void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    // Select-all followed by Backspace empties the field, so the typed text replaces the old text
    // and an empty `text` commits an empty field.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    drain();
  }
  template <typename Panel>
  std::shared_ptr<Panel> show(const std::shared_ptr<vl::Tool>& tool) {
    // The factory returns the base controller type. The cast gives null when the tool gets a
    // different panel class, and EXPECT_NE records that failure.
    auto panel = std::dynamic_pointer_cast<Panel>(createPropertiesViewController(tool));
    EXPECT_NE(panel, nullptr);
    panel->view()->setParent(&window());
    // A fixed 600x44 bar inside the fixture window gives the fields a real on-screen size.
    panel->view()->setGeometry(0, 0, 600, 44);
    panel->view()->show();
    drain();
    return panel;
  }
};

// Tools of one family share a panel class: a line tool gets the pencil panel and an ellipse gets
// the shape panel. The lasso, move and rectangular selection tools get no panel at all (null).
TEST_F(PropertiesPanelsTest, PanelPerToolClass) {
  EXPECT_NE(std::dynamic_pointer_cast<PencilPropertiesViewController>(
                createPropertiesViewController(std::make_shared<vl::LineTool>())),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<ShapePropertiesViewController>(
                createPropertiesViewController(std::make_shared<vl::EllipseTool>())),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<LightPropertiesViewController>(
                createPropertiesViewController(vl::BrightnessTool::initWithMode(vl::BrightnessTool::kDarken, true))),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TolerancePropertiesViewController>(
                createPropertiesViewController(std::make_shared<vl::MagicWandTool>())),
            nullptr);
  EXPECT_EQ(createPropertiesViewController(std::make_shared<vl::LassoTool>()), nullptr);
  EXPECT_EQ(createPropertiesViewController(std::make_shared<vl::MoveTool>()), nullptr);
  EXPECT_EQ(createPropertiesViewController(std::make_shared<vl::RectangularSelectionTool>()), nullptr);
}

TEST_F(PropertiesPanelsTest, TypedNumbersReachTheCore) {
  auto pencil = std::make_shared<vl::PencilTool>();
  auto pencilPanel = show<PencilPropertiesViewController>(pencil);
  struct Case {
    const char* typed;
    int core;
    const char* shown;
  };
  // Each case lists the typed text, the thickness the tool gets and the text shown afterwards.
  // "99999999999" parses as a 64-bit value but is at least 2147483647, so the tool gets the
  // overflow value 1, and the field and stepper show 1 too. "300" is held at 256.
  for (const Case& c : {Case{"", 1, "1"}, Case{"12px", 12, "12"}, Case{"2.5", 2, "2"} /* Return: the arithmetic field cuts it first */, Case{"300", 256, "256"},
                        Case{"99999999999", 1, "1"}}) {
    type(pencilPanel->thicknessField(), c.typed);
    EXPECT_EQ(pencil->lineThickness(), c.core) << c.typed;
    EXPECT_EQ(pencilPanel->thicknessField()->text(), c.shown) << c.typed;
    // The stepper tracks the value the tool ended up with, not the typed text.
    EXPECT_EQ(pencilPanel->stepper()->value(), c.core) << c.typed;
  }

  auto light = vl::BrightnessTool::initWithMode(vl::BrightnessTool::kLighten, true);
  auto lightPanel = show<LightPropertiesViewController>(light);
  // The light panel starts from the tool's magnitude. Empty text falls back to 10 rather than 1,
  // and "0" is raised to the floor of 1.
  EXPECT_EQ(lightPanel->magnitudeField()->text(), "10");
  // The field takes no letters: "12px" typed is 12.
  for (const Case& c : {Case{"", 10, "10"}, Case{"12px", 12, "12"}, Case{"0", 1, "1"}, Case{"50", 50, "50"}}) {
    type(lightPanel->magnitudeField(), c.typed);
    EXPECT_EQ(light->magnitude(), c.core) << c.typed;
    EXPECT_EQ(lightPanel->magnitudeField()->text(), c.shown) << c.typed;
  }

  auto fill = std::make_shared<vl::FillTool>();
  auto tolerancePanel = show<TolerancePropertiesViewController>(fill);
  // For tolerance, empty text gives 0. 3000000000 lies past the 32-bit range, so the tool gets 0
  // while the field still shows the typed number.
  type(tolerancePanel->thicknessField(), "");
  EXPECT_EQ(fill->tolerance(), 0);
  type(tolerancePanel->thicknessField(), "3000000000");
  EXPECT_EQ(fill->tolerance(), 0);
  EXPECT_EQ(tolerancePanel->thicknessField()->text(), "3000000000");
  // No drain() is called before the check, so the switch writes the sampling mode at once.
  tolerancePanel->sampleMergedSwitch()->setOn(true);
  EXPECT_EQ(fill->samplingMode(), 1);
  tolerancePanel->sampleMergedSwitch()->setOn(false);
  EXPECT_EQ(fill->samplingMode(), 0);

  // Ended by focus leaving the field (no Return), the digits alone count: 2.5 gives 25.
  pencilPanel->thicknessField()->setFocus();
  pencilPanel->thicknessField()->setText("2.5");
  pencilPanel->thicknessField()->clearFocus();
  drain();
  EXPECT_EQ(pencil->lineThickness(), 25);

  // The stepper hands its value, fraction cut off.
  pencilPanel->stepper()->setValue(7.9);
  // adjustStepper() is the call that hands the stepper's value to the tool.
  pencilPanel->adjustStepper();
  EXPECT_EQ(pencil->lineThickness(), 7);
}

TEST_F(PropertiesPanelsTest, TextPanelSizeStyleAndRedraw) {
  // The observer counts every redraw notification; the lambda captures `redraws` by reference.
  int redraws = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kRedrawNotification, nullptr, [&](const platform::Notification&) { ++redraws; });
  auto text = std::make_shared<vl::TextTool>();
  text->setStyle(vl::TextTool::kItalic);
  auto panel = show<TextPropertiesViewController>(text);
  // The style is set before the panel is built, so the italic segment (index 1) is already
  // selected when the panel appears.
  EXPECT_EQ(panel->segmentedControl()->selectedIndex(), 1);
  // Empty text gives the default size 12, "0" gives the floor 1, and "36pt" keeps its digits, 36.
  // Every commit must post at least one redraw.
  for (auto [typed, size] : {std::pair{"", 12}, std::pair{"0", 1}, std::pair{"36pt", 36}}) {
    redraws = 0;
    type(panel->sizeField(), typed);
    EXPECT_EQ(text->fontSize(), size) << typed;
    EXPECT_GE(redraws, 1) << typed;
  }
  panel->sizeField()->clearFocus();  // its end of editing writes the size once more
  drain();
  // A style change redraws too, so the text being typed shows the style it will be committed in.
  redraws = 0;
  // Tapping the already selected italic segment turns the style off (0), and tapping it again
  // restores italic. Each tap posts exactly one redraw.
  tap(panel->segmentedControl()->segment(1));
  EXPECT_EQ(text->style(), 0);
  EXPECT_EQ(redraws, 1);
  tap(panel->segmentedControl()->segment(1));
  EXPECT_EQ(text->style(), vl::TextTool::kItalic);
  EXPECT_EQ(redraws, 2);
}

TEST_F(PropertiesPanelsTest, EyedropperSegmentsAndShapeFill) {
  auto dropper = std::make_shared<vl::EyedropperTool>();
  auto panel = show<EyedropperPropertiesViewController>(dropper);
  // A new eyedropper samples the composite image.
  EXPECT_EQ(panel->typeChooser()->selectedIndex(), vl::EyedropperTool::kSourceComposite);
  tap(panel->typeChooser()->segment(0));
  EXPECT_EQ(dropper->colorSource(), vl::EyedropperTool::kSourceActiveLayer);

  auto rectangle = std::make_shared<vl::RectangleTool>();
  rectangle->setShouldFill(true);
  auto shapePanel = show<ShapePropertiesViewController>(rectangle);
  // The panel reads the fill state from the tool when it is created.
  EXPECT_TRUE(shapePanel->fillSwitch()->isOn());
  shapePanel->fillSwitch()->setOn(false);
  EXPECT_FALSE(rectangle->shouldFill());
}

}  // namespace
}  // namespace velto
