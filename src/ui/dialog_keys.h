#pragma once
// The keyboard of a desktop dialog, shared by the window's presentation and its key handling.
// GUI thread only.
#include <QWidget>

#include "ui/view_controller.h"

namespace ui {

// Where the keyboard goes when a controller is presented in `style` with the view `root`.
QWidget* initialFocus(QWidget* root, ModalPresentationStyle style);

}  // namespace ui
