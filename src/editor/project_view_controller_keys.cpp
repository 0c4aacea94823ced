// The editor's key commands: twenty fixed ones, one bare letter per tool and, in animations, six
// frame commands. Command is Ctrl, Option is Alt.
#include "editor/project_view_controller.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "ui/key_command.h"

namespace velto {

// Builds the list anew on each call: twenty fixed commands, then one bare-letter command per tool
// in the tools view, then the six frame commands only for animations. Every handler holds the
// controller weakly, so a command fired after the controller is gone does nothing.
std::vector<std::shared_ptr<ui::KeyCommand>> ProjectViewController::keyCommands() const {
  // The method is const but the handlers call non-const actions, so the weak pointer comes from a
  // non-const self; shared_from_this needs the controller to be owned by a shared_ptr already.
  auto* self = const_cast<ProjectViewController*>(this);
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(self->shared_from_this());
  using K = ui::KeyCommand;
  // Modifier masks combine by bitwise OR; 0 means a bare key, as used for the tool letters and
  // plain Backspace.
  const unsigned cmd = K::kCommand, cmdShift = K::kCommand | K::kShift,
                 cmdAltShift = K::kCommand | K::kAlternate | K::kShift;
  // A command acts on the document as the stroke left it: a stroke under way ends first, on the
  // canvas and the layer it began on. Zooming leaves it running.
  auto run = [weak](void (ProjectViewController::*action)()) {
    // Each handler binds one pointer-to-member; `weak.lock()` fails once the controller is
    // destroyed, and then neither the stroke nor the action is touched.
    return [weak, action](K&) {
      if (auto strong = weak.lock()) {
        strong->endStrokeInProgress();
        ((*strong).*action)();
      }
    };
  };
  // Only the two zoom commands use this wrapper; it calls the action directly, without
  // `endStrokeInProgress`.
  auto look = [weak](void (ProjectViewController::*action)()) {
    return [weak, action](K&) {
      if (auto strong = weak.lock()) ((*strong).*action)();
    };
  };
  // Commands are told apart by key plus modifiers: "D" alone with Command selects none, with
  // Command-Shift duplicates a layer, and with Command-Option-Shift duplicates a frame. Backspace
  // likewise serves three commands, and "Z", "C" and "N" each serve two.
  std::vector<std::shared_ptr<K>> commands = {
      K::make("Show Projects", "W", cmd, run(&ProjectViewController::showProjects)),
      K::make("Show Color Picker", "C", cmdShift, run(&ProjectViewController::showColorPicker)),
      K::make("Show Preview", "P", cmd, run(&ProjectViewController::showPreview)),
      K::make("Toggle Grid", "'", cmd, run(&ProjectViewController::toggleGrid)),
      K::make("Zoom In", "=", cmd, look(&ProjectViewController::zoomIn)),
      K::make("Zoom Out", "-", cmd, look(&ProjectViewController::zoomOut)),
      K::make("Share", "Y", cmd, run(&ProjectViewController::share)),
      K::make("Undo", "Z", cmd, run(&ProjectViewController::undo)),
      K::make("Redo", "Z", cmdShift, run(&ProjectViewController::redo)),
      K::make("Select All", "A", cmd, run(&ProjectViewController::performSelectAll)),
      K::make("Select None", "D", cmd, run(&ProjectViewController::performSelectNone)),
      K::make("Copy Selection", "C", cmd, run(&ProjectViewController::performCopySelection)),
      K::make("Paste", "V", cmd, run(&ProjectViewController::performPasteSelection)),
      K::make("Delete Selection", K::kInputBackspace, 0, run(&ProjectViewController::deleteSelection)),
      K::make("New Layer", "N", cmd, run(&ProjectViewController::addLayer)),
      K::make("Delete Layer", K::kInputBackspace, cmdShift, run(&ProjectViewController::deleteLayer)),
      K::make("Duplicate Layer", "D", cmdShift, run(&ProjectViewController::duplicateLayer)),
      K::make("Select Next Layer Up", K::kInputUpArrow, cmd, run(&ProjectViewController::selectNextLayerUp)),
      K::make("Select Next Layer Down", K::kInputDownArrow, cmd, run(&ProjectViewController::selectNextLayerDown)),
      K::make("Toggle Layer", "H", cmdShift, run(&ProjectViewController::toggleLayer)),
  };
  // The tool's tag rides in the command's property list, which the handler passes on to
  // `selectToolFromKeyCommand`.
  for (const Tool& tool : self->toolsView()->tools()) {
    commands.push_back(K::make(QString::fromStdString(tool.name) + " Tool", QString::fromStdString(tool.key), 0,
                               [weak](K& command) {
                                 if (auto strong = weak.lock()) strong->selectToolFromKeyCommand(command.propertyList);
                               },
                               QVariant(tool.tag)));
  }
  // Frame commands are added only here, since the frame hook they end in is installed only for
  // animations.
  if (isAnimation()) {
    commands.push_back(K::make("New Frame", "N", cmdShift, run(&ProjectViewController::addFrame)));
    commands.push_back(K::make("Duplicate Frame", "D", cmdAltShift, run(&ProjectViewController::duplicateFrame)));
    commands.push_back(K::make("Delete Frame", K::kInputBackspace, cmdAltShift, run(&ProjectViewController::deleteFrame)));
    commands.push_back(K::make("Select Next Frame", K::kInputRightArrow, cmd, run(&ProjectViewController::selectNextFrame)));
    commands.push_back(
        K::make("Select Previous Frame", K::kInputLeftArrow, cmd, run(&ProjectViewController::selectPreviousFrame)));
    commands.push_back(K::make("Toggle Film Strip", "J", cmd, run(&ProjectViewController::toggleFilmStrip)));
  }
  return commands;
}

// Steps by one whole unit, checked before the step: at zoom 3 the next scale is 4, and at 2.5 it
// is 3.5. Without a canvas view controller it does nothing.
void ProjectViewController::zoomIn() {
  if (!canvasViewController_) return;
  auto* scroll = canvasViewController_->scrollView();
  const double z = scroll->zoomScale();
  if (z < CanvasViewController::kMaximumZoomScale) scroll->setZoomScale(z + 1, false);
}

// Mirror of zoomIn: at zoom 4 the next scale is 3, and no step is taken once the scale is at or
// below the minimum.
void ProjectViewController::zoomOut() {
  if (!canvasViewController_) return;
  auto* scroll = canvasViewController_->scrollView();
  const double z = scroll->zoomScale();
  if (z > CanvasViewController::kMinimumZoomScale) scroll->setZoomScale(z - 1, false);
}

// ---- selection commands ---------------------------------------------------------------------

void ProjectViewController::performSelectAll() {
  if (currentCanvas_ != nullptr) currentCanvas_->selectAll();
  // The HUD message shows even when there is no current canvas; the same holds for Select None and
  // Copy.
  showMessageHUD(QStringLiteral("Selected All"));
}

void ProjectViewController::performSelectNone() {
  if (currentCanvas_ != nullptr) currentCanvas_->deselect();
  showMessageHUD(QStringLiteral("Selected None"));
}

void ProjectViewController::performCopySelection() {
  if (currentCanvas_ != nullptr) currentCanvas_->copySelection();
  showMessageHUD(QStringLiteral("Copied"));
}

void ProjectViewController::performPasteSelection() {
  // The handler given to the paste always returns true; unlike copy, paste shows no HUD message.
  if (currentCanvas_ != nullptr) currentCanvas_->pasteWithHandler([] { return true; });
}

void ProjectViewController::deleteSelection() {
  if (currentCanvas_ != nullptr) currentCanvas_->deleteSelection();
}

// ---- layers ---------------------------------------------------------------------------------

void ProjectViewController::addLayer() {
  if (currentCanvas_ != nullptr) currentCanvas_->addNewLayer();
}

// "Up" means a higher index: with three layers and index 1 active, layers[2] is activated, while
// at index 2 the test 3 < 3 fails and nothing changes. The comparison is done in signed 64 bits.
void ProjectViewController::selectNextLayerUp() {
  if (currentCanvas_ == nullptr) return;
  const auto layers = currentCanvas_->layers();
  const auto index = currentCanvas_->indexOfActiveLayer();
  if (index + 1 < std::int64_t(layers.size())) currentCanvas_->activateLayer(*layers[std::size_t(index + 1)]);
}

void ProjectViewController::selectNextLayerDown() {
  if (currentCanvas_ == nullptr) return;
  const auto layers = currentCanvas_->layers();
  const auto index = currentCanvas_->indexOfActiveLayer();
  // At index 0 there is no layer below, so nothing changes.
  if (index > 0) currentCanvas_->activateLayer(*layers[std::size_t(index - 1)]);
}

// The layer list's selected row decides these once the layer module's list is embedded.
void ProjectViewController::deleteLayer() {
  // Does nothing until `layerCommandHook` is set; the hook installed by `embedLayersAndFilmStrip`
  // matches exactly "delete", "duplicate" and "toggle", and ignores any other name.
  if (currentCanvas_ != nullptr && layerCommandHook) layerCommandHook(*this, "delete");
}
void ProjectViewController::duplicateLayer() {
  if (currentCanvas_ != nullptr && layerCommandHook) layerCommandHook(*this, "duplicate");
}
void ProjectViewController::toggleLayer() {
  if (currentCanvas_ != nullptr && layerCommandHook) layerCommandHook(*this, "toggle");
}

// The film strip runs these once the animation module's strip is embedded.
void ProjectViewController::addFrame() {
  // The frame commands do not check for a current canvas; only the hook decides. The installed
  // hook recognises "add", "duplicate", "delete", "next" and "previous".
  if (frameCommandHook) frameCommandHook(*this, "add");
}
void ProjectViewController::duplicateFrame() {
  if (frameCommandHook) frameCommandHook(*this, "duplicate");
}
void ProjectViewController::deleteFrame() {
  if (frameCommandHook) frameCommandHook(*this, "delete");
}
void ProjectViewController::selectNextFrame() {
  if (frameCommandHook) frameCommandHook(*this, "next");
}
void ProjectViewController::selectPreviousFrame() {
  if (frameCommandHook) frameCommandHook(*this, "previous");
}

}  // namespace velto
