// Text typed with the text tool and not yet applied is an edit of the layer it is typed on: another
// layer chosen (a click on its row, the layer keys, a new layer) applies it there first and ends
// the typing. Undo while typing takes the typing back, never an older step, and Redo brings it
// back; Escape alone drops it.
#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "editor/properties_panels.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "editor/tool_properties_view_controller.h"
#include "layers/layers_view_controller.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/collection_view.h"
#include "ui/pickers.h"

namespace velto {
namespace {

class EditorTypingTest : public testing::EditorFixture {
 protected:
  void present(const std::string& name) {
    document_ = openDocument(false, {64, 48}, name);
    presentEditor(std::make_shared<testing::ClosingDelegate>());
    drain();  // the first tool is chosen on the next turn
  }
  // The editor taken away and the document closed, its edits dropped: the next row starts afresh.
  void closeWithoutSaving() {
    window().setRootViewController(nullptr);
    drain();
    editor_.reset();
    std::optional<bool> closed;
    document_->updateChangeCount(platform::Document::ChangeKind::cleared);
    document_->close([&](bool ok) { closed = ok; });
    ASSERT_TRUE(pumpUntil([&] { return closed.has_value(); }));
    document_.reset();
  }
  CanvasView& view() { return *editor_->canvasViewController().canvasView(); }
  std::shared_ptr<vl::Canvas> canvas() { return editor_->currentCanvas(); }
  static platform::Data pixels(const std::shared_ptr<vl::Layer>& layer) { return layer->createQuickImage()->data(); }
  bool typing() { return view().isFirstResponder() && view().hasFocus() && canvas()->toolState() != nullptr; }
  // The text tool, a click at canvas pixel (x, y), then the letters typed.
  void typeAt(int x, int y, const char* letters) {
    pressKey(Qt::Key_T);
    placeAndType(x, y, letters);
  }
  // With the text tool chosen: a click at canvas pixel (x, y), then the letters typed.
  void placeAndType(int x, int y, const char* letters) {
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(x, y));
    drain();
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(x, y));
    drain();
    ASSERT_TRUE(typing());
    for (const char* c = letters; *c != 0; ++c) pressKey(Qt::Key_A + (*c - 'a'));
    ASSERT_TRUE(std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool())->hasTextInCanvas(*canvas()));
  }
  // A key with modifiers, where the keyboard is.
  void chord(int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : &window(), Qt::Key(key), modifiers);
    drain();
  }
};

// Another layer chosen while typing: the text goes onto the layer it was typed on, as one "Text"
// step, the layer chosen is untouched, and the typing is over (the keys are the editor's again).
TEST_F(EditorTypingTest, AnotherLayerAppliesTheTypingOnTheLayerItWasTypedOn) {
  struct Case {
    const char* name;
    std::function<void()> choose;
  };
  auto clickRow = [this] {
    auto shown = canvas();
    // The row of the layer below the active one.
    const auto below = shown->indexOfActiveLayer() - 1;
    auto& list = editor_->layersViewController();
    const auto row = rowForLayerIndex(below, shown->countOfLayers());
    ASSERT_TRUE(row.has_value());
    auto* cell = qobject_cast<LayerTableViewCell*>(list.tableView()->cellForItem({1, int(*row)}));
    ASSERT_NE(cell, nullptr);
    tap(cell, QPoint(cell->width() / 2, cell->height() / 2));
  };
  auto layerKey = [this] { chord(Qt::Key_Down, Qt::ControlModifier); };
  auto newLayer = [this] { chord(Qt::Key_N, Qt::ControlModifier); };
  for (const Case& c : {Case{"a click on its row", clickRow}, Case{"the layer key", layerKey},
                        Case{"a new layer", newLayer}}) {
    SCOPED_TRACE(c.name);
    present("Layers");
    auto shown = canvas();
    ASSERT_GE(shown->countOfLayers(), 2);
    ASSERT_GE(shown->indexOfActiveLayer(), 1);
    const auto typedOn = shown->activeLayer();
    const auto before = pixels(typedOn);
    typeAt(4, 4, "hi");
    EXPECT_EQ(pixels(typedOn), before) << "typed text is not applied yet";
    c.choose();
    const auto chosen = shown->activeLayer();
    ASSERT_NE(chosen, typedOn);
    const auto chosenBefore = pixels(chosen);
    EXPECT_NE(pixels(typedOn), before);
    EXPECT_EQ(shown->toolState(), nullptr);
    EXPECT_FALSE(view().isFirstResponder());
    // Return now applies nothing more, anywhere.
    pressKey(Qt::Key_Return);
    EXPECT_EQ(pixels(chosen), chosenBefore);
    // One "Text" step on the layer it was typed on: undone, that layer is as before.
    std::vector<std::string> names;
    auto undo = document_->undoManager();
    while (undo->canUndo() && pixels(typedOn) != before) {
      names.push_back(undo->undoActionName());
      undo->undo();
      drain();
    }
    EXPECT_EQ(pixels(typedOn), before);
    EXPECT_EQ(names.empty() ? std::string() : names.back(), "Text");
    ASSERT_NO_FATAL_FAILURE(closeWithoutSaving());
  }
}

// While typing, Undo takes back the typing (applied, then undone as one step), and never the step
// before it; Redo brings the text back. Escape drops the typing and leaves the steps as they were.
TEST_F(EditorTypingTest, UndoWhileTypingTakesBackTheTypingAndEscapeDropsIt) {
  struct Case {
    const char* name;
    std::function<void()> end;
    bool textAfterRedo;  // after Redo (Ctrl+Shift+Z), the text is on the layer
  };
  auto undoKey = [this] { chord(Qt::Key_Z, Qt::ControlModifier); };
  auto undoButton = [this] { editor_->undo(); };
  auto escape = [this] { pressKey(Qt::Key_Escape); };
  for (const Case& c : {Case{"Ctrl+Z", undoKey, true}, Case{"the undo button", undoButton, true},
                        Case{"Escape", escape, false}}) {
    SCOPED_TRACE(c.name);
    present("Undo");
    auto shown = canvas();
    const auto layer = shown->activeLayer();
    // An older step: a rectangle.
    pressKey(Qt::Key_R);
    drag({20, 20}, {40, 40});
    const auto drawn = pixels(layer);
    typeAt(4, 4, "hi");
    c.end();
    EXPECT_EQ(pixels(layer), drawn) << "the typing is gone, the rectangle stays";
    EXPECT_EQ(shown->toolState(), nullptr);
    EXPECT_FALSE(view().isFirstResponder());
    chord(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    if (c.textAfterRedo) {
      EXPECT_NE(pixels(layer), drawn);
      EXPECT_EQ(document_->undoManager()->undoActionName(), "Text");
    } else {
      EXPECT_EQ(pixels(layer), drawn);
      EXPECT_NE(document_->undoManager()->undoActionName(), "Text");
    }
    ASSERT_NO_FATAL_FAILURE(closeWithoutSaving());
  }
}

// The text panel's controls used with the mouse while typing: the keyboard stays with the text,
// so Return then applies it (and never presses the control again, nor opens the font picker).
TEST_F(EditorTypingTest, ReturnAfterAClickOnTheTextPanelAppliesTheTyping) {
  struct Case {
    const char* name;
    std::function<void(TextPropertiesViewController&)> use;
  };
  auto picker = [this] { return dynamic_cast<ui::FontPickerController*>(window().topmostViewController()); };
  auto pickAndClose = [&](TextPropertiesViewController& panel) {
    tap(panel.fontButton());
    ASSERT_TRUE(pumpUntil([&] { return picker() != nullptr; }));
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return picker() == nullptr; }));
  };
  auto bold = [this](TextPropertiesViewController& panel) { tap(panel.segmentedControl()->segment(0)); };
  auto larger = [this](TextPropertiesViewController& panel) {
    // The size stepper's "+".
    auto buttons = panel.view()->findChildren<QAbstractButton*>();
    auto plus = std::find_if(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->text() == "+"; });
    ASSERT_NE(plus, buttons.end());
    tap(*plus);
  };
  for (const Case& c : {Case{"the font picker opened and closed", pickAndClose}, Case{"Bold", bold},
                        Case{"the size stepper", larger}}) {
    SCOPED_TRACE(c.name);
    present("Panel");
    const auto layer = canvas()->activeLayer();
    const auto before = pixels(layer);
    tap(editor_->toolsView()->toolViews()[6]);  // the text tool, with its panel
    placeAndType(4, 4, "hi");
    auto panel = std::dynamic_pointer_cast<TextPropertiesViewController>(
        editor_->toolPropertiesViewController().currentPanel());
    ASSERT_NE(panel, nullptr);
    c.use(*panel);
    const auto style = std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool())->style();
    EXPECT_TRUE(typing());
    pressKey(Qt::Key_Return);
    EXPECT_EQ(picker(), nullptr) << "Return opened the font picker again";
    EXPECT_EQ(std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool())->style(), style)
        << "Return pressed a style again";
    EXPECT_FALSE(std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool())->hasTextInCanvas(*canvas()));
    EXPECT_TRUE(pixels(layer) != before) << "the text is on the layer";
    EXPECT_EQ(document_->undoManager()->undoActionName(), "Text");
    ASSERT_NO_FATAL_FAILURE(closeWithoutSaving());
  }
}

}  // namespace
}  // namespace velto
