/*
 * Tests the alert controller through the fixture's window. Each test builds an alert or action
 * sheet, adds text fields and actions, and presents it from the root controller that SetUp
 * installs. It then checks geometry, focus, keys and which handlers ran. Every test that presents
 * calls drain() before reading widgets, and loop cases close each alert before the next case
 * presents. Further tests cover input hints and number filtering on a plain QLineEdit, and the
 * non-modal legacy alerts that the window stacks.
 */
#include "ui/alert_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QValidator>

#include <cmath>
#include <thread>

#include "ui/testing/recording_view_controller.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace ui {
namespace {

// SetUp gives each test a fresh recording controller as the window's root, so every test presents
// from root and can ask it what it presents.
class AlertTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // The string list is made fresh for each test and is not read by any test here.
    root = std::make_shared<testing::RecordingViewController>("Root", std::make_shared<QStringList>());
    window().setRootViewController(root);
    // Drained once, so every test body starts with the root already in the window.
    drain();
  }
  std::shared_ptr<testing::RecordingViewController> root;
};

// The handler runs only after the alert is off screen: it finds nothing presented on root, yet it
// still reads the field's current text.
TEST_F(AlertTest, HandlerRunsAfterDismissalWithTheFieldsText) {
  auto alert = AlertController::create("Rename", "New name", AlertStyle::alert);
  alert->addTextField([](QLineEdit& field) { field.setText("Untitled"); });
  QString seen;
  bool stillPresented = true;
  // Captured weakly, so the handler stored in the alert does not hold the alert itself.
  std::weak_ptr<AlertController> weak = alert;
  alert->addAction("Cancel", AlertActionStyle::cancel);
  alert->addAction("Rename", AlertActionStyle::standard, [&, weak](AlertAction&) {
    auto strong = weak.lock();
    seen = strong->textFields().front()->text();
    stillPresented = root->presentedViewController() != nullptr;
  });
  root->present(alert, true);
  drain();
  EXPECT_EQ(alert->effectivePresentationStyle(), ModalPresentationStyle::alert);
  // Typed after presenting, over the configured "Untitled", so the handler's "Sunset" proves it
  // reads the live text rather than the default.
  alert->textFields().front()->setText("Sunset");
  ASSERT_TRUE(alertAction("Rename"));
  EXPECT_EQ(seen, "Sunset");
  EXPECT_FALSE(stillPresented);
  EXPECT_EQ(alert->typeName(), "UIAlertController");
}

// An alert is as high as its texts at its width: the title and every line of a long message show
// whole. A window too low for it holds the alert inside and scrolls the message alone.
TEST_F(AlertTest, AMessageOfAnyLengthShowsWholeOrScrolls) {
  // Five lines, one of them long enough to wrap, so the message fits whole at the tall window and
  // must scroll at the short one.
  const QString message =
      "The name 'Sunset/Dusk' is not allowed: a name cannot be blank, contain '/' or start with '.'.\n"
      "Second line.\nThird line, which is long enough to need more than one line at this width.\n"
      "Fourth line.\nFifth line.";
  // At 768 the whole message has room; at 260 only the message area scrolls, while the title,
  // field and buttons stay inside the panel.
  for (const int windowHeight : {768, 260}) {
    SCOPED_TRACE(windowHeight);
    window().resize(kWindowWidth, windowHeight);
    drain();
    auto alert = AlertController::create("A title long enough to wrap onto a second line", message, AlertStyle::alert);
    alert->addTextField([](QLineEdit& field) { field.setText("Sunset/Dusk"); });
    alert->addAction("Cancel", AlertActionStyle::cancel);
    alert->addAction("Rename", AlertActionStyle::standard);
    root->present(alert, true);
    drain();
    QWidget* panel = window().panelOf(alert.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(alert->textFields().front()->hasFocus());  // the message is no stop for the keyboard
    // Every rectangle is put in window coordinates, so containment can be compared across widgets
    // with different parents.
    const QRect panelArea(panel->mapTo(&window(), QPoint(0, 0)), panel->size());
    const auto inWindow = [&](QWidget* widget) { return QRect(widget->mapTo(&window(), QPoint(0, 0)), widget->size()); };
    EXPECT_TRUE(window().rect().contains(panelArea)) << panelArea.y() << "+" << panelArea.height();
    auto* title = alert->view()->findChild<QLabel*>("alertTitle");
    auto* text = alert->view()->findChild<QLabel*>("alertMessage");
    auto* area = alert->view()->findChild<QScrollArea*>("alertMessageArea");
    ASSERT_TRUE(title && text && area);
    EXPECT_TRUE(panelArea.contains(inWindow(title)));
    // heightForWidth at the label's own width is the height its wrapped text needs; anything lower
    // would cut off the title's second line.
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
    for (QWidget* control : {static_cast<QWidget*>(alert->textFields().front()),
                             static_cast<QWidget*>(alert->buttonFor("Cancel")), static_cast<QWidget*>(alert->buttonFor("Rename"))}) {
      EXPECT_TRUE(panelArea.contains(inWindow(control)));
    }
    // The viewport is the visible part of the scroll area and may be smaller than the label inside
    // it.
    const QRect shownText = inWindow(area->viewport());
    EXPECT_TRUE(panelArea.contains(shownText));
    if (windowHeight == 768) {
      // Every line in view: the whole label inside the part of the message that shows.
      EXPECT_TRUE(shownText.contains(inWindow(text)));
      EXPECT_FALSE(area->verticalScrollBar()->isVisible());
    } else {
      EXPECT_TRUE(area->verticalScrollBar()->isVisible());
      EXPECT_GT(text->height(), area->viewport()->height());
      // Even when squeezed, the visible message keeps at least two lines instead of shrinking to
      // nothing.
      EXPECT_GE(area->viewport()->height(), 2 * text->fontMetrics().lineSpacing());
    }
    // Closed through Cancel, so the next window height presents onto an empty root.
    ASSERT_TRUE(alertAction("Cancel"));
  }
}

// An action sheet from a button is a popover: its message shows whole inside the panel's border,
// with no scroll bar (the chooser of the Palettize filter's palettes).
TEST_F(AlertTest, AnActionSheetFromAButtonShowsItsMessageWhole) {
  // Anchored below to a 20-by-20 rectangle near the top right of root's view, so the sheet becomes
  // a popover.
  auto sheet = AlertController::create("Palettize",
                                       "The Palettize filter maps each pixel value to the closest color in a "
                                       "palette. Select a color palette below. You can create or import color "
                                       "palettes in the color picker.",
                                       AlertStyle::actionSheet);
  for (const char* title : {"PICO-8", "8-bit", "Grayscale"}) sheet->addAction(title, AlertActionStyle::standard);
  sheet->addAction("Cancel", AlertActionStyle::cancel);
  sheet->popoverPresentation().sourceView = root->view();
  sheet->popoverPresentation().sourceRect = QRect(860, 20, 20, 20);
  root->present(sheet, false);
  drain();
  ASSERT_EQ(sheet->effectivePresentationStyle(), ModalPresentationStyle::popover);
  auto* text = sheet->view()->findChild<QLabel*>("alertMessage");
  auto* area = sheet->view()->findChild<QScrollArea*>("alertMessageArea");
  ASSERT_TRUE(text && area);
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  // The label's needed height at the viewport's width fits the viewport, so no line is cut off
  // even without a scroll bar.
  EXPECT_LE(text->heightForWidth(area->viewport()->width()), area->viewport()->height());
  QWidget* panel = window().panelOf(sheet.get());
  // The alert's view lies within the panel's contents rectangle, not over its border.
  EXPECT_TRUE(panel->contentsRect().contains(QRect(sheet->view()->pos(), sheet->view()->size())));
  ASSERT_TRUE(alertAction("Cancel"));
}

// A word wider than the alert in its title or its message (a name of 250 letters) breaks where
// each line of the alert ends: every line of the text shows, inside the alert, and the alert
// keeps its width.
TEST_F(AlertTest, ALongNameWrapsInsideEveryKindOfAlert) {
  // A 40-letter word in the title and a 250-letter word in the message have no space to break at,
  // so they stay inside only if lines break within the word.
  const QString title = QStringLiteral("\u201C%1\u201D Is Unavailable").arg(QString(40, QLatin1Char('N')));
  const QString message =
      QStringLiteral("Your changes were kept in \u201C%1\u201D in Recovered.").arg(QString(250, QLatin1Char('N')));
  enum class Kind { alert, actionSheet, popover, legacy };
  // Four kinds: the centred alert, the bottom action sheet, the anchored popover and the window's
  // legacy alert, whose labels are named "title" and "message".
  for (const Kind kind : {Kind::alert, Kind::actionSheet, Kind::popover, Kind::legacy}) {
    SCOPED_TRACE(int(kind));
    std::shared_ptr<AlertController> alert;
    QWidget* panel = nullptr;
    QLabel* labels[2] = {};
    if (kind == Kind::legacy) {
      panel = window().showLegacyAlert(title, message, "OK");
      drain();
      labels[0] = panel->findChild<QLabel*>("title");
      labels[1] = panel->findChild<QLabel*>("message");
    } else {
      alert = AlertController::create(title, message, kind == Kind::alert ? AlertStyle::alert : AlertStyle::actionSheet);
      alert->addAction("OK", AlertActionStyle::cancel);
      if (kind == Kind::popover) {
        alert->popoverPresentation().sourceView = root->view();
        alert->popoverPresentation().sourceRect = QRect(860, 20, 20, 20);
      }
      root->present(alert, false);
      drain();
      panel = window().panelOf(alert.get());
      labels[0] = alert->view()->findChild<QLabel*>("alertTitle");
      labels[1] = alert->view()->findChild<QLabel*>("alertMessage");
    }
    ASSERT_TRUE(panel && labels[0] && labels[1]);
    EXPECT_TRUE(window().rect().contains(QRect(panel->mapTo(&window(), QPoint(0, 0)), panel->size())));
    for (QLabel* label : labels) {
      SCOPED_TRACE(label->objectName().toStdString());
      // The label's left edge in panel coordinates and its right edge must both lie inside the
      // panel, which shows the long word did not widen the alert.
      const int left = label->mapTo(panel, QPoint(0, 0)).x();
      EXPECT_GE(left, 0);
      EXPECT_LE(left + label->width(), panel->width());
      EXPECT_GE(label->height(), label->heightForWidth(label->width()));
      // Lines needed are the one-line advance divided by the width, rounded up: an advance of 2500
      // pixels in a 260-pixel label needs ceil(9.6) = 10. The inked lines in the grabbed image
      // must be at least that many.
      const int needed = int(std::ceil(label->fontMetrics().horizontalAdvance(label->text()) / double(label->width())));
      EXPECT_GE(int(testing::inkLines(grab(label)).size()), needed);
    }
    // The legacy alert has no actions to run by title, so its button is found with findChild and
    // tapped.
    if (kind == Kind::legacy) {
      tap(panel->findChild<QPushButton*>());
    } else {
      ASSERT_TRUE(alertAction("OK"));
    }
  }
}

// Two actions of an alert sit side by side only when each title fits in its half; longer titles
// stack, each whole in its own row, never running into the other.
TEST_F(AlertTest, TwoActionsSitSideBySideOnlyWhenTheirTitlesFit) {
  struct Case {
    const char* first;
    const char* second;
    bool sideBySide;
  };
  // "Cancel" and "OK" fit in half the alert; each other pair has a title too wide for its half, so
  // those buttons must stack.
  for (const Case& c : {Case{"Cancel", "OK", true}, Case{"Quit Anyway", "Keep Waiting", false},
                        Case{"Discard Changes", "Save", false}}) {
    SCOPED_TRACE(c.first);
    auto alert = AlertController::create("Title", "Message", AlertStyle::alert);
    alert->addAction(c.first, AlertActionStyle::destructive);
    // The first action is destructive and the second is a preferred cancel action, so both styles
    // are laid out together.
    alert->setPreferredAction(alert->addAction(c.second, AlertActionStyle::cancel));
    root->present(alert, false);
    drain();
    QPushButton* first = alert->buttonFor(c.first);
    QPushButton* second = alert->buttonFor(c.second);
    ASSERT_TRUE(first && second);
    // An equal y means the two buttons share one row, and whether they do must match the case's
    // sideBySide.
    EXPECT_EQ(first->y() == second->y(), c.sideBySide);
    EXPECT_FALSE(first->geometry().intersects(second->geometry()));
    for (QPushButton* button : {first, second}) {
      // Each title's one-line advance stays under its button's width, so the whole title fits on
      // one line.
      EXPECT_LT(button->fontMetrics().horizontalAdvance(button->text()), button->width()) << button->text().toStdString();
    }
    // No button is tapped in this test, so the alert is dismissed directly to leave root free for
    // the next case.
    alert->dismiss(false);
    drain();
  }
}

TEST_F(AlertTest, KeysChooseCancelAndPreferredActions) {
  struct Case {
    const char* what;
    int key;
    bool preferred;
    int standardCount;
    QString expected;  // empty: nothing runs and the alert stays
  };
  // Escape picks the cancel action. Return picks the preferred action when one is set, otherwise
  // the single standard action. With two standard actions and none preferred, Return does nothing.
  const Case cases[] = {
      {"escape runs cancel", Qt::Key_Escape, false, 1, "Cancel"},
      {"return runs the only default", Qt::Key_Return, false, 1, "OK"},
      {"return runs the preferred", Qt::Key_Return, true, 2, "Other"},
      {"return with two defaults does nothing", Qt::Key_Return, false, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList ran;
    auto alert = AlertController::create("T", "M", AlertStyle::alert);
    // Every handler appends its action's title, so ran lists exactly the actions that ran.
    auto record = [&ran](AlertAction& action) { ran << action.title(); };
    alert->addAction("Cancel", AlertActionStyle::cancel, record);
    alert->addAction("OK", AlertActionStyle::standard, record);
    if (c.standardCount == 2) {
      auto other = alert->addAction("Other", AlertActionStyle::standard, record);
      if (c.preferred) alert->setPreferredAction(other);
    }
    root->present(alert, false);
    drain();
    pressKey(c.key);
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(ran.isEmpty());
      // When nothing ran, the alert must still be root's presented controller; it is then
      // dismissed by hand.
      EXPECT_EQ(root->presentedViewController(), alert.get());
      alert->dismiss(false);
      drain();
    } else {
      EXPECT_EQ(ran, QStringList({c.expected}));
      EXPECT_EQ(root->presentedViewController(), nullptr);
    }
  }
}

// A handler may present a second alert from root, which works only because the first alert is gone
// when the handler runs. The empty log shows that this second present logged nothing.
TEST_F(AlertTest, HandlerMayPresentAgain) {
  auto first = AlertController::create("One", "", AlertStyle::alert);
  auto second = AlertController::create("Two", "", AlertStyle::alert);
  second->addAction("Dismiss", AlertActionStyle::cancel);
  first->addAction("Next", AlertActionStyle::standard, [&](AlertAction&) { root->present(second, true); });
  root->present(first, false);
  drain();
  ASSERT_TRUE(alertAction("Next"));
  EXPECT_EQ(window().topmostViewController(), second.get());
  EXPECT_TRUE(logLines().isEmpty());
}

// Two perform calls before a drain stand for a double tap; only the first may run the handler.
TEST_F(AlertTest, DoubleTapRunsOneAction) {
  int runs = 0;
  auto alert = AlertController::create("T", "", AlertStyle::alert);
  auto ok = alert->addAction("OK", AlertActionStyle::standard, [&](AlertAction&) { ++runs; });
  root->present(alert, false);
  drain();
  alert->perform(ok);
  alert->perform(ok);
  drain();
  EXPECT_EQ(runs, 1);
}

// Without an anchor, the sheet is placed at the bottom of the window. Once sourceView is set, its
// effective style turns to popover without being presented again.
TEST_F(AlertTest, ActionSheetIsAPopoverOnlyWithAnAnchor) {
  auto sheet = AlertController::create("", "", AlertStyle::actionSheet);
  sheet->addAction("Delete", AlertActionStyle::destructive);
  EXPECT_EQ(sheet->effectivePresentationStyle(), ModalPresentationStyle::actionSheet);
  root->present(sheet, false);
  drain();
  QWidget* panel = window().panelOf(sheet.get());
  EXPECT_GT(panel->mapTo(&window(), QPoint()).y(), window().height() / 2);  // at the bottom
  sheet->dismiss(false);
  drain();
  sheet->popoverPresentation().sourceView = root->view();
  EXPECT_EQ(sheet->effectivePresentationStyle(), ModalPresentationStyle::popover);
}

TEST_F(AlertTest, KeyboardTypesBecomeInputHints) {
  QLineEdit field;
  struct Case {
    KeyboardType type;
    Qt::InputMethodHints hints;
  };
  // Each keyboard type maps to one hint set; the standard type clears the hints again.
  for (const Case& c : {Case{KeyboardType::numberPad, Qt::ImhDigitsOnly},
                        Case{KeyboardType::decimalPad, Qt::ImhFormattedNumbersOnly},
                        Case{KeyboardType::emailAddress, Qt::ImhEmailCharactersOnly},
                        Case{KeyboardType::standard, Qt::ImhNone}}) {
    setKeyboardType(field, c.type);
    EXPECT_EQ(field.inputMethodHints(), c.hints);
  }
  // The dark appearance is stored on the field and read back by keyboardAppearanceDark.
  setKeyboardAppearanceDark(field, true);
  EXPECT_TRUE(keyboardAppearanceDark(field));
}

// A number pad or a decimal pad takes only what it could type, from keys and pastes alike: digits,
// the decimal pad's point and the separators of the field's locale. Return still ends whatever it
// took. Another keyboard takes everything again, and a field's own validator stays.
TEST_F(AlertTest, NumberKeyboardsTakeOnlyNumbers) {
  // Parented to the window and focused, so QTest key clicks reach it.
  auto* field = new QLineEdit(&window());
  field->show();
  field->setFocus();
  QSignalSpy returns(field, &QLineEdit::returnPressed);
  struct Case {
    KeyboardType type;
    const char* locale;
    QString keys, pasted, shown;
  };
  // Keys are typed one by one, then the pasted text is inserted, and shown is what the field
  // keeps. A number pad passes the locale's group separator, ',' in en_US and '.' in de_DE. A
  // decimal pad also takes '.' or ','. A paste with any rejected character, such as "x8", is
  // dropped whole, while "8" alone is kept.
  const Case cases[] = {
      {KeyboardType::numberPad, "en_US", "12ab3", "", "123"},
      {KeyboardType::numberPad, "en_US", "-5.5", "", "55"},
      {KeyboardType::numberPad, "en_US", "1,024", "", "1,024"},
      {KeyboardType::numberPad, "de_DE", "1.024", "", "1.024"},
      {KeyboardType::numberPad, "en_US", "7", "x8", "7"},
      {KeyboardType::numberPad, "en_US", "7", "8", "78"},
      {KeyboardType::numberPad, "en_US", "", "", ""},
      {KeyboardType::decimalPad, "en_US", "0.25s", "", "0.25"},
      {KeyboardType::decimalPad, "de_DE", "0,25", "", "0,25"},
      {KeyboardType::decimalPad, "de_DE", "0.25", "", "0.25"},
      {KeyboardType::standard, "en_US", "12ab", "x", "12abx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.keys.toStdString() + " " + c.pasted.toStdString());
    field->setLocale(QLocale(QString::fromLatin1(c.locale)));
    setKeyboardType(*field, c.type);
    field->clear();
    // Cleared each case, so the count checks exactly one returnPressed for this case, even when
    // the text is empty.
    returns.clear();
    QTest::keyClicks(field, c.keys);
    field->insert(c.pasted);
    EXPECT_EQ(field->text(), c.shown);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(returns.count(), 1);
  }
  // A validator set by the field's owner is still there after setKeyboardType, so the number
  // filter does not replace it.
  auto* own = new QIntValidator(-9, 9, field);
  field->setValidator(own);
  setKeyboardType(*field, KeyboardType::numberPad);
  EXPECT_EQ(field->validator(), own);
}

// One legacy alert is shown from the test thread and one from a worker thread. After a drain, both
// must be in the window in call order and at different positions.
TEST_F(AlertTest, LegacyAlertsStackOnePerCallAlsoFromConcurrentThreads) {
  showLegacyAlert("First", "one", "Dismiss");
  std::thread worker([] { showLegacyAlert("Second", "two", "Dismiss"); });  // as the drawing core may
  worker.join();
  drain();
  auto alerts = window().legacyAlerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]->findChild<QLabel*>("title")->text(), "First");
  EXPECT_EQ(alerts[1]->findChild<QLabel*>("message")->text(), "two");
  // Different positions keep the second alert from covering the first exactly.
  EXPECT_NE(alerts[0]->pos(), alerts[1]->pos());
  for (QWidget* alert : alerts) {
    const auto buttons = alert->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Dismiss");
  }
  // Non-modal: the window beneath still takes clicks, and each closes on its own.
  tap(alerts[0]->findChild<QPushButton*>());
  // Tapping the first alert's button closes only that one, and root still presents nothing.
  EXPECT_EQ(window().legacyAlerts().size(), 1u);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// A message of several lines shows whole: the alert is as high as its wrapped texts.
TEST_F(AlertTest, ALegacyAlertShowsItsWholeMessage) {
  // Long enough to wrap to more than three lines at the legacy alert's width.
  const QString message =
      "\u201C#12\u201D is not a color: type six hexadecimal digits (RRGGBB), or eight with the opacity "
      "(RRGGBBAA). The color stays #14B428FF.";
  QWidget* alert = window().showLegacyAlert("Not a Color", message, "OK");
  drain();
  auto* label = alert->findChild<QLabel*>("message");
  ASSERT_NE(label, nullptr);
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  // More than three line heights proves the message really wraps, so the check above is not passed
  // by a one-line label.
  EXPECT_GT(label->heightForWidth(label->width()), 3 * label->fontMetrics().height());
  const QRect button(alert->findChild<QPushButton*>()->geometry());
  EXPECT_TRUE(alert->rect().contains(button));
  // The button starts at or below the label's bottom, so it never covers the message's last line.
  EXPECT_GE(button.top(), label->geometry().bottom());
}

}  // namespace
}  // namespace ui
