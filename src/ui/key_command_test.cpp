/*
 * Tests for the key commands: how an input and a modifier mask become Qt key sequences, and how
 * the window's router hands key clicks to the commands of the focused controller's responder
 * chain. Each test builds CommandController instances that share one log, puts them into the
 * fixture's window, and calls drain() so the coalesced rebuild of the installed commands can run.
 * It then clicks keys through key() and compares the logged titles. A bare key goes to a focused
 * text field, not to a command, and of two equal keys only the first in chain order is installed.
 */
#include "ui/key_command.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace ui {
namespace {

// A controller with a fixed set of commands that record their titles when run.
class CommandController : public ViewController {
 public:
  // Each (input, flags) pair becomes a command titled "name:input" whose action appends that title
  // to the shared log, so a log entry names both controller and input, for example "editor:=".
  CommandController(std::shared_ptr<QStringList> log, std::vector<std::pair<QString, unsigned>> keys,
                    QString name, bool withField = false)
      : log_(std::move(log)), name_(std::move(name)), withField_(withField) {
    for (const auto& [input, flags] : keys) {
      commands_.push_back(KeyCommand::make(name_ + ":" + input, input, flags,
                                           [log = log_](KeyCommand& command) { log->append(command.title); }));
    }
  }
  // Returns the same shared command objects on every call, so the router installs the commands
  // this controller owns.
  std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override { return commands_; }
  QLineEdit* field = nullptr;

 protected:
  void loadView() override {
    auto* view = new QWidget();
    auto* layout = new QVBoxLayout(view);
    // The QLineEdit takes text input, which is what lets the router leave bare typing keys to it.
    if (withField_) {
      field = new QLineEdit(view);
      layout->addWidget(field);
    }
    layout->addStretch();
    setView(view);
  }

 private:
  std::shared_ptr<QStringList> log_;
  QString name_;
  bool withField_;
  std::vector<std::shared_ptr<KeyCommand>> commands_;
};

class KeyCommandTest : public testing::UiFixture {
 protected:
  // Clicks at the focused widget, or at the window when no widget has focus, then drains before
  // the next key.
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, key, modifiers);
    drain();
  }
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
};

TEST_F(KeyCommandTest, MasksAndInputsMapToQtKeys) {
  // 0x1A0000 is kCommand 0x100000 + kAlternate 0x80000 + kShift 0x20000, hence Ctrl+Alt+Shift+P;
  // kControl maps to Meta, and a printable character such as "'" is its own key code.
  struct Case {
    QString input;
    unsigned flags;
    QList<QKeySequence> expected;
  } cases[] = {
      {"z", KeyCommand::kCommand, {QKeySequence(Qt::CTRL | Qt::Key_Z)}},
      {"Z", KeyCommand::kCommand | KeyCommand::kShift, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}},
      {"p", 0x1A0000, {QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_P)}},
      {"x", KeyCommand::kControl, {QKeySequence(Qt::META | Qt::Key_X)}},
      {"'", 0, {QKeySequence(Qt::Key_Apostrophe)}},
      // Never Ctrl+Shift+= beside Ctrl++: the desktop's key mapper reports that key as both, and
      // Qt runs no command for a key two shortcuts share.
      {"=", KeyCommand::kCommand,
       {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus)}},
      {"-", KeyCommand::kCommand, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}},
      {KeyCommand::kInputLeftArrow, 0, {QKeySequence(Qt::Key_Left)}},
      {KeyCommand::kInputBackspace, 0, {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)}},
  };
  for (const auto& c : cases) {
    // An empty action is enough here, since keySequences() never runs it.
    auto command = KeyCommand::make("t", c.input, c.flags, {});
    EXPECT_EQ(command->keySequences(), c.expected) << c.input.toStdString();
  }
}

// "=" and "+" share a key: Ctrl+= answers whether the keyboard reports the key as "=" or as "+",
// with Shift or without (the desktop's key mapper adds Ctrl++ to a Ctrl+Shift+= itself); Ctrl+-
// stays Ctrl+- alone.
TEST_F(KeyCommandTest, EqualsAnswersThePlusOfItsKey) {
  auto editor = std::make_shared<CommandController>(
      log, std::vector<std::pair<QString, unsigned>>{{"=", KeyCommand::kCommand}, {"-", KeyCommand::kCommand}}, "editor");
  window().setRootViewController(editor);
  setNeedsKeyCommandsUpdate();
  drain();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* answered;  // null: nothing
  };
  // Plus without Ctrl matches none of the installed modifiers, and Ctrl+Shift+Underscore gets
  // nothing because "-" has no Shift counterpart.
  const Case cases[] = {
      {Qt::Key_Equal, Qt::ControlModifier, "editor:="},
      {Qt::Key_Plus, Qt::ControlModifier, "editor:="},
      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "editor:="},
      {Qt::Key_Plus, Qt::NoModifier, nullptr},
      {Qt::Key_Minus, Qt::ControlModifier, "editor:-"},
      {Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString());
    log->clear();
    key(c.key, c.modifiers);
    EXPECT_EQ(*log, c.answered != nullptr ? QStringList{c.answered} : QStringList{});
  }
}

// The popover is first in the chain and the editor, its presenting controller, second, so the
// popover claims Ctrl+1 and the editor's Ctrl+1 is dropped as taken, while the editor's Ctrl+Z is
// still installed.
TEST_F(KeyCommandTest, PresentedPopoverGetsItsKeysAndTheEditorBelowTheRest) {
  auto editor = std::make_shared<CommandController>(
      log, std::vector<std::pair<QString, unsigned>>{{"z", KeyCommand::kCommand}, {"1", KeyCommand::kCommand}},
      "editor");
  window().setRootViewController(editor);
  drain();
  auto popover = std::make_shared<CommandController>(
      log, std::vector<std::pair<QString, unsigned>>{{"1", KeyCommand::kCommand}}, "popover");
  popover->setModalPresentationStyle(ModalPresentationStyle::popover);
  popover->popoverPresentation().sourceView = editor->view();
  popover->setPreferredContentSize(QSize(200, 200));
  editor->present(popover, false);
  drain();
  key(Qt::Key_1, Qt::ControlModifier);
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(*log, (QStringList{"popover:1", "editor:z"}));

  // After dismissal the editor's own Ctrl+1 answers again.
  editor->dismiss(false);
  drain();
  key(Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(log->back(), "editor:1");
}

// With the field focused, bare P and Backspace count as typing keys, so the field gets "p", then
// deletes it, then gets "p" again. Ctrl+S is not a typing key and reaches its command.
TEST_F(KeyCommandTest, BareKeysGoToTextInputElseToTheCommand) {
  auto editor = std::make_shared<CommandController>(
      log,
      std::vector<std::pair<QString, unsigned>>{{"p", 0}, {KeyCommand::kInputBackspace, 0}, {"s", KeyCommand::kCommand}},
      "editor", true);
  window().setRootViewController(editor);
  drain();
  editor->field->setFocus();
  drain();
  key(Qt::Key_P);
  key(Qt::Key_Backspace);
  key(Qt::Key_P);
  key(Qt::Key_S, Qt::ControlModifier);  // modified keys still reach commands
  EXPECT_EQ(editor->field->text(), "p");
  EXPECT_EQ(*log, QStringList{"editor:s"});

  // The window itself takes no text input, so bare keys reach the commands. Backspace's input
  // answers Delete as well, which logs "editor:\b" twice.
  editor->field->clearFocus();
  window().setFocus();
  drain();
  key(Qt::Key_P);
  key(Qt::Key_Backspace);
  key(Qt::Key_Delete);
  EXPECT_EQ(*log, (QStringList{"editor:s", "editor:p", "editor:\b", "editor:\b"}));
}

// The child's view sits inside the parent's and holds the focused field, so the chain is child,
// then parent. Both bind Ctrl+D: the child keeps it, and the parent's command, left with no free
// sequence, is not installed, so one command in all.
TEST_F(KeyCommandTest, FirstInChainOrderWinsADuplicateAndUpdatesOnRequest) {
  auto parent = std::make_shared<CommandController>(
      log, std::vector<std::pair<QString, unsigned>>{{"d", KeyCommand::kCommand}}, "parent");
  auto child = std::make_shared<CommandController>(
      log, std::vector<std::pair<QString, unsigned>>{{"d", KeyCommand::kCommand}}, "child", true);
  window().setRootViewController(parent);
  parent->addChild(child);
  child->view()->setParent(parent->view());
  child->view()->show();
  drain();
  child->field->setFocus();
  drain();
  const auto chain = responderChain(window().keyCommands().focusedController());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], child.get());
  key(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(*log, QStringList{"child:d"});
  EXPECT_EQ(window().keyCommands().installedCommands().size(), 1u);
}

}  // namespace
}  // namespace ui
