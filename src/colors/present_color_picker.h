#pragma once
// The one way the colour picker is shown: as a popover from a view or a bar-button item, by a
// presenter that is also the picker's delegate. Used by the new-document sheet, the editor's
// colour wheel and the grid dialog. Main thread.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "colors/color_picker_view_controller.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

namespace velto {

// A view (anchored at its bounds grown by 4 on every side) or a bar-button item.
using ColorPickerAnchor = std::variant<QWidget*, std::shared_ptr<ui::BarButtonItem>>;

// `presenter` must also be a ColorPickerViewControllerDelegate (asserted). A picker still on its
// way in is not presented again: the call records "ColorAlreadyPresented" and returns without
// presenting or running `completion`.
void presentColorPicker(const std::shared_ptr<ui::ViewController>& presenter,
                        const std::shared_ptr<ColorPickerViewController>& picker, ColorPickerAnchor anchor,
                        unsigned arrowDirections, std::vector<QPointer<QWidget>> passthroughViews = {},
                        std::function<void()> completion = {});
// The same with a delegate other than the presenter (one that outlives the picker's showing: the
// picker holds it weakly).
void presentColorPicker(const std::shared_ptr<ui::ViewController>& presenter,
                        const std::shared_ptr<ColorPickerViewControllerDelegate>& delegate,
                        const std::shared_ptr<ColorPickerViewController>& picker, ColorPickerAnchor anchor,
                        unsigned arrowDirections, std::vector<QPointer<QWidget>> passthroughViews = {},
                        std::function<void()> completion = {});

// A click on any ui::ColorWell picks with this picker: a popover from the well, starting at its
// colour, every colour picked handed to the well at once. Installed once by the application.
void installColorWellPicker();
void presentColorPicker(ui::ColorWell& well);

}  // namespace velto
