#pragma once
// Pieces shared by the canvas and animation edits: tile patches for undo records and the
// one-step undo registration. Main thread.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tessellum/core/tile.h"

namespace platform {
class UndoManager;
}

namespace vl {

// One tile of a table to put in place; undo records keep only these, never whole images.
struct TilePatch {
  std::int32_t column = 0, row = 0;
  TilePtr tile;
};
using TileDiff = std::vector<TilePatch>;

// The table with the patches applied, and the patches that put the old tiles back.
std::pair<TileTablePtr, TileDiff> applyTileDiff(const TileTable& table, const TileDiff& diff);

// Registers `undo` as one step named `actionName` (its own group, nested into any group the
// caller holds open). Nothing without a manager or with registration disabled. The action gets
// the manager so that it can report failure when its target is gone.
void registerUndoStep(const void* target, const std::shared_ptr<platform::UndoManager>& undoManager,
                      const char* actionName, std::function<void(platform::UndoManager&)> undo);

}  // namespace vl
