#pragma once
// What a controller shows in its navigation controller's bar: title or title view and the items
// on either side. Every change is announced so the bar shows it at once.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/bar_button_item.h"

namespace ui {

class NavigationItem : public QObject {
  Q_OBJECT
 public:
  QString title() const { return title_; }
  void setTitle(const QString& title);
  // Shown instead of the title; the item does not own it (its controller's view usually does).
  QWidget* titleView() const { return titleView_; }
  void setTitleView(QWidget* view);
  const BarButtonItems& leftBarButtonItems() const { return left_; }
  void setLeftBarButtonItems(BarButtonItems items);
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
  const BarButtonItems& rightBarButtonItems() const { return right_; }
  void setRightBarButtonItems(BarButtonItems items);
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides);
  // Title of the back button the next controller shows; empty = this item's title.
  QString backButtonTitle() const { return backButtonTitle_; }
  void setBackButtonTitle(const QString& title);

 signals:
  void changed();

 private:
  QString title_;
  QPointer<QWidget> titleView_;
  BarButtonItems left_;
  BarButtonItems right_;
  bool hidesBackButton_ = false;
  QString backButtonTitle_;
};

}  // namespace ui
