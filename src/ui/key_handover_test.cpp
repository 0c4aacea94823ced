// Keys typed while one screen hands over to the next: a sheet closes into a screen, which then
// brings the next one (a new document's editor). They reach the screen that comes next, in order,
// however long it takes; a dialog that came instead answers none of them, and with nothing new
// they go to the screen. A screen that cannot come, a click or Escape drops them: never typed into
// the screen they were typed away from. Never held: the quit shortcut, a held key's repeats, keys
// typed at a dialog that came up meanwhile.
#include "ui/key_handover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/key_command.h"
#include "ui/main_thread.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace ui {
namespace {

// A screen that takes the keyboard and answers a few letters with key commands, as the browser
// and the editor do; what it heard goes to a shared list as "screen:letter".
class LetterScreen : public ViewController {
 public:
  LetterScreen(QString name, std::shared_ptr<QStringList> heard)
      : name_(std::move(name)), heard_(std::move(heard)) {}
  void loadView() override {
    auto* view = new QWidget();
    view->setFocusPolicy(Qt::StrongFocus);
    setView(view);
  }
  std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override {
    std::vector<std::shared_ptr<KeyCommand>> commands;
    for (const char* letter : {"r", "e", "x"}) {
      commands.push_back(KeyCommand::make(letter, letter, 0, [this, letter](KeyCommand&) {
        *heard_ << name_ + ":" + letter;
        if (onLetter) onLetter(letter);
      }));
    }
    return commands;
  }
  // What a letter does besides (a dialog it opens).
  std::function<void(const QString&)> onLetter;

 private:
  QString name_;
  std::shared_ptr<QStringList> heard_;
};

class KeyHandoverTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    browser = std::make_shared<LetterScreen>("browser", heard);
    window().setRootViewController(browser);
    browser->view()->setFocus(Qt::OtherFocusReason);
    drain();
    Animator::setEnabledForTesting(true);
  }
  void TearDown() override {
    Animator::setEnabledForTesting(false);
    UiFixture::TearDown();
  }
  void finishTransitions() {
    clock().advance(std::chrono::seconds(1));
    drain();
  }
  // A sheet with a Create button that closes it animated, holding the keys for what comes next.
  std::shared_ptr<ViewController> presentSheet(std::shared_ptr<KeyHandover>& keys) {
    auto sheet = std::make_shared<ViewController>();
    auto* create = new QPushButton("Create", sheet->view());
    (new QVBoxLayout(sheet->view()))->addWidget(create);
    create->setDefault(true);
    QObject::connect(create, &QPushButton::clicked, sheet->view(), [raw = sheet.get(), &keys] {
      keys = beginKeyHandover(*raw);
      raw->dismissSelf(true);
    });
    sheet->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    browser->present(sheet, false);
    drain();
    return sheet;
  }

  // An alert with a text field, which takes the letters typed at it.
  static std::shared_ptr<AlertController> alertWithField() {
    auto alert = AlertController::create("Other Work", "Something else needs an answer.", AlertStyle::alert);
    alert->addTextField();
    alert->addAction("OK", AlertActionStyle::standard);
    return alert;
  }
  static QString typedInto(const std::shared_ptr<AlertController>& alert) { return alert->textFields().front()->text(); }

  // An editor as the browser presents one: full screen, in a navigation controller without a bar.
  std::shared_ptr<NavigationController> makeEditor(const QString& name) {
    auto editor = std::make_shared<NavigationController>(std::make_shared<LetterScreen>(name, heard));
    editor->setNavigationBarHidden(true);
    editor->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
    return editor;
  }
  void dismissAll() {
    if (browser->presentedViewController() != nullptr) browser->dismiss(false);
    drain();
    browser->view()->setFocus(Qt::OtherFocusReason);
    drain();
  }

  std::shared_ptr<QStringList> heard = std::make_shared<QStringList>();
  std::shared_ptr<LetterScreen> browser;
};

// Counts the window's close requests (Ctrl+Q closes the window, which quits) and keeps it open.
class CloseCounter : public QObject {
 public:
  int closes = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    ++closes;
    event->ignore();
    return true;
  }
};

TEST_F(KeyHandoverTest, KeysTypedOnTheWayReachTheScreenThatComesNext) {
  enum class Next { editor, alert, nothing };
  struct Case {
    const char* name;
    Next next;
    QStringList heard;
  };
  const Case cases[] = {
      {"the editor comes", Next::editor, {"editor:r", "editor:e", "editor:x"}},
      {"an alert comes instead", Next::alert, {}},
      {"nothing comes", Next::nothing, {"browser:r", "browser:e", "browser:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard->clear();
    std::shared_ptr<KeyHandover> keys;
    auto sheet = presentSheet(keys);
    pressKey(Qt::Key_Return);  // Create
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(sheet->isBeingDismissed());
    // While the sheet closes the browser holds the keyboard, but the keys are the editor's.
    pressKey(Qt::Key_R);
    pressKey(Qt::Key_E);
    finishTransitions();
    ASSERT_EQ(browser->presentedViewController(), nullptr);
    // The sheet has gone; the document is still being written and opened.
    pressKey(Qt::Key_X);
    if (c.next == Next::alert) pressKey(Qt::Key_Return);  // would answer the alert unseen
    EXPECT_EQ(*heard, QStringList());
    std::shared_ptr<ViewController> shown;
    bool answered = false;
    if (c.next == Next::editor) {
      auto navigation =
          std::make_shared<NavigationController>(std::make_shared<LetterScreen>("editor", heard));
      navigation->setNavigationBarHidden(true);
      navigation->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
      shown = navigation;
    } else if (c.next == Next::alert) {
      auto alert = AlertController::create("Error", "The document could not be opened.", AlertStyle::alert);
      alert->addAction("Dismiss", AlertActionStyle::standard, [&answered](AlertAction&) { answered = true; });
      shown = alert;
    }
    if (shown != nullptr) browser->present(shown, true);
    keys->end();
    keys.reset();
    drain();
    finishTransitions();
    EXPECT_EQ(*heard, c.heard);
    EXPECT_FALSE(answered);
    EXPECT_EQ(browser->presentedViewController(), shown.get());
    // From now on keys go as they come.
    heard->clear();
    pressKey(Qt::Key_R);
    EXPECT_EQ(heard->size(), 1);
    if (shown != nullptr) browser->dismiss(false);
    drain();
    browser->view()->setFocus(Qt::OtherFocusReason);
    drain();
  }
}

// Two handovers under way (the sheet's, then the one of the screen that goes on to open the
// document): the keys wait for the last one.
TEST_F(KeyHandoverTest, TheKeysWaitForTheLastHandover) {
  auto sheetKeys = beginKeyHandover(*browser);
  auto openKeys = beginKeyHandover(*browser);
  pressKey(Qt::Key_R);
  sheetKeys->end();
  drain();
  EXPECT_EQ(*heard, QStringList());
  openKeys->end();
  drain();
  EXPECT_EQ(*heard, QStringList({"browser:r"}));
}

// However long the screen takes (a large picture read on a busy machine), the keys wait for it and
// go to it once it has come. When it cannot come (told so, or its handover let go without it), or
// the person turns to something else (a click, Escape), they are dropped and never reach the
// screen they were typed away from (the browser, whose Ctrl+N would open the new-document sheet);
// keys typed after that go their way, and a screen that comes late gets none of them.
TEST_F(KeyHandoverTest, KeysWaitForTheScreenHoweverLongAndAreDroppedWhenItCannotCome) {
  enum class Ending { screenComes, cannotCome, letGo, click, escape };
  struct Case {
    const char* name;
    Ending ending;
    QStringList heard;
  };
  const Case cases[] = {
      {"the screen comes", Ending::screenComes, {"editor:r", "editor:e"}},
      {"it cannot come", Ending::cannotCome, {"browser:e"}},
      {"its handover is let go", Ending::letGo, {"browser:e"}},
      {"a click", Ending::click, {"browser:e"}},
      {"Escape", Ending::escape, {"browser:e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard->clear();
    auto keys = beginKeyHandover(*browser);
    pressKey(Qt::Key_R);
    clock().advance(std::chrono::minutes(10));
    drain();
    EXPECT_EQ(*heard, QStringList());
    auto editor = std::make_shared<NavigationController>(std::make_shared<LetterScreen>("editor", heard));
    editor->setNavigationBarHidden(true);
    editor->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
    auto editorComes = [&] {
      browser->present(editor, false);
      keys->end();
      drain();
    };
    switch (c.ending) {
      case Ending::screenComes:
        editorComes();
        break;
      case Ending::cannotCome:
        keys->drop();
        break;
      case Ending::letGo:
        keys.reset();
        break;
      case Ending::click:
        tap(browser->view());
        break;
      case Ending::escape:
        pressKey(Qt::Key_Escape);
        break;
    }
    drain();
    pressKey(Qt::Key_E);
    EXPECT_EQ(*heard, c.heard);
    // The screen coming after a click or Escape has ended the wait gets nothing of what went before.
    if (c.ending == Ending::click || c.ending == Ending::escape) {
      editorComes();
      EXPECT_EQ(*heard, c.heard);
    }
    if (browser->presentedViewController() != nullptr) browser->dismiss(false);
    drain();
    browser->view()->setFocus(Qt::OtherFocusReason);
    drain();
  }
}

// The quit shortcut acts at once while a screen is on its way, never after it.
TEST_F(KeyHandoverTest, TheQuitShortcutIsNeverHeld) {
  CloseCounter counter;
  window().installEventFilter(&counter);
  auto keys = beginKeyHandover(*browser);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
  drain();
  EXPECT_EQ(counter.closes, 1);
  keys->end();
  drain();
  EXPECT_EQ(counter.closes, 1);
  window().removeEventFilter(&counter);
}

// A key held down while the screen is on its way is typed once: its repeats came while it was
// held, and typed after it was let go they would run its command again and again.
TEST_F(KeyHandoverTest, AKeyHeldDownIsTypedOnce) {
  auto keys = beginKeyHandover(*browser);
  QWidget* target = QApplication::focusWidget();
  QTest::keyPress(target, Qt::Key_R);
  for (int repeat = 0; repeat < 3; ++repeat) {
    QKeyEvent again(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r", true);
    QApplication::sendEvent(target, &again);
  }
  QTest::keyRelease(target, Qt::Key_R);
  drain();
  keys->end();
  drain();
  EXPECT_EQ(*heard, QStringList({"browser:r"}));
}

// A dialog that comes up while a screen is on its way (an alert about other work) has the keys
// typed at it; those typed before it showed are none of its.
TEST_F(KeyHandoverTest, KeysTypedAtADialogThatCameMeanwhileGoToIt) {
  auto keys = beginKeyHandover(*browser);
  pressKey(Qt::Key_X);
  auto alert = alertWithField();
  browser->present(alert, false);
  drain();
  pressKey(Qt::Key_R);
  pressKey(Qt::Key_E);
  EXPECT_EQ(typedInto(alert), "re");
  keys->end();
  drain();
  EXPECT_EQ(typedInto(alert), "re");
  EXPECT_EQ(*heard, QStringList());
}

// Held keys are typed one a turn, and before each the window asks whether a dialog came up: one
// that a held key opened gets the keys after that key, as it would have; one that other work
// brought up in between gets none of them.
TEST_F(KeyHandoverTest, AfterEachHeldKeyOnlyADialogAHeldKeyOpenedGetsTheRest) {
  struct Case {
    const char* name;
    bool byTheKey;  // `x` opens the dialog, else other work brings it up on the next turn
    QString typed;
  };
  for (const Case& c : {Case{"a held key opens it", true, "re"}, Case{"other work brings it up", false, ""}}) {
    SCOPED_TRACE(c.name);
    heard->clear();
    auto alert = alertWithField();
    browser->onLetter = [this, &c, alert](const QString& letter) {
      if (letter != "x") return;
      if (c.byTheKey) {
        browser->present(alert, false);
      } else {
        runOnMain([this, alert] { browser->present(alert, false); });
      }
    };
    auto keys = beginKeyHandover(*browser);
    pressKey(Qt::Key_X);
    pressKey(Qt::Key_R);
    pressKey(Qt::Key_E);
    keys->end();
    keys.reset();
    drain();
    EXPECT_EQ(*heard, QStringList({"browser:x"}));
    ASSERT_EQ(browser->presentedViewController(), alert.get());
    EXPECT_EQ(typedInto(alert), c.typed);
    browser->onLetter = nullptr;
    browser->dismiss(false);
    drain();
    browser->view()->setFocus(Qt::OtherFocusReason);
    drain();
  }
}

// A full screen that comes in while the keys wait for another screen (the document clicked first
// came before the one clicked after it, whose read goes on) is the person's: the hold ends as a
// click ends it, a key typed before it came (for the other screen) goes, and the keys typed at it
// from the moment it began to come in reach it, then every key at once. The other screen, when it
// cannot come now, drops nothing more. The same for a screen no handover brought (a file from
// another program). Transitions take their time (the platform clock moves only when the test says).
TEST_F(KeyHandoverTest, AFullScreenThatComesInPlaceOfTheAwaitedOneHasTheKeysTypedAtIt) {
  struct Case {
    const char* name;
    bool broughtByAnEarlierHandover;
  };
  for (const Case& c : {Case{"the document clicked first", true}, Case{"a screen nothing held keys for", false}}) {
    SCOPED_TRACE(c.name);
    heard->clear();
    std::shared_ptr<KeyHandover> first;
    if (c.broughtByAnEarlierHandover) {
      first = beginKeyHandover(*browser);
      tap(browser->view());  // the click on the second document ends the first hold
    }
    auto second = beginKeyHandover(*browser);
    pressKey(Qt::Key_X);  // for the second document's editor
    auto editor = makeEditor("first");
    browser->present(editor, true);
    if (first != nullptr) first->end();
    drain();
    ASSERT_TRUE(editor->isBeingPresented());
    pressKey(Qt::Key_R);  // typed at it as it comes in
    finishTransitions();
    EXPECT_EQ(*heard, QStringList({"first:r"}));
    pressKey(Qt::Key_E);
    EXPECT_EQ(*heard, QStringList({"first:r", "first:e"}));
    // The second document waits for this editor to go: nothing typed is held for it any more.
    second->drop();
    drain();
    pressKey(Qt::Key_E);
    EXPECT_EQ(*heard, QStringList({"first:r", "first:e", "first:e"}));
    dismissAll();
  }
}

// Keys held for a screen are typed only into the active window: with another program's window
// active as the screen comes, no key command of the screen would answer them, and they wait until
// the window is active again; then they reach the screen. But they are the keys of a moment: with
// the person away longer than the hand-over waits for them, or back soon after keys typed long
// before, they are dropped, never acting on a screen the person meets later (the colour picker
// opening, a layer added, 25 s after). The clock moves only when the test says.
TEST_F(KeyHandoverTest, HeldKeysWaitForTheWindowToBeActiveAgainButNotLongAfter) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds heldBeforeLeaving;  // the screen on its way, the window active
    std::chrono::milliseconds away;
    QStringList heard;
  };
  const Case cases[] = {
      {"back soon", 0ms, kHeldKeysAwayLimit / 2, {"editor:r"}},
      {"away for long", 0ms, 25s, {}},
      {"back soon, the keys typed long before", kHeldKeyAgeLimit, kHeldKeysAwayLimit / 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard->clear();
    auto keys = beginKeyHandover(*browser);
    pressKey(Qt::Key_R);
    clock().advance(c.heldBeforeLeaving);
    drain();
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return other.isActiveWindow() && !window().isActiveWindow(); }));
    auto editor = makeEditor("editor");
    browser->present(editor, false);
    keys->end();
    keys.reset();
    drain();
    EXPECT_EQ(*heard, QStringList());
    clock().advance(c.away);
    drain();
    window().activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return window().isActiveWindow(); }));
    drain();
    EXPECT_EQ(*heard, c.heard);
    // What is typed now goes as it comes.
    pressKey(Qt::Key_E);
    QStringList after = c.heard;
    after << "editor:e";
    EXPECT_EQ(*heard, after);
    other.hide();
    dismissAll();
  }
}

// A panel on its way out is not what is up: when the handover ends while it closes and the screen
// that follows it waits for it to go, the held keys wait too and reach that screen, never the one
// below the closing panel.
TEST_F(KeyHandoverTest, KeysWaitForAPanelOnItsWayOutAndReachTheScreenAfterIt) {
  auto leaving = makeEditor("leaving");
  browser->present(leaving, false);
  drain();
  auto keys = beginKeyHandover(*browser);
  leaving->dismissSelf(true);
  drain();
  ASSERT_TRUE(leaving->isBeingDismissed());
  pressKey(Qt::Key_R);
  auto next = makeEditor("next");
  browser->present(next, true);  // comes once the leaving one has gone
  keys->end();
  keys.reset();
  drain();
  EXPECT_EQ(*heard, QStringList());
  finishTransitions();
  finishTransitions();
  EXPECT_EQ(browser->presentedViewController(), next.get());
  EXPECT_EQ(*heard, QStringList({"next:r"}));
  dismissAll();
}

// A panel asked for while the screen over the browser still closes (Ctrl+W, then Ctrl+N: the
// new-document sheet) comes once that one has gone. Asked for by a key command of the person, the
// keys typed after the command are the panel's (Return presses its Create, never opening what the
// browser has ringed); asked for by work that ended elsewhere, they were the browser's.
TEST_F(KeyHandoverTest, APanelACommandAsksForWhileAScreenLeavesGetsTheKeysTypedAfterIt) {
  struct Case {
    const char* name;
    bool byCommand;
    QString typedIntoPanel;
    QStringList heard;
  };
  const Case cases[] = {
      {"a key command asks for it", true, "re", {"browser:x"}},
      {"other work asks for it", false, "", {"browser:r", "browser:e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard->clear();
    auto leaving = makeEditor("leaving");
    browser->present(leaving, false);
    drain();
    leaving->dismissSelf(true);
    drain();
    ASSERT_TRUE(leaving->isBeingDismissed());
    auto panel = alertWithField();
    browser->onLetter = [this, panel](const QString& letter) {
      if (letter == "x") browser->present(panel, true);
    };
    if (c.byCommand) {
      pressKey(Qt::Key_X);
    } else {
      browser->present(panel, true);
    }
    pressKey(Qt::Key_R);
    pressKey(Qt::Key_E);
    finishTransitions();
    finishTransitions();
    ASSERT_EQ(browser->presentedViewController(), panel.get());
    EXPECT_EQ(typedInto(panel), c.typedIntoPanel);
    EXPECT_EQ(*heard, c.heard);
    // From now on keys go as they come: to the panel.
    pressKey(Qt::Key_X);
    EXPECT_EQ(typedInto(panel), c.typedIntoPanel + "x");
    browser->onLetter = nullptr;
    dismissAll();
  }
}

// A handover that says which panel it brought (a shared document's export sheet) has its keys typed
// into that panel, though a panel that comes up unasked gets none of them.
TEST_F(KeyHandoverTest, APanelTheHandoverBroughtGetsTheHeldKeys) {
  auto keys = beginKeyHandover(*browser);
  pressKey(Qt::Key_R);
  pressKey(Qt::Key_E);
  auto sheet = alertWithField();
  browser->present(sheet, true);
  keys->endIn(*sheet);
  keys.reset();
  drain();
  finishTransitions();
  EXPECT_EQ(typedInto(sheet), "re");
  EXPECT_EQ(*heard, QStringList());
  dismissAll();
}

}  // namespace
}  // namespace ui
