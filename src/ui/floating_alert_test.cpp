// Floating alerts shown together (three strokes on a hidden layer each say so) answer the keyboard
// one after another: Tab on the screen goes on from its controls to the newest alert's button,
// Escape or Return closes the alert with the keyboard and gives the keyboard to the alert below it,
// the last one gives it back to the screen. A panel presented after an alert goes over it: its
// keys are the panel's, and the alert's again once the panel has gone.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <string>
#include <vector>

#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {
namespace {

// A full screen with a field and a button over a canvas that takes clicks, as the editor is to
// the alerts its strokes bring.
class ScreenController : public ViewController {
 public:
  void loadView() override {
    auto* root = new QWidget();
    auto* column = new QVBoxLayout(root);
    field = new QLineEdit(root);
    button = new QPushButton("Tool", root);
    canvas = new QWidget(root);
    canvas->setFocusPolicy(Qt::ClickFocus);
    canvas->setMinimumHeight(400);
    column->addWidget(field);
    column->addWidget(button);
    column->addWidget(canvas, 1);
    setView(root);
  }
  QLineEdit* field = nullptr;
  QPushButton* button = nullptr;
  QWidget* canvas = nullptr;
};

class FloatingAlertTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    root = std::make_shared<ViewController>();
    window().setRootViewController(root);
    screen = std::make_shared<ScreenController>();
    screen->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
    root->present(screen, false);
    drain();
  }
  void TearDown() override {
    for (QWidget* alert : window().legacyAlerts()) delete alert;
    drain();
    UiFixture::TearDown();
  }
  void key(int key) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, Qt::Key(key));
    drain();
  }
  // A stroke: a click on the canvas away from where the alerts stand.
  void stroke() { tap(screen->canvas, QPoint(5, screen->canvas->height() - 5)); }
  // The floating alert with the keyboard, if any.
  static QWidget* withKeyboard(const std::vector<QPointer<QWidget>>& alerts) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return nullptr;
    for (const auto& alert : alerts) {
      if (alert != nullptr && alert->isVisible() && (alert == focus || alert->isAncestorOf(focus))) return alert;
    }
    return nullptr;
  }
  static bool shown(const QPointer<QWidget>& alert) { return alert != nullptr && alert->isVisible(); }

  std::shared_ptr<ViewController> root;
  std::shared_ptr<ScreenController> screen;
};

TEST_F(FloatingAlertTest, StackedAlertsAreReachedByTabAndAnsweredOneAfterAnother) {
  std::vector<QPointer<QWidget>> alerts;
  for (int i = 0; i < 3; ++i) {
    stroke();
    alerts.push_back(window().showLegacyAlert("Layer Hidden", QString("Stroke %1 is not seen.").arg(i + 1), "OK"));
    drain();
  }
  // The strokes took the keyboard from each alert before the next came.
  stroke();
  ASSERT_EQ(withKeyboard(alerts), nullptr);
  // Tab goes round the screen's controls and on to the newest alert's button.
  for (int i = 0; i < 4 && withKeyboard(alerts) == nullptr; ++i) key(Qt::Key_Tab);
  ASSERT_EQ(withKeyboard(alerts), alerts[2].data());
  EXPECT_EQ(QApplication::focusWidget(), alerts[2]->findChild<QPushButton*>());
  key(Qt::Key_Escape);
  EXPECT_FALSE(shown(alerts[2]));
  ASSERT_EQ(withKeyboard(alerts), alerts[1].data());
  key(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), alerts[1]->findChild<QPushButton*>());
  key(Qt::Key_Return);
  EXPECT_FALSE(shown(alerts[1]));
  ASSERT_EQ(withKeyboard(alerts), alerts[0].data());
  key(Qt::Key_Escape);
  EXPECT_FALSE(shown(alerts[0]));
  // The keyboard is the screen's again.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(screen->view()->isAncestorOf(focus) || focus == &window());
}

// Tab goes on from an alert's button as it goes everywhere: to the next alert's button, then round
// the screen's controls and on to the alerts again; Shift+Tab the other way. The alert Tab went
// into comes to the front, so its button shows. Over a full screen and over the window's own
// screen alike, and the alerts stay up.
TEST_F(FloatingAlertTest, TabGoesOnFromAnAlertToTheNextAndBackToTheScreen) {
  struct Row {
    const char* name;
    bool presentedScreen;
    std::vector<std::string> tabs;      // from the newest alert's button
    std::vector<std::string> backtabs;  // likewise
  };
  const Row rows[] = {
      {"over a full screen", true, {"older", "field", "button", "newest", "older"}, {"button", "field", "older", "newest"}},
      {"over the window's own screen", false, {"older", "field", "button", "newest", "older"},
       {"button", "field", "older", "newest"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.presentedScreen) {
      root->dismiss(false);
      screen = std::make_shared<ScreenController>();
      window().setRootViewController(screen);
      drain();
    }
    std::vector<QPointer<QWidget>> alerts;
    for (int i = 0; i < 2; ++i) {
      alerts.push_back(window().showLegacyAlert("Layer Hidden", QString("Stroke %1 is not seen.").arg(i + 1), "OK"));
      drain();
    }
    QWidget* newest = alerts[1]->findChild<QPushButton*>();
    const std::map<QWidget*, std::string> names{
        {newest, "newest"}, {alerts[0]->findChild<QPushButton*>(), "older"}, {screen->field, "field"}, {screen->button, "button"}};
    // Where the keyboard is; an alert's button only while it shows, not covered by the other alert.
    auto focusName = [&]() -> std::string {
      QWidget* focus = QApplication::focusWidget();
      const auto it = names.find(focus);
      if (it == names.end()) return "elsewhere";
      if (qobject_cast<QPushButton*>(focus) != nullptr && focus->window() == &window() &&
          window().childAt(focus->mapTo(&window(), focus->rect().center())) != focus) {
        return it->second + " (covered)";
      }
      return it->second;
    };
    // The keyboard waits in the newest alert; the first Tab goes to its button.
    ASSERT_EQ(withKeyboard(alerts), alerts[1].data());
    key(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "newest");
    std::vector<std::string> reached;
    for (std::size_t i = 0; i < row.tabs.size(); ++i) {
      key(Qt::Key_Tab);
      reached.push_back(focusName());
    }
    EXPECT_EQ(reached, row.tabs);
    newest->setFocus(Qt::TabFocusReason);
    reached.clear();
    for (std::size_t i = 0; i < row.backtabs.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      drain();
      reached.push_back(focusName());
    }
    EXPECT_EQ(reached, row.backtabs);
    EXPECT_TRUE(shown(alerts[0]) && shown(alerts[1]));
    for (QWidget* alert : window().legacyAlerts()) delete alert;
    drain();
  }
}

// The alert stays under a sheet opened after it: what shows where the alert stands is the sheet's
// dimming, Escape closes the sheet, and then the alert has the keyboard again and answers Escape.
TEST_F(FloatingAlertTest, APanelPresentedAfterAnAlertGoesOverIt) {
  std::vector<QPointer<QWidget>> alerts{window().showLegacyAlert("Layer Hidden", "The stroke is not seen.", "OK")};
  drain();
  ASSERT_EQ(withKeyboard(alerts), alerts[0].data());
  auto sheet = std::make_shared<ViewController>();
  (new QVBoxLayout(sheet->view()))->addWidget(new QLineEdit(sheet->view()));
  sheet->setModalPresentationStyle(ModalPresentationStyle::formSheet);
  screen->present(sheet, false);
  drain();
  QWidget* atAlert = window().childAt(alerts[0]->geometry().center());
  ASSERT_NE(atAlert, nullptr);
  EXPECT_FALSE(atAlert == alerts[0] || alerts[0]->isAncestorOf(atAlert));
  EXPECT_TRUE(window().panelOf(sheet.get())->parentWidget()->isAncestorOf(atAlert) ||
              atAlert == window().panelOf(sheet.get())->parentWidget());
  key(Qt::Key_Escape);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_TRUE(shown(alerts[0]));
  ASSERT_EQ(withKeyboard(alerts), alerts[0].data());
  key(Qt::Key_Escape);
  EXPECT_FALSE(shown(alerts[0]));
}

}  // namespace
}  // namespace ui
