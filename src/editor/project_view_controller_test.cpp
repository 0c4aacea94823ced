/*
 * Tests the project editor as a whole: each test presents it in the test window through the
 * fixture, drives it with simulated clicks, keys and direct calls, and checks layout, tools, undo
 * steps, telemetry, menus, dialogs and filters. Table tests reset the fixture between cases by
 * calling TearDown and UiFixture::SetUp, since most state is read when the editor is presented.
 * EditorFilterTest raises the feature level and resets the palettes so the selection menu, its
 * filter submenu and the palette sheet come out the same each run. Several tests also save
 * screenshots to the test output folder.
 */
#include "editor/project_view_controller.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTest>

#include <fstream>

#include "backgrounds/backgrounds_popover_view.h"
#include "documents/testing/recording_telemetry.h"
#include "export/export_view.h"
#include "hud/progress_hud.h"
#include "platform/testing/build_path.h"
#include "settings/feedback_screen.h"
#include "settings/settings_screen.h"
#include "tessellum/core/background.h"
#include "ui/binding.h"
#include "colors/palettes_manager.h"
#include "documents/document_queue.h"
#include "editor/canvas_size_dialogs.h"
#include "editor/filter_control_view.h"
#include "editor/grid_view_controller.h"
#include "editor/properties_panels.h"
#include "platform/application.h"
#include "platform/data_root.h"
#include "platform/pasteboard.h"
#include "platform/testing/wait.h"
#include "platform/undo_manager.h"
#include "settings/settings_keys.h"
#include "tessellum/core/notifications.h"
#include "platform/user_defaults.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/document_model.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/image_codecs.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/navigation_controller.h"
#include "ui/key_command.h"
#include "ui/window.h"
#include "editor/testing/editor_fixture.h"
#include "editor/testing/project_view_controller_fixture.h"

namespace velto {
namespace {

using testing::ClosingDelegate;
using testing::describe;
using testing::findAction;
using testing::modelOf;
using testing::presentedScreen;
using testing::ProjectViewControllerTest;

// create refuses a document that was never opened, returning null instead of an editor.
TEST_F(ProjectViewControllerTest, CreateRefusesADocumentWithoutModel) {
  auto unopened = std::make_shared<VeltoDocument>(platform::dataRoot() / "Missing.vli");
  EXPECT_EQ(ProjectViewController::create(unopened, delegate_), nullptr);
  // A reload posted after the editor is gone reaches nothing.
  auto document = openDocument(false);
  auto editor = ProjectViewController::create(document, delegate_);
  // The editor is released before the reload is posted; the test has no expectation after this and
  // passes if neither the post nor the close reaches the released editor.
  editor.reset();
  platform::NotificationCenter::defaultCenter().post(kDidReloadNotification, document.get());
  document->close([](bool) {});
  drain();
}

TEST_F(ProjectViewControllerTest, LastColorTable) {
  struct Case {
    std::optional<platform::Data> stored;
    vl::Color expected;
  };
  // Only a four-byte value is read as a colour; a missing value, three bytes and five bytes all
  // fall back to the default colour.
  const Case cases[] = {
      {std::nullopt, ProjectViewController::kDefaultColor},
      {platform::Data{1, 2, 3}, ProjectViewController::kDefaultColor},
      {platform::Data{1, 2, 3, 4, 5}, ProjectViewController::kDefaultColor},
      {platform::Data{0, 0, 0xFF, 0xFF}, vl::Color{0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      platform::UserDefaults::standard().set("lastColor", *c.stored);
    } else {
      platform::UserDefaults::standard().remove("lastColor");
    }
    // Each case presents a new editor, since the stored colour is read at presentation.
    present(false);
    EXPECT_EQ(editor_->colorWheel()->color(), c.expected);
    drain();
    // The tool exists only after the queued work runs, and it gets the same colour as the wheel.
    ASSERT_NE(editor_->currentTool(), nullptr);
    EXPECT_EQ(editor_->currentTool()->color(), c.expected);
    TearDown();
    UiFixture::SetUp();
  }
}

// Three layouts: full width 1024, compact 600, then an animation with its film strip.
TEST_F(ProjectViewControllerTest, LayoutByWidthAndKind) {
  present(false);
  // In the 1024×768 window the 44-high toolbar sits on top and the 160-wide layers column at the
  // left, so the canvas gets 1024 − 160 = 864 by 768 − 44 = 724.
  EXPECT_EQ(editor_->layersView()->geometry(), QRect(0, 44, 160, 768 - 44));
  EXPECT_EQ(editor_->canvasViewController().view()->geometry(), QRect(160, 44, 1024 - 160, 768 - 44));
  EXPECT_EQ(editor_->colorWheel()->geometry().right() + 1, 154);
  EXPECT_EQ(editor_->toolsView()->geometry().bottom() + 1, 44);
  shot("editor-1024.png");
  TearDown();
  UiFixture::SetUp();

  present(false, 600);
  // At 600 wide the editor is compact: no layers column, so the canvas spans the full width and
  // the wheel's right edge moves from 154 to 76.
  EXPECT_TRUE(editor_->isCompact());
  EXPECT_EQ(editor_->canvasViewController().view()->geometry(), QRect(0, 44, 600, 768 - 44));
  EXPECT_TRUE(editor_->layersViewLeftConstraints().empty());
  EXPECT_EQ(editor_->colorWheel()->geometry().right() + 1, 76);
  shot("editor-600.png");
  TearDown();
  UiFixture::SetUp();

  // The animation's canvas still ends at 724, and the film strip's top constraint rests at −44,
  // the collapsed value DrawerRestsAndSprings also starts from.
  present(true);
  EXPECT_EQ(editor_->canvasViewController().view()->geometry().bottom() + 1, 724);
  ASSERT_TRUE(editor_->filmStripTopConstraint());
  EXPECT_EQ(editor_->filmStripTopConstraint()->constant, -44);
}

TEST_F(ProjectViewControllerTest, StartUpAndSwitching) {
  // Records telemetry from here to the end of the test.
  testing::RecordingTelemetry telemetry;
  present(false);
  // Before the first main-queue turn no tool; then the pencil with its panel.
  EXPECT_EQ(editor_->toolsView()->selectedToolTag(), 0);
  ASSERT_NE(editor_->currentTool(), nullptr);
  EXPECT_EQ(editor_->currentTool()->name(), "Pencil");
  auto panel = editor_->toolPropertiesViewController().currentPanel();
  ASSERT_NE(std::dynamic_pointer_cast<PencilPropertiesViewController>(panel), nullptr);

  // Pencil, line, pencil: two cached tools, the line keeps its thickness, lastTool follows.
  editor_->selectTool(ToolKind::Line, true);
  std::static_pointer_cast<vl::LineTool>(editor_->tools().at(ToolKind::Line))->setLineThickness(5);
  editor_->selectTool(ToolKind::Pencil, true);
  // Three selections made only two tools, so tools are cached by kind and the line keeps its
  // thickness of 5.
  EXPECT_EQ(editor_->tools().size(), 2u);
  EXPECT_EQ(editor_->lastTool(), ToolKind::Line);
  editor_->selectTool(ToolKind::Line, true);
  EXPECT_EQ(std::static_pointer_cast<vl::LineTool>(editor_->currentTool())->lineThickness(), 5);
  // Selecting the current tool again still leaves lastTool at Line.
  editor_->selectTool(ToolKind::Line, true);
  EXPECT_EQ(editor_->lastTool(), ToolKind::Line);

  // Selection tools leave the host empty; the eraser gets the pencil's panel.
  for (auto kind : {ToolKind::Lasso, ToolKind::Move, ToolKind::RectangularSelection}) {
    editor_->selectTool(kind, true);
    EXPECT_EQ(editor_->toolPropertiesViewController().currentPanel(), nullptr);
  }
  editor_->selectTool(ToolKind::Eraser, true);
  EXPECT_NE(std::dynamic_pointer_cast<PencilPropertiesViewController>(
                editor_->toolPropertiesViewController().currentPanel()),
            nullptr);

  // Key-command property lists.
  editor_->selectToolFromKeyCommand(QVariant(5));
  EXPECT_EQ(editor_->currentTool()->name(), "Line");
  // Out-of-range numbers, a string and an empty value are each ignored, leaving the line tool
  // current.
  for (const QVariant& ignored : {QVariant(14), QVariant(-1), QVariant(QStringLiteral("3")), QVariant()}) {
    editor_->selectToolFromKeyCommand(ignored);
    EXPECT_EQ(editor_->currentTool()->name(), "Line");
  }
  // Selections from code and from key commands record no "UseTool".
  EXPECT_EQ(telemetry.eventCount("UseTool"), 0u);

  // A click on the eraser's button: current and one "UseTool".
  editor_->selectTool(ToolKind::Pencil);
  // toolViews()[1] is the eraser's button; only this click, not the selectTool calls, records a
  // "UseTool".
  tap(editor_->toolsView()->toolViews()[1]);
  EXPECT_EQ(editor_->currentTool()->name(), "Eraser");
  EXPECT_EQ(telemetry.eventCount("UseTool"), 1u);
}

TEST_F(ProjectViewControllerTest, DoubleTapTable) {
  // Makes the system preference "switch to eraser", so setting 0 behaves like setting 2.
  ui::PencilInteraction::setPreferredTapActionForTesting(ui::PencilPreferredAction::switchEraser);
  struct Case {
    int setting;  // 0 system (switch eraser here), 1 ignore, 2 eraser, 3 previous, 4 palette
    bool switchedBefore;  // the line tool, then the pencil, chosen before the taps
    const char* first;
    const char* second;
    bool picker;  // the colour picker shows after the first tap and is gone after the second
  };
  // For example setting 3 after line-then-pencil: the first tap goes back to Line, the second back
  // to Pencil.
  const Case cases[] = {{0, false, "Eraser", "Pencil", false}, {1, false, "Pencil", "Pencil", false},
                        {2, false, "Eraser", "Pencil", false}, {3, false, "Pencil", "Pencil", false},
                        {3, true, "Line", "Pencil", false},    {4, false, "Pencil", "Pencil", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + (c.switchedBefore ? " after a switch" : ""));
    present(false);
    // Set after presenting, so the setting is read at tap time rather than at start-up.
    platform::UserDefaults::standard().set("ApplePencilDoubleTap", platform::plist::Value(c.setting));
    if (c.switchedBefore) {
      editor_->selectTool(ToolKind::Line);
      editor_->selectTool(ToolKind::Pencil);
    }
    editor_->pencilInteractionDidTap();
    drain();
    EXPECT_EQ(editor_->currentTool()->name(), c.first);
    if (c.picker) {
      ASSERT_NE(editor_->colorPickerViewController, nullptr);
      EXPECT_EQ(editor_->presentedViewController(), editor_->colorPickerViewController.get());
    } else {
      EXPECT_EQ(editor_->presentedViewController(), nullptr);
    }
    editor_->pencilInteractionDidTap();
    drain();
    EXPECT_EQ(editor_->currentTool()->name(), c.second);
    EXPECT_EQ(editor_->presentedViewController(), nullptr);
    // The eraser settings leave the eraser as lastTool; "previous" leaves whatever the earlier
    // switch set.
    if (c.setting == 0 || c.setting == 2) {
      EXPECT_EQ(editor_->lastTool(), ToolKind::Eraser);
    } else if (c.switchedBefore) {
      EXPECT_EQ(editor_->lastTool(), ToolKind::Line);
    } else {
      EXPECT_EQ(editor_->lastTool(), std::nullopt);  // "previous" before any switch: nothing
    }
    TearDown();
    UiFixture::SetUp();
  }
}

TEST_F(ProjectViewControllerTest, AStrokeEditsTheDocumentAsOneUndoStep) {
  present(false);
  auto canvas = editor_->currentCanvas();
  ASSERT_NE(canvas, nullptr);
  auto* canvasView = editor_->canvasViewController().canvasView();
  const double z = editor_->canvasViewController().scrollView()->zoomScale();
  // Maps a canvas pixel to the centre of its square in view points; at zoom 8, pixel (10, 10)
  // lands at (84, 84).
  auto at = [z](int x, int y) { return QPoint(int(x * z + z / 2), int(y * z + z / 2)); };
  const auto layer = canvas->layers()[std::size_t(canvas->indexOfActiveLayer())];
  const vl::Color before = layer->pixel(10, 10);
  const auto undo = document_->undoManager();
  QTest::mousePress(canvasView, Qt::LeftButton, Qt::NoModifier, at(10, 10));
  // Holding the press for 100 ms carries it past the drawing gesture's delay, so the drag draws
  // instead of scrolling.
  clock().advance(std::chrono::milliseconds(100));
  drain();
  for (int x = 11; x <= 30; ++x) QTest::mouseMove(canvasView, at(x, 10));
  QTest::mouseRelease(canvasView, Qt::LeftButton, Qt::NoModifier, at(30, 10));
  drain();
  EXPECT_NE(layer->pixel(10, 10), before);
  // Pixel 20 lies inside the drag from 10 to 30, so it takes the pencil's default colour.
  EXPECT_EQ(layer->pixel(20, 10), ProjectViewController::kDefaultColor);
  EXPECT_TRUE(undo->canUndo());
  EXPECT_TRUE(document_->hasUnsavedChanges());
  undo->undo();
  EXPECT_EQ(layer->pixel(10, 10), before);
  // The whole drag was one undo step: a single undo restores the pixel and leaves nothing more to
  // undo.
  EXPECT_FALSE(undo->canUndo());
  undo->redo();
  // Several repaint passes let the redone stroke reach the view before the screenshot.
  for (int i = 0; i < 4; ++i) {
    drain();
    canvasView->repaint();
  }
  shot("editor-after-stroke.png");
}

// The text tool as a person uses it: the "T" button, a click on the canvas, typed letters and
// Return; then the pencil still draws on the same canvas and both edits can be undone.
TEST_F(ProjectViewControllerTest, TextToolTypesAndHandsTheCanvasBack) {
  present(false);
  auto canvas = editor_->currentCanvas();
  ASSERT_NE(canvas, nullptr);
  auto* canvasView = editor_->canvasViewController().canvasView();
  const double z = editor_->canvasViewController().scrollView()->zoomScale();
  auto at = [z](int x, int y) { return QPoint(int(x * z + z / 2), int(y * z + z / 2)); };
  // A press held past the drawing gesture's delay, moved along `x` and released.
  auto stroke = [&](int x0, int x1, int y) {
    QTest::mousePress(canvasView, Qt::LeftButton, Qt::NoModifier, at(x0, y));
    clock().advance(std::chrono::milliseconds(100));
    drain();
    for (int x = x0 + 1; x <= x1; ++x) QTest::mouseMove(canvasView, at(x, y));
    QTest::mouseRelease(canvasView, Qt::LeftButton, Qt::NoModifier, at(x1, y));
    drain();
  };
  const auto undo = document_->undoManager();
  const auto layer = canvas->layers()[std::size_t(canvas->indexOfActiveLayer())];
  const vl::Color before = layer->pixel(40, 30);

  // toolViews()[6] is the text tool's button, as the cast below confirms.
  tap(editor_->toolsView()->toolViews()[6]);
  auto text = std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool());
  ASSERT_NE(text, nullptr);
  text->setFontSize(12);
  stroke(4, 6, 4);  // a short drag places the box like a click
  ASSERT_TRUE(text->previewInCanvas(*canvas).has_value());
  // The canvas view takes keyboard focus, so the letters sent to the focus widget reach the text
  // tool.
  EXPECT_TRUE(canvasView->isFirstResponder());
  EXPECT_TRUE(canvasView->hasFocus());
  QTest::keyClicks(QApplication::focusWidget(), "Hi");
  drain();
  EXPECT_TRUE(text->hasTextInCanvas(*canvas));
  const auto preview = text->previewInCanvas(*canvas);
  ASSERT_TRUE(preview.has_value());
  EXPECT_FALSE(preview->ink.empty());
  EXPECT_GT(preview->box.size.width, 0);
  EXPECT_FALSE(preview->caret.isEmpty());
  // The box, the caret and the letters show over the canvas.
  canvasView->repaint();
  drain();
  const QImage typing = shot("editor-typing-text.png");
  const QPoint corner = canvasView->mapTo(editor_->view(), QPoint(0, 0));
  const auto c = text->color();
  int shown = 0;
  // Samples the first pixel of each ink span in the screenshot, using the same pixel-to-point
  // mapping as `at`; at least one must show the tool's colour over the canvas.
  for (const auto& span : preview->ink) {
    const QPoint p = corner + QPoint(int(span.x0 * z + z / 2), int(span.y * z + z / 2));
    shown += typing.pixelColor(p) == QColor(c.r, c.g, c.b, c.a);
  }
  EXPECT_GT(shown, 0);

  // Return commits: the tool state is cleared, focus leaves the canvas, and one "Text" undo step
  // exists.
  pressKey(Qt::Key_Return);
  EXPECT_EQ(canvas->toolState(), nullptr);
  EXPECT_FALSE(canvasView->isFirstResponder());
  ASSERT_TRUE(undo->canUndo());
  EXPECT_EQ(undo->undoActionName(), "Text");
  bool inked = false;
  for (const auto& span : preview->ink) inked |= layer->pixel(span.x0, span.y) == text->color();
  EXPECT_TRUE(inked);

  // Return before typing: the box goes and the "Oops!" alert says why.
  stroke(20, 20, 20);
  ASSERT_NE(canvas->toolState(), nullptr);
  pressKey(Qt::Key_Return);
  EXPECT_EQ(canvas->toolState(), nullptr);
  // Two presented screens: the editor and the "Oops!" alert over it.
  ASSERT_EQ(presented().size(), 2);
  EXPECT_EQ(presented().back(), "UIAlertController");
  EXPECT_TRUE(alertAction("Dismiss"));
  EXPECT_EQ(presented().size(), 1);

  // With a box left open the pencil still draws.
  stroke(30, 30, 10);
  // One letter is typed so the box has text, then the pencil is chosen with the box still open.
  QTest::keyClicks(QApplication::focusWidget(), "o");
  drain();
  tap(editor_->toolsView()->toolViews()[0]);
  ASSERT_EQ(editor_->currentTool()->name(), "Pencil");
  stroke(40, 50, 30);
  EXPECT_NE(layer->pixel(40, 30), before);
  EXPECT_EQ(layer->pixel(45, 30), ProjectViewController::kDefaultColor);
  // The pencil's step is the newest, and undoing it restores pixel (40, 30).
  EXPECT_EQ(undo->undoActionName(), "Pencil");
  undo->undo();
  EXPECT_EQ(layer->pixel(40, 30), before);
}

// Toolbar spacing at both widths: 6 after the wheel, 8 between the tools, undo and select buttons,
// and the settings button ending 2 from the right edge.
TEST_F(ProjectViewControllerTest, ToolbarGeometryTable) {
  struct Case {
    int width;
    int projectsX;
    bool chevron;
    int wheelRight;
  };
  for (const Case& c : {Case{600, 0, true, 76}, Case{1024, 12, false, 154}}) {
    SCOPED_TRACE(c.width);
    present(false, c.width);
    EXPECT_EQ(editor_->projectsButton()->x(), c.projectsX);
    // At 600 wide the projects button has no text, only its chevron, yet stays at least 44 wide.
    EXPECT_EQ(editor_->projectsButton()->text().isEmpty(), c.chevron);
    EXPECT_GE(editor_->projectsButton()->width(), 44);
    EXPECT_EQ(editor_->colorWheel()->geometry().right() + 1, c.wheelRight);
    EXPECT_EQ(editor_->toolsView()->x(), c.wheelRight + 6);
    EXPECT_EQ(editor_->toolsView()->geometry().right() + 1, editor_->undoButton()->x() - 8);
    EXPECT_EQ(editor_->undoButton()->geometry().right() + 1, editor_->selectButton()->x() - 8);
    EXPECT_EQ(editor_->settingsButton()->geometry().right() + 1, c.width - 2);
    EXPECT_EQ(editor_->documentButton()->geometry().right() + 1, editor_->settingsButton()->x());
    TearDown();
    UiFixture::SetUp();
  }
}

TEST_F(ProjectViewControllerTest, UndoButtonAndMenuFollowTheUndoManager) {
  present(false);
  // Resolves the undo menu's deferred part and lists each action as "title:on" or "title:off".
  auto menuState = [this] {
    auto menu = editor_->makeUndoMenu();
    auto deferred = std::get<std::shared_ptr<ui::DeferredElement>>(menu->children.at(0));
    auto items = deferred->resolve();
    QStringList out;
    for (const auto& item : items) {
      const auto& action = std::get<std::shared_ptr<ui::MenuAction>>(item);
      out << action->title + ((action->attributes & ui::kMenuElementDisabled) ? ":off" : ":on");
    }
    return out;
  };
  EXPECT_FALSE(editor_->undoButton()->property("canUndo").toBool());
  EXPECT_EQ(menuState(), QStringList({"Undo:off", "Redo:off"}));
  auto canvas = editor_->currentCanvas();
  auto tool = editor_->currentTool();
  // Draws through the tool's mouse methods directly, without gestures, to create one undo step.
  tool->mouseDownAt({1, 1}, *canvas);
  tool->mouseDraggedFrom({1, 1}, {5, 1}, *canvas);
  tool->mouseUpAt({5, 1}, *canvas);
  drain();
  EXPECT_TRUE(editor_->undoButton()->property("canUndo").toBool());
  EXPECT_EQ(menuState(), QStringList({"Undo:on", "Redo:off"}));
  // Tapping the undo button undoes that step, turning Undo off and Redo on.
  tap(editor_->undoButton());
  EXPECT_FALSE(editor_->undoButton()->property("canUndo").toBool());
  EXPECT_EQ(menuState(), QStringList({"Undo:off", "Redo:on"}));
}

TEST_F(ProjectViewControllerTest, SettingsMenuPresentsFeedbackAndSettings) {
  present(false);
  QStringList ran;
  // Replaces the product page with a hook that only records "page", so that action presents
  // nothing and adds "none" next.
  editor_->showProductPageHook = [&](ProjectViewController&) { ran << "page"; };
  auto menu = editor_->makeSettingsMenu();
  QStringList titles;
  for (const auto& child : menu->children) {
    const auto& action = std::get<std::shared_ptr<ui::MenuAction>>(child);
    titles << action->title + "/" + action->symbol;
    action->handler(*action);
    drain();
    ran << presentedScreen(*editor_);
    if (editor_->presentedViewController() != nullptr) editor_->dismiss(false);
    drain();
  }
  EXPECT_EQ(titles, QStringList({"Send Feedback/envelope", "Learn About Velto for macOS/desktopcomputer",
                                 "Show Settings/gear"}));
  EXPECT_EQ(ran, QStringList({"feedback", "page", "none", "settings"}));
  // A released editor's menu presents nothing.
  auto weakMenu = editor_->makeSettingsMenu();
  window().setRootViewController(nullptr);
  navigation_.reset();
  editor_.reset();
  drain();
  for (const auto& child : weakMenu->children) {
    const auto& action = std::get<std::shared_ptr<ui::MenuAction>>(child);
    action->handler(*action);
  }
}

TEST_F(ProjectViewControllerTest, ColorPickerFromTheWheelIsReusedAndSetsTheColor) {
  present(false);
  editor_->colorWheelViewWasTapped(*editor_->colorWheel());
  drain();
  auto picker = editor_->colorPickerViewController;
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(editor_->presentedViewController(), picker.get());
  EXPECT_EQ(picker->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
  const auto& popover = picker->popoverPresentation();
  EXPECT_EQ(popover.sourceView, editor_->colorWheel());
  // The popover's source rectangle is the wheel's rectangle grown by 4 on every side.
  EXPECT_EQ(popover.sourceRect, editor_->colorWheel()->rect().adjusted(-4, -4, 4, 4));
  EXPECT_EQ(popover.permittedArrowDirections, unsigned(ui::kPopoverArrowUp));
  ASSERT_EQ(popover.passthroughViews.size(), 1u);
  // The scroll view is the only passthrough, so the canvas stays usable while the picker is up.
  EXPECT_EQ(popover.passthroughViews[0], editor_->canvasViewController().scrollView());
  EXPECT_EQ(picker->color(), editor_->colorWheel()->color());

  // A pick reaches the wheel, "lastColor" and the current tool.
  auto delegate = picker->delegate();
  ASSERT_EQ(delegate.get(), static_cast<ColorPickerViewControllerDelegate*>(editor_.get()));
  const vl::Color red{255, 0, 0, 255};
  delegate->colorPickerViewControllerDidPickColor(red);
  EXPECT_EQ(editor_->colorWheel()->color(), red);
  // The colour is stored as four bytes red, green, blue, alpha, the layout LastColorTable reads
  // back.
  EXPECT_EQ(platform::UserDefaults::standard().data("lastColor"), (platform::Data{255, 0, 0, 255}));
  ASSERT_NE(editor_->currentTool(), nullptr);
  EXPECT_EQ(editor_->currentTool()->color(), red);
  EXPECT_EQ(delegate->recentsPaletteForColorPickerViewController(), editor_->recentsPalette());
  auto palette = delegate->documentPaletteForColorPickerViewController();
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(palette->isSystemPalette());

  // The eyedropper hands its colour to the picker.
  const vl::Color blue{0, 0, 255, 255};
  // An eyedropper pick updates the open picker, its inner colour view and the wheel together.
  editor_->eyedropperToolDidPickColor(blue, 0);
  EXPECT_EQ(picker->color(), blue);
  EXPECT_EQ(picker->colorViewController()->color(), blue);
  EXPECT_EQ(editor_->colorWheel()->color(), blue);

  // "Show Color Picker" while it is up closes and reopens the same picker.
  editor_->showColorPicker();
  drain();
  EXPECT_EQ(editor_->colorPickerViewController, picker);
  EXPECT_EQ(editor_->presentedViewController(), picker.get());
  editor_->dismissColorPickerIfPresented();
  drain();
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
}

TEST_F(ProjectViewControllerTest, ShareAndBackgroundsPresentTheirSheets) {
  present(false);
  editor_->share();
  drain();
  EXPECT_EQ(presentedScreen(*editor_), "export");
  editor_->dismiss(false);
  drain();

  editor_->showBackgrounds();
  drain();
  ASSERT_EQ(presentedScreen(*editor_), "backgrounds");
  auto* navigation = dynamic_cast<ui::NavigationController*>(editor_->presentedViewController());
  // The backgrounds sheet is a navigation controller whose first screen hosts the chooser.
  auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
  auto& chooser = static_cast<BackgroundsPopoverView&>(hosting->screen());
  auto background = vl::MonotoneBackground::initWithName("Test", vl::Color{10, 20, 30, 255});
  const auto undo = document_->undoManager();
  // Picking sets the model's background, closes the sheet and leaves one undo step.
  chooser.pick(background);
  drain();
  auto model = std::visit([](const auto& m) -> std::shared_ptr<vl::DocumentModelBase> { return m; }, *document_->model());
  EXPECT_EQ(model->mainBackground(), background);
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
  ASSERT_TRUE(undo->canUndo());
  undo->undo();
  EXPECT_NE(model->mainBackground(), background);
}

TEST_F(ProjectViewControllerTest, MessagesShowInTheirOwnTextOverlays) {
  present(false);
  editor_->showMessageHUD(QStringLiteral("Selected All"));
  editor_->showMessageHUD(QStringLiteral("Copied"));
  drain();
  // Two messages give two separate text HUDs, neither of which takes mouse events.
  auto huds = editor_->view()->findChildren<kh::ProgressHUD*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(huds.size(), 2);
  QStringList texts;
  for (auto* hud : huds) {
    texts << hud->label()->text();
    EXPECT_EQ(hud->mode(), kh::ProgressHUD::text);
    EXPECT_TRUE(hud->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  texts.sort();
  EXPECT_EQ(texts, QStringList({"Copied", "Selected All"}));
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(grab(editor_->view()).save(folder.filePath("editor-message.png")));
  // Both leave after their two seconds.
  for (int step = 0; step < 6; ++step) {
    clock().advance(std::chrono::milliseconds(500));
    drain();
  }
  QTest::qWait(0);
  drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editor_->view()->findChildren<kh::ProgressHUD*>(Qt::FindDirectChildrenOnly).isEmpty());
}

TEST_F(ProjectViewControllerTest, GridDialogPresentsThePickerAndTakesItsColor) {
  present(false);
  auto model = modelOf(*document_);
  const vl::Grid before = model->grid();
  tap(editor_->gridButton());
  auto* dialog = dynamic_cast<GridViewController*>(editor_->presentedViewController());
  ASSERT_NE(dialog, nullptr);
  dialog->colorWheelViewWasTapped(*dialog->colorWheel());
  drain();
  auto picker = dialog->colorPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(dialog->presentedViewController(), picker.get());
  EXPECT_EQ(picker->popoverPresentation().sourceView, dialog->colorWheel());
  EXPECT_EQ(picker->popoverPresentation().permittedArrowDirections, unsigned(ui::kPopoverArrowRight));
  EXPECT_TRUE(picker->popoverPresentation().passthroughViews.empty());
  EXPECT_EQ(picker->color(), before.color());
  EXPECT_FALSE(document_->undoManager()->canUndo());  // presenting records nothing
  const vl::Color green{0, 200, 0, 255};
  picker->delegate()->colorPickerViewControllerDidPickColor(green);
  EXPECT_EQ(dialog->colorWheel()->color(), green);
  EXPECT_EQ(editor_->canvasViewController().canvasView()->grid().color(), green);
  // A colour pick changes the grid drawn on the canvas at once while the model keeps the old grid.
  EXPECT_EQ(model->grid(), before);
  dialog->dismiss(false);
  drain();
  editor_->dismiss(false);
  drain();
  // Closing the editor's presented dialog writes the picked colour into the model.
  EXPECT_EQ(model->grid().color(), green);
}

TEST_F(ProjectViewControllerTest, ObserversFollowSettingsAndTheCore) {
  present(false);
  auto& defaults = platform::UserDefaults::standard();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Layers side.
  defaults.set(kLayersRightSideKey, platform::plist::Value(true));
  center.post(kLayersRightSideChangedNotification);
  // Layers on the right: the column moves to 1024 − 160 = 864 and the canvas to x 0.
  EXPECT_EQ(editor_->layersView()->x(), 1024 - 160);
  EXPECT_EQ(editor_->canvasViewController().view()->x(), 0);
  defaults.set(kLayersRightSideKey, platform::plist::Value(false));
  center.post(kLayersRightSideChangedNotification);
  EXPECT_EQ(editor_->layersView()->x(), 0);

  // Pencil blending follows the notification while a pencil is current, not the fill tool.
  defaults.set(kPencilBlendKey, platform::plist::Value(true));
  center.post(kPencilBlendChangedNotification);
  EXPECT_TRUE(editor_->currentTool()->blendsWhileDrawing());
  // The change is posted while the fill tool is current, yet the pencil shows it once it is
  // selected again.
  editor_->selectTool(ToolKind::FloodFill, true);
  defaults.set(kPencilBlendKey, platform::plist::Value(false));
  center.post(kPencilBlendChangedNotification);
  editor_->selectTool(ToolKind::Pencil, true);
  EXPECT_FALSE(editor_->currentTool()->blendsWhileDrawing());

  // The size badge.
  center.post(vl::TransientSelectionChangedNotificationName, nullptr,
              {{vl::SelectionSizeKey, vl::valueWithSize({16, 8})}});
  ASSERT_NE(editor_->sizeHUDView(), nullptr);
  EXPECT_EQ(editor_->sizeHUDView()->size(), (vl::Size{16, 8}));
  // The size badge sits 8 from the canvas's left edge (160 + 8) and 8 above the window's bottom.
  EXPECT_EQ(editor_->sizeHUDView()->x(), 160 + 8);
  EXPECT_EQ(editor_->sizeHUDView()->geometry().bottom() + 1, 768 - 8);
  shot("editor-size-badge.png");
  center.post(vl::TransientSelectionChangedNotificationName, nullptr,
              {{vl::SelectionSizeKey, vl::valueWithSize({32, 8})}});
  EXPECT_EQ(editor_->sizeHUDView()->size(), (vl::Size{32, 8}));
  // A post without a size removes the badge.
  center.post(vl::TransientSelectionChangedNotificationName);
  drain();
  EXPECT_EQ(editor_->sizeHUDView(), nullptr);

  // Another document's deletion reaches nothing; its own shows the alert, closing after the tap.
  auto other = std::make_shared<int>(0);
  // Deletion of another object is ignored: nothing is presented.
  center.post(kDeletionNotification, other.get());
  drain();
  EXPECT_EQ(presented().size(), 1);  // the root alone: nothing presented
  center.post(kDeletionNotification, document_.get());
  drain();
  // The editor closes only after the alert's Dismiss, and reports a single close with true.
  EXPECT_TRUE(delegate_->closes.empty());
  ASSERT_TRUE(alertAction("Dismiss"));
  EXPECT_TRUE(pumpUntil([&] { return !delegate_->closes.empty(); }));
  EXPECT_EQ(delegate_->closes, std::vector<bool>{true});
}

TEST_F(ProjectViewControllerTest, GridDialogChangesLiveAndRecordsOneStepOnClose) {
  present(false);
  auto model = modelOf(*document_);
  const vl::Grid before = model->grid();
  const auto undo = document_->undoManager();
  tap(editor_->gridButton());
  auto* dialog = dynamic_cast<GridViewController*>(editor_->presentedViewController());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(grab(window().panelOf(dialog) != nullptr ? window().panelOf(dialog) : dialog->view())
                  .save(folder.filePath("grid-dialog.png")));

  dialog->widthField()->setFocus();
  dialog->widthField()->selectAll();
  QTest::keyClicks(dialog->widthField(), "8");
  // A typed width changes the grid drawn on the canvas at once; the model stays as before until
  // the dialog closes.
  EXPECT_EQ(editor_->canvasViewController().canvasView()->grid().unitSize().width, 8);
  EXPECT_EQ(model->grid(), before);
  tap(dialog->toggleSwitch());
  // Two isometric taps cancel out, so isometric ends as before while the visibility switch stays
  // flipped.
  tap(dialog->isometricSwitch());
  tap(dialog->isometricSwitch());
  dialog->pickColor({1, 2, 3, 255});
  EXPECT_EQ(model->grid(), before);
  // Closing records every change as one step: one undo restores `before` and leaves nothing more
  // to undo.
  tapOutside();
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
  EXPECT_EQ(model->grid().unitSize().width, 8);
  EXPECT_EQ(model->grid().shouldDraw(), !before.shouldDraw());
  EXPECT_EQ(model->grid().isometric(), before.isometric());
  EXPECT_EQ(model->grid().color(), (vl::Color{1, 2, 3, 255}));
  undo->undo();
  EXPECT_EQ(model->grid(), before);
  EXPECT_FALSE(undo->canUndo());
  undo->redo();
  EXPECT_EQ(model->grid().unitSize().width, 8);

  // toggleGrid: each toggle one step, undone and redone.
  const vl::Grid first = model->grid();
  // Each toggle is its own step, so two toggles take two undos to come back.
  editor_->toggleGrid();
  editor_->toggleGrid();
  EXPECT_EQ(model->grid(), first);
  undo->undo();
  EXPECT_EQ(model->grid(), first.toggledGrid());
  undo->undo();
  EXPECT_EQ(model->grid(), first);
  undo->redo();
  EXPECT_EQ(model->grid(), first.toggledGrid());
}

// Closing the grid dialog with the grid as it was records nothing: no step to undo and no change
// of the document to save.
TEST_F(ProjectViewControllerTest, GridDialogClosedWithTheGridAsItWasRecordsNothing) {
  present(false);
  auto model = modelOf(*document_);
  const vl::Grid before = model->grid();
  const auto undo = document_->undoManager();
  // Once opened and closed untouched, once with the switch flipped and flipped back; both must
  // leave no step and no unsaved change.
  for (const bool changedBack : {false, true}) {
    SCOPED_TRACE(changedBack ? "changed and changed back" : "opened and closed");
    tap(editor_->gridButton());
    auto* dialog = dynamic_cast<GridViewController*>(editor_->presentedViewController());
    ASSERT_NE(dialog, nullptr);
    if (changedBack) {
      tap(dialog->toggleSwitch());
      tap(dialog->toggleSwitch());
    }
    tapOutside();
    EXPECT_EQ(editor_->presentedViewController(), nullptr);
    EXPECT_EQ(model->grid(), before);
    EXPECT_FALSE(undo->canUndo());
    EXPECT_FALSE(document_->hasUnsavedChanges());
  }
}

TEST(GridUnitSide, TextTable) {
  struct Case {
    const char* text;
    int side;
  };
  // Zero, negative, empty, non-numeric and overflowing text all give 1; a leading plus is
  // accepted, and a null string also gives 1.
  for (const Case& c : {Case{"0", 1}, Case{"-3", 1}, Case{"", 1}, Case{"abc", 1}, Case{"99999999999", 1},
                        Case{"8", 8}, Case{"+12", 12}}) {
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(gridUnitSide(&text), c.side) << c.text;
  }
  EXPECT_EQ(gridUnitSide(nullptr), 1);
}

TEST_F(ProjectViewControllerTest, DrawerRestsAndSprings) {
  present(true);
  int reloads = 0;
  editor_->reloadFilmStripHook = [&](ProjectViewController&) { ++reloads; };
  struct Case {
    double dy;
    double during, after;
  };
  // Collapsed rests at −44 and open at −244; during a drag the constant is −44 + dy kept between
  // them, so −150 gives −194, −300 stops at −244 and +50 at −44. Dragging 100 or more opens the
  // drawer; −90 springs back shut.
  for (const Case& c : {Case{-150, -194, -244}, Case{-90, -134, -44}, Case{-300, -244, -244}, Case{50, -44, -44}}) {
    SCOPED_TRACE(c.dy);
    // Back to collapsed.
    if (!editor_->filmStripHidden()) editor_->toggleFilmStripDrawer();
    reloads = 0;
    editor_->filmStripDidBeginDragging();
    // Beginning a drag reloads the film strip once and records the starting constant −44.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(editor_->startY, -44);
    editor_->filmStripDidDragBy(c.dy);
    EXPECT_EQ(editor_->filmStripTopConstraint()->constant, c.during);
    editor_->filmStripDidEndDragging();
    EXPECT_EQ(editor_->filmStripTopConstraint()->constant, c.after);
    EXPECT_EQ(editor_->filmStripHidden(), c.after == -44);
  }
  // Exactly at the threshold opens; just above collapses.
  for (auto [dy, after] : {std::pair{-100.0, -244.0}, std::pair{-99.9, -44.0}}) {
    if (!editor_->filmStripHidden()) editor_->toggleFilmStripDrawer();
    editor_->filmStripDidBeginDragging();
    editor_->filmStripDidDragBy(dy);
    editor_->filmStripDidEndDragging();
    EXPECT_EQ(editor_->filmStripTopConstraint()->constant, after);
  }
  // Toggling: collapsed reloads and opens; open collapses without a reload.
  if (!editor_->filmStripHidden()) editor_->toggleFilmStripDrawer();
  reloads = 0;
  // Opening by toggle reloads once; collapsing does not reload again.
  editor_->toggleFilmStrip();
  EXPECT_FALSE(editor_->filmStripHidden());
  EXPECT_EQ(reloads, 1);
  editor_->toggleFilmStrip();
  EXPECT_TRUE(editor_->filmStripHidden());
  EXPECT_EQ(reloads, 1);
}

TEST_F(ProjectViewControllerTest, DocumentMenuAndItsCanvasActions) {
  // Feature level 16 set before presenting, so the document menu is built at that level.
  platform::Application::shared().setFeatureLevelForTesting(16);
  present(false);
  const QStringList expected = {
      "[ inline]", "Share/square.and.arrow.up", "[ inline]", "Show Preview/magnifyingglass",
      QStringLiteral("Set Background…/square.3.layers.3d.down.left"), "[Rotate Canvas inline]",
      QStringLiteral("90° Left/rotate.left"), QStringLiteral("90° Right/rotate.right"),
      QStringLiteral("180°/arrow.triangle.2.circlepath"), "[Flip Canvas inline]",
      "Horizontally/arrow.left.and.right.righttriangle.left.righttriangle.right",
      "Vertically/arrow.up.and.down.righttriangle.up.righttriangle.down", "[Canvas Size: 64x48 inline]",
      QStringLiteral("Resize Canvas…/rectangle.and.arrow.up.right.and.arrow.down.left"),
      QStringLiteral("Scale Canvas…/arrow.up.right.and.arrow.down.left.rectangle"),
      "Flatten Canvas/arrow.down.to.line.compact"};
  const auto elements = editor_->documentMenuElements();
  // The describe format lists menus as "[title display]" and actions as "title/symbol", in order;
  // the fixture's canvas is 64×48.
  EXPECT_EQ(describe(elements), expected);

  // 90° left, then undo.
  auto canvas = editor_->currentCanvas();
  auto left = findAction(elements, QStringLiteral("90° Left"));
  left->handler(*left);
  // A left rotation swaps the sides to 48×64, and one undo restores 64×48.
  EXPECT_EQ(canvas->size(), (vl::Size{48, 64}));
  document_->undoManager()->undo();
  EXPECT_EQ(canvas->size(), (vl::Size{64, 48}));

  // Resize through the dialog: 32 wide, one undo restores.
  auto resize = findAction(elements, QStringLiteral("Resize Canvas…"));
  resize->handler(*resize);
  drain();
  auto* dialog = dynamic_cast<ResizeCanvasViewController*>(editor_->presentedViewController());
  ASSERT_NE(dialog, nullptr);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(grab(window().panelOf(dialog) != nullptr ? window().panelOf(dialog) : dialog->view())
                  .save(folder.filePath("resize-dialog.png")));
  // Each of these widths is refused and leaves the canvas at 64×48.
  for (const char* refused : {"10241", "0", "", "abc"}) {
    dialog->widthField()->setText(QString::fromLatin1(refused));
    dialog->perform();
    EXPECT_EQ(canvas->size(), (vl::Size{64, 48})) << refused;
  }
  dialog->widthField()->setText("32");
  tap(dialog->actionButton());
  EXPECT_EQ(canvas->size(), (vl::Size{32, 48}));
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
  document_->undoManager()->undo();
  EXPECT_EQ(canvas->size(), (vl::Size{64, 48}));

  // The menu built for a canvas acts on nothing once that canvas is gone.
  platform::Application::shared().setFeatureLevelForTesting(15);
  // At feature level 15 the rotate group is listed without the inline display.
  EXPECT_EQ(describe(editor_->documentMenuElements()).at(5), "[Rotate Canvas]");
}

// Confirming the resize dialog changes only the canvases of another size: an unchanged size adds
// no undo step and keeps each selection; of frames of two sizes only the other one changes, and
// one undo brings every canvas back.
TEST_F(ProjectViewControllerTest, ResizeDialogLeavesCanvasesOfTheTypedSizeAlone) {
  struct Case {
    const char* name;
    std::vector<vl::Size> sizes;
    vl::Size typed;
    bool undoable;
  };
  const Case cases[] = {
      {"unchanged", {{64, 48}}, {64, 48}, false},
      {"unchanged frames", {{64, 48}, {64, 48}}, {64, 48}, false},
      {"one frame of two", {{64, 48}, {32, 48}}, {64, 48}, true},
      {"grown", {{64, 48}}, {80, 48}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto undo = platform::UndoManager::create();
    std::vector<std::shared_ptr<vl::Canvas>> canvases;
    for (const vl::Size size : c.sizes) {
      // Every canvas selects all, so the test can tell which canvases were resized by which lost
      // their selection.
      canvases.push_back(vl::Canvas::initWithSize(size, {255, 255, 255, 255}));
      canvases.back()->setUndoManager(undo);
      canvases.back()->selectAll();
    }
    // The setup's own steps are cleared, so canUndo reflects only what perform adds.
    undo->removeAllActions();
    auto dialog = std::make_shared<ResizeCanvasViewController>(canvases, undo);
    window().setRootViewController(dialog);
    drain();
    dialog->widthField()->setText(QString::number(c.typed.width));
    dialog->heightField()->setText(QString::number(c.typed.height));
    dialog->perform();
    EXPECT_EQ(undo->canUndo(), c.undoable);
    for (std::size_t i = 0; i < canvases.size(); ++i) {
      EXPECT_EQ(canvases[i]->size(), c.typed) << i;
      // Canvases already at the typed size keep their selection; resized ones lose it.
      EXPECT_EQ(canvases[i]->hasSelection(), c.sizes[i] == c.typed) << i;
    }
    undo->undo();
    for (std::size_t i = 0; i < canvases.size(); ++i) EXPECT_EQ(canvases[i]->size(), c.sizes[i]) << i;
    window().setRootViewController(nullptr);
    drain();
  }
}

TEST_F(ProjectViewControllerTest, ScaleDialogFollowsProportionsAndRefusesAsAWhole) {
  auto a = vl::Canvas::initWithSize({64, 32}, {255, 255, 255, 255});
  auto b = vl::Canvas::initWithSize({16, 16}, {255, 255, 255, 255});
  auto undo = platform::UndoManager::create();
  a->setUndoManager(undo);
  b->setUndoManager(undo);
  // No canvases: no dialog.
  EXPECT_EQ(ScaleCanvasViewController::create({}, undo), nullptr);
  auto dialog = ScaleCanvasViewController::create({a}, undo);
  window().setRootViewController(dialog);
  drain();
  // With proportions kept on 64×32, width 65 gives height 33; then height 32 stepped down to 31
  // gives width 62.
  dialog->widthStepper()->increment();
  EXPECT_EQ(dialog->widthField()->text(), "65");
  EXPECT_EQ(dialog->heightField()->text(), "33");
  dialog->heightStepper()->setValue(32);
  dialog->heightStepper()->decrement();
  EXPECT_EQ(dialog->widthField()->text(), "62");
  // Height to width doubles: a follow-up beyond 64 bits leaves the width as it was.
  dialog->heightField()->setText("9223372036854775807");
  emit dialog->heightField()->editingFinished();
  EXPECT_EQ(dialog->widthField()->text(), "62");
  dialog->heightField()->setText("31");
  // With proportions off, width changes leave the height alone.
  dialog->proportionsSwitch()->setOn(false);
  dialog->widthStepper()->setValue(10);
  dialog->widthStepper()->increment();
  EXPECT_EQ(dialog->heightField()->text(), "31");
  window().setRootViewController(nullptr);
  drain();

  // Scale2x to 48 is refused by one frame: nothing scales, an alert shows, the dialog stays.
  auto both = ScaleCanvasViewController::create({b, vl::Canvas::initWithSize({16, 16}, {0, 0, 0, 255})}, undo);
  window().setRootViewController(both);
  drain();
  // Index 1 is the algorithm that refuses 48 for these 16×16 frames.
  both->algorithmControl()->setSelectedIndex(1);
  both->widthField()->setText("48");
  both->heightField()->setText("48");
  both->perform();
  EXPECT_EQ(b->size(), (vl::Size{16, 16}));
  // One frame's refusal stops both: b stays 16×16, an alert shows and the dialog stays up.
  EXPECT_TRUE(presented().join(",").contains("Alert"));
  ASSERT_TRUE(alertAction("Dismiss"));
  both->widthField()->setText("32");
  both->heightField()->setText("32");
  // 32×32 is accepted for both, and one undo restores b.
  both->perform();
  EXPECT_EQ(b->size(), (vl::Size{32, 32}));
  undo->undo();
  EXPECT_EQ(b->size(), (vl::Size{16, 16}));
  window().setRootViewController(nullptr);
  drain();
}

TEST_F(ProjectViewControllerTest, ProjectsDismissesClosesAndReports) {
  auto root = presentOverRoot(delegate_);
  // setCurrentColor also stores the colour as "lastColor".
  editor_->setCurrentColor({0, 0, 255, 255});
  EXPECT_EQ(platform::UserDefaults::standard().data("lastColor"), (platform::Data{0, 0, 255, 255}));
  tap(editor_->gridButton());
  ASSERT_NE(editor_->presentedViewController(), nullptr);
  // With the dialog up, the editor goes with it.
  editor_->showProjects();
  EXPECT_TRUE(pumpUntil([&] { return !delegate_->closes.empty(); }));
  EXPECT_EQ(delegate_->closes, std::vector<bool>{true});
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Releases the fixture's document reference once the editor has closed it.
  document_.reset();
}

TEST_F(ProjectViewControllerTest, KeyCommandsFromTheKeyboard) {
  present(false);
  const auto commands = editor_->keyCommands();
  // Spot checks pin the order of the 34 commands: titles, modifier masks, input and the tool
  // number in the property list, 12 for the lasso.
  ASSERT_EQ(commands.size(), 34u);
  EXPECT_EQ(commands[0]->title, "Show Projects");
  EXPECT_EQ(commands[8]->modifierFlags, 0x120000u);
  EXPECT_EQ(commands[13]->modifierFlags, 0u);
  EXPECT_EQ(commands[32]->title, "Lasso Tool");
  EXPECT_EQ(commands[32]->input, "A");
  EXPECT_EQ(commands[32]->propertyList, QVariant(12));
  testing::RecordingTelemetry telemetry;
  QTest::keyClick(&window(), Qt::Key_E);
  drain();
  EXPECT_EQ(editor_->currentTool()->name(), "Eraser");
  EXPECT_EQ(editor_->toolsView()->selectedToolTag(), 1);
  // A tool chosen from the keyboard records no "UseTool".
  EXPECT_EQ(telemetry.eventCount("UseTool"), 0u);
  // Zoom steps by one inside 1...40.
  const double zoom = editor_->canvasViewController().scrollView()->zoomScale();
  // Ctrl+= raises the zoom by exactly one.
  QTest::keyClick(&window(), Qt::Key_Equal, Qt::ControlModifier);
  drain();
  EXPECT_EQ(editor_->canvasViewController().scrollView()->zoomScale(), zoom + 1);
  // Ctrl+N adds a layer above, active; Ctrl+Down goes back, Ctrl+Down at the bottom stays.
  auto canvas = editor_->currentCanvas();
  const auto layers = canvas->layers().size();
  QTest::keyClick(&window(), Qt::Key_N, Qt::ControlModifier);
  drain();
  EXPECT_EQ(canvas->layers().size(), layers + 1);
  // More Ctrl+Down presses than there are layers: the active index stops at 0, the bottom.
  for (std::size_t i = 0; i < layers + 2; ++i) QTest::keyClick(&window(), Qt::Key_Down, Qt::ControlModifier);
  drain();
  EXPECT_EQ(canvas->indexOfActiveLayer(), 0);
  QTest::keyClick(&window(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(canvas->indexOfActiveLayer(), 1);
  // Ctrl+Z undoes the new layer.
  QTest::keyClick(&window(), Qt::Key_Z, Qt::ControlModifier);
  drain();
  EXPECT_EQ(canvas->layers().size(), layers);
}

TEST_F(ProjectViewControllerTest, SelectionMenuEnablesBySelection) {
  present(false);
  auto disabled = [this] {
    QStringList out;
    // Walks nested menus and collects the titles of disabled actions in menu order.
    std::function<void(const ui::MenuElements&)> walk = [&](const ui::MenuElements& elements) {
      for (const auto& element : elements) {
        if (auto* menu = std::get_if<std::shared_ptr<ui::Menu>>(&element)) walk((*menu)->children);
        if (auto* action = std::get_if<std::shared_ptr<ui::MenuAction>>(&element)) {
          if ((*action)->attributes & ui::kMenuElementDisabled) out << (*action)->title;
        }
      }
    };
    walk(editor_->selectionMenuElements());
    return out;
  };
  const QStringList withoutSelection = {"Copy Selection", "Paste", "Delete Selection", "Promote Selection to Layer",
                                        "Crop Canvas to Selection", "Fill Selection", "Stroke Selection"};
  // Without a selection the seven selection items and Paste (the pasteboard holds no image) are
  // disabled.
  EXPECT_EQ(disabled(), withoutSelection);
  auto selectAll = findAction(editor_->selectionMenuElements(), "Select All");
  selectAll->handler(*selectAll);
  EXPECT_TRUE(editor_->currentCanvas()->hasSelection());
  // After Select All only Paste stays disabled.
  EXPECT_EQ(disabled(), QStringList({"Paste"}));
  auto fill = findAction(editor_->selectionMenuElements(), "Fill Selection");
  fill->handler(*fill);
  auto canvas = editor_->currentCanvas();
  // Fill paints the default colour inside the selection, and one undo removes it.
  EXPECT_EQ(canvas->layers()[std::size_t(canvas->indexOfActiveLayer())]->pixel(3, 3), ProjectViewController::kDefaultColor);
  document_->undoManager()->undo();
  EXPECT_NE(canvas->layers()[std::size_t(canvas->indexOfActiveLayer())]->pixel(3, 3), ProjectViewController::kDefaultColor);
}

// ---- the filter menu, the palette chooser and the live filter panel --------------------------

platform::Data activePixels(const vl::Canvas& canvas) { return canvas.activeLayer()->createQuickImage()->data(); }

// The open popup's action titled `title`, looked for in its submenus too.
QAction* popupAction(QMenu* menu, const QString& title) {
  // Searches depth first and returns the first action whose text matches, or null.
  if (menu == nullptr) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == title) return action;
    if (action->menu() != nullptr) {
      emit action->menu()->aboutToShow();  // submenus fill themselves when they open
      if (QAction* inner = popupAction(action->menu(), title)) return inner;
    }
  }
  return nullptr;
}

// Selection-menu tests at feature level 16, so the filter submenu is present.
class EditorFilterTest : public ProjectViewControllerTest {
 protected:
  void SetUp() override {
    ProjectViewControllerTest::SetUp();
    platform::Application::shared().setFeatureLevelForTesting(16);
    // No bundled palette: the user's palettes are only the ones a test adds.
    platform::UserDefaults::standard().set(kDidInstallUserPaletteKey, true);
    // Resets the shared palette manager so the defaults set just above take effect.
    PalettesManager::resetSharedForTesting();
  }
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    ProjectViewControllerTest::TearDown();
  }

  // Clicks the select button; the menu opens as a popup.
  QMenu* openSelectionMenu() {
    tap(editor_->selectButton());
    drain();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  void choose(const QString& title) {
    QMenu* menu = openSelectionMenu();
    ASSERT_NE(menu, nullptr);
    QAction* action = popupAction(menu, title);
    ASSERT_NE(action, nullptr) << title.toStdString();
    ASSERT_TRUE(action->isEnabled()) << title.toStdString();
    // The menu is closed before the action fires, as after a real click, and the queued work then
    // runs.
    menu->close();
    action->trigger();
    drain();
  }
  // Waits for the live preview to reach the layer.
  bool waitForPreview(const vl::Canvas& canvas, const platform::Data& original) {
    // Previews reach the layer later, so this waits until the active layer differs from
    // `original`.
    return pumpUntil([&] { return activePixels(canvas) != original; });
  }
  std::vector<QString> messages() {
    std::vector<QString> texts;
    for (auto* hud : editor_->view()->findChildren<kh::ProgressHUD*>(Qt::FindDirectChildrenOnly)) {
      texts.push_back(hud->label()->text());
    }
    return texts;
  }
  void save(QWidget* widget, const char* name) {
    QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
    folder.mkpath(".");
    EXPECT_TRUE(grab(widget).save(folder.filePath(name)));
  }
  // The texts of every visible label and button inside `widget`.
  static QStringList visibleTexts(QWidget* widget) {
    QStringList out;
    for (auto* label : widget->findChildren<QLabel*>()) {
      if (label->isVisible()) out << label->text();
    }
    for (auto* button : widget->findChildren<QAbstractButton*>()) {
      if (button->isVisible()) out << button->text();
    }
    return out;
  }
};

TEST_F(EditorFilterTest, MenuGroupsAndTheFilterSubmenuByFeatureLevel) {
  present(false);
  const QStringList expected = {
      "[ inline]", "Select All/square.dashed.inset.filled", "Select None/square.dashed",
      "Invert Selection/square.lefthalf.filled", "Reselect/arrow.uturn.backward.square",
      "[ inline]", "Copy Selection/arrow.up.doc", "Copy Merged/arrow.up.doc.fill", "Paste/arrow.down.doc",
      "[ inline]", "Delete Selection/delete.backward", "Promote Selection to Layer/square.on.square.dashed",
      "Crop Canvas to Selection/crop",
      "[ inline]", "Fill Selection/square.fill", "Stroke Selection/square", "[Apply Filter]",
      "[ inline]", "Invert Colors/", "Convert to 1-bit/", "Convert to Grayscale/", "Apply Sepia Tone/",
      QStringLiteral("Palettize…/"),
      "[ inline]", QStringLiteral("Pixellate…/"), "Apply Median Filter/",
      "[ inline]", QStringLiteral("Adjust Hue…/"), QStringLiteral("Adjust Exposure…/"),
      QStringLiteral("Show Color Controls…/")};
  EXPECT_EQ(describe(editor_->selectionMenuElements()), expected);
  auto filters = editor_->filterMenu();
  EXPECT_EQ(filters->symbol, "camera.filters");
  // Nothing in the submenu waits for a selection.
  for (const auto& title : {"Invert Colors", "Apply Median Filter", "Show Color Controls…"}) {
    // Attributes of 0 mean no disabled flag on any of these items.
    EXPECT_EQ(findAction(editor_->selectionMenuElements(), QString::fromUtf8(title))->attributes, 0u) << title;
  }

  platform::Application::shared().setFeatureLevelForTesting(15);
  const auto older = describe(editor_->selectionMenuElements());
  // Below level 16 the last group ends with Stroke Selection and has no Apply Filter.
  EXPECT_EQ(older.mid(older.size() - 3), QStringList({"[ inline]", "Fill Selection/square.fill", "Stroke Selection/square"}));

  // The real menu: the Apply Filter submenu with its three sections.
  platform::Application::shared().setFeatureLevelForTesting(16);
  QMenu* menu = openSelectionMenu();
  ASSERT_NE(menu, nullptr);
  QAction* submenu = popupAction(menu, "Apply Filter");
  ASSERT_NE(submenu, nullptr);
  ASSERT_NE(submenu->menu(), nullptr);
  save(menu, "selection-menu.png");
  // Opens the submenu at the item's right edge so its actions can be read and screenshotted.
  submenu->menu()->popup(menu->mapToGlobal(menu->actionGeometry(submenu).topRight()));
  drain();
  QStringList entries;
  for (QAction* action : submenu->menu()->actions()) entries << (action->isSeparator() ? "-" : action->text());
  entries.removeAll("-");
  // Ten entries: five colour items, two pixel items, three adjustments.
  EXPECT_EQ(entries.size(), 10);
  EXPECT_EQ(entries.front(), "Invert Colors");
  EXPECT_EQ(entries.back(), QStringLiteral("Show Color Controls…"));
  save(submenu->menu(), "filter-submenu.png");
}

TEST_F(EditorFilterTest, SelectionCommandsFromTheOpenMenu) {
  present(false);
  auto canvas = editor_->currentCanvas();
  choose("Select All");
  EXPECT_TRUE(canvas->hasSelection());
  choose("Copy Selection");
  choose("Copy Merged");
  choose("Select None");
  EXPECT_FALSE(canvas->hasSelection());
  auto texts = messages();
  std::sort(texts.begin(), texts.end());
  // Sorted so the check does not depend on the order of the HUD children.
  EXPECT_EQ(texts, (std::vector<QString>{"Copied", "Copied Merged", "Selected All", "Selected None"}));

  // Paste of a PNG larger than the canvas: a new layer holding it, fitted.
  vl::installCodecs();
  auto pasteboard = platform::Pasteboard::general();
  QImage big(128, 96, QImage::Format_RGBA8888);
  big.fill(QColor(200, 10, 10));
  pasteboard->setImagePNG(ui::testing::pngBytes(big));
  const auto layers = canvas->layers().size();
  choose("Paste");
  EXPECT_EQ(canvas->layers().size(), layers + 1);
  // The 128×96 image is fitted into the 64×48 canvas, so the last pixel (63, 47) is red.
  EXPECT_EQ(canvas->activeLayer()->pixel(63, 47), (vl::Color{200, 10, 10, 255}));
  pasteboard->setItems({});
  vl::ImageCodecs::install(nullptr);
}

TEST_F(EditorFilterTest, StrokeWidthFromTheAlert) {
  present(false);
  auto canvas = editor_->currentCanvas();
  canvas->selectAll();
  const auto color = ProjectViewController::kDefaultColor;
  // Each case strokes the selected canvas and expects `width` painted columns at row 24: for "3",
  // columns 0 to 2 take the colour and column 3 does not; 0 and −4 come out as 1.
  const std::pair<const char*, int> cases[] = {{"3", 3}, {"", 1}, {"abc", 1}, {"99999999999", 1}, {"0", 1}, {"-4", 1}};
  for (const auto& [text, width] : cases) {
    auto stroke = findAction(editor_->selectionMenuElements(), "Stroke Selection");
    stroke->handler(*stroke);
    drain();
    auto* alert = dynamic_cast<ui::AlertController*>(editor_->presentedViewController());
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_EQ(alert->textFields()[0]->text(), "1");
    EXPECT_TRUE(ui::keyboardAppearanceDark(*alert->textFields()[0]));
    if (std::string(text) == "3") save(window().panelOf(alert), "stroke-alert.png");
    alert->textFields()[0]->setText(QString::fromLatin1(text));
    ASSERT_TRUE(alertAction("Stroke"));
    drain();
    EXPECT_EQ(canvas->activeLayer()->pixel(width - 1, 24), color) << text;
    EXPECT_NE(canvas->activeLayer()->pixel(width, 24), color) << text;
    // Undone after each case so the next stroke starts from a clean layer.
    document_->undoManager()->undo();
  }
  const auto before = activePixels(*canvas);
  auto stroke = findAction(editor_->selectionMenuElements(), "Stroke Selection");
  stroke->handler(*stroke);
  drain();
  // Cancel leaves the pixels exactly as they were.
  ASSERT_TRUE(alertAction("Cancel"));
  drain();
  EXPECT_EQ(activePixels(*canvas), before);
}

TEST_F(EditorFilterTest, AtOnceFiltersAreTheCoresFiltersAsOneStep) {
  present(false);
  auto canvas = editor_->currentCanvas();
  const auto original = canvas->activeLayer()->createQuickImage();
  auto gray = vl::ImageFilter::colorControlsFilter();
  gray->setValue(0.0, "inputSaturation");
  struct Case {
    const char* title;
    const char* kind;
    std::function<void(vl::Canvas&)> direct;
  };
  const Case cases[] = {
      {"Invert Colors", "invert", [](vl::Canvas& c) { c.applyFilter(*vl::ImageFilter::colorInvertFilter()); }},
      {"Convert to 1-bit", "one-bit", [](vl::Canvas& c) { c.limitActiveLayerToPalette(*vl::Palette::oneBitPalette()); }},
      {"Convert to Grayscale", "gray", [gray](vl::Canvas& c) { c.applyFilter(*gray); }},
      {"Apply Sepia Tone", "sepia", [](vl::Canvas& c) { c.applyFilter(*vl::ImageFilter::sepiaToneFilter()); }},
      {"Apply Median Filter", "median", [](vl::Canvas& c) { c.applyFilter(*vl::ImageFilter::medianFilter()); }},
  };
  for (const auto& test : cases) {
    testing::RecordingTelemetry telemetry;
    // Each case applies the same filter directly to a copy of the original; the menu item must
    // give identical pixels.
    auto reference = vl::Canvas::initWithBitmapImage(*original);
    test.direct(*reference);
    choose(QString::fromLatin1(test.title));
    EXPECT_EQ(activePixels(*canvas), activePixels(*reference)) << test.title;
    EXPECT_NE(activePixels(*canvas), original->data()) << test.title;
    // Exactly one "ClickFilter" per item, with its kind.
    ASSERT_EQ(telemetry.calls().size(), 1u);
    EXPECT_EQ(telemetry.calls()[0].name, "ClickFilter");
    EXPECT_EQ(telemetry.calls()[0].properties, (TelemetryProperties{{"kind", test.kind}}));
    // One undo restores the original, so each filter was a single step.
    document_->undoManager()->undo();
    EXPECT_EQ(activePixels(*canvas), original->data()) << test.title;
  }
}

TEST_F(EditorFilterTest, PalettizeOffersTheUsersPalettesThenTheBuiltInOnes) {
  present(false);
  auto canvas = editor_->currentCanvas();
  const auto original = canvas->activeLayer()->createQuickImage();
  testing::RecordingTelemetry telemetry;
  auto sheetTitles = [&] {
    choose(QStringLiteral("Palettize…"));
    pumpUntil([&] { return dynamic_cast<ui::AlertController*>(editor_->presentedViewController()) != nullptr; });
    QStringList titles;
    if (auto* sheet = dynamic_cast<ui::AlertController*>(editor_->presentedViewController())) {
      for (const auto& action : sheet->actions()) titles << action->title();
    }
    return titles;
  };
  // With the bundled palette turned off, only the built-in palettes are offered.
  EXPECT_EQ(sheetTitles(), QStringList({"8-bit", "Grayscale", "Cancel"}));
  ASSERT_TRUE(alertAction("Cancel"));
  drain();
  EXPECT_EQ(activePixels(*canvas), original->data());

  for (const char* name : {"Alpha", "Beta"}) {
    std::optional<bool> added;
    PalettesManager::shared().addPalette(
        vl::Palette::initWithColorArray({{255, 0, 0, 255}, {0, 0, 255, 255}}, name, false), false,
        [&](auto url) { added = url.has_value(); });
    // Waits for each palette to be added to the user's palettes before the next.
    ASSERT_TRUE(pumpUntil([&] { return added.has_value(); }));
  }
  EXPECT_EQ(sheetTitles(), QStringList({"Alpha", "Beta", "8-bit", "Grayscale", "Cancel"}));
  auto* sheet = dynamic_cast<ui::AlertController*>(editor_->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->effectivePresentationStyle(), ui::ModalPresentationStyle::popover);
  EXPECT_EQ(sheet->popoverPresentation().sourceView, editor_->selectButton());
  save(window().panelOf(sheet), "palettize-sheet.png");
  ASSERT_TRUE(alertAction("Alpha"));
  drain();
  auto reference = vl::Canvas::initWithBitmapImage(*original);
  reference->limitActiveLayerToPalette(
      *vl::Palette::initWithColorArray({{255, 0, 0, 255}, {0, 0, 255, 255}}, "Alpha", false));
  EXPECT_EQ(activePixels(*canvas), activePixels(*reference));
  // Two events: one per Palettize click, the cancelled one included.
  EXPECT_EQ(telemetry.eventCount("ClickFilter"), 2u);

  // An editor gone while the palettes load: nothing is presented, nothing breaks.
  auto palettize = findAction(editor_->selectionMenuElements(), QStringLiteral("Palettize…"));
  palettize->handler(*palettize);
  window().setRootViewController(nullptr);
  navigation_.reset();
  editor_.reset();
  EXPECT_TRUE(pumpUntil([&] { return DocumentQueue::shared().operationCount() == 0; }));
  drain();
  EXPECT_TRUE(presented().isEmpty());
}

TEST_F(EditorFilterTest, LivePanelPreviewsAndApplyIsOneStep) {
  present(false);
  auto canvas = editor_->currentCanvas();
  const auto original = activePixels(*canvas);
  const bool couldUndo = document_->undoManager()->canUndo();
  testing::RecordingTelemetry telemetry;
  choose(QStringLiteral("Show Color Controls…"));
  auto host = editor_->filterPanelHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(editor_->presentedViewController(), host.get());
  // The event is recorded when the preview starts, with kind "color".
  EXPECT_EQ(telemetry.calls().size(), 1u);
  EXPECT_EQ(telemetry.calls()[0].properties, (TelemetryProperties{{"kind", "color"}}));
  // Anchored at the select button: the panel lies below it.
  QWidget* panel = window().panelOf(host.get());
  ASSERT_NE(panel, nullptr);
  const QRect button(editor_->selectButton()->mapTo(&window(), QPoint(0, 0)), editor_->selectButton()->size());
  // Below the select button and spanning its horizontal centre.
  EXPECT_GE(panel->geometry().top(), button.bottom());
  EXPECT_LE(panel->geometry().left(), button.center().x());
  EXPECT_GE(panel->geometry().right(), button.center().x());
  const QStringList texts = visibleTexts(panel);
  for (const char* text : {"Saturation", "Brightness", "Contrast", "1.00", "0.00", "Apply"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  save(panel, "filter-panel.png");
  // The default inputs change nothing; a slider moved to its end previews at once, without undo,
  // what the core's filter makes of the layer with that input.
  auto gray = vl::ImageFilter::colorControlsFilter();
  gray->setValue(0.0, "inputSaturation");
  auto reference = vl::Canvas::initWithBitmapImage(*canvas->activeLayer()->createQuickImage());
  reference->applyFilter(*gray);
  ASSERT_NE(activePixels(*reference), original);
  auto& view = host->panel();
  QSlider* saturation = view.rows()[0]->slider();
  saturation->setFocus();
  // Home moves saturation to its minimum, 0, matching the grayscale reference.
  QTest::keyClick(saturation, Qt::Key_Home);
  ASSERT_TRUE(waitForPreview(*canvas, original));
  EXPECT_EQ(activePixels(*canvas), activePixels(*reference));
  // Previewing adds no undo step.
  EXPECT_EQ(document_->undoManager()->canUndo(), couldUndo);
  save(editor_->view(), "filter-preview.png");
  // Apply: one step keeping what the preview showed; its undo restores the original.
  tap(view.applyButton());
  drain();
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
  EXPECT_FALSE(canvas->isLiveFiltering());
  const auto applied = activePixels(*canvas);
  EXPECT_NE(applied, original);
  EXPECT_EQ(applied, activePixels(*reference));
  document_->undoManager()->undo();
  EXPECT_EQ(activePixels(*canvas), original);
  EXPECT_EQ(document_->undoManager()->canUndo(), couldUndo);
  // Still one event: Apply records nothing of its own.
  EXPECT_EQ(telemetry.eventCount("ClickFilter"), 1u);

  // Pixellate: one row, Scale at 8.00.
  choose(QStringLiteral("Pixellate…"));
  ASSERT_NE(editor_->filterPanelHost(), nullptr);
  auto& pixellate = editor_->filterPanelHost()->panel();
  ASSERT_EQ(pixellate.rows().size(), 1u);
  EXPECT_EQ(pixellate.rows()[0]->nameLabel()->text(), "Scale");
  EXPECT_EQ(pixellate.rows()[0]->valueLabel()->text(), "8.00");
  // The preview of the default inputs shows at once.
  ASSERT_TRUE(waitForPreview(*canvas, original));
  // Tapping outside the panel ends the preview and restores the layer.
  tapOutside();
  drain();
  EXPECT_EQ(activePixels(*canvas), original);
}

TEST_F(EditorFilterTest, EveryWayOutButApplyLeavesTheLayerAsItWas) {
  present(false);
  auto canvas = editor_->currentCanvas();
  const auto original = activePixels(*canvas);
  // Each exit other than Apply: tapping outside, Escape, a reload, or opening another dialog over
  // the panel.
  const std::pair<const char*, std::function<void()>> exits[] = {
      {"outside", [this] { tapOutside(); }},
      {"escape", [this] { pressEscape(); }},
      {"reload", [this] { editor_->documentDidReload(); }},
      {"grid dialog", [this] { editor_->showGridOptions(); }},
      {"resize dialog", [this] { editor_->showResize(); }},
      {"colour picker", [this] { editor_->showColorPicker(); }},
  };
  for (const auto& [name, leave] : exits) {
    // (The grid dialog records its own step when it closes.)
    document_->undoManager()->removeAllActions();
    choose(QStringLiteral("Adjust Exposure…"));
    ASSERT_NE(editor_->filterPanelHost(), nullptr) << name;
    // Moves the first input to 2.0 so the preview visibly changes the layer.
    editor_->filterPanelHost()->panel().rows()[0]->setValue(2.0);
    ASSERT_TRUE(waitForPreview(*canvas, original)) << name;
    leave();
    drain();
    EXPECT_FALSE(canvas->isLiveFiltering()) << name;
    EXPECT_EQ(activePixels(*canvas), original) << name;
    EXPECT_FALSE(document_->undoManager()->canUndo()) << name;
    // The host is gone once the panel has closed.
    EXPECT_EQ(editor_->filterPanelHost(), nullptr) << name;
    // Closes whatever dialog the exit itself opened before the next case.
    if (editor_->presentedViewController() != nullptr) {
      editor_->dismiss(false);
      drain();
    }
  }

  // A hidden active layer cannot be filtered live: nothing is shown, nothing is sent.
  canvas->activeLayer()->setVisible(false);
  testing::RecordingTelemetry telemetry;
  // Begin is refused, so no panel appears and no event is sent.
  choose(QStringLiteral("Adjust Hue…"));
  EXPECT_EQ(editor_->presentedViewController(), nullptr);
  EXPECT_TRUE(telemetry.calls().empty());
}

TEST_F(EditorFilterTest, LivePanelEndsOnTheCanvasItBeganOn) {
  present(true);
  auto first = editor_->currentCanvas();
  const auto original = activePixels(*first);
  choose(QStringLiteral("Adjust Hue…"));
  ASSERT_NE(editor_->filterPanelHost(), nullptr);
  editor_->filterPanelHost()->panel().rows()[0]->setValue(2.0);
  ASSERT_TRUE(waitForPreview(*first, original));
  // Moves to the next frame mid-preview; closing the panel must end the preview on the first frame
  // and leave the second frame's pixels as they were.
  editor_->selectNextFrame();
  drain();
  auto second = editor_->currentCanvas();
  ASSERT_NE(second, first);
  const auto secondPixels = activePixels(*second);
  tapOutside();
  drain();
  EXPECT_EQ(activePixels(*first), original);
  EXPECT_FALSE(first->isLiveFiltering());
  EXPECT_EQ(activePixels(*second), secondPixels);
}

}  // namespace
}  // namespace velto
