#pragma once
// The keyboard of a grid under ui::GridKeyboard as a person meets it on a screen: keys typed to
// the window as the platform hands them over, the ring read where the person sees it. Shared by
// the tests of every screen with such a grid, so that each grid is held to the same keys.
#include <gtest/gtest.h>

#include <QWidget>

#include <vector>

#include "ui/window.h"

namespace ui::testing {

// A key typed to the window, then a drain.
void typeKey(Window& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The index in `items` of the item the window's ring goes round while `grid` has the keyboard;
// -1 when the ring is elsewhere or hidden, or round no item of the grid.
int ringedItem(Window& window, QWidget* grid, const std::vector<QWidget*>& items);

// From a keyboard that has not yet been in `grid` (the screen as it came): Tab goes round every
// stop of the screen and reaches the grid once, never one of its items nor what holds the grid
// (its scroll area), and rings its first item; then a table of keys, each row typed from the grid
// with the keyboard on it: Right and Left step, Down and Up keep the column (onto a short last
// row, its last item), End and Home go to the ends, Page Down and Page Up go whole rows in the
// column (Page Down onto a short last row, its last item). `items` in the grid's order, laid out
// left to right. Ends with the keyboard in the grid on its first item.
::testing::AssertionResult walkGridKeys(Window& window, QWidget* grid, const std::vector<QWidget*>& items);

}  // namespace ui::testing
