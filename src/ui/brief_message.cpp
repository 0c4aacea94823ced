/*
 * Passes a brief message to the process-wide presenter when there is a widget to show it over;
 * without a widget or without a presenter, the message goes to the system log instead.
 */
#include "ui/brief_message.h"

#include <QWidget>

#include "platform/log.h"

namespace ui {

namespace {

BriefMessagePresenter& presenterHook() {
  static BriefMessagePresenter presenter;
  return presenter;
}

}  // namespace

void setBriefMessagePresenter(BriefMessagePresenter presenter) { presenterHook() = std::move(presenter); }

void showBriefMessage(QWidget* over, const QString& title, const QString& details) {
  if (over != nullptr && presenterHook()) {
    presenterHook()(over, title, details);
    return;
  }
  // With details the log line reads "title: details"; with empty details it is just the title.
  platform::log::system((details.isEmpty() ? title : title + ": " + details).toStdString());
}

}  // namespace ui
