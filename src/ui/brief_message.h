#pragma once
// A brief message over a view that goes by itself, for what an action did that shows nowhere else
// (where a saved file went). How it is drawn is the program's: it installs its text overlay at
// launch; until one is installed a message is written to the system log. GUI thread.
#include <QString>

#include <functional>

class QWidget;

namespace ui {

using BriefMessagePresenter = std::function<void(QWidget* over, const QString& title, const QString& details)>;

// Process-wide; an empty presenter puts the log back.
void setBriefMessagePresenter(BriefMessagePresenter presenter);
// `over` may be null (then the log); `details` may be empty.
void showBriefMessage(QWidget* over, const QString& title, const QString& details = {});

}  // namespace ui
