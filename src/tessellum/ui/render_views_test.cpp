/*
 * Tests the anchor picker's offsets and input, the selection layer's dashes, and the path and
 * brush conversions. Each test first makes sure a QApplication exists.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include "tessellum/core/grid.h"
#include "tessellum/ui/canvas_anchor_view.h"
#include "tessellum/ui/path_conversions.h"
#include "tessellum/ui/selection_layer.h"

namespace vl {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "vl_ui_render_tests";
  static char* argv[] = {name, nullptr};
  // An application created elsewhere is reused, since Qt allows one per process. The static one is
  // never deleted, so it outlives every widget.
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(CanvasAnchorView, TopLeftPositionForEveryAnchor) {
  application();
  CanvasAnchorView view;
  EXPECT_EQ(view.anchor(), CanvasAnchorView::kCenter);
  struct Case {
    Size oldSize, newSize;
    std::int32_t dx[3], dy[3];  // per column, per row
  };
  // Growing 10 → 15 across gives 0, 5 / 2 = 2 and 5; shrinking 15 → 10 gives −5, floored to −3 in
  // the middle.
  for (const Case& c : {Case{{10, 20}, {15, 30}, {0, 2, 5}, {0, 5, 10}},     // growing, odd across
                        Case{{15, 30}, {10, 20}, {0, -3, -5}, {0, -5, -10}},  // shrinking: floored
                        Case{{8, 8}, {8, 9}, {0, 0, 0}, {0, 0, 1}}}) {
    for (int anchor = 0; anchor < 9; ++anchor) {
      view.setAnchor(anchor);
      const Point expected{c.dx[anchor % 3], c.dy[anchor / 3]};
      EXPECT_EQ(view.topLeftPositionWithOldSize(c.oldSize, c.newSize), expected) << "anchor " << anchor;
    }
  }
}

TEST(CanvasAnchorView, MouseAndKeysChooseTheAnchor) {
  application();
  CanvasAnchorView view;
  view.resize(90, 90);
  // At 90 × 90 each cell is 30 points, so (80, 10) falls in column 2, row 0: anchor 2.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(80, 10), QPointF(80, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&view, &press);
  EXPECT_EQ(view.anchor(), 2);
  const auto key = [&](int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
  };
  key(Qt::Key_Right);  // stays at the edge
  EXPECT_EQ(view.anchor(), 2);
  // Down moves from anchor 2 to 5, then Left from 5 to 4.
  key(Qt::Key_Down);
  key(Qt::Key_Left);
  EXPECT_EQ(view.anchor(), 4);
  view.setAnchor(9);  // ignored
  EXPECT_EQ(view.anchor(), 4);
}

// Which points of row 2 the ants cover for a phase.
std::vector<bool> antsOnRow(double phase) {
  SelectionLayer layer;
  Path path;
  // The top edge runs along y 2.5, the middle of pixel row 2, which is the row sampled below.
  path.addPolygon({{0, 2.5}, {60, 2.5}, {60, 10.5}, {0, 10.5}});
  layer.setPath(path);
  layer.setLineDashPhase(phase);
  QImage image(64, 16, QImage::Format_ARGB32);
  image.fill(Qt::white);  // the underlay
  QPainter painter(&image);
  layer.paint(painter);
  painter.end();
  std::vector<bool> black;
  // A pixel counts as covered when its red channel is below 128 on the white underlay.
  for (int x = 0; x < 60; ++x) black.push_back(qRed(image.pixel(x, 2)) < 128);
  return black;
}

TEST(SelectionLayer, DashesOfPeriodTwelveShiftWithThePhase) {
  application();
  const auto still = antsOnRow(0), moved = antsOnRow(3);
  int on = 0;
  // x stays between 4 and 43, away from the corners, so x + 3, x + 6 and x + 12 stay inside the 60
  // sampled points.
  for (int x = 4; x + 12 < 56; ++x) {
    EXPECT_EQ(still[std::size_t(x)], still[std::size_t(x + 12)]) << x;       // period 12
    EXPECT_NE(still[std::size_t(x)], still[std::size_t(x + 6)]) << x;        // 6 on, 6 off
    EXPECT_EQ(moved[std::size_t(x)], still[std::size_t(x + 3)]) << x;        // the phase shifts them
    on += still[std::size_t(x)];
  }
  EXPECT_GT(on, 0);
}

TEST(PathConversions, RoundTripAndWindingFill) {
  application();
  Path path;
  path.addPolygon({{1, 1}, {5, 1}, {5, 4}});
  path.addRect(RectD{0, 0, 2, 2});
  const QPainterPath q = toQPainterPath(path);
  EXPECT_EQ(q.fillRule(), Qt::WindingFill);
  // The exact comparison relies on toPath dropping the closing point that Qt repeats.
  EXPECT_EQ(toPath(q).polygons(), path.polygons());
  EXPECT_EQ(patternBrush(nullptr).style(), Qt::NoBrush);
  auto tile = Grid::make(true, false, {2, 2}, Color{255, 0, 0, 255}).createPatternWithScale(4);
  const QBrush brush = patternBrush(tile);
  // The test expects the tile from createPatternWithScale(4) to be 8 × 8 pixels and red at (0, 5).
  EXPECT_EQ(brush.textureImage().size(), QSize(8, 8));
  EXPECT_EQ(brush.textureImage().pixelColor(0, 5), QColor(255, 0, 0));
}

}  // namespace
}  // namespace vl
