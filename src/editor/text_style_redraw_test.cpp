// The text tool as it is typed: what the canvas shows is what Return commits, also after the style
// is changed in the tool's panel while the text is still being typed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <set>
#include <utility>

#include "editor/properties_panels.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "editor/tool_properties_view_controller.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/text_tool.h"

namespace velto {
namespace {

using TextStyleTest = testing::ProjectViewControllerTest;

TEST_F(TextStyleTest, AStyleChangeRedrawsTheTypedTextAndReturnCommitsWhatShowed) {
  present(false);
  auto canvas = editor_->currentCanvas();
  ASSERT_NE(canvas, nullptr);
  auto* canvasView = editor_->canvasViewController().canvasView();
  const double z = editor_->canvasViewController().scrollView()->zoomScale();
  const auto layer = canvas->layers()[std::size_t(canvas->indexOfActiveLayer())];

  tap(editor_->toolsView()->toolViews()[6]);
  auto text = std::dynamic_pointer_cast<vl::TextTool>(editor_->currentTool());
  ASSERT_NE(text, nullptr);
  auto panel = std::dynamic_pointer_cast<TextPropertiesViewController>(
      editor_->toolPropertiesViewController().currentPanel());
  ASSERT_NE(panel, nullptr);
  // A click held past the drawing gesture's delay places the text box (again at the same place).
  const QPoint at(int(4 * z + z / 2), int(4 * z + z / 2));
  const auto clickBox = [&] {
    QTest::mousePress(canvasView, Qt::LeftButton, Qt::NoModifier, at);
    clock().advance(std::chrono::milliseconds(100));
    drain();
    QTest::mouseRelease(canvasView, Qt::LeftButton, Qt::NoModifier, at);
    drain();
  };
  clickBox();
  QTest::keyClicks(QApplication::focusWidget(), "Hi");
  drain();
  ASSERT_TRUE(text->hasTextInCanvas(*canvas));

  const auto shown = [&] {
    canvasView->repaint();
    drain();
    return grab(canvasView);
  };
  const auto inkOf = [&] {
    std::set<std::pair<int, int>> pixels;
    const auto preview = text->previewInCanvas(*canvas);
    if (!preview) return pixels;
    for (const auto& span : preview->ink) {
      for (int x = span.x0; x < span.x1; ++x) pixels.insert({x, span.y});
    }
    return pixels;
  };
  const QColor ink(text->color().r, text->color().g, text->color().b, text->color().a);
  const auto showsOnly = [&](const QImage& image, const std::set<std::pair<int, int>>& pixels) {
    int missing = 0;
    for (const auto& [x, y] : pixels) missing += image.pixelColor(int(x * z + z / 2), int(y * z + z / 2)) != ink;
    return missing;
  };
  const QImage plain = shown();
  const auto plainInk = inkOf();
  EXPECT_EQ(showsOnly(plain, plainInk), 0);

  // Bold, while the text is still being typed: the canvas shows it at once.
  tap(panel->segmentedControl()->segment(0));
  ASSERT_EQ(text->style(), vl::TextTool::kBold);
  const auto boldInk = inkOf();
  ASSERT_NE(boldInk, plainInk);
  const QImage bold = shown();
  EXPECT_NE(bold, plain);
  EXPECT_EQ(showsOnly(bold, boldInk), 0);

  // Back in the text (the panel had the keyboard), Return commits exactly the pixels that showed.
  clickBox();
  EXPECT_EQ(inkOf(), boldInk);
  std::set<std::pair<int, int>> before;
  for (int y = 0; y < canvas->size().height; ++y)
    for (int x = 0; x < canvas->size().width; ++x)
      if (layer->pixel(x, y) == text->color()) before.insert({x, y});
  pressKey(Qt::Key_Return);
  ASSERT_EQ(canvas->toolState(), nullptr);
  std::set<std::pair<int, int>> committed;
  for (int y = 0; y < canvas->size().height; ++y)
    for (int x = 0; x < canvas->size().width; ++x)
      if (layer->pixel(x, y) == text->color() && !before.count({x, y})) committed.insert({x, y});
  // Ink over pixels that were of the colour already cannot be told from them: those count as
  // committed, and only those.
  for (const auto& pixel : boldInk)
    if (before.count(pixel)) committed.insert(pixel);
  EXPECT_EQ(committed, boldInk);
}

}  // namespace
}  // namespace velto
