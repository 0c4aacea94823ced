#pragma once
// What a new canvas view of the same canvas shows, drawn afresh on the main queue: the reference
// for what the editor's view shows after it drew piece by piece on the drawing threads. A redraw
// of the editor's own view would reuse its tiles, and with them a tile drawn wrong, at the wrong
// size or not at all, so both pictures would be wrong alike. Test helper.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <memory>

#include "editor/canvas_view.h"
#include "platform/testing/wait.h"
#include "ui/testing/ui_fixture.h"

namespace velto::testing {

// `area` of a new view like `view` (same canvas, zoom, background, grid and overlay, the same
// tool over it), every tile of it drawn. `area` in the view's own coordinates.
inline QImage freshlyDrawn(const CanvasView& view, const std::shared_ptr<vl::Tool>& tool, QRect area) {
  struct ToolOf final : CanvasViewDelegate {
    std::shared_ptr<vl::Tool> tool;
    std::shared_ptr<vl::Tool> currentTool() override { return tool; }
  };
  auto delegate = std::make_shared<ToolOf>();
  delegate->tool = tool;
  // In the view's place, above it: the same part in sight, and the same parent under it.
  auto fresh = std::make_unique<CanvasView>(delegate, view.parentWidget());
  fresh->setSynchronousDrawingForTesting(true);
  fresh->setBackground(view.background());
  fresh->setGrid(view.grid());
  fresh->setOverlayImage(view.overlayImage());
  fresh->setCanvas(view.canvas());
  fresh->setTransform(view.transform());
  fresh->setGeometry(view.geometry());
  fresh->show();
  fresh->raise();
  EXPECT_TRUE(fresh->visibleRegion().boundingRect().contains(area)) << "part of the area is out of sight";
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    ui::testing::drain();
    fresh->repaint();
    return fresh->pendingTileCount() == 0;
  }));
  return fresh->grab(area).toImage();
}

}  // namespace velto::testing
