/*
 * Each setter stores its value and emits changed() so a listening bar can redraw at once. The
 * single-item setters route through the list setters.
 */
#include "ui/navigation_item.h"

namespace ui {

void NavigationItem::setTitle(const QString& title) {
  // Only the title setter skips an unchanged value; every other setter emits even when nothing
  // changed.
  if (title_ == title) return;
  title_ = title;
  emit changed();
}

void NavigationItem::setTitleView(QWidget* view) {
  titleView_ = view;
  emit changed();
}

void NavigationItem::setLeftBarButtonItems(BarButtonItems items) {
  left_ = std::move(items);
  emit changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  // A null item clears that side rather than storing a null entry.
  setLeftBarButtonItems(item ? BarButtonItems{std::move(item)} : BarButtonItems{});
}

void NavigationItem::setRightBarButtonItems(BarButtonItems items) {
  right_ = std::move(items);
  emit changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  setRightBarButtonItems(item ? BarButtonItems{std::move(item)} : BarButtonItems{});
}

void NavigationItem::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  emit changed();
}

void NavigationItem::setBackButtonTitle(const QString& title) {
  backButtonTitle_ = title;
  emit changed();
}

}  // namespace ui
