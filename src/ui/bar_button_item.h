#pragma once
// An item of a navigation bar or toolbar: a system item, a title, a symbol or a custom widget.
// The item owns the tool button it shows; bars only borrow it.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QToolButton;

namespace ui {

struct Menu;

enum class SystemItem { add, trash, edit, done, cancel, fixedSpace, flexibleSpace };

class BarButtonItem : public QObject {
  Q_OBJECT
 public:
  using Action = std::function<void()>;

  static std::shared_ptr<BarButtonItem> system(SystemItem item, Action action = {});
  static std::shared_ptr<BarButtonItem> titled(const QString& title, Action action = {});
  static std::shared_ptr<BarButtonItem> symbol(const QString& symbolName, Action action = {});
  // The item shows `widget` and takes ownership of it.
  static std::shared_ptr<BarButtonItem> custom(QWidget* widget);

  ~BarButtonItem() override;
  BarButtonItem(const BarButtonItem&) = delete;
  BarButtonItem& operator=(const BarButtonItem&) = delete;

  std::optional<SystemItem> systemItem() const { return systemItem_; }
  QString title() const { return title_; }
  void setTitle(const QString& title);
  QString symbolName() const { return symbolName_; }
  void setSymbolName(const QString& name);
  // What the button says when the pointer rests on it, and its name for assistive tools; an item
  // without one says its title (a symbol-only item its symbol's name).
  QString toolTip() const { return toolTip_; }
  void setToolTip(const QString& toolTip);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Unset: the bar's tint.
  std::optional<QColor> tint() const { return tint_; }
  void setTint(std::optional<QColor> tint);
  // Width in pixels of a fixed space or a custom item; 0 = natural width.
  int width() const { return width_; }
  void setWidth(int width);
  void setAction(Action action) { action_ = std::move(action); }
  // A menu on the item's button: as primary action it opens on click; otherwise a click runs the
  // action and a press-and-hold or right click opens the menu. Null removes it.
  void setMenu(std::shared_ptr<Menu> menu, bool primaryAction = false);
  const std::shared_ptr<Menu>& menu() const { return menu_; }

  // Runs the action as a tap would (enabled items only).
  void trigger();

  // The widget the bar shows (made on first use). `barTint` is the bar's tint colour.
  QWidget* view();
  QToolButton* button() const;
  void setBarTint(const QColor& barTint);

 signals:
  void changed();

 private:
  BarButtonItem() = default;
  void refresh();

  std::optional<SystemItem> systemItem_;
  QString title_;
  QString symbolName_;
  QString toolTip_;
  bool enabled_ = true;
  std::optional<QColor> tint_;
  QColor barTint_{Qt::white};
  int width_ = 0;
  Action action_;
  std::shared_ptr<Menu> menu_;
  bool menuIsPrimary_ = false;
  QPointer<QWidget> view_;
  bool custom_ = false;
};

using BarButtonItems = std::vector<std::shared_ptr<BarButtonItem>>;

}  // namespace ui
