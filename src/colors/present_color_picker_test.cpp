#include "colors/present_color_picker.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "backgrounds/background_editors.h"
#include "backgrounds/backgrounds_popover_view_model.h"
#include "colors/testing/colors_fixture.h"
#include "ui/controls.h"
#include "ui/key_command.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/window.h"

namespace velto {
namespace {

// A presenter that is the picker's delegate, as every caller is. Like the editor, it answers bare
// letters and Backspace itself.
class PickingPresenter : public ui::ViewController, public ColorPickerViewControllerDelegate {
 public:
  void colorPickerViewControllerDidPickColor(vl::Color color) override { picked.push_back(color); }
  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override {
    int* count = &ownKeys;
    auto mine = [count](ui::KeyCommand&) { ++*count; };
    return {ui::KeyCommand::make("Eraser", "E", 0, mine), ui::KeyCommand::make("Fill", "F", 0, mine),
            ui::KeyCommand::make("Delete", ui::KeyCommand::kInputBackspace, 0, mine)};
  }
  std::vector<vl::Color> picked;
  mutable int ownKeys = 0;
};

// Records the cut-out searches instead of running them.
class RecordingPicker : public ColorPickerViewController {
 public:
  static std::shared_ptr<RecordingPicker> make() {
    return std::shared_ptr<RecordingPicker>(new RecordingPicker(vl::Color{1, 2, 3, 255}));
  }
  void searchForCutout(int retries, ui::Window& window) override {
    searches.push_back(retries);
    windows.push_back(&window);
  }
  std::vector<int> searches;
  std::vector<ui::Window*> windows;

 private:
  explicit RecordingPicker(vl::Color color) : ColorPickerViewController(color) {}
};

class PresentColorPickerTest : public velto::testing::ColorsFixture {
 protected:
  void SetUp() override {
    ColorsFixture::SetUp();
    presenter_ = std::make_shared<PickingPresenter>();
    window().setRootViewController(presenter_);
    anchor_ = new QPushButton("Wheel", presenter_->view());
    anchor_->setGeometry(40, 40, 44, 44);
    anchor_->show();
    drain();
  }
  void TearDown() override {
    while (presenter_->presentedViewController() != nullptr) {
      presenter_->dismiss(false);
      drain();
    }
    ColorsFixture::TearDown();
  }
  std::shared_ptr<PickingPresenter> presenter_;
  QPushButton* anchor_ = nullptr;
};

TEST_F(PresentColorPickerTest, ViewAnchorPresentsAPopoverThatReportsToThePresenter) {
  auto picker = RecordingPicker::make();
  int completions = 0;
  QWidget* passthrough = presenter_->view();
  presentColorPicker(presenter_, picker, anchor_, ui::kPopoverArrowRight, {QPointer<QWidget>(passthrough)},
                     [&] { ++completions; });
  EXPECT_EQ(completions, 0);  // after the presentation, not during the call
  drain();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(presenter_->presentedViewController(), picker.get());
  EXPECT_EQ(picker->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
  const auto& popover = picker->popoverPresentation();
  EXPECT_EQ(popover.sourceView, anchor_);
  EXPECT_EQ(popover.sourceRect, QRect(-4, -4, 52, 52));
  EXPECT_EQ(popover.permittedArrowDirections, unsigned(ui::kPopoverArrowRight));
  ASSERT_EQ(popover.passthroughViews.size(), 1u);
  EXPECT_EQ(popover.passthroughViews[0], passthrough);
  EXPECT_FALSE(picker->preferredContentSize().isEmpty());
  EXPECT_EQ(picker->searches, std::vector<int>{10});
  EXPECT_EQ(picker->windows, std::vector<ui::Window*>{&window()});
  // The picker reports to the presenter.
  picker->delegate()->colorPickerViewControllerDidPickColor(vl::Color{9, 9, 9, 255});
  EXPECT_EQ(presenter_->picked.size(), 1u);

  // Presented again later, it keeps the size it was given first.
  const QSize size = picker->preferredContentSize();
  presenter_->dismiss(false);
  drain();
  picker->setPreferredContentSize(size);
  presentColorPicker(presenter_, picker, anchor_, ui::kPopoverArrowUp);
  drain();
  EXPECT_EQ(picker->preferredContentSize(), size);
  EXPECT_EQ(picker->popoverPresentation().permittedArrowDirections, unsigned(ui::kPopoverArrowUp));
}

TEST_F(PresentColorPickerTest, BarButtonAnchorAndASecondCallWhileOnItsWay) {
  // The item sits in the presenter's bar.
  auto item = ui::BarButtonItem::titled("Color");
  presenter_->navigationItem().setRightBarButtonItem(item);
  window().setRootViewController(std::make_shared<ui::NavigationController>(presenter_));
  drain();
  auto picker = RecordingPicker::make();
  int completions = 0;
  presentColorPicker(presenter_, picker, item, ui::kPopoverArrowAny, {}, [&] { ++completions; });
  EXPECT_EQ(picker->popoverPresentation().barButtonItem.lock(), item);
  EXPECT_EQ(picker->popoverPresentation().sourceView, nullptr);
  EXPECT_TRUE(picker->popoverPresentation().passthroughViews.empty());
  // No drain in between: the picker is still being presented.
  presentColorPicker(presenter_, picker, anchor_, ui::kPopoverArrowUp, {}, [&] { completions += 10; });
  drain();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(telemetry().eventCount("ColorAlreadyPresented"), 1u);
  EXPECT_EQ(picker->searches.size(), 1u);
  EXPECT_EQ(picker->popoverPresentation().permittedArrowDirections, unsigned(ui::kPopoverArrowAny));
}

TEST_F(PresentColorPickerTest, APresenterInNoWindowSearchesNoCutout) {
  window().setRootViewController(nullptr);
  drain();
  auto picker = RecordingPicker::make();
  presentColorPicker(presenter_, picker, anchor_, ui::kPopoverArrowUp);
  drain();
  EXPECT_TRUE(picker->searches.empty());
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// With the hexadecimal keypad shown, the keyboard types on it (ahead of the presenter's own bare
// keys): the keypad opens with the colour's digits selected, so a whole value typed replaces them;
// a click on the label selects the shown digits again; Backspace clears a selection, then deletes;
// digits and letters of either case press their keys.
TEST_F(PresentColorPickerTest, TheKeyboardTypesOnTheHexKeypad) {
  auto picker = ColorPickerViewController::create(vl::Color{1, 2, 3, 255});
  presentColorPicker(presenter_, picker, anchor_, ui::kPopoverArrowRight);
  drain();
  auto& editor = *picker->colorViewController();
  tap(editor.colorModePicker()->segment(2));
  ASSERT_TRUE(editor.showsKeypad());
  EXPECT_EQ(editor.hexVC().hexColor(), "010203FF");
  QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
  QTest::keyClicks(focus, "ff0000ff");
  drain();
  EXPECT_EQ(editor.hexVC().labelField()->text(), "#FF0000FF");
  EXPECT_EQ(picker->color(), (vl::Color{0xFF, 0, 0, 0xFF}));
  QTest::keyClicks(focus, "12");
  tap(editor.hexVC().labelField());
  pressKey(Qt::Key_Backspace);  // clears the selected digits
  EXPECT_EQ(editor.hexVC().hexColor(), "");
  focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
  QTest::keyClicks(focus, "3050f");
  QTest::keyClick(focus, Qt::Key_F, Qt::ShiftModifier);
  QTest::keyClicks(focus, "FF");
  drain();
  EXPECT_EQ(editor.hexVC().labelField()->text(), "#3050FFFF");
  EXPECT_EQ(picker->color(), (vl::Color{0x30, 0x50, 0xFF, 0xFF}));
  ASSERT_FALSE(presenter_->picked.empty());
  EXPECT_EQ(presenter_->picked.back(), (vl::Color{0x30, 0x50, 0xFF, 0xFF}));
  EXPECT_EQ(presenter_->ownKeys, 0);

  // Back on the number rows, the keys are the presenter's again.
  tap(editor.colorModePicker()->segment(1));
  pressKey(Qt::Key_E);
  EXPECT_EQ(presenter_->ownKeys, 1);
  EXPECT_EQ(picker->color(), (vl::Color{0x30, 0x50, 0xFF, 0xFF}));
}

// The background editors' wells pick with the program's own picker, not a stock dialog: a
// popover from the well, starting at its colour, whose picks reach the background at once.
TEST_F(PresentColorPickerTest, ABackgroundWellPicksWithTheProgramsPicker) {
  installColorWellPicker();
  auto background = vl::MonotoneBackground::init();
  background->setColor({10, 20, 30, 40});
  auto* editor = new MonotoneBackgroundView(std::make_shared<BackgroundsPopoverViewModel>(), background, false,
                                            presenter_->view());
  editor->setGeometry(100, 100, 300, 60);
  editor->show();
  editor->appear();
  drain();
  tap(editor->colorWell());
  auto* picker = dynamic_cast<ColorPickerViewController*>(presenter_->presentedViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(editor->colorWell()->dialog(), nullptr);
  EXPECT_EQ(picker->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
  EXPECT_EQ(picker->popoverPresentation().sourceView, editor->colorWell());
  EXPECT_EQ(picker->color(), (vl::Color{10, 20, 30, 40}));
  picker->palettesTableViewControllerDidPickColor({200, 100, 50, 25});
  EXPECT_EQ(background->color(), (vl::Color{200, 100, 50, 25}));
  EXPECT_EQ(editor->colorWell()->color(), QColor(200, 100, 50, 25));
  ui::ColorWell::setPicker({});
}

}  // namespace
}  // namespace velto
