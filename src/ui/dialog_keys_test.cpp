// The keyboard in presented controllers as a desktop dialog has it: Tab goes round the panel's
// controls only, in reading order, Return performs the default action once, the keyboard starts
// in the first field, one focus ring shows where Tab went, and a panel too big for a small window
// scrolls. A field's Escape takes its edit back, and a field of a screen gives the keyboard back.
#include <QApplication>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/desktop_scrolling.h"
#include "ui/focus_ring.h"
#include "ui/key_command.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/scroll_view.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace ui {
namespace {

// A dialog of two fields, a plain button and an action button; counts what ran.
class FormController : public ViewController {
 public:
  void loadView() override {
    auto* root = new QWidget();
    auto* column = new QVBoxLayout(root);
    first = new QLineEdit(root);
    second = new QLineEdit(root);
    other = new QPushButton("Other", root);
    action = new QPushButton("Act", root);
    for (QWidget* w : std::initializer_list<QWidget*>{first, second, other, action}) column->addWidget(w);
    QObject::connect(other, &QPushButton::clicked, root, [this] { ++others; });
    QObject::connect(action, &QPushButton::clicked, root, [this] { ++actions; });
    QObject::connect(first, &QLineEdit::returnPressed, root, [this] { order << "field"; });
    QObject::connect(action, &QPushButton::clicked, root, [this] { order << "action"; });
    setView(root);
  }
  // A letter of its own, as the colour picker's keypad has its digits.
  std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override {
    return {KeyCommand::make("Type P", "p", 0, [this](KeyCommand&) { ++letters; })};
  }
  QLineEdit* first = nullptr;
  QLineEdit* second = nullptr;
  QPushButton* other = nullptr;
  QPushButton* action = nullptr;
  int actions = 0;
  int others = 0;
  mutable int letters = 0;
  QStringList order;
};

class DialogKeysTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    root = std::make_shared<ViewController>();
    window().setRootViewController(root);
    // Controls behind every panel that Tab must never reach.
    for (int i = 0; i < 3; ++i) {
      auto* behind = new QLineEdit(root->view());
      behind->setObjectName("behind");
      behind->setGeometry(10, 10 + 30 * i, 100, 24);
      behind->show();
    }
    drain();
  }
  std::shared_ptr<FormController> present(ModalPresentationStyle style) {
    auto form = std::make_shared<FormController>();
    form->setModalPresentationStyle(style);
    form->popoverPresentation().sourceView = root->view();
    form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
    root->present(form, false);
    drain();
    return form;
  }
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, Qt::Key(key), modifiers);
    drain();
  }
  std::shared_ptr<ViewController> root;
};

TEST_F(DialogKeysTest, TabGoesRoundThePanelAndNeverBehindIt) {
  for (ModalPresentationStyle style : {ModalPresentationStyle::popover, ModalPresentationStyle::formSheet,
                                       ModalPresentationStyle::pageSheet}) {
    SCOPED_TRACE(int(style));
    auto form = present(style);
    // The keyboard starts in the first field.
    EXPECT_EQ(QApplication::focusWidget(), form->first);
    const std::vector<QWidget*> order{form->second, form->other, form->action, form->first, form->second};
    for (QWidget* expected : order) {
      key(Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->first);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->action);
    // Nothing ran on the way round.
    EXPECT_EQ(form->actions + form->others, 0);
    form->dismiss(false);
    drain();
  }
}

TEST_F(DialogKeysTest, ReturnPerformsTheDefaultActionOnceAfterTheFieldFinishes) {
  auto form = present(ModalPresentationStyle::popover);
  form->action->setDefault(true);
  form->first->setText("12");
  key(Qt::Key_Return);
  EXPECT_EQ(form->actions, 1);
  EXPECT_EQ(form->order, QStringList({"field", "action"}));
  // A button Tab went to is the one Return presses.
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form->other);
  key(Qt::Key_Return);
  EXPECT_EQ(form->others, 1);
  EXPECT_EQ(form->actions, 1);
  // Escape cancels.
  key(Qt::Key_Escape);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(form->actions, 1);
}

TEST_F(DialogKeysTest, ReturnWithoutADefaultButton) {
  struct Case {
    const char* name;
    ModalPresentationStyle style;
    bool closes;
  };
  // A popover's edits took effect as they were made: Return closes it as Done would. A sheet
  // without a default action stays.
  for (const Case& c : {Case{"popover", ModalPresentationStyle::popover, true},
                        Case{"form sheet", ModalPresentationStyle::formSheet, false}}) {
    SCOPED_TRACE(c.name);
    auto form = present(c.style);
    key(Qt::Key_Return);
    EXPECT_EQ(root->presentedViewController() == nullptr, c.closes);
    EXPECT_EQ(form->actions + form->others, 0);
    if (!c.closes) form->dismiss(false);
    drain();
  }
}

TEST_F(DialogKeysTest, AMultiLineTextKeepsItsReturn) {
  auto form = std::make_shared<FormController>();
  form->setModalPresentationStyle(ModalPresentationStyle::formSheet);
  form->view();
  auto* text = new QPlainTextEdit(form->view());
  form->view()->layout()->addWidget(text);
  form->action->setDefault(true);
  root->present(form, false);
  drain();
  text->setFocus(Qt::TabFocusReason);
  key(Qt::Key_A);
  key(Qt::Key_Return);
  key(Qt::Key_B);
  EXPECT_EQ(text->toPlainText(), "a\nb");
  EXPECT_EQ(form->actions, 0);
}

TEST_F(DialogKeysTest, ReturnTriggersTheConfirmingItemOfASheetsBar) {
  auto form = std::make_shared<FormController>();
  int confirmed = 0, cancelled = 0;
  form->navigationItem().setLeftBarButtonItem(BarButtonItem::system(SystemItem::cancel, [&] { ++cancelled; }));
  form->navigationItem().setRightBarButtonItems(
      {BarButtonItem::titled("Create", [&] { ++confirmed; }), BarButtonItem::symbol("plus", [&] { ++cancelled; })});
  auto navigation = std::make_shared<NavigationController>(form);
  navigation->setModalPresentationStyle(ModalPresentationStyle::formSheet);
  root->present(navigation, false);
  drain();
  EXPECT_EQ(QApplication::focusWidget(), form->first);
  key(Qt::Key_Return);
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(cancelled, 0);
  // The bar's buttons are Tab stops of the panel too, and Return presses the one Tab went to.
  std::vector<QWidget*> seen;
  for (int i = 0; i < 8; ++i) {
    key(Qt::Key_Tab);
    seen.push_back(QApplication::focusWidget());
    EXPECT_TRUE(window().panelOf(navigation.get())->isAncestorOf(QApplication::focusWidget()));
  }
  QToolButton* cancel = form->navigationItem().leftBarButtonItems().front()->button();
  ASSERT_NE(cancel, nullptr);
  EXPECT_NE(std::find(seen.begin(), seen.end(), cancel), seen.end());
  cancel->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Return);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(confirmed, 1);
}

TEST_F(DialogKeysTest, AnAlertStartsOnItsReturnActionAndTabsRoundItsButtons) {
  int deleted = 0, cancelled = 0, renamed = 0;
  auto alert = AlertController::create("Delete?", "", AlertStyle::alert);
  alert->addAction("Delete", AlertActionStyle::destructive, [&](AlertAction&) { ++deleted; });
  alert->addAction("Cancel", AlertActionStyle::cancel, [&](AlertAction&) { ++cancelled; });
  root->present(alert, false);
  drain();
  // No action for Return: the keyboard is on neither button, and Return presses none.
  EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget()) != nullptr);
  key(Qt::Key_Return);
  EXPECT_EQ(deleted + cancelled, 0);
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), alert->buttonFor("Cancel"));
  key(Qt::Key_Return);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(deleted, 0);
  drain();

  auto rename = AlertController::create("Rename", "", AlertStyle::alert);
  rename->addTextField([](QLineEdit& field) { field.setText("old"); });
  rename->addAction("Cancel", AlertActionStyle::cancel);
  rename->addAction("Rename", AlertActionStyle::standard, [&](AlertAction&) { ++renamed; });
  root->present(rename, false);
  drain();
  EXPECT_EQ(QApplication::focusWidget(), rename->textFields().front());
  key(Qt::Key_Return);
  EXPECT_EQ(renamed, 1);
}

// Return presses only a panel's own confirming action (its preferred or one default action, or a
// button the person moved the keyboard to), never the first of several equal choices; Escape
// cancels, and closes a message with one button as that button does unless that would lose work;
// Space presses nothing the keyboard was not moved to. The kinds of alert, action sheet and sheet
// the program shows, each with the keyboard unused and in use before it came (then a ring would
// show at once on a control that had the keyboard), and with the keyboard moved to the first
// control by Tab and the mouse used since (a click on the message: the ring goes, the keyboard
// stays on the control, and the keys are the panel's as if it had never gone there). A floating
// alert (the legacy kind: a colour typed wrong, an error of the drawing core) answers as every
// alert does, and its close gives the keyboard back where it was.
TEST_F(DialogKeysTest, ReturnAndEscapeOnEveryKindOfAlertAndSheet) {
  struct Action {
    const char* title;
    AlertActionStyle style;
    bool preferred;
  };
  constexpr AlertActionStyle kStandard = AlertActionStyle::standard;
  constexpr AlertActionStyle kCancel = AlertActionStyle::cancel;
  constexpr AlertActionStyle kDestructive = AlertActionStyle::destructive;
  enum class Kind { alert, floatingAlert, sheetFromButton, sheetAtBottom, listSheet, listPopover, createSheet };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<Action> actions;  // of an alert or action sheet
    bool field;
    QString onReturn;  // what runs; empty: nothing, and the panel stays (a popover closes)
    QString onEscape;  // what runs; "closes": nothing runs and the panel goes
  };
  const std::vector<Action> palettes{{"PICO-8", kStandard, false},
                                     {"8-bit", kStandard, false},
                                     {"Grayscale", kStandard, false},
                                     {"Cancel", kCancel, false}};
  const Case cases[] = {
      {"chooser from a button", Kind::sheetFromButton, palettes, false, "", "Cancel"},
      {"chooser at the bottom", Kind::sheetAtBottom, palettes, false, "", "Cancel"},
      {"message with OK", Kind::alert, {{"OK", kStandard, false}}, false, "OK", "OK"},
      {"floating message with OK", Kind::floatingAlert, {}, false, "OK", "OK"},
      {"message with a cancel Dismiss", Kind::alert, {{"Dismiss", kCancel, false}}, false, "Dismiss",
       "Dismiss"},
      {"message whose one action loses work", Kind::alert, {{"Dismiss", kDestructive, true}}, false,
       "Dismiss", ""},
      {"question and Cancel", Kind::alert, {{"Move", kStandard, false}, {"Cancel", kCancel, false}}, false,
       "Move", "Cancel"},
      {"two equal answers and Cancel", Kind::alert,
       {{"Resize All", kStandard, false}, {"Resize This One", kStandard, false}, {"Cancel", kCancel, false}},
       false, "", "Cancel"},
      {"two equal answers", Kind::alert, {{"No", kStandard, false}, {"Yes", kStandard, false}}, false, "",
       ""},
      {"destructive and preferred Cancel", Kind::alert,
       {{"Delete", kDestructive, false}, {"Cancel", kCancel, true}}, false, "Cancel", "Cancel"},
      {"preferred answer among three", Kind::alert,
       {{"Try Again", kStandard, true}, {"Discard Changes", kDestructive, false},
        {"Keep Editing", kCancel, false}},
       false, "Try Again", "Keep Editing"},
      {"a field", Kind::alert, {{"Cancel", kCancel, false}, {"Rename", kStandard, false}}, true, "Rename",
       "Cancel"},
      {"sheet of equal buttons", Kind::listSheet, {}, false, "", "closes"},
      {"popover of equal buttons", Kind::listPopover, {}, false, "", "closes"},
      {"sheet with a default button", Kind::createSheet, {}, false, "Act", "closes"},
  };
  enum class Before { unused, inUse, ringGone };
  for (const Case& c : cases) {
    for (Before before : {Before::unused, Before::inUse, Before::ringGone}) {
      for (int pressed : {int(Qt::Key_Return), int(Qt::Key_Escape), int(Qt::Key_Space)}) {
        SCOPED_TRACE(QString("%1, keyboard %2, %3")
                         .arg(c.name,
                              before == Before::unused  ? "unused"
                              : before == Before::inUse ? "in use"
                                                        : "moved by Tab, then the mouse used",
                              pressed == Qt::Key_Return   ? "Return"
                              : pressed == Qt::Key_Escape ? "Escape"
                                                          : "Space")
                         .toStdString());
        QStringList ran;
        std::shared_ptr<ViewController> panel;
        QPointer<QWidget> floating;
        if (c.kind == Kind::floatingAlert) {
          // Shown by itself, over whatever is up: nothing is presented.
        } else if (c.kind == Kind::alert || c.kind == Kind::sheetFromButton || c.kind == Kind::sheetAtBottom) {
          auto alert = AlertController::create(
              "Title", "A message.", c.kind == Kind::alert ? AlertStyle::alert : AlertStyle::actionSheet);
          if (c.field) alert->addTextField();
          for (const Action& action : c.actions) {
            auto added =
                alert->addAction(action.title, action.style, [&ran](AlertAction& a) { ran << a.title(); });
            if (action.preferred) alert->setPreferredAction(added);
          }
          if (c.kind == Kind::sheetFromButton) {
            alert->popoverPresentation().sourceView = root->view();
            alert->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
          }
          panel = alert;
        } else {
          auto form = std::make_shared<ViewController>();
          QWidget* view = form->view();
          auto* column = new QVBoxLayout(view);
          column->addWidget(new QLabel("A message.", view));
          for (const char* title : {"First", "Second", "Act"}) {
            auto* button = new QPushButton(title, view);
            column->addWidget(button);
            QObject::connect(button, &QPushButton::clicked, view, [&ran, title, raw = form.get()] {
              ran << title;
              raw->dismiss(false);
            });
            if (c.kind == Kind::createSheet && QString(title) == "Act") button->setDefault(true);
          }
          form->setModalPresentationStyle(c.kind == Kind::listPopover ? ModalPresentationStyle::popover
                                                                      : ModalPresentationStyle::formSheet);
          form->popoverPresentation().sourceView = root->view();
          form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
          panel = form;
        }
        root->view()->setFocus(Qt::OtherFocusReason);
        if (before == Before::inUse) key(Qt::Key_Tab);
        QWidget* keyboardBefore = QApplication::focusWidget();
        if (c.kind == Kind::floatingAlert) {
          floating = window().showLegacyAlert("Title", "A message.", "OK");
          QObject::connect(floating->findChild<QPushButton*>(), &QPushButton::clicked, floating,
                           [&ran] { ran << "OK"; });
        } else {
          root->present(panel, false);
        }
        drain();
        auto shown = [&] {
          return c.kind == Kind::floatingAlert ? floating != nullptr && floating->isVisible()
                                               : root->presentedViewController() != nullptr;
        };
        QWidget* view = c.kind == Kind::floatingAlert ? floating.data() : panel->view();
        if (c.kind != Kind::floatingAlert) ASSERT_EQ(root->presentedViewController(), panel.get());
        // No button has the keyboard, nor shows the ring, until the person moves it there.
        EXPECT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget()), nullptr);
        EXPECT_EQ(qobject_cast<QAbstractButton*>(window().focusRing().target()), nullptr);
        if (before == Before::ringGone) {
          key(Qt::Key_Tab);
          ASSERT_NE(window().focusRing().target(), nullptr);
          QWidget* chosen = QApplication::focusWidget();
          ASSERT_TRUE(view->isAncestorOf(chosen));
          auto* message = view->findChild<QLabel*>("alertMessage");
          if (message == nullptr) message = view->findChild<QLabel*>("message");
          if (message == nullptr) message = view->findChild<QLabel*>();
          ASSERT_NE(message, nullptr);
          tap(message);
          ASSERT_EQ(QApplication::focusWidget(), chosen);
          ASSERT_EQ(window().focusRing().target(), nullptr);
          if (!c.field) ASSERT_NE(qobject_cast<QPushButton*>(chosen), nullptr);
        }
        key(pressed);
        const QString expected = pressed == Qt::Key_Return   ? c.onReturn
                                 : pressed == Qt::Key_Escape ? c.onEscape
                                                             : QString();
        const bool closes = expected == "closes" ||
                            (expected.isEmpty() && pressed == Qt::Key_Return && c.kind == Kind::listPopover);
        EXPECT_EQ(ran, expected.isEmpty() || expected == "closes" ? QStringList() : QStringList({expected}));
        EXPECT_EQ(!shown(), closes || !ran.isEmpty());
        // A floating alert gives the keyboard back where it was; the screen below heard nothing.
        if (c.kind == Kind::floatingAlert && !shown()) EXPECT_EQ(QApplication::focusWidget(), keyboardBefore);
        if (root->presentedViewController() != nullptr) root->dismiss(false);
        delete floating.data();
        drain();
      }
    }
  }
}

// The keyboard moved to a button shows the ring there, and Return presses the button while the
// ring shows: once the mouse is used (the ring gone), Return is the panel's again.
TEST_F(DialogKeysTest, ReturnPressesTheButtonTabWentToWhileItsRingShows) {
  QStringList ran;
  auto chooser =
      AlertController::create("Palettize", "Select a color palette below.", AlertStyle::actionSheet);
  for (const char* title : {"PICO-8", "8-bit", "Grayscale"}) {
    chooser->addAction(title, AlertActionStyle::standard, [&ran](AlertAction& a) { ran << a.title(); });
  }
  chooser->addAction("Cancel", AlertActionStyle::cancel, [&ran](AlertAction& a) { ran << a.title(); });
  chooser->popoverPresentation().sourceView = root->view();
  chooser->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
  root->present(chooser, false);
  drain();
  key(Qt::Key_Tab);
  QPushButton* first = chooser->buttonFor("PICO-8");
  ASSERT_EQ(QApplication::focusWidget(), first);
  ASSERT_EQ(window().focusRing().target(), first);
  const QRect ring = window().focusRing().geometry();
  EXPECT_TRUE(ring.contains(QRect(first->mapTo(&window(), QPoint()), first->size())));
  EXPECT_TRUE(testing::showsColor(grab(&window()), QColor(0x0A, 0x84, 0xFF), ring));
  // A click on the message: the ring goes, the keyboard stays on the button, Return presses none.
  tap(chooser->view()->findChild<QLabel*>("alertMessage"));
  ASSERT_EQ(QApplication::focusWidget(), first);
  EXPECT_EQ(window().focusRing().target(), nullptr);
  key(Qt::Key_Return);
  EXPECT_TRUE(ran.isEmpty());
  ASSERT_EQ(root->presentedViewController(), chooser.get());
  // Tab again: the next palette, ringed, and Return chooses it.
  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), chooser->buttonFor("8-bit"));
  key(Qt::Key_Return);
  EXPECT_EQ(ran, QStringList({"8-bit"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(DialogKeysTest, TheFocusRingShowsWhereTabWentUntilTheMouseIsUsed) {
  auto form = present(ModalPresentationStyle::formSheet);
  FocusRing& ring = window().focusRing();
  EXPECT_EQ(ring.target(), nullptr);
  key(Qt::Key_Tab);
  ASSERT_EQ(ring.target(), form->second);
  const QRect field(form->second->mapTo(&window(), QPoint()), form->second->size());
  EXPECT_TRUE(ring.geometry().contains(field));
  EXPECT_FALSE(field.contains(ring.geometry()));
  EXPECT_TRUE(ring.isVisible());
  // Above the panel, drawn in the ring's colour.
  const QImage shot = grab(&window());
  EXPECT_TRUE(testing::showsColor(shot, QColor(0x0A, 0x84, 0xFF), ring.geometry()));
  tap(form->first);
  EXPECT_EQ(ring.target(), nullptr);
  EXPECT_FALSE(ring.isVisible());
  form->dismiss(false);
  drain();
  // Behind no panel, Tab shows the focus as well.
  key(Qt::Key_Tab);
  ASSERT_NE(ring.target(), nullptr);
  EXPECT_EQ(ring.target()->objectName(), "behind");
}

TEST_F(DialogKeysTest, APanelTooBigForASmallWindowScrollsToEveryControl) {
  window().resize(640, 480);
  drain();
  auto form = std::make_shared<FormController>();
  form->setModalPresentationStyle(ModalPresentationStyle::popover);
  form->popoverPresentation().sourceView = root->view();
  form->popoverPresentation().sourceRect = QRect(20, 20, 10, 10);
  form->view()->setMinimumSize(300, 900);
  root->present(form, false);
  drain();
  QWidget* panel = window().panelOf(form.get());
  EXPECT_LE(panel->geometry().bottom(), 480);
  auto* scroller = panel->findChild<QScrollArea*>();
  ASSERT_NE(scroller, nullptr);
  // Tab to the last control brings it into view, and a click there presses it.
  form->action->setFocus(Qt::TabFocusReason);
  key(Qt::Key_Tab, Qt::ShiftModifier);
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->action);
  const QRect shown(form->action->mapTo(panel, QPoint()), form->action->size());
  EXPECT_TRUE(panel->rect().contains(shown));
  tap(form->action);
  EXPECT_EQ(form->actions, 1);
}

// A form laid out in a grid whose controls were made in another order than they show: Tab takes
// them as they read, row by row from the top and left to right, its colour well included. The
// first control is no field, so the keyboard waits before it (no ring on the form itself) and the
// first Tab goes to it.
class GridFormController : public ViewController {
 public:
  void loadView() override {
    auto* root = new QWidget();
    auto* grid = new QGridLayout(root);
    well = new ColorWell(root);
    height = new QLineEdit(root);
    width = new QLineEdit(root);
    isometric = new Switch(root);
    show = new Switch(root);
    apply = new QPushButton("Apply", root);
    grid->addWidget(new QLabel("Show", root), 0, 0);
    grid->addWidget(show, 0, 1);
    grid->addWidget(new QLabel("Isometric", root), 1, 0);
    grid->addWidget(isometric, 1, 1);
    grid->addWidget(width, 2, 0);
    grid->addWidget(height, 2, 1);
    grid->addWidget(new QLabel("Color", root), 3, 0);
    grid->addWidget(well, 3, 1);
    grid->addWidget(apply, 4, 1);
    setView(root);
  }
  ColorWell* well = nullptr;
  QLineEdit* width = nullptr;
  QLineEdit* height = nullptr;
  Switch* show = nullptr;
  Switch* isometric = nullptr;
  QPushButton* apply = nullptr;
};

TEST_F(DialogKeysTest, TabRunsInReadingOrderFromBeforeTheFirstControl) {
  // The keyboard is in use before the dialog comes: the ring would show at once.
  key(Qt::Key_Tab);
  auto form = std::make_shared<GridFormController>();
  form->setModalPresentationStyle(ModalPresentationStyle::popover);
  form->popoverPresentation().sourceView = root->view();
  form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
  root->present(form, false);
  drain();
  QWidget* panel = window().panelOf(form.get());
  ASSERT_TRUE(panel->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(window().focusRing().target(), nullptr);
  const std::vector<QWidget*> order{form->show,  form->isometric, form->width, form->height,
                                    form->well,  form->apply,     form->show};
  for (QWidget* expected : order) {
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected) << QApplication::focusWidget()->metaObject()->className();
    EXPECT_EQ(window().focusRing().target(), expected);
  }
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), form->apply);
  // Space on the well opens its picker, as a click does.
  int picked = 0;
  ColorWell::setPicker([&](ColorWell&) { ++picked; });
  key(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), form->well);
  key(Qt::Key_Space);
  ColorWell::setPicker(nullptr);
  EXPECT_EQ(picked, 1);
}

// Rows by the controls' middles: buttons beside a tall list each take a row of their own after
// it, and a control that holds others (a box with buttons in it) comes before what it holds.
TEST_F(DialogKeysTest, ShortControlsBesideATallOneAndControlsInsideAnother) {
  auto form = std::make_shared<ViewController>();
  form->setModalPresentationStyle(ModalPresentationStyle::formSheet);
  QWidget* view = form->view();
  view->setMinimumSize(300, 300);
  auto make = [](QWidget* parent, QRect frame) -> QWidget* {
    auto* button = new QPushButton(parent);
    button->setGeometry(frame);
    return button;
  };
  // Made in an order that is none of the reading order.
  QWidget* below = make(view, QRect(0, 210, 80, 30));
  QWidget* box = make(view, QRect(120, 80, 120, 60));
  QWidget* inner = make(box, QRect(10, 10, 60, 30));
  QWidget* second = make(view, QRect(120, 40, 80, 30));
  QWidget* first = make(view, QRect(120, 0, 80, 30));
  QWidget* list = make(view, QRect(0, 0, 100, 200));
  root->present(form, false);
  drain();
  // The top control is a button: the keyboard waits before it, and the first Tab goes to it.
  EXPECT_EQ(QApplication::focusWidget(), view);
  for (QWidget* expected : {list, first, second, box, inner, below, list}) {
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected)
        << QApplication::focusWidget()->x() << "," << QApplication::focusWidget()->y();
  }
}

// Return performs the one action of a panel that offers nothing else; with two actions to choose
// from it performs neither, and the popover closes as Done would.
TEST_F(DialogKeysTest, ReturnPressesThePushButtonOfAPanelThatHasNoOther) {
  struct Case {
    const char* name;
    bool secondButton;
    int applied;
  };
  for (const Case& c : {Case{"one button", false, 1}, Case{"two buttons", true, 0}}) {
    SCOPED_TRACE(c.name);
    auto form = std::make_shared<GridFormController>();
    form->setModalPresentationStyle(ModalPresentationStyle::popover);
    form->popoverPresentation().sourceView = root->view();
    form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
    form->view();
    if (c.secondButton) form->view()->layout()->addWidget(new QPushButton("Reset", form->view()));
    int applied = 0;
    QObject::connect(form->apply, &QPushButton::clicked, form->view(), [&] {
      ++applied;
      form->dismiss(false);
    });
    root->present(form, false);
    drain();
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->show);
    key(Qt::Key_Return);
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
}

// Return presses the button Tab went to, never one a click left the keyboard on (a key of a
// keypad clicked a moment ago): the dialog's own Return follows instead.
TEST_F(DialogKeysTest, ReturnPressesNoButtonThatAClickFocused) {
  auto form = present(ModalPresentationStyle::popover);
  form->other->setFocusPolicy(Qt::StrongFocus);
  tap(form->other);
  ASSERT_EQ(form->others, 1);
  ASSERT_EQ(QApplication::focusWidget(), form->other);
  key(Qt::Key_Return);
  EXPECT_EQ(form->others, 1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// Escape in a dialog's field takes back what was typed since the field took the keyboard, or since
// its last Return, as an edit the owner hears, and then cancels the dialog as ever.
TEST_F(DialogKeysTest, EscapeInAFieldTakesItsEditBack) {
  struct Case {
    const char* name;
    ModalPresentationStyle style;
    bool returnFirst;  // "12" confirmed with Return, which a sheet without a default action keeps open
    QString kept;
  };
  for (const Case& c : {Case{"popover", ModalPresentationStyle::popover, false, "old"},
                        Case{"sheet after Return", ModalPresentationStyle::formSheet, true, "12"}}) {
    SCOPED_TRACE(c.name);
    auto form = std::make_shared<FormController>();
    form->setModalPresentationStyle(c.style);
    form->popoverPresentation().sourceView = root->view();
    form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
    form->view();
    form->first->setText("old");
    QStringList heard;
    QObject::connect(form->first, &QLineEdit::textEdited, form->view(), [&](const QString& text) { heard << text; });
    root->present(form, false);
    drain();
    ASSERT_EQ(QApplication::focusWidget(), form->first);
    if (c.returnFirst) {
      QTest::keyClicks(form->first, "12");
      key(Qt::Key_Return);
      ASSERT_NE(root->presentedViewController(), nullptr);
    }
    QTest::keyClicks(form->first, "9");
    key(Qt::Key_Escape);
    EXPECT_EQ(form->first->text(), c.kept);
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_EQ(heard.back(), c.kept);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    drain();
  }
}

// A screen (no dialog) with a field among its controls and key commands of its own, as the
// editor's tool panels are: Return finishes the field's edit and Escape takes it back, and either
// way the keyboard goes back to the screen, whose letters then answer at once. Escape and Return
// belong to the field while it has the keyboard, even when the screen has a command on Escape.
class ScreenWithField : public ViewController {
 public:
  void loadView() override {
    auto* view = new QWidget();
    view->setFocusPolicy(Qt::StrongFocus);
    auto* row = new QWidget(view);
    row->setGeometry(10, 200, 200, 40);
    field = new QLineEdit(row);
    field->setGeometry(0, 0, 100, 30);
    setView(view);
  }
  std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override {
    return {KeyCommand::make("Pencil", "p", 0, [this](KeyCommand&) { ++pencils; }),
            KeyCommand::make("Cancel", KeyCommand::kInputEscape, 0, [this](KeyCommand&) { ++escapes; })};
  }
  QLineEdit* field = nullptr;
  mutable int pencils = 0;
  mutable int escapes = 0;
};

TEST_F(DialogKeysTest, AScreensFieldGivesTheKeyboardBackAfterReturnOrEscape) {
  auto screen = std::make_shared<ScreenWithField>();
  window().setRootViewController(screen);
  drain();
  screen->field->setText("1");
  QStringList finished;
  QObject::connect(screen->field, &QLineEdit::editingFinished, screen->view(),
                   [&] { finished << screen->field->text(); });
  struct Case {
    const char* name;
    int key;
    QString kept;
  };
  for (const Case& c : {Case{"Return", Qt::Key_Return, "13"}, Case{"Escape", Qt::Key_Escape, "13"}}) {
    SCOPED_TRACE(c.name);
    tap(screen->field);
    ASSERT_TRUE(screen->field->hasFocus());
    screen->field->end(false);
    pressKey(Qt::Key_3);
    pressKey(c.key);
    EXPECT_EQ(screen->field->text(), c.kept);
    EXPECT_FALSE(screen->field->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), screen->view());
    EXPECT_EQ(screen->escapes, 0);
    ASSERT_FALSE(finished.isEmpty());
    EXPECT_EQ(finished.back(), c.kept);
    const int pencils = screen->pencils;
    pressKey(Qt::Key_P);
    EXPECT_EQ(screen->pencils, pencils + 1);
    EXPECT_EQ(screen->field->text(), c.kept);
  }
  // Outside the field, Escape is the screen's.
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(screen->escapes, 1);
}

TEST(BarButtonItemNames, IconButtonsAreNamedNeverBySymbol) {
  testing::ensureApplication();
  struct Case {
    const char* what;
    std::shared_ptr<BarButtonItem> item;
    QString toolTip;
  };
  auto named = BarButtonItem::symbol("gear");
  named->setToolTip("Settings");
  const Case cases[] = {
      {"add", BarButtonItem::system(SystemItem::add), "Add"},
      {"trash", BarButtonItem::system(SystemItem::trash), "Delete"},
      {"named symbol", named, "Settings"},
      {"unnamed symbol", BarButtonItem::symbol("gear"), ""},
      {"titled", BarButtonItem::titled("Done"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.item->view();
    EXPECT_EQ(c.item->button()->toolTip(), c.toolTip);
    EXPECT_NE(c.item->button()->toolTip(), c.item->symbolName().isEmpty() ? "-" : c.item->symbolName());
  }
  // A name given to the view stands in for an unnamed symbol's.
  auto viewNamed = BarButtonItem::symbol("plus");
  viewNamed->view()->setAccessibleName("Add Background");
  viewNamed->setSymbolName("gear");
  EXPECT_EQ(viewNamed->button()->toolTip(), "Add Background");
  EXPECT_EQ(named->button()->accessibleName(), "Settings");
}

// Any icon button with a name but no tooltip of its own shows its name on hover.
TEST_F(DialogKeysTest, AnIconButtonShowsItsNameAsItsTooltip) {
  auto* button = new QToolButton(root->view());
  button->setIcon(QIcon(QPixmap(16, 16)));
  button->setAccessibleName("Back");
  button->setGeometry(300, 300, 30, 30);
  button->show();
  drain();
  QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &hover);
  EXPECT_EQ(QToolTip::text(), "Back");
  QToolTip::hideText();
}

// From the moment a panel starts to close, keys go where the keyboard goes next (the screen
// below, whose letters answer at once), never to the closing panel: a quick typist's next key
// comes while it still fades out.
TEST_F(DialogKeysTest, KeysGoToTheScreenBelowFromTheMomentAPanelStartsToClose) {
  auto screen = std::make_shared<ScreenWithField>();
  window().setRootViewController(screen);
  drain();
  struct Case {
    const char* name;
    ModalPresentationStyle style;
    int closingKey;
    bool alert;
  };
  const Case cases[] = {
      {"Escape closes a popover", ModalPresentationStyle::popover, Qt::Key_Escape, false},
      {"Return closes a popover", ModalPresentationStyle::popover, Qt::Key_Return, false},
      {"Escape cancels a sheet", ModalPresentationStyle::formSheet, Qt::Key_Escape, false},
      {"Return confirms a sheet", ModalPresentationStyle::formSheet, Qt::Key_Return, false},
      {"Return answers an alert", ModalPresentationStyle::alert, Qt::Key_Return, true},
  };
  Animator::setEnabledForTesting(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen->view()->setFocus(Qt::OtherFocusReason);
    std::shared_ptr<ViewController> panel;
    QLineEdit* field = nullptr;
    if (c.alert) {
      auto alert = AlertController::create("Name", "", AlertStyle::alert);
      alert->addTextField([](QLineEdit&) {});
      alert->addAction("OK", AlertActionStyle::standard);
      panel = alert;
    } else {
      auto form = std::make_shared<FormController>();
      form->setModalPresentationStyle(c.style);
      form->popoverPresentation().sourceView = screen->view();
      form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
      form->view();
      form->action->setDefault(c.style != ModalPresentationStyle::popover);
      QObject::connect(form->action, &QPushButton::clicked, form->view(), [raw = form.get()] { raw->dismiss(true); });
      panel = form;
    }
    screen->present(panel, false);
    drain();
    field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    key(c.closingKey);
    ASSERT_TRUE(panel->isBeingDismissed());
    ASSERT_NE(window().panelOf(panel.get()), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), screen->view());
    const int pencils = screen->pencils;
    key(Qt::Key_P);
    EXPECT_EQ(screen->pencils, pencils + 1);
    EXPECT_EQ(field->text(), "");
    if (auto* form = dynamic_cast<FormController*>(panel.get())) EXPECT_EQ(form->letters, 0);
    // Tab goes round the screen, past the closing panel's controls.
    for (int tab = 0; tab < 3; ++tab) {
      key(Qt::Key_Tab);
      EXPECT_FALSE(window().panelOf(panel.get())->isAncestorOf(QApplication::focusWidget()));
    }
    QWidget* tabbedTo = QApplication::focusWidget();
    clock().advance(std::chrono::seconds(1));
    drain();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), tabbedTo);
  }
  Animator::setEnabledForTesting(false);
}

// A control with the keyboard that is disabled or hidden while its panel shows (the share sheet's
// buttons while it works) hands the keyboard on inside that panel, never along the window's focus
// chain behind it into a screen the panel covers, where the keys would go unseen; once the panel
// goes, the keyboard is back where it was before it came.
TEST_F(DialogKeysTest, AControlThatGoesAwayLeavesTheKeyboardInItsPanel) {
  struct Case {
    const char* name;
    bool overFullScreen;
    bool hide;         // else disabled
    bool everyControl;  // each of the panel's controls in turn, from the plain button on
  };
  const Case cases[] = {
      {"its last control disabled", false, false, false},
      {"its last control hidden", false, true, false},
      {"every control disabled in turn", false, false, true},
      {"over a full screen, its last control disabled", true, false, false},
      {"over a full screen, its last control hidden", true, true, false},
      {"over a full screen, every control disabled in turn", true, false, true},
  };
  std::vector<QLineEdit*> behind;
  for (QLineEdit* field : root->view()->findChildren<QLineEdit*>("behind")) behind.push_back(field);
  ASSERT_EQ(behind.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewController* under = root.get();
    QWidget* before = behind.back();
    std::shared_ptr<NavigationController> navigation;
    if (c.overFullScreen) {
      auto screen = std::make_shared<FormController>();
      navigation = std::make_shared<NavigationController>(screen);
      navigation->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
      root->present(navigation, false);
      drain();
      under = navigation.get();
      before = screen->other;
    }
    before->setFocus(Qt::TabFocusReason);
    auto sheet = std::make_shared<FormController>();
    sheet->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    under->present(sheet, false);
    drain();
    QWidget* panel = window().panelOf(sheet.get());
    ASSERT_NE(panel, nullptr);
    std::vector<QWidget*> going{sheet->action};
    if (c.everyControl) going = {sheet->other, sheet->action, sheet->first, sheet->second};
    going.front()->setFocus(Qt::MouseFocusReason);
    for (QWidget* control : going) {
      c.hide ? control->hide() : control->setEnabled(false);
      drain();
      ASSERT_NE(QApplication::focusWidget(), nullptr);
      EXPECT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << qPrintable(QApplication::focusWidget()->objectName());
    }
    key(Qt::Key_X);
    for (QLineEdit* field : behind) EXPECT_EQ(field->text(), "");
    sheet->dismiss(false);
    drain();
    EXPECT_EQ(QApplication::focusWidget(), before);
    if (navigation != nullptr) {
      navigation->dismiss(false);
      drain();
    }
  }
}

// Escape typed while a panel is still coming in closes it once it is in: no key is lost to the
// presentation's animation either.
TEST_F(DialogKeysTest, EscapeRightAfterAPanelWasAskedForClosesIt) {
  Animator::setEnabledForTesting(true);
  for (ModalPresentationStyle style : {ModalPresentationStyle::popover, ModalPresentationStyle::formSheet}) {
    SCOPED_TRACE(int(style));
    auto form = std::make_shared<FormController>();
    form->setModalPresentationStyle(style);
    form->popoverPresentation().sourceView = root->view();
    form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
    root->present(form, true);
    drain();
    ASSERT_TRUE(form->isBeingPresented());
    key(Qt::Key_Escape);
    clock().advance(std::chrono::seconds(1));
    drain();
    clock().advance(std::chrono::seconds(1));
    drain();
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
  Animator::setEnabledForTesting(false);
}

// Floating alerts stack, the newest with the keyboard: Escape closes it and gives the keyboard to
// the one below, as it was before it came. A click beside a floating alert, on what takes no
// keyboard, takes the keyboard back where it was before the alert; then the keys are the screen's
// again, and the alert stays until it is answered.
TEST_F(DialogKeysTest, FloatingAlertsHaveTheKeyboardUntilAnsweredOrAClickBesideThem) {
  auto* label = new QLabel("A picture.", root->view());
  label->setGeometry(10, 600, 200, 40);
  label->show();
  QLineEdit* field = root->view()->findChild<QLineEdit*>("behind");
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::TabFocusReason);
  drain();
  QPointer<QWidget> first = window().showLegacyAlert("First", "one", "OK");
  QPointer<QWidget> second = window().showLegacyAlert("Second", "two", "OK");
  drain();
  EXPECT_TRUE(second->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == second);
  key(Qt::Key_Escape);
  EXPECT_TRUE(second == nullptr || !second->isVisible());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == first);
  tap(label);
  EXPECT_EQ(QApplication::focusWidget(), field);
  key(Qt::Key_Return);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  delete first.data();
  drain();
}

// A full screen is a screen, not a dialog: Return confirms nothing there (the preview's "Set
// Background..." is a command of its bar), and Escape leaves it as its Done does; a full screen
// without a bar (the editor) keeps Escape.
TEST_F(DialogKeysTest, AFullScreenTakesNoReturnAsAConfirmAndEscapeLeavesItAsDoneDoes) {
  struct Case {
    const char* name;
    bool barHidden;
    int doneOnEscape;
  };
  for (const Case& c : {Case{"with its bar", false, 1}, Case{"without a bar", true, 0}}) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_shared<FormController>();
    int done = 0, background = 0;
    screen->navigationItem().setLeftBarButtonItem(BarButtonItem::system(SystemItem::done, [&] { ++done; }));
    screen->navigationItem().setRightBarButtonItems({BarButtonItem::titled("Set Background…", [&] { ++background; })});
    auto navigation = std::make_shared<NavigationController>(screen);
    navigation->setNavigationBarHidden(c.barHidden);
    navigation->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
    root->present(navigation, false);
    drain();
    key(Qt::Key_Return);
    EXPECT_EQ(background, 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(screen->actions + screen->others, 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(done, c.doneOnEscape);
    EXPECT_EQ(background, 0);
    navigation->dismiss(false);
    drain();
  }
}

// A form with a name field and a button of its own ("Select Image"), confirmed by a Save in its
// bar or by a default button. While Save is disabled, Return does nothing: never another button.
class ImageFormController : public ViewController {
 public:
  void loadView() override {
    auto* root = new QWidget();
    auto* column = new QVBoxLayout(root);
    name = new QLineEdit(root);
    select = new QPushButton("Select Image", root);
    column->addWidget(name);
    column->addWidget(select);
    QObject::connect(select, &QPushButton::clicked, root, [this] { ++selects; });
    setView(root);
  }
  QLineEdit* name = nullptr;
  QPushButton* select = nullptr;
  int selects = 0;
};

TEST_F(DialogKeysTest, ReturnDoesNothingWhileTheConfirmingActionIsDisabled) {
  struct Case {
    const char* name;
    bool inBar;  // Save in the bar of a sheet, else a default button of a popover
    bool enabled;
  };
  const Case cases[] = {{"Save in the bar", true, true},
                        {"disabled Save in the bar", true, false},
                        {"default button", false, true},
                        {"disabled default button", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = std::make_shared<ImageFormController>();
    int saves = 0;
    std::shared_ptr<ViewController> shown = form;
    if (c.inBar) {
      auto save = BarButtonItem::titled("Save", [&] { ++saves; });
      save->setEnabled(c.enabled);
      form->navigationItem().setLeftBarButtonItem(BarButtonItem::system(SystemItem::cancel));
      form->navigationItem().setRightBarButtonItem(save);
      shown = std::make_shared<NavigationController>(form);
      shown->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    } else {
      form->view();
      auto* save = new QPushButton("Save", form->view());
      form->view()->layout()->addWidget(save);
      save->setDefault(true);
      save->setEnabled(c.enabled);
      QObject::connect(save, &QPushButton::clicked, form->view(), [&] { ++saves; });
      form->setModalPresentationStyle(ModalPresentationStyle::popover);
      form->popoverPresentation().sourceView = root->view();
      form->popoverPresentation().sourceRect = QRect(500, 20, 10, 10);
    }
    root->present(shown, false);
    drain();
    ASSERT_EQ(QApplication::focusWidget(), form->name);
    key(Qt::Key_Return);
    EXPECT_EQ(saves, c.enabled ? 1 : 0);
    EXPECT_EQ(form->selects, 0);
    EXPECT_EQ(root->presentedViewController(), shown.get());
    shown->dismiss(false);
    drain();
  }
}

// A button the person clicked stays out of Return's reach after the popover it opened has closed,
// even when the keyboard was used in the popover (the ring then shows on the button): Return
// opens it no second time.
TEST_F(DialogKeysTest, AButtonAClickFocusedStaysOutOfReturnsReachAfterItsPopoverCloses) {
  for (bool inSheet : {false, true}) {
    SCOPED_TRACE(inSheet ? "in a sheet" : "on a screen");
    std::shared_ptr<ViewController> sheet;
    QWidget* host = root->view();
    if (inSheet) {
      sheet = std::make_shared<FormController>();
      sheet->setModalPresentationStyle(ModalPresentationStyle::formSheet);
      root->present(sheet, false);
      drain();
      host = sheet->view();
    }
    ViewController* presenter = inSheet ? sheet.get() : root.get();
    auto* font = new QPushButton("Font", host);
    font->setFocusPolicy(Qt::StrongFocus);
    if (host->layout() != nullptr) host->layout()->addWidget(font);
    font->setGeometry(300, 300, 80, 30);
    font->show();
    int opened = 0;
    QObject::connect(font, &QPushButton::clicked, font, [&, font, presenter] {
      ++opened;
      auto picker = std::make_shared<FormController>();
      picker->setModalPresentationStyle(ModalPresentationStyle::popover);
      picker->popoverPresentation().sourceView = font;
      presenter->present(picker, false);
    });
    drain();
    tap(font);
    ASSERT_EQ(opened, 1);
    key(Qt::Key_Tab);
    key(Qt::Key_Escape);
    ASSERT_EQ(QApplication::focusWidget(), font);
    EXPECT_EQ(window().focusRing().target(), font);
    key(Qt::Key_Return);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    if (sheet != nullptr) sheet->dismiss(false);
    delete font;
    drain();
  }
}

// A screen whose list scrolls under the pointer, with controls above it and a key command on Space.
class ScrollingScreen : public ViewController {
 public:
  void loadView() override {
    auto* view = new QWidget();
    list = new QScrollArea(view);
    auto* content = new QWidget();
    content->setMinimumSize(3000, 3000);
    list->setWidget(content);
    list->setGeometry(0, 100, 1024, 668);
    enableDesktopScrolling(list);
    setView(view);
  }
  std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override {
    return {KeyCommand::make("Play", " ", 0, [this](KeyCommand&) { ++spaces; })};
  }
  QScrollArea* list = nullptr;
  mutable int spaces = 0;
};

// A control of its own that Space opens and a click may focus too (the new document's fill wheel).
class SpaceControl : public QWidget {
 public:
  SpaceControl(QWidget* parent, int& presses) : QWidget(parent), presses_(presses) {
    setFocusPolicy(Qt::StrongFocus);
    setPressedBySpace(this);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Space) {
      ++presses_;
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  int& presses_;
};

// Space presses the control the keyboard went to every time, wherever the pointer rests: over a
// scroll area a held Space would pan, and a key command may take Space. A colour well opens its
// picker again after the picker it opened has closed.
TEST_F(DialogKeysTest, SpacePressesTheControlTheKeyboardWentToEveryTime) {
  auto screen = std::make_shared<ScrollingScreen>();
  window().setRootViewController(screen);
  drain();
  struct Case {
    const char* name;
    std::function<QWidget*(QWidget* parent, int& presses)> make;
  };
  const Case cases[] = {
      {"colour well",
       [&](QWidget* parent, int& presses) {
         auto* well = new ColorWell(parent);
         ColorWell::setPicker([&presses, screen](ColorWell& shown) {
           ++presses;
           auto picker = std::make_shared<FormController>();
           picker->setModalPresentationStyle(ModalPresentationStyle::popover);
           picker->popoverPresentation().sourceView = &shown;
           screen->present(picker, false);
         });
         return well;
       }},
      {"push button",
       [](QWidget* parent, int& presses) {
         auto* button = new QPushButton("Apply", parent);
         QObject::connect(button, &QPushButton::clicked, button, [&presses] { ++presses; });
         return button;
       }},
      {"switch",
       [](QWidget* parent, int& presses) {
         auto* toggle = new Switch(parent);
         QObject::connect(toggle, &QAbstractButton::toggled, toggle, [&presses] { ++presses; });
         return toggle;
       }},
      {"a control marked as pressed by Space",
       [](QWidget* parent, int& presses) { return new SpaceControl(parent, presses); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int presses = 0;
    QWidget* control = c.make(screen->view(), presses);
    control->setGeometry(20, 20, 60, 32);
    control->show();
    drain();
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE(time);
      // The pointer rests on the list (a click there), and Tab goes to the control.
      tap(screen->list->viewport());
      for (int tab = 0; tab < 4 && QApplication::focusWidget() != control; ++tab) key(Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), control);
      ASSERT_EQ(window().focusRing().target(), control);
      // As the platform hands a key over: to the platform window first, then to the focus.
      QTest::keyClick(window().windowHandle(), Qt::Key_Space);
      drain();
      EXPECT_EQ(presses, time);
      EXPECT_EQ(screen->spaces, 0);
      key(Qt::Key_Escape);  // closes what the control opened, if anything
      EXPECT_EQ(screen->presentedViewController(), nullptr);
      EXPECT_EQ(QApplication::focusWidget(), control);
    }
    ColorWell::setPicker(nullptr);
    delete control;
    drain();
  }
}

}  // namespace
}  // namespace ui
