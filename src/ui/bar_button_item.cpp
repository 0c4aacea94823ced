/*
 * Describes one bar item and builds its widget lazily. The factories make system, titled, symbol
 * or custom items and store a title or symbol name plus an action. view() builds a spacer or an
 * auto-raised tool button, or returns the caller's widget. Each setter stores its value and calls
 * refresh(), which restyles a built button (icon, text, colour, tooltip, width) and always emits
 * changed. Clicks go through trigger(), which runs the action only while the item is enabled.
 */
#include "ui/bar_button_item.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QWidget>

#include "ui/key_handover.h"
#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/system_font.h"

namespace ui {

namespace {
// Symbols are drawn at 20 points, and refresh() gives the button a 24 by 24 icon area.
constexpr double kBarSymbolPointSize = 20;
constexpr int kBarFontSize = 17;
}  // namespace

// Add and trash get a symbol, and edit, done and cancel get a title. Both space kinds get neither;
// view() turns them into spacer widgets.
std::shared_ptr<BarButtonItem> BarButtonItem::system(SystemItem item, Action action) {
  std::shared_ptr<BarButtonItem> result(new BarButtonItem());
  result->systemItem_ = item;
  result->action_ = std::move(action);
  switch (item) {
    case SystemItem::add: result->symbolName_ = "plus"; break;
    case SystemItem::trash: result->symbolName_ = "trash"; break;
    case SystemItem::edit: result->title_ = "Edit"; break;
    case SystemItem::done: result->title_ = "Done"; break;
    case SystemItem::cancel: result->title_ = "Cancel"; break;
    case SystemItem::fixedSpace:
    case SystemItem::flexibleSpace: break;
  }
  return result;
}

std::shared_ptr<BarButtonItem> BarButtonItem::titled(const QString& title, Action action) {
  std::shared_ptr<BarButtonItem> result(new BarButtonItem());
  result->title_ = title;
  result->action_ = std::move(action);
  return result;
}

std::shared_ptr<BarButtonItem> BarButtonItem::symbol(const QString& symbolName, Action action) {
  std::shared_ptr<BarButtonItem> result(new BarButtonItem());
  result->symbolName_ = symbolName;
  result->action_ = std::move(action);
  return result;
}

std::shared_ptr<BarButtonItem> BarButtonItem::custom(QWidget* widget) {
  std::shared_ptr<BarButtonItem> result(new BarButtonItem());
  result->custom_ = true;
  result->view_ = widget;
  return result;
}

// The item deletes whatever widget it holds, whether it built that widget or was given it.
BarButtonItem::~BarButtonItem() { delete view_.data(); }

void BarButtonItem::setTitle(const QString& title) {
  if (title_ == title) return;
  title_ = title;
  refresh();
}

void BarButtonItem::setSymbolName(const QString& name) {
  if (symbolName_ == name) return;
  symbolName_ = name;
  refresh();
}

// An explicit tooltip wins. Next comes a fixed name for add or trash, then the title, then the
// built view's accessible name. value_or(fixedSpace) sends an item with no system kind to the
// later fallbacks.
QString BarButtonItem::toolTip() const {
  if (!toolTip_.isEmpty()) return toolTip_;
  switch (systemItem_.value_or(SystemItem::fixedSpace)) {
    case SystemItem::add: return QObject::tr("Add");
    case SystemItem::trash: return QObject::tr("Delete");
    default: break;
  }
  if (!title_.isEmpty()) return title_;
  if (!custom_ && view_ != nullptr) return view_->accessibleName();
  return {};
}

void BarButtonItem::setToolTip(const QString& name) {
  if (toolTip_ == name) return;
  toolTip_ = name;
  refresh();
}

void BarButtonItem::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  refresh();
}

// Unlike the other setters, there is no equality check here, so each call restyles and emits
// changed.
void BarButtonItem::setTint(std::optional<QColor> tint) {
  tint_ = tint;
  refresh();
}

void BarButtonItem::setWidth(int width) {
  width_ = width;
  refresh();
}

void BarButtonItem::setBarTint(const QColor& barTint) {
  if (barTint_ == barTint) return;
  barTint_ = barTint;
  refresh();
}

void BarButtonItem::trigger() {
  // Disabled items and items without an action ignore clicks and keyboard presses alike. The
  // command object lives for the whole action call.
  if (!enabled_ || !action_) return;
  const CommandUnderWay command;
  action_();
}

void BarButtonItem::setMenu(std::shared_ptr<Menu> menu, bool primaryAction) {
  menu_ = std::move(menu);
  menuIsPrimary_ = primaryAction;
  // When no button exists yet, the menu is only stored; view() attaches it when it builds the
  // button.
  if (QToolButton* tool = button()) attachMenu(tool, menu_, menuIsPrimary_);
}

QToolButton* BarButtonItem::button() const { return qobject_cast<QToolButton*>(view_.data()); }

QWidget* BarButtonItem::view() {
  // Built once, then reused; refresh() applies the current title, symbol, tint and width to a new
  // widget.
  if (view_ != nullptr) return view_;
  if (custom_) return nullptr;  // the custom widget was destroyed with its bar
  if (systemItem_ == SystemItem::fixedSpace || systemItem_ == SystemItem::flexibleSpace) {
    auto* spacer = new QWidget();
    spacer->setObjectName(systemItem_ == SystemItem::fixedSpace ? "fixedSpace" : "flexibleSpace");
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    view_ = spacer;
  } else {
    auto* button = new QToolButton();
    button->setAutoRaise(true);
    // Reached with Tab (and pressed with Space or Return), never focused by a click: a click keeps
    // the keyboard where the user works.
    button->setFocusPolicy(Qt::TabFocus);
    button->setFont(systemFont(kBarFontSize));
    // Using the item as the connection's context drops the connection when the item is destroyed.
    QObject::connect(button, &QToolButton::clicked, this, [this] { trigger(); });
    if (menu_) attachMenu(button, menu_, menuIsPrimary_);
    view_ = button;
  }
  refresh();
  return view_;
}

void BarButtonItem::refresh() {
  if (view_ != nullptr && !custom_) {
    if (systemItem_ == SystemItem::flexibleSpace) {
      view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else if (systemItem_ == SystemItem::fixedSpace) {
      view_->setFixedWidth(width_);
    } else if (QToolButton* tool = button()) {
      const QColor color = tint_.value_or(barTint_);
      // A disabled button keeps the colour's RGB values but uses an alpha of 90 out of 255.
      const QColor shown = enabled_ ? color : QColor(color.red(), color.green(), color.blue(), 90);
      if (!symbolName_.isEmpty()) {
        tool->setIcon(SymbolImage::icon(symbolName_, kBarSymbolPointSize, SymbolWeight::regular, shown));
        tool->setIconSize(QSize(int(kBarSymbolPointSize) + 4, int(kBarSymbolPointSize) + 4));
        tool->setToolButtonStyle(title_.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
      } else {
        tool->setIcon(QIcon());
        tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
      }
      // A button that shows its title needs no tooltip repeating it.
      const QString name = toolTip();
      const bool iconOnly = !symbolName_.isEmpty() && title_.isEmpty();
      // An icon-only item such as add shows its name ("Add") as a tooltip. A titled item such as
      // edit gets none unless setToolTip() gave one.
      tool->setToolTip(iconOnly || !toolTip_.isEmpty() ? name : QString());
      if (!name.isEmpty()) tool->setAccessibleName(name);
      tool->setText(title_);
      tool->setEnabled(enabled_);
      QFont font = tool->font();
      // Done is the only item drawn in a heavier weight.
      font.setWeight(systemItem_ == SystemItem::done ? QFont::DemiBold : QFont::Normal);
      tool->setFont(font);
      tool->setStyleSheet(QString("QToolButton { color: %1; border: none; padding: 4px 8px; }")
                              .arg(shown.name(QColor::HexArgb)));
      if (width_ > 0) tool->setFixedWidth(width_);
    }
  } else if (view_ != nullptr && width_ > 0) {
    view_->setFixedWidth(width_);
  }
  // Emitted even when no view exists yet, so listeners hear about every setter that got this far.
  emit changed();
}

}  // namespace ui
