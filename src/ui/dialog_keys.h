#pragma once
// The keyboard of a desktop dialog, shared by the window's presentation and its key handling.
// GUI thread only.
#include <QWidget>

#include "ui/view_controller.h"

namespace ui {

// Where the keyboard goes when `presented` is shown in `style`.
QWidget* initialFocus(ViewController& presented, ModalPresentationStyle style);

}  // namespace ui
