/*
 * Builds Qt menus from trees of actions, submenus and deferred elements, and opens them from
 * buttons and views. Deferred elements are resolved and flattened into their parent, inline
 * sections get separators around them, and each submenu is rebuilt from its tree whenever it is
 * about to show. A pop-up is built once per opening, deleted when it closes, skipped when nothing
 * in it shows, and kept beside its anchor within the window and screen. Event filters open menus
 * on a right press, a press-and-hold, or any press of a menu-first button; triggered actions run
 * inside a CommandUnderWay.
 */
#include "ui/menu.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <algorithm>

#include "ui/key_handover.h"
#include "ui/main_thread.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"

namespace ui {

std::shared_ptr<MenuAction> MenuAction::make(QString title, QString symbol, std::function<void(MenuAction&)> handler,
                                             unsigned attributes) {
  auto action = std::make_shared<MenuAction>();
  action->title = std::move(title);
  action->symbol = std::move(symbol);
  action->handler = std::move(handler);
  action->attributes = attributes;
  return action;
}

std::shared_ptr<Menu> Menu::make(QString title, MenuElements children, unsigned options, QString symbol) {
  auto menu = std::make_shared<Menu>();
  menu->title = std::move(title);
  menu->children = std::move(children);
  menu->options = options;
  menu->symbol = std::move(symbol);
  return menu;
}

std::shared_ptr<DeferredElement> DeferredElement::make(Provider provider, bool cached) {
  auto element = std::make_shared<DeferredElement>();
  element->provider = std::move(provider);
  element->cached = cached;
  return element;
}

// Cached, the first result is stored, even an empty one, and returned from then on without asking
// the provider; uncached, the provider is asked on each call. The result is what the provider
// hands its callback while it runs, else empty.
MenuElements DeferredElement::resolve() {
  if (cached && cache_) return *cache_;
  MenuElements result;
  if (provider) provider([&result](MenuElements elements) { result = std::move(elements); });
  if (cached) cache_ = result;
  return result;
}

namespace {

// Deferred elements flattened in place, asked once per opening.
MenuElements expand(const MenuElements& elements) {
  // Resolved elements are expanded again, so deferred elements a provider returns flatten too and
  // null ones vanish; a submenu's children wait for its own fill. Example: [A, D → [B, D2 → [C]]]
  // gives [A, B, C].
  MenuElements out;
  for (const auto& element : elements) {
    if (const auto* deferred = std::get_if<std::shared_ptr<DeferredElement>>(&element)) {
      if (*deferred == nullptr) continue;
      for (auto& inner : expand((*deferred)->resolve())) out.push_back(std::move(inner));
    } else {
      out.push_back(element);
    }
  }
  return out;
}

// Disabled actions count as shown; hidden ones and nulls do not. A submenu counts when anything in
// it shows, which resolves its deferred elements for this check alone.
bool visibleIn(const MenuElements& expanded) {
  for (const auto& element : expanded) {
    if (const auto* action = std::get_if<std::shared_ptr<MenuAction>>(&element)) {
      if (*action && ((*action)->attributes & kMenuElementHidden) == 0) return true;
    } else if (const auto* menu = std::get_if<std::shared_ptr<Menu>>(&element)) {
      if (*menu && visibleIn(expand((*menu)->children))) return true;
    }
  }
  return false;
}

// No symbol gives a null icon, so only the title shows; destructive entries are tinted system red,
// others the label colour.
QIcon iconFor(const QString& symbol, bool destructive) {
  if (symbol.isEmpty()) return {};
  return SymbolImage::icon(symbol, SymbolImage::kDefaultPointSize, SymbolWeight::regular,
                           destructive ? SystemColor::systemRed() : SystemColor::label());
}

void addAction(QMenu* target, const std::shared_ptr<MenuAction>& element, QActionGroup* group) {
  if ((element->attributes & kMenuElementHidden) != 0) return;
  const bool destructive = (element->attributes & kMenuElementDestructive) != 0;
  QAction* action = target->addAction(iconFor(element->symbol, destructive), element->title);
  action->setEnabled((element->attributes & kMenuElementDisabled) == 0);
  action->setProperty("destructive", destructive);
  action->setProperty("keepsMenuPresented", (element->attributes & kMenuElementKeepsMenuPresented) != 0);
  // In a single-selection group every action is made checkable, checked or not, so the exclusive
  // group can move the check; outside one, only an action that is on gets a check.
  if (element->on || group != nullptr) {
    action->setCheckable(true);
    action->setChecked(element->on);
  }
  if (group != nullptr) group->addAction(action);
  // The QAction keeps its element alive: provider-made elements exist nowhere else.
  QObject::connect(action, &QAction::triggered, action, [element] {
    // Marks the handler's run as the person's command, so a panel it asks for while another still
    // closes gets a key handover of its own.
    const CommandUnderWay command;
    if (element->handler) element->handler(*element);
  });
}

void fillElements(QMenu* target, const Menu& menu, bool& needSeparator);

void addInline(QMenu* target, const Menu& group, bool& needSeparator) {
  const MenuElements children = expand(group.children);
  if (!visibleIn(children)) return;
  // A section sits between separators: one before it unless it opens the menu, one after it
  // unless it closes the menu (added lazily by the next item).
  if (!target->actions().isEmpty()) target->addSeparator();
  if (!group.title.isEmpty()) target->addSection(group.title);
  // The cleared flag keeps the section's first item from adding a second separator, and the
  // section's own options apply inside it. Example: [A, inline {B, C}, D] gives A, separator, B,
  // C, separator, D; with the section last, nothing follows C.
  bool inner = false;
  Menu flat;
  flat.options = group.options;
  flat.children = children;
  fillElements(target, flat, inner);
  needSeparator = true;
}

void fillElements(QMenu* target, const Menu& menu, bool& needSeparator) {
  // Each call makes its own exclusive group, so single selection covers only actions placed
  // directly here, not those in submenus.
  QActionGroup* group = nullptr;
  if ((menu.options & kMenuSingleSelection) != 0) {
    group = new QActionGroup(target);
    group->setExclusive(true);
  }
  for (const auto& element : expand(menu.children)) {
    if (const auto* action = std::get_if<std::shared_ptr<MenuAction>>(&element)) {
      if (*action == nullptr || ((*action)->attributes & kMenuElementHidden) != 0) continue;
      // A pending separator is added only before a shown item, so a menu never ends with one.
      if (needSeparator) target->addSeparator();
      needSeparator = false;
      addAction(target, *action, group);
    } else if (const auto* sub = std::get_if<std::shared_ptr<Menu>>(&element)) {
      if (*sub == nullptr) continue;
      if (((*sub)->options & kMenuDisplayInline) != 0) {
        addInline(target, **sub, needSeparator);
        continue;
      }
      if (!visibleIn(expand((*sub)->children))) continue;
      if (needSeparator) target->addSeparator();
      needSeparator = false;
      // Its content is built again each time it is about to show, so the checks here only decide
      // whether it appears.
      auto* child = makeQMenu(*sub, target);
      child->setTitle((*sub)->title);
      child->setIcon(iconFor((*sub)->symbol, ((*sub)->options & kMenuDestructive) != 0));
      target->addMenu(child);
    }
  }
}

}  // namespace

bool Menu::hasVisibleItems() const { return visibleIn(expand(children)); }

void fillQMenu(QMenu* target, const Menu& menu) {
  // Cleared first: the menu is refilled on every showing and would otherwise gather duplicates.
  target->clear();
  bool needSeparator = false;
  fillElements(target, menu, needSeparator);
}

QMenu* makeQMenu(std::shared_ptr<Menu> menu, QWidget* parent) {
  // Empty until first shown; each aboutToShow refills it from the tree, asking uncached providers
  // again. The connection holds the shared Menu while the QMenu lives; a null menu gives an empty,
  // untitled QMenu.
  auto* result = new QMenu(parent);
  if (menu) result->setTitle(menu->title);
  QObject::connect(result, &QMenu::aboutToShow, result, [result, menu] {
    if (menu) fillQMenu(result, *menu);
  });
  return result;
}

namespace {

// The menu for one opening, or nullptr when nothing in it shows. Built once here to see whether
// anything shows; aboutToShow is not connected, so the providers run once for this opening.
QMenu* buildPopUp(const std::shared_ptr<Menu>& menu, QWidget* parent) {
  if (menu == nullptr) return nullptr;
  auto* result = new QMenu(parent);
  // Qt deletes it once closed, so the returned pointer is good only while it is open. Sections and
  // separators alone are no content: with nothing else it is deleted unseen.
  result->setAttribute(Qt::WA_DeleteOnClose);
  fillQMenu(result, *menu);
  bool any = false;
  for (QAction* action : result->actions()) any = any || !action->isSeparator();
  if (!any) {
    delete result;
    return nullptr;
  }
  return result;
}

}  // namespace

QMenu* popUpMenu(const std::shared_ptr<Menu>& menu, QWidget* parent, const QPoint& globalPos) {
  QMenu* result = buildPopUp(menu, parent);
  if (result != nullptr) result->popup(globalPos);
  return result;
}

// Opens below the anchor, flipping above when it does not fit below and either fits above or there
// is more room above; then it is clamped into the bounds, the top edge winning when the menu is
// taller. Example: bounds rows 0..599, anchor rows 500..529, menu 200 high: room below 70, above
// 500, so y = 300; the clamp allows up to 400, so it stays 300.
QPoint menuOrigin(const QRect& anchor, const QSize& size, const QRect& bounds) {
  const int roomBelow = bounds.bottom() - anchor.bottom();
  const int roomAbove = anchor.top() - bounds.top();
  int y = anchor.bottom() + 1;
  if (size.height() > roomBelow && (size.height() <= roomAbove || roomAbove > roomBelow)) {
    y = anchor.top() - size.height();
  }
  // bottom() and right() are the last row and column inside, hence the +1.
  y = std::max(bounds.top(), std::min(y, bounds.bottom() + 1 - size.height()));
  // Left edges align, shifted left to fit: bounds 800 wide, anchor left 700, menu 150 wide give x
  // = 650.
  int x = std::min(anchor.left(), bounds.right() + 1 - size.width());
  x = std::max(bounds.left(), x);
  return {x, y};
}

QMenu* popUpMenuBeside(const std::shared_ptr<Menu>& menu, QWidget* anchor) {
  QMenu* result = buildPopUp(menu, anchor);
  if (result == nullptr) return nullptr;
  const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  QWidget* window = anchor->window();
  QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
  // The window rect is narrowed to the screen's usable area only when they overlap; otherwise the
  // window alone bounds the menu.
  if (const QScreen* screen = anchor->screen(); screen != nullptr && bounds.intersects(screen->availableGeometry())) {
    bounds &= screen->availableGeometry();
  }
  result->popup(menuOrigin(anchorRect, result->sizeHint(), bounds));
  return result;
}

namespace {

// How far, by Manhattan distance in widget coordinates, a press may wander before its hold is
// given up.
constexpr int kHoldSlop = 10;

// Press-and-hold on the platform clock: a generation counter invalidates holds that ended early.
class HoldTracker {
 public:
  void start(QObject* guard, const QPoint& pos, std::function<void(QPoint)> fire) {
    // Each start, end or long move bumps the generation, so a firing scheduled for an earlier
    // press sees a newer number and does nothing.
    const int generation = ++generation_;
    origin_ = pos;
    fired_ = false;
    QPointer<QObject> alive(guard);
    // The guard is checked before this tracker is touched, so a firing after the owning filter is
    // gone does nothing. It fires at the press position, not where the pointer is now.
    runOnMainAfter(Seconds(kMenuHoldSeconds), [this, alive, generation, fire = std::move(fire)] {
      if (alive == nullptr || generation != generation_) return;
      fired_ = true;
      fire(origin_);
    });
  }
  void moved(const QPoint& pos) {
    // Once beyond the slop the hold stays cancelled; moving back does not restore it.
    if ((pos - origin_).manhattanLength() > kHoldSlop) ++generation_;
  }
  // Ends the hold; true when the menu already opened.
  bool end() {
    // Cancels a firing still to come; fired_ is cleared so a later release does not see this
    // hold's result.
    ++generation_;
    const bool fired = fired_;
    fired_ = false;
    return fired;
  }

 private:
  int generation_ = 0;
  QPoint origin_;
  bool fired_ = false;
};

class ButtonMenuFilter : public QObject {
 public:
  ButtonMenuFilter(QAbstractButton* button, std::shared_ptr<Menu> menu, bool primary)
      : QObject(button), button_(button), menu_(std::move(menu)), primary_(primary) {
    setObjectName("ui.buttonMenu");
    button->installEventFilter(this);
    // The keyboard presses a menu-first button the way the window presses every ringed button:
    // Return and Enter by a click(), Space through the button's own key handling. Either is a
    // press no mouse made (the mouse's stop in eventFilter), and it opens the menu as a click
    // does. The menu, a pop-up, has the keyboard until it closes and gives it back to the button.
    if (primary_) {
      connect(button, &QAbstractButton::pressed, this, [this] {
        button_->setDown(false);
        open();
      });
    }
  }

  void open() {
    popUpMenuBeside(menu_, button_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != button_ || !button_->isEnabled()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
          open();
          return true;
        }
        if (mouse->button() != Qt::LeftButton) return false;
        // Consumed, so the button never sees the press and its pressed signal cannot open the menu
        // a second time.
        if (primary_) {
          open();
          return true;
        }
        // The press still reaches the button, so a quick release clicks it as usual; if the hold
        // fires first, the button is let back up and the menu opens.
        hold_.start(this, mouse->position().toPoint(), [this](QPoint) {
          button_->setDown(false);
          open();
        });
        return false;
      }
      case QEvent::MouseMove:
        hold_.moved(static_cast<QMouseEvent*>(event)->position().toPoint());
        return false;
      case QEvent::MouseButtonRelease:
        if (primary_) return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        // After a hold opened the menu the release must not also click the button.
        if (hold_.end()) {
          button_->setDown(false);
          return true;
        }
        return false;
      case QEvent::ContextMenu:
        return true;  // handled on the right press
      default:
        return false;
    }
  }

 private:
  QAbstractButton* button_;
  std::shared_ptr<Menu> menu_;
  bool primary_;
  HoldTracker hold_;
};

class ContextMenuFilter : public QObject {
 public:
  ContextMenuFilter(QWidget* view, ContextMenuInteraction::ConfigurationAt configurationAt)
      : QObject(view), view_(view), configurationAt_(std::move(configurationAt)) {
    setObjectName("ui.contextMenu");
    view->installEventFilter(this);
  }

  QMenu* open(const QPoint& point) {
    if (!configurationAt_) return nullptr;
    std::optional<ContextMenuConfiguration> configuration = configurationAt_(point);
    if (!configuration || !configuration->actionProvider) return nullptr;
    return popUpMenu(configuration->actionProvider(configuration->identifier), view_, view_->mapToGlobal(point));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != view_) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        if (mouse->button() == Qt::RightButton) {
          open(pos);
          return true;
        }
        if (mouse->button() == Qt::LeftButton) hold_.start(this, pos, [this](QPoint at) { open(at); });
        return false;
      }
      case QEvent::MouseMove:
        hold_.moved(static_cast<QMouseEvent*>(event)->position().toPoint());
        return false;
      case QEvent::MouseButtonRelease:
        // A release is consumed only when the hold already opened the menu, so the view sees no
        // click then.
        return hold_.end();
      case QEvent::ContextMenu:
        // Keyboard menu key: the right press already handled mouse-made ones.
        if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
          open(static_cast<QContextMenuEvent*>(event)->pos());
        }
        return true;
      default:
        return false;
    }
  }

 private:
  QWidget* view_;
  ContextMenuInteraction::ConfigurationAt configurationAt_;
  HoldTracker hold_;
};

template <typename Filter>
void removeExisting(QObject* owner, const char* name) {
  for (QObject* child : owner->children()) {
    if (child->objectName() == QLatin1String(name) && dynamic_cast<Filter*>(child) != nullptr) delete child;
  }
}

}  // namespace

void attachMenu(QAbstractButton* button, std::shared_ptr<Menu> menu, bool primaryAction) {
  if (button == nullptr) return;
  // At most one menu filter per button: the old one is deleted first, and with it its pressed
  // connection, whose context it was. A null menu only detaches.
  removeExisting<ButtonMenuFilter>(button, "ui.buttonMenu");
  if (menu) new ButtonMenuFilter(button, std::move(menu), primaryAction);
}

void ContextMenuInteraction::install(QWidget* view, ConfigurationAt configurationAt) {
  if (view == nullptr) return;
  removeExisting<ContextMenuFilter>(view, "ui.contextMenu");
  new ContextMenuFilter(view, std::move(configurationAt));
}

QMenu* ContextMenuInteraction::open(QWidget* view, const QPoint& point) {
  if (view == nullptr) return nullptr;
  for (QObject* child : view->children()) {
    if (auto* filter = dynamic_cast<ContextMenuFilter*>(child)) return filter->open(point);
  }
  return nullptr;
}

}  // namespace ui
