// Keys typed while one screen hands over to the next: a sheet closes into a screen, which then
// brings the next one (a new document's editor). They reach the screen that comes next, in order;
// a dialog that came instead answers none of them, and with nothing new they go to the screen.
#include "ui/key_handover.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/key_command.h"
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
      commands.push_back(KeyCommand::make(letter, letter, 0,
                                          [this, letter](KeyCommand&) { *heard_ << name_ + ":" + letter; }));
    }
    return commands;
  }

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

  std::shared_ptr<QStringList> heard = std::make_shared<QStringList>();
  std::shared_ptr<LetterScreen> browser;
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
// document): the keys wait for the last one, and a handover dropped without end() ends too.
TEST_F(KeyHandoverTest, TheKeysWaitForTheLastHandover) {
  auto sheetKeys = beginKeyHandover(*browser);
  auto openKeys = beginKeyHandover(*browser);
  pressKey(Qt::Key_R);
  sheetKeys->end();
  drain();
  EXPECT_EQ(*heard, QStringList());
  openKeys.reset();
  drain();
  EXPECT_EQ(*heard, QStringList({"browser:r"}));
}

}  // namespace
}  // namespace ui
