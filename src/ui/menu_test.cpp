/*
 * Exercises the data-described menus on live widgets under a fixture whose clock the tests advance
 * by hand. The tests cover deferred providers that are asked again or cached, how fillQMenu lays
 * out groups, sections and attributes, and empty menus that never open. They also cover how
 * attachMenu splits click, hold and right click, keyboard opening from a focus-ringed button,
 * where menuOrigin places a button's menu, and context menus with identifiers and the stillness
 * rule. Each step sends QTest events, calls drain() so queued work runs, then inspects whatever
 * popup is active.
 */
#include "ui/menu.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <string>
#include <vector>

#include "ui/bar_button_item.h"
#include "ui/focus_ring.h"
#include "ui/testing/grid_keys.h"
#include "ui/testing/ui_fixture.h"
#include "ui/view_controller.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// Fixture that guarantees no popup outlives a test, so a menu left open by one case can't be found
// by the next case's openPopup().
class MenuTest : public testing::UiFixture {
 protected:
  void TearDown() override {
    closePopups();
    testing::UiFixture::TearDown();
  }
  // The menu currently shown as the application's active popup; nullptr when there is none or the
  // popup is not a QMenu.
  static QMenu* openPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }
  void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    drain();
  }
  // Visible texts of a menu; separators as "-", section headers as "#title".
  static QStringList texts(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) {
        // A separator that carries text is a section header, as fillQMenu makes for a titled
        // inline group.
        out << (action->text().isEmpty() ? QString("-") : "#" + action->text());
      } else {
        out << action->text();
      }
    }
    return out;
  }
};

// The same QMenu opened three times with 6, 5 and 6 items must show exactly that many actions each
// time. The drop to 5 proves the old items are removed on rebuild and that the provider reads the
// count at the moment of opening.
TEST_F(MenuTest, UncachedProviderRunsAtEveryOpeningAndSeesThatMoment) {
  int clipboardItems = 0;
  int calls = 0;
  auto deferred = DeferredElement::make([&](auto completion) {
    ++calls;
    MenuElements items;
    for (int i = 0; i < clipboardItems; ++i) items.push_back(MenuAction::make(QString("Item %1").arg(i), {}, {}));
    completion(items);
  });
  auto menu = Menu::make("Paste", {deferred});
  auto* qmenu = makeQMenu(menu, &window());
  for (int count : {6, 5, 6}) {
    clipboardItems = count;
    qmenu->popup(window().mapToGlobal(QPoint(10, 10)));
    drain();
    EXPECT_EQ(qmenu->actions().size(), count);
    qmenu->close();
    drain();
  }
  // One provider call per opening: three openings, three calls.
  EXPECT_EQ(calls, 3);

  int cachedCalls = 0;
  auto cached = DeferredElement::make(
      [&](auto completion) {
        ++cachedCalls;
        completion(MenuElements{MenuAction::make("Once", {}, {})});
      },
      true);
  auto cachedMenu = Menu::make("", {cached});
  // Two visibility checks on a cached element ask its provider only the first time; the second
  // answer comes from the cache.
  EXPECT_TRUE(cachedMenu->hasVisibleItems());
  EXPECT_TRUE(cachedMenu->hasVisibleItems());
  EXPECT_EQ(cachedCalls, 1);
}

// One menu holding a plain action, an untitled and a titled inline group, a submenu, a hidden
// action, an inline group whose only item is hidden, and a checked action.
TEST_F(MenuTest, InlineGroupsSubmenusAttributesAndOrder) {
  int ran = 0;
  auto menu = Menu::make(
      "", {MenuAction::make("First", "doc.on.doc", [&](MenuAction&) { ++ran; }),
           Menu::make("", {MenuAction::make("A", {}, {}), MenuAction::make("B", {}, {}, kMenuElementDisabled)},
                      kMenuDisplayInline),
           Menu::make("Titled", {MenuAction::make("C", {}, {}, kMenuElementDestructive)}, kMenuDisplayInline),
           Menu::make("Sub", {MenuAction::make("D", {}, {})}),
           MenuAction::make("Hidden", {}, {}, kMenuElementHidden),
           Menu::make("Empty inline", {MenuAction::make("H", {}, {}, kMenuElementHidden)}, kMenuDisplayInline),
           MenuAction::make("Last", {}, {})});
  std::static_pointer_cast<MenuAction>(std::get<std::shared_ptr<MenuAction>>(menu->children.back()))->on = true;
  QMenu qmenu;
  fillQMenu(&qmenu, *menu);
  // Traced: First; a separator opens the untitled group (A, B); another separator and the
  // "#Titled" header open the titled group (C); a separator closes it; Sub stays a submenu; Hidden
  // is dropped; the group of only hidden items adds neither header nor separator; Last.
  EXPECT_EQ(texts(&qmenu), (QStringList{"First", "-", "A", "B", "-", "#Titled", "C", "-", "Sub", "Last"}));
  const auto actions = qmenu.actions();
  // Indices follow the list above: 3 is B (disabled), 6 is C (destructive), 8 is Sub (carries a
  // submenu), 9 is Last (on, so checked).
  EXPECT_FALSE(actions[3]->isEnabled());
  EXPECT_TRUE(actions[6]->property("destructive").toBool());
  EXPECT_NE(actions[8]->menu(), nullptr);
  EXPECT_TRUE(actions[9]->isChecked());
  // Triggering the QAction must reach the MenuAction's handler.
  actions[0]->trigger();
  EXPECT_EQ(ran, 1);
}

// A hidden action plus a deferred element that supplies nothing leave no visible item, so
// popUpMenu returns nullptr and no popup appears.
TEST_F(MenuTest, MenuWithoutVisibleItemsDoesNotOpen) {
  auto empty = Menu::make("", {MenuAction::make("Gone", {}, {}, kMenuElementHidden),
                               DeferredElement::make([](auto completion) { completion(MenuElements{}); })});
  EXPECT_FALSE(empty->hasVisibleItems());
  EXPECT_EQ(popUpMenu(empty, &window(), QPoint(5, 5)), nullptr);
  drain();
  EXPECT_EQ(openPopup(), nullptr);
}

// A button whose menu is secondary: a click runs the button, while a hold or right click shows the
// menu; then the same button made menu-first.
TEST_F(MenuTest, ButtonPrimaryActionVersusHoldVersusRightClick) {
  auto menu = Menu::make("", {MenuAction::make("Undo", {}, {})});
  auto* button = new QPushButton("Undo", &window());
  button->setGeometry(10, 10, 80, 30);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

  // Not primary: a quick click runs the button's action, no menu.
  attachMenu(button, menu, false);
  QTest::mouseClick(button, Qt::LeftButton);
  drain();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(openPopup(), nullptr);

  // A hold shorter than 0.5 s is a click; a full hold opens the menu and swallows the click.
  QTest::mousePress(button, Qt::LeftButton);
  clock().advance(400ms);
  drain();
  EXPECT_EQ(openPopup(), nullptr);
  QTest::mouseRelease(button, Qt::LeftButton);
  drain();
  EXPECT_EQ(clicks, 2);
  // Held for exactly 500 ms the menu opens; the release afterwards is swallowed, so clicks stays
  // 2.
  QTest::mousePress(button, Qt::LeftButton);
  clock().advance(500ms);
  drain();
  ASSERT_NE(openPopup(), nullptr);
  EXPECT_EQ(texts(openPopup()), QStringList{"Undo"});
  closePopups();
  QTest::mouseRelease(button, Qt::LeftButton);
  drain();
  EXPECT_EQ(clicks, 2);

  // A right click opens the menu without running the button's action.
  QTest::mouseClick(button, Qt::RightButton);
  drain();
  EXPECT_NE(openPopup(), nullptr);
  closePopups();
  EXPECT_EQ(clicks, 2);

  // Primary: the click opens the menu instead of running the action.
  attachMenu(button, menu, true);
  QTest::mouseClick(button, Qt::LeftButton);
  drain();
  EXPECT_NE(openPopup(), nullptr);
  closePopups();
  EXPECT_EQ(clicks, 2);
}

// A bar item given a menu as primary action opens it on click and never calls the item's own
// action.
TEST_F(MenuTest, BarButtonItemMenuOpensOnClickAsPrimaryAction) {
  int actions = 0;
  auto item = BarButtonItem::symbol("ellipsis.circle", [&] { ++actions; });
  item->setMenu(Menu::make("", {MenuAction::make("Export", {}, {})}), true);
  QWidget* view = item->view();
  view->setParent(&window());
  view->show();
  QTest::mouseClick(view, Qt::LeftButton);
  drain();
  ASSERT_NE(openPopup(), nullptr);
  EXPECT_EQ(texts(openPopup()), QStringList{"Export"});
  EXPECT_EQ(actions, 0);
  closePopups();
}

// A menu-first button Tab went to opens its menu on Return, Enter and Space, as a click would, and
// on no other key; the menu then has the keyboard: the arrows move in it, Return picks, Escape
// closes it, and the keyboard is back on the ringed button. Keys typed to the window as the
// platform hands them over, on a bar item's tool button and on a plain push button.
TEST_F(MenuTest, RingedMenuButtonOpensItsMenuFromTheKeyboard) {
  // The button must sit in a view controller's window so Tab focus and the focus ring apply to it.
  auto root = std::make_shared<ViewController>();
  window().setRootViewController(root);
  QStringList ran;
  auto menu = Menu::make("", {MenuAction::make("Send Feedback", {}, [&](MenuAction& a) { ran << a.title; }),
                              MenuAction::make("Show Settings", {}, [&](MenuAction& a) { ran << a.title; })});
  auto item = BarButtonItem::symbol("gear");
  item->setMenu(menu, true);
  auto* bar = qobject_cast<QToolButton*>(item->view());
  ASSERT_NE(bar, nullptr);
  bar->setParent(root->view());
  bar->setGeometry(10, 10, 40, 30);
  auto* push = new QPushButton("Image", root->view());
  push->setFocusPolicy(Qt::TabFocus);
  push->setGeometry(60, 10, 80, 30);
  attachMenu(push, menu, true);
  bar->show();
  push->show();
  drain();

  // Presses Tab at most 8 times until the button has focus; true only if focus and the ring both
  // ended on it.
  const auto tabTo = [&](QWidget* button) {
    for (int i = 0; i < 8 && QApplication::focusWidget() != button; ++i) testing::typeKey(window(), Qt::Key_Tab);
    return QApplication::focusWidget() == button && window().focusRing().target() == button;
  };
  // Counts the visible QMenus under the button, which lets the test catch a second menu opened
  // over the first.
  const auto openMenus = [](QWidget* button) {
    int shown = 0;
    for (QMenu* m : button->findChildren<QMenu*>()) shown += m->isVisible() ? 1 : 0;
    return shown;
  };
  struct Case {
    const char* what;
    int key;
    bool opens;
  };
  // Only Return, Enter and Space open the menu; a letter and Down must open nothing.
  const Case cases[] = {
      {"Return", Qt::Key_Return, true},
      {"Enter", Qt::Key_Enter, true},
      {"Space", Qt::Key_Space, true},
      {"a letter", Qt::Key_S, false},
      {"Down", Qt::Key_Down, false},
  };
  for (QAbstractButton* button : std::vector<QAbstractButton*>{bar, push}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(button->metaObject()->className() + std::string(", ") + c.what);
      ASSERT_TRUE(tabTo(button));
      testing::typeKey(window(), c.key);
      if (!c.opens) {
        EXPECT_EQ(openPopup(), nullptr);
        closePopups();
        continue;
      }
      if (openPopup() == nullptr) {
        ADD_FAILURE() << "no menu opened";
        continue;
      }
      // The popup is parented to the button it was opened from.
      EXPECT_EQ(openPopup()->parentWidget(), button);
      EXPECT_EQ(texts(openPopup()), (QStringList{"Send Feedback", "Show Settings"}));
      // After opening from the keyboard, the button must not be left drawn as pressed.
      EXPECT_FALSE(button->isDown());
      // Keys typed now are the menu's, Space among them: never the ringed button's again.
      testing::typeKey(window(), Qt::Key_Down);
      testing::typeKey(window(), Qt::Key_Down);
      ASSERT_NE(openPopup(), nullptr);
      EXPECT_EQ(openPopup()->activeAction(), openPopup()->actions().at(1));
      testing::typeKey(window(), Qt::Key_Up);
      EXPECT_EQ(openPopup()->activeAction(), openPopup()->actions().at(0));
      // Space goes to the menu: at most one menu is visible, so the button has not opened a
      // second.
      testing::typeKey(window(), Qt::Key_Space);
      EXPECT_LE(openMenus(button), 1);
      closePopups();
      ran.clear();
      // Escape closes it and gives the keyboard back to the button, ringed; nothing ran.
      ASSERT_TRUE(tabTo(button));
      testing::typeKey(window(), c.key);
      ASSERT_NE(openPopup(), nullptr);
      testing::typeKey(window(), Qt::Key_Escape);
      EXPECT_EQ(openPopup(), nullptr);
      EXPECT_TRUE(ran.isEmpty());
      EXPECT_EQ(QApplication::focusWidget(), button);
      EXPECT_EQ(window().focusRing().target(), button);
      // Return picks the item the arrows went to, and the keyboard is back on the button.
      testing::typeKey(window(), c.key);
      ASSERT_NE(openPopup(), nullptr);
      testing::typeKey(window(), Qt::Key_Down);
      testing::typeKey(window(), Qt::Key_Down);
      testing::typeKey(window(), Qt::Key_Return);
      EXPECT_EQ(openPopup(), nullptr);
      EXPECT_EQ(ran, QStringList{"Show Settings"});
      EXPECT_EQ(QApplication::focusWidget(), button);
      EXPECT_EQ(window().focusRing().target(), button);
      ran.clear();
    }
  }
  // The mouse is as before: a click opens the menu, once.
  QTest::mouseClick(bar, Qt::LeftButton);
  drain();
  ASSERT_NE(openPopup(), nullptr);
  EXPECT_EQ(openMenus(bar), 1);
  closePopups();
}

// menuOrigin is checked directly against a fixed window, then through a real button near the
// bottom of a small window.
TEST_F(MenuTest, ButtonMenuOpensBelowOrAboveItsButtonInsideTheWindow) {
  // A window 1000 x 700 at (100, 50).
  const QRect bounds(100, 50, 1000, 700);
  struct Case {
    const char* what;
    QRect anchor;
    QSize size;
    QPoint expected;
  };
  // Traces: "bottom bar" anchor spans 700..740, below would reach 1040 past the bottom 750, so
  // above gives 700-300 = 400. "Trailing edge" x 1080+200 passes 1100, moved back to 900. "More
  // below" has 390 px below and 270 above for 400, so it goes below at 360, moved back to 750-400
  // = 350. "More above" has 290 below and 370 above, so above gives 20, clamped to 50. A menu
  // taller than the window clamps to the top, 50.
  const Case cases[] = {
      {"room below", {150, 60, 40, 40}, {200, 300}, {150, 100}},
      {"bottom bar: above", {150, 700, 40, 40}, {200, 300}, {150, 400}},
      {"trailing edge: moved back", {1080, 60, 20, 40}, {200, 300}, {900, 100}},
      {"bottom-right corner", {1080, 710, 20, 40}, {200, 300}, {900, 410}},
      {"no room either side, more below: below, clamped", {150, 320, 40, 40}, {200, 400}, {150, 350}},
      {"no room either side, more above: above, clamped", {150, 420, 40, 40}, {200, 400}, {150, 50}},
      {"taller than the window: its top", {150, 380, 40, 40}, {200, 900}, {150, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint origin = menuOrigin(c.anchor, c.size, bounds);
    EXPECT_EQ(origin, c.expected);
    // Containment is checked only for menus that can fit at all.
    if (c.size.height() <= bounds.height()) EXPECT_TRUE(bounds.contains(QRect(origin, c.size)));
  }

  // A button on a small window's bottom edge opens its menu above itself, inside the window.
  QWidget small;
  small.resize(400, 300);
  auto* button = new QPushButton("Gear", &small);
  button->setGeometry(10, 260, 80, 30);
  small.show();
  drain();
  attachMenu(button, Menu::make("", {MenuAction::make("A", {}, {}), MenuAction::make("B", {}, {})}), true);
  QTest::mouseClick(button, Qt::LeftButton);
  drain();
  ASSERT_NE(openPopup(), nullptr);
  const QRect shown = openPopup()->geometry();
  // The 30 px button sits at y 260 in a 300 px window, so the menu opens above it: its bottom row
  // is just above the button's top.
  EXPECT_EQ(shown.bottom() + 1, button->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_TRUE(QRect(small.mapToGlobal(QPoint(0, 0)), small.size()).contains(shown)) << shown.y() << " " << shown.height();
  closePopups();
}

// The configuration depends on x: past 200 there is none; otherwise the identifier is x / 100, and
// identifier 1 yields an empty menu.
TEST_F(MenuTest, ContextMenuIdentifierReachesHandlerAndHoldNeedsStillness) {
  auto* view = new QWidget(&window());
  view->setGeometry(0, 0, 300, 300);
  view->show();
  std::vector<int> handled;
  ContextMenuInteraction::install(view, [&](const QPoint& point) -> std::optional<ContextMenuConfiguration> {
    if (point.x() > 200) return std::nullopt;
    ContextMenuConfiguration configuration;
    configuration.identifier = point.x() / 100;
    configuration.actionProvider = [&](const std::any& identifier) {
      const int id = std::any_cast<int>(identifier);
      if (id == 1) return Menu::make("", {});  // empty: opens nothing
      return Menu::make("", {MenuAction::make("Delete", {}, [&handled, id](MenuAction&) { handled.push_back(id); })});
    };
    return configuration;
  });

  // At x 250 there is no configuration, and at 150 (identifier 1) the menu is empty; neither opens
  // anything.
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint(250, 10));
  drain();
  EXPECT_EQ(openPopup(), nullptr);
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint(150, 10));
  drain();
  EXPECT_EQ(openPopup(), nullptr);
  // At x 50 the identifier is 0, which reaches the Delete handler through the action provider.
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint(50, 10));
  drain();
  ASSERT_NE(openPopup(), nullptr);
  openPopup()->actions().front()->trigger();
  closePopups();
  EXPECT_EQ(handled, std::vector<int>{0});

  // A hold that wanders more than 10 px opens nothing; a still one opens.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(view, QPoint(40, 20));
  clock().advance(600ms);
  drain();
  EXPECT_EQ(openPopup(), nullptr);
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 20));
  // A still press held for 500 ms opens the context menu.
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
  clock().advance(500ms);
  drain();
  EXPECT_NE(openPopup(), nullptr);
  closePopups();
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(20, 20));
}

}  // namespace
}  // namespace ui
