#pragma once
// The keyboard of a desktop dialog, shared by the window's presentation and its key handling.
// GUI thread only.
#include <QWidget>

#include "ui/view_controller.h"

namespace ui {

// Where the keyboard goes when `presented` is shown in `style`.
QWidget* initialFocus(ViewController& presented, ModalPresentationStyle style);

// A field, a spin box or a text editor: a control the keyboard types into.
bool takesText(const QWidget* widget);

// The controls under `root` (itself included) that take no typed text take the keyboard by Tab
// only: a click on one leaves it where it was, on the screen or the text typed there, as the
// buttons of a desktop tool bar do. Fields still take it on a click. Call once they exist.
void keepKeyboardOffClickedControls(QWidget* root);

}  // namespace ui
