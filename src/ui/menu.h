#pragma once
// Menus described as data and turned into Qt menus at the moment they open: every opening builds
// the QMenu anew from the description, so menus whose contents depend on the moment (the
// clipboard, the selection) are always current. GUI thread only.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QAbstractButton;
class QMenu;
class QWidget;

namespace ui {

enum MenuElementAttributes : unsigned {
  kMenuElementDisabled = 1,
  kMenuElementDestructive = 2,
  kMenuElementHidden = 4,
  kMenuElementKeepsMenuPresented = 8,  // recorded only: Qt menus close on every choice
};

enum MenuOptions : unsigned {
  kMenuDisplayInline = 1,
  kMenuDestructive = 2,
  kMenuSingleSelection = 32,
};

struct MenuAction;
struct Menu;
struct DeferredElement;
using MenuElement =
    std::variant<std::shared_ptr<MenuAction>, std::shared_ptr<Menu>, std::shared_ptr<DeferredElement>>;
using MenuElements = std::vector<MenuElement>;

struct MenuAction {
  QString title;
  QString symbol;  // a symbol name; empty = none
  unsigned attributes = 0;
  bool on = false;  // shown checked
  std::function<void(MenuAction&)> handler;

  static std::shared_ptr<MenuAction> make(QString title, QString symbol, std::function<void(MenuAction&)> handler,
                                          unsigned attributes = 0);
};

struct Menu {
  QString title;
  QString symbol;
  unsigned options = 0;
  MenuElements children;

  static std::shared_ptr<Menu> make(QString title, MenuElements children, unsigned options = 0,
                                    QString symbol = {});
  // Whether an opening would show at least one item (deferred elements are asked).
  bool hasVisibleItems() const;
};

// Elements supplied when the menu opens. Providers answer synchronously, through the completion.
// An uncached element asks its provider at every opening; a cached one only at the first.
struct DeferredElement {
  using Provider = std::function<void(std::function<void(MenuElements)> completion)>;
  bool cached = false;
  Provider provider;

  static std::shared_ptr<DeferredElement> make(Provider provider, bool cached = false);
  MenuElements resolve();

 private:
  std::optional<MenuElements> cache_;
};

// A QMenu (owned by `parent`) that rebuilds itself from `menu` on every aboutToShow: inline groups
// become sections between separators (a titled group gets a section header), submenus stay
// submenus, the given order holds; destructive items are red, disabled ones greyed, hidden ones
// left out and `on` ones checked.
QMenu* makeQMenu(std::shared_ptr<Menu> menu, QWidget* parent);
// Fills `target` from `menu` once (what makeQMenu does at each opening).
void fillQMenu(QMenu* target, const Menu& menu);

// Opens `menu` at `globalPos`. A menu with no visible item does not open: nullptr.
QMenu* popUpMenu(const std::shared_ptr<Menu>& menu, QWidget* parent, const QPoint& globalPos);
// Opens `menu` beside `anchor` (a button) inside the anchor's window: below it where it fits,
// else above it, else on the side with more room; see menuOrigin. nullptr as popUpMenu.
QMenu* popUpMenuBeside(const std::shared_ptr<Menu>& menu, QWidget* anchor);
// Where a menu of `size` opened from `anchor` goes inside `bounds` (all global): below the anchor
// when it fits, else above it, else on the side with more room; its leading edge at the anchor's,
// moved back so it stays within the bounds, then clamped to their top-left.
QPoint menuOrigin(const QRect& anchor, const QSize& size, const QRect& bounds);

// The press-and-hold time that opens a menu or context menu.
constexpr double kMenuHoldSeconds = 0.5;

// Gives a button a menu. As primary action the menu opens on click, and on the keyboard's press of
// the button (Return, Enter or Space while it has the keyboard), the menu then taking the keyboard;
// otherwise a click or that press runs the button's own action, and a 0.5 s press-and-hold
// (platform clock) or a right click opens the menu. A second call replaces the first; a null menu
// removes it.
void attachMenu(QAbstractButton* button, std::shared_ptr<Menu> menu, bool primaryAction);

// What a context menu shows for a point: an identifier the caller chose and the menu's actions.
struct ContextMenuConfiguration {
  std::any identifier;
  std::function<std::shared_ptr<Menu>(const std::any& identifier)> actionProvider;
};

// Context menus of a view: a right click, or a 0.5 s hold that stays within 10 px. The
// configuration is asked for at the moment of opening; none, or an empty menu, opens nothing.
class ContextMenuInteraction {
 public:
  using ConfigurationAt = std::function<std::optional<ContextMenuConfiguration>(const QPoint& point)>;
  // Installs on `view` (which owns the event handling); the interaction object may be dropped.
  static void install(QWidget* view, ConfigurationAt configurationAt);
  // Opens the context menu for `point` (view coordinates) as a right click would.
  static QMenu* open(QWidget* view, const QPoint& point);
};

}  // namespace ui
