// Text typed with the text tool and not yet applied is an edit of the layer it is typed on: another
// layer chosen (a click on its row, the layer keys, a new layer) applies it there first and ends
// the typing, and so does every layer, frame and canvas command, with its keys and from its menus.
// Undo while typing takes the typing back, never an older step, and Redo brings it back; Redo while
// typing applies it as its own step; Escape alone drops it.
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "animation/film_strip_view_controller.h"
#include "animation/frame_pasteboard.h"
#include "editor/grid_view_controller.h"
#include "editor/properties_panels.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "editor/tool_properties_view_controller.h"
#include "layers/layers_view_controller.h"
#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/binding.h"
#include "ui/collection_view.h"
#include "ui/navigation_controller.h"
#include "ui/pickers.h"

namespace velto {
namespace {

class EditorTypingTest : public testing::EditorFixture {
 protected:
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    EditorFixture::TearDown();
  }
  void present(const std::string& name, bool animation = false) {
    document_ = openDocument(animation, {64, 48}, name);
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
  // The entry `title` of the popup menu open now (looked for in its submenus too); none when
  // no menu is open or it has no such entry.
  static QAction* entry(const QString& title) {
    std::function<QAction*(QMenu*)> find = [&](QMenu* in) -> QAction* {
      for (QAction* action : in->actions()) {
        if (action->text() == title) return action;
        if (action->menu() != nullptr) {
          emit action->menu()->aboutToShow();  // submenus fill themselves when they open
          if (QAction* inner = find(action->menu())) return inner;
        }
      }
      return nullptr;
    };
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr ? find(menu) : nullptr;
  }
  // That entry, chosen.
  void choose(const QString& title) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no menu for " << title.toStdString();
    QAction* action = entry(title);
    ASSERT_NE(action, nullptr) << title.toStdString();
    ASSERT_TRUE(action->isEnabled()) << title.toStdString();
    menu->close();
    action->trigger();
    drain();
  }
  // A right click on `widget` (a layer row, a frame), then `title` in the menu it opens.
  void fromMenuOf(QWidget* widget, const QString& title) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::RightButton, {}, widget->rect().center());
    drain();
    choose(title);
  }
  QWidget* rowOfActiveLayer() {
    auto shown = canvas();
    const auto row = rowForLayerIndex(shown->indexOfActiveLayer(), shown->countOfLayers());
    return row ? editor_->layersViewController().tableView()->cellForItem({1, int(*row)}) : nullptr;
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

// While a text with characters is typed, Redo is offered disabled: the text is a new edit, which
// ends what can be redone. Its key leaves the typing going; Return applies the text, after which
// nothing is left to redo, and Undo takes back the text alone.
TEST_F(EditorTypingTest, RedoIsOfferedDisabledWhileTyping) {
  auto redoOffered = [this] {
    QTest::mouseClick(editor_->undoButton(), Qt::RightButton, {}, editor_->undoButton()->rect().center());
    drain();
    QAction* redo = entry("Redo");
    const bool offered = redo != nullptr && redo->isEnabled();
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
    return offered;
  };
  present("Redo");
  auto shown = canvas();
  const auto layer = shown->activeLayer();
  const auto before = pixels(layer);
  chord(Qt::Key_N, Qt::ControlModifier);
  chord(Qt::Key_Z, Qt::ControlModifier);
  const auto layers = shown->countOfLayers();
  ASSERT_TRUE(redoOffered());
  typeAt(4, 4, "hi");
  EXPECT_FALSE(redoOffered());
  chord(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(typing()) << "the Redo key ended the typing";
  EXPECT_EQ(shown->countOfLayers(), layers) << "the undone layer came back";
  pressKey(Qt::Key_Return);
  EXPECT_FALSE(typing());
  EXPECT_NE(pixels(layer), before);
  EXPECT_FALSE(redoOffered());
  EXPECT_FALSE(document_->undoManager()->canRedo());
  chord(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(pixels(layer), before);
  EXPECT_EQ(shown->countOfLayers(), layers);
  ASSERT_NO_FATAL_FAILURE(closeWithoutSaving());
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

// Every layer, frame and canvas command while typing, with its key or from its menu, ends the
// typing first: the text goes onto the layer it was typed on as its own "Text" step, under the
// command's step, and the command works on that layer with the text (a duplicate or a copied frame
// holds it, a merge down merges it with the layer's opacity and blend mode).
TEST_F(EditorTypingTest, EveryCommandWhileTypingEndsItOnTheTypedOnLayerFirst) {
  // What the typing was on: the canvas, the layer, its pixels before, and a detached copy of the
  // canvas with the text applied on that layer, as Return would apply it.
  struct Typed {
    std::shared_ptr<vl::Canvas> canvas;
    std::shared_ptr<vl::Layer> layer;
    platform::Data before;
    std::shared_ptr<vl::Canvas> applied;
    std::int64_t index = 0;
  };
  struct Case {
    const char* name;
    std::function<void()> command;
    bool animation = false;
    bool step = true;  // the command makes an undo step of its own
    std::function<void()> prepare = nullptr;
    std::function<void(const Typed&)> check = nullptr;
  };
  auto key = [this](int k, Qt::KeyboardModifiers modifiers) { return [this, k, modifiers] { chord(k, modifiers); }; };
  const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  const auto ctrlAltShift = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  auto documentMenu = [this](const char* title) {
    return [this, title] {
      tap(editor_->documentButton());
      choose(QString::fromUtf8(title));
    };
  };
  auto selectionMenu = [this](const char* title) {
    return [this, title] {
      tap(editor_->selectButton());
      choose(QString::fromUtf8(title));
    };
  };
  auto frameMenu = [this](const char* title) {
    return [this, title] {
      editor_->toggleFilmStrip();
      drain();
      fromMenuOf(editor_->filmStripViewController().collectionView()->cellForItem({0, 0}), title);
    };
  };
  auto copyHoldsText = [this](const Typed& t) {
    const auto copy = canvas()->activeLayer();
    ASSERT_NE(copy, t.layer);
    EXPECT_EQ(pixels(copy), pixels(t.applied->activeLayer())) << "the copy holds the text";
  };
  auto mergedWithText = [](const Typed& t) {
    auto merged = t.applied->committedCopy();
    merged->mergeDownLayer(*merged->activeLayer());
    const auto below = t.canvas->layers()[std::size_t(t.index - 1)];
    EXPECT_EQ(pixels(below), pixels(merged->layers()[std::size_t(t.index - 1)]))
        << "the text merged with the layer's opacity and blend mode";
  };
  auto frameHoldsText = [](const std::shared_ptr<vl::Cel>& frame, const Typed& t) {
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->canvas(), t.canvas);
    EXPECT_EQ(pixels(frame->canvas()->layers()[std::size_t(t.index)]), pixels(t.applied->activeLayer()))
        << "the frame holds the text";
  };
  // The grid of the document before the command, and the background a case picks.
  auto gridBefore = std::make_shared<vl::Grid>();
  auto gridChanged = [this, gridBefore](const Typed&) {
    EXPECT_NE(testing::modelOf(*document_)->grid(), *gridBefore) << "the grid changed";
  };
  const auto picked = vl::MonotoneBackground::initWithName("Picked", vl::Color{10, 20, 30, 255});
  const Case cases[] = {
      {"the Duplicate Layer key", key(Qt::Key_D, ctrlShift), false, true, nullptr, copyHoldsText},
      {"Duplicate in the row's menu", [this] { fromMenuOf(rowOfActiveLayer(), "Duplicate"); }, false, true, nullptr,
       copyHoldsText},
      {"Merge Down in the row's menu", [this] { fromMenuOf(rowOfActiveLayer(), "Merge Down"); }, false, true, nullptr,
       mergedWithText},
      {"the Delete Layer key", key(Qt::Key_Backspace, ctrlShift)},
      {"the Toggle Layer key", key(Qt::Key_H, ctrlShift)},
      {"Rotate 90° Right in the document menu", documentMenu("90\u00B0 Right")},
      {"Flip Horizontally in the document menu", documentMenu("Horizontally")},
      {"Flatten in the document menu", documentMenu("Flatten Canvas")},
      {"the Select All key", key(Qt::Key_A, Qt::ControlModifier)},
      {"Invert Colors in the selection menu", selectionMenu("Invert Colors")},
      {"the Copy key", key(Qt::Key_C, Qt::ControlModifier), false, false},
      {"Share in the document menu, then closed",
       [this, documentMenu] {
         documentMenu("Share")();
         EXPECT_EQ(testing::presentedScreen(*editor_), "export");
         editor_->dismiss(false);
         drain();
       },
       false, false},
      {"the Show Preview key, then closed",
       [this] {
         chord(Qt::Key_P, Qt::ControlModifier);
         EXPECT_NE(editor_->presentedViewController(), nullptr);
         editor_->dismiss(false);
         drain();
       },
       true, false},
      {"a live filter's panel, left without applying",
       [this] {
         tap(editor_->selectButton());
         choose(QStringLiteral("Adjust Exposure\u2026"));
         ASSERT_NE(editor_->filterPanelHost(), nullptr);
         tapOutside();
         drain();
         EXPECT_FALSE(canvas()->isLiveFiltering());
       },
       false, false},
      {"the New Frame key", key(Qt::Key_N, ctrlShift), true},
      {"the Duplicate Frame key", key(Qt::Key_D, ctrlAltShift), true, true, nullptr,
       [this, frameHoldsText](const Typed& t) {
         frameHoldsText(std::get<std::shared_ptr<vl::AnimationDocumentModel>>(*document_->model())->animation()->frames()[1],
                        t);
       }},
      {"the Delete Frame key", key(Qt::Key_Backspace, ctrlAltShift), true},
      {"Copy in the frame's menu", frameMenu("Copy"), true, false, nullptr,
       [frameHoldsText](const Typed& t) { frameHoldsText(pasteFrame(veltoPasteboard()), t); }},
      // The document's own steps, beside the canvas: the grid and the background.
      {"the Toggle Grid key", key(Qt::Key_Apostrophe, Qt::ControlModifier), false, true, nullptr, gridChanged},
      {"the grid dialog, its grid switched and closed",
       [this] {
         tap(editor_->gridButton());
         auto* dialog = dynamic_cast<GridViewController*>(editor_->presentedViewController());
         ASSERT_NE(dialog, nullptr);
         tap(dialog->toggleSwitch());
         tapOutside();
         drain();
         EXPECT_EQ(editor_->presentedViewController(), nullptr);
       },
       false, true, nullptr, gridChanged},
      {"a background picked",
       [this, picked] {
         auto* chooser = openBackgroundChooser();
         ASSERT_NE(chooser, nullptr);
         chooser->pick(picked);
         drain();
       },
       false, true, nullptr,
       [this, picked](const Typed&) {
         EXPECT_EQ(testing::modelOf(*document_)->mainBackground(), picked);
         EXPECT_EQ(document_->undoManager()->undoActionName(), vl::DocumentModelBase::kChangeBackgroundActionName);
       }},
  };
  auto run = [&](const Case& c) {
    present("Commands", c.animation);
    *gridBefore = testing::modelOf(*document_)->grid();
    if (c.prepare) ASSERT_NO_FATAL_FAILURE(c.prepare());
    Typed t;
    t.canvas = canvas();
    t.layer = t.canvas->activeLayer();
    t.index = t.canvas->indexOfActiveLayer();
    ASSERT_GE(t.index, 1);
    ASSERT_TRUE(t.layer->opacity() < 100 && t.layer->blendMode() != 0) << "a layer whose merge shows both";
    t.before = pixels(t.layer);
    ASSERT_NO_FATAL_FAILURE(typeAt(4, 4, "hi"));
    {
      std::vector<vl::Canvas::LayerRecord> records;
      for (const auto& layer : t.canvas->layers()) records.push_back({layer->properties(), layer->tiles()});
      t.applied = vl::Canvas::initWithLayers(t.canvas->size(), std::move(records), t.index);
      auto text = std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool())->layerForApplyingInCanvas(*t.canvas);
      ASSERT_NE(text, nullptr);
      t.applied->mergeLayer(*text);
    }
    c.command();
    EXPECT_EQ(t.canvas->toolState(), nullptr) << "still typing";
    EXPECT_FALSE(view().isFirstResponder());
    if (c.check) ASSERT_NO_FATAL_FAILURE(c.check(t));
    auto undo = document_->undoManager();
    if (c.step) {
      ASSERT_TRUE(undo->canUndo());
      EXPECT_NE(undo->undoActionName(), "Text") << "the command made no step of its own";
      chord(Qt::Key_Z, Qt::ControlModifier);
    }
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), "Text");
    EXPECT_EQ(pixels(t.layer), pixels(t.applied->activeLayer())) << "the text is on the layer it was typed on";
    chord(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pixels(t.layer), t.before) << "the text was the only change of the layer";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
    ASSERT_NO_FATAL_FAILURE(closeWithoutSaving());
  }
}

}  // namespace
}  // namespace velto
