// The editor's popovers and sheets under the keyboard, through real key events: Return performs
// each one's default action, Escape cancels it, Tab goes round its controls and never behind it;
// and in a 640 x 480 window every control of every popover can be reached and clicked. A typed
// value is taken back by Escape, and a tool panel's field gives the keyboard back to the editor.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <functional>

#include "colors/color_picker_view_controller.h"
#include "colors/color_view_controller.h"
#include "colors/hex_view_controller.h"
#include "editor/canvas_size_dialogs.h"
#include "editor/grid_view_controller.h"
#include "editor/project_view_controller.h"
#include "editor/properties_panels.h"
#include "editor/tool_properties_view_controller.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "layers/layers_view_controller.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "ui/controls.h"
#include "ui/focus_ring.h"
#include "ui/navigation_controller.h"
#include "ui/alert_controller.h"
#include "ui/window.h"

namespace velto {
namespace {

using testing::ProjectViewControllerTest;

class EditorKeyboardTest : public ProjectViewControllerTest {
 protected:
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, Qt::Key(key), modifiers);
    drain();
  }
  ui::ViewController* top() { return window().topmostViewController(); }
  QWidget* panel() { return window().panelOf(top()); }
  // The layer popover of the top row, opened from its more button.
  void showLayerPopover() {
    LayerTableViewCell* cell = nullptr;
    for (auto* shown : editor_->layersViewController().view()->findChildren<LayerTableViewCell*>()) {
      if (shown->isVisible()) cell = shown;
    }
    ASSERT_NE(cell, nullptr);
    tap(cell->moreButton());
  }
  // The colour picker from the editor's wheel, in hexadecimal mode; its colour editor.
  ColorViewController* showKeypad() {
    editor_->showColorPicker();
    drain();
    auto* picker = dynamic_cast<ColorPickerViewController*>(top());
    if (picker == nullptr) return nullptr;
    ColorViewController* colors = picker->colorViewController().get();
    tap(colors->colorModePicker()->segment(2));
    return colors;
  }
  // Tab from the first control visits every control of the panel once, then comes back to it. A
  // panel whose top control takes no typing waits before it: the first Tab goes there.
  void expectTabGoesRound() {
    QWidget* start = QApplication::focusWidget();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(panel()->isAncestorOf(start));
    if ((start->focusPolicy() & Qt::TabFocus) == 0) {
      key(Qt::Key_Tab);
      start = QApplication::focusWidget();
      ASSERT_TRUE(panel()->isAncestorOf(start));
    }
    std::vector<QWidget*> visited;
    for (int i = 0; i < 40; ++i) {
      key(Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_TRUE(panel()->isAncestorOf(focus)) << "Tab left the panel for " << focus->metaObject()->className();
      EXPECT_EQ(window().focusRing().target(), focus);
      if (focus == start) break;
      visited.push_back(focus);
    }
    EXPECT_EQ(QApplication::focusWidget(), start) << "Tab never came back to the first control";
    EXPECT_FALSE(visited.empty());
  }
};

TEST_F(EditorKeyboardTest, EachPopoverAnswersReturnEscapeAndTab) {
  present(false);
  std::shared_ptr<vl::Canvas> canvas = editor_->currentCanvas();
  const vl::Size size = canvas->size();
  struct Case {
    const char* name;
    std::function<void()> show;
    int width;  // typed into the width field, and the width Return gives; 0: Return just closes
  };
  auto typeWidth = [&](int width) {
    auto* dialog = dynamic_cast<CanvasSizeViewController*>(top());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), dialog->widthField());
    // The keyboard starts in the width field with its text selected: typing replaces it.
    QTest::keyClicks(dialog->widthField(), QString::number(width));
    drain();
  };
  const Case cases[] = {
      {"resize", [&] { editor_->showResize(); }, 20},
      {"scale", [&] { editor_->showScale(); }, 10},
      {"grid", [&] { editor_->showGridOptions(); }, 0},
      {"colour picker", [&] { editor_->showColorPicker(); }, 0},
      {"layer popover", [&] { showLayerPopover(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Escape cancels: nothing changed.
    c.show();
    drain();
    ASSERT_NE(top(), navigation_.get());
    if (c.width != 0) typeWidth(c.width);
    expectTabGoesRound();
    key(Qt::Key_Escape);
    EXPECT_EQ(top(), navigation_.get());
    EXPECT_EQ(canvas->size(), size);
    // Return performs the default action once and closes.
    c.show();
    drain();
    ASSERT_NE(top(), navigation_.get());
    if (c.width != 0) typeWidth(c.width);
    key(Qt::Key_Return);
    EXPECT_EQ(top(), navigation_.get());
    if (c.width != 0) {
      EXPECT_EQ(canvas->size().width, c.width);
      editor_->undo();
      drain();
      EXPECT_EQ(canvas->size(), size);
    }
  }
}

// The hexadecimal keypad opens with the colour selected: typing a whole value replaces it.
TEST_F(EditorKeyboardTest, AColourIsTypedOnTheKeypad) {
  present(false);
  ColorViewController* colors = showKeypad();
  ASSERT_NE(colors, nullptr);
  auto* picker = dynamic_cast<ColorPickerViewController*>(top());
  ASSERT_NE(picker, nullptr);
  QTest::keyClicks(QApplication::focusWidget(), "ff0000ff");
  drain();
  EXPECT_EQ(colors->hexVC().labelField()->text(), "#FF0000FF");
  EXPECT_EQ(picker->color(), (vl::Color{255, 0, 0, 255}));
}

// A tool panel's field is part of the editor screen: after Return (the value taken) or Escape
// (the value typed taken back) the keyboard is the editor's again, and "p" chooses the pencil at
// once instead of typing into the field.
TEST_F(EditorKeyboardTest, AToolsFieldGivesTheKeyboardBackAfterReturnOrEscape) {
  present(false);
  struct Case {
    const char* name;
    int key;
    int thickness;
  };
  for (const Case& c : {Case{"Return", Qt::Key_Return, 3}, Case{"Escape", Qt::Key_Escape, 3}}) {
    SCOPED_TRACE(c.name);
    pressKey(Qt::Key_L);
    ASSERT_EQ(editor_->currentTool()->name(), "Line");
    auto* panel = dynamic_cast<PencilPropertiesViewController*>(
        editor_->toolPropertiesViewController().currentPanel().get());
    ASSERT_NE(panel, nullptr);
    QPointer<MathTextField> field = panel->thicknessField();
    tap(field);
    ASSERT_TRUE(field->hasFocus());
    key(Qt::Key_A, Qt::ControlModifier);
    key(c.key == Qt::Key_Return ? Qt::Key_3 : Qt::Key_7);
    key(c.key);
    EXPECT_EQ(dynamic_cast<vl::PencilTool&>(*editor_->currentTool()).lineThickness(), c.thickness);
    EXPECT_EQ(field->text(), QString::number(c.thickness));
    EXPECT_FALSE(field->hasFocus());
    // Typed into the field, "p" would leave the line tool chosen and its panel up.
    pressKey(Qt::Key_P);
    EXPECT_EQ(editor_->currentTool()->name(), "Pencil");
  }
}

// Escape cancels the value typed where it interrupts it: the layer's name typed in its popover,
// the digits typed on the colour picker's keypad, which then opens on the colour's own value.
TEST_F(EditorKeyboardTest, EscapeTakesBackATypedNameOrColour) {
  present(false);
  std::shared_ptr<vl::Canvas> canvas = editor_->currentCanvas();
  const std::string name = canvas->activeLayer()->name();
  ASSERT_FALSE(document_->undoManager()->canUndo());
  showLayerPopover();
  drain();
  auto* popover = dynamic_cast<LayerPopoverViewController*>(top());
  ASSERT_NE(popover, nullptr);
  tap(popover->nameField);
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(popover->nameField, "Sky");
  drain();
  key(Qt::Key_Escape);
  EXPECT_EQ(top(), navigation_.get());
  EXPECT_EQ(canvas->activeLayer()->name(), name);
  EXPECT_FALSE(document_->undoManager()->canUndo());

  const vl::Color before = editor_->colorWheel()->color();
  ColorViewController* keypad = showKeypad();
  ASSERT_NE(keypad, nullptr);
  ColorViewController& colors = *keypad;
  ui::ViewController* picker = top();
  QTest::keyClicks(QApplication::focusWidget(), "ab12");
  drain();
  ASSERT_EQ(colors.hexVC().labelField()->text(), "#AB12");
  key(Qt::Key_Escape);
  EXPECT_EQ(top(), navigation_.get());
  EXPECT_EQ(editor_->colorWheel()->color(), before);
  EXPECT_TRUE(window().legacyAlerts().empty());  // taken back as asked, nothing to say
  editor_->showColorPicker();
  drain();
  ASSERT_EQ(top(), picker);
  EXPECT_EQ(colors.hexVC().labelField()->text(), "#" + HexViewController::digitsOf(before));
  EXPECT_TRUE(colors.hexVC().isSelected());
}

// Six digits, as people type colours: the opaque colour at once, what is drawn while the picker
// stays open uses it; Return closes the picker. Digits clicked on the keypad finish the same way
// (Return presses no key a click left the focus on). Digits that name no colour are said, and the
// picker stays with them for mending.
TEST_F(EditorKeyboardTest, SixHexDigitsAreAnOpaqueColour) {
  present(false);
  ColorViewController* colors = showKeypad();
  ASSERT_NE(colors, nullptr);
  ui::ViewController* open = top();
  QTest::keyClicks(QApplication::focusWidget(), "ff0000");
  drain();
  EXPECT_EQ(top(), open);
  ASSERT_NE(editor_->currentTool(), nullptr);
  EXPECT_EQ(editor_->currentTool()->color(), (vl::Color{255, 0, 0, 255}));
  key(Qt::Key_Return);
  EXPECT_EQ(top(), navigation_.get());
  EXPECT_EQ(editor_->colorWheel()->color(), (vl::Color{255, 0, 0, 255}));

  colors = showKeypad();
  ASSERT_NE(colors, nullptr);
  for (const char* digit : {"0", "0", "F", "F", "0", "0"}) {
    for (QAbstractButton* k : colors->hexVC().keys()) {
      if (k->text() == digit) tap(k);
    }
  }
  ASSERT_EQ(colors->hexVC().labelField()->text(), "#00FF00");
  key(Qt::Key_Return);
  EXPECT_EQ(top(), navigation_.get());
  EXPECT_EQ(editor_->colorWheel()->color(), (vl::Color{0, 255, 0, 255}));

  // The keypad left by a click outside: six digits are taken as well; digits that name no colour
  // are said and dropped, and the keypad opens on the colour's own value again.
  struct Leave {
    const char* typed;
    vl::Color color;
    std::size_t alerts;
  };
  for (const Leave& l : {Leave{"0000ff", {0, 0, 255, 255}, 0}, Leave{"12", {0, 0, 255, 255}, 1}}) {
    SCOPED_TRACE(l.typed);
    colors = showKeypad();
    ASSERT_NE(colors, nullptr);
    QTest::keyClicks(QApplication::focusWidget(), l.typed);
    drain();
    tapOutside();
    EXPECT_EQ(top(), navigation_.get());
    EXPECT_EQ(editor_->colorWheel()->color(), l.color);
    EXPECT_EQ(window().legacyAlerts().size(), l.alerts);
    colors = showKeypad();
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(colors->hexVC().labelField()->text(), "#" + HexViewController::digitsOf(l.color));
    key(Qt::Key_Escape);
  }
  for (QWidget* alert : window().legacyAlerts()) tap(alert->findChild<QPushButton*>());
  const vl::Color blue{0, 0, 255, 255};

  colors = showKeypad();
  ASSERT_NE(colors, nullptr);
  ui::ViewController* picker = top();
  QTest::keyClicks(QApplication::focusWidget(), "abc");
  drain();
  key(Qt::Key_Return);
  auto* alert = dynamic_cast<ui::AlertController*>(top());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Not a Color");
  EXPECT_TRUE(alert->message().contains("#ABC"));
  key(Qt::Key_Return);
  EXPECT_EQ(top(), picker);
  EXPECT_EQ(colors->hexVC().labelField()->text(), "#ABC");
  EXPECT_EQ(editor_->colorWheel()->color(), blue);
}

// The grid dialog's Tab runs top to bottom through all its controls, its colour well included,
// starting at the top one; Space on the well opens the colour picker.
TEST_F(EditorKeyboardTest, TheGridDialogTabsTopToBottomThroughItsColourWell) {
  present(false);
  editor_->showGridOptions();
  drain();
  auto* grid = dynamic_cast<GridViewController*>(top());
  ASSERT_NE(grid, nullptr);
  const std::vector<QWidget*> order{grid->toggleSwitch(), grid->isometricSwitch(), grid->widthField(),
                                    grid->heightField(),  grid->colorWheel(),      grid->toggleSwitch()};
  for (QWidget* expected : order) {
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected) << QApplication::focusWidget()->metaObject()->className();
    EXPECT_EQ(window().focusRing().target(), expected);
  }
  key(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), grid->colorWheel());
  key(Qt::Key_Space);
  EXPECT_NE(dynamic_cast<ColorPickerViewController*>(top()), nullptr);
}

// At 640 x 480 each popover fits the window or scrolls: every control lies inside the window and
// a click on it reaches it (nothing covers it).
TEST_F(EditorKeyboardTest, EveryPopoverControlIsReachableInASmallWindow) {
  present(false, 640);
  window().resize(640, 480);
  drain();
  struct Case {
    const char* name;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"resize", [&] { editor_->showResize(); }},
      {"scale", [&] { editor_->showScale(); }},
      {"grid", [&] { editor_->showGridOptions(); }},
      {"colour picker", [&] { editor_->showColorPicker(); }},
      {"hex keypad",
       [&] {
         editor_->showColorPicker();
         drain();
         if (auto* picker = dynamic_cast<ColorPickerViewController*>(top())) {
           tap(picker->colorViewController()->colorModePicker()->segment(2));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    drain();
    ASSERT_NE(top(), navigation_.get());
    QWidget* shown = panel();
    EXPECT_TRUE(window().rect().contains(QRect(shown->mapTo(&window(), QPoint()), shown->size())));
    for (QAbstractButton* control : shown->findChildren<QAbstractButton*>()) {
      if (!control->isVisible()) continue;
      SCOPED_TRACE((control->text().isEmpty() ? control->toolTip() : control->text()).toStdString());
      // Scrolled to, as Tab would scroll to it, then hit where it shows.
      for (QWidget* a = control->parentWidget(); a != nullptr && a != shown; a = a->parentWidget()) {
        if (auto* scroller = qobject_cast<QScrollArea*>(a)) scroller->ensureWidgetVisible(control, 0, 0);
        if (auto* scroll = qobject_cast<ui::ScrollView*>(a)) {
          const QRect at(control->mapTo(scroll->contentView(), QPoint()), control->size());
          scroll->scrollRectToVisible(QRectF(at));
        }
      }
      drain();
      const QPoint centre = control->mapTo(&window(), control->rect().center());
      EXPECT_TRUE(window().rect().contains(centre));
      QWidget* hit = window().childAt(centre);
      EXPECT_TRUE(hit == control || control->isAncestorOf(hit))
          << "covered by " << (hit != nullptr ? hit->metaObject()->className() : "nothing");
    }
    top()->dismiss(false);
    drain();
  }
}

}  // namespace
}  // namespace velto
