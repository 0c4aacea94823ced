#include "tessellum/core/tools/text_tool.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/testing/pixel_art.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/text_raster.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {
namespace {

constexpr Color kInk{200, 10, 30, 255};

class Delegate : public TextToolDelegate {
 public:
  void textToolDidClick() override { ++clicks; }
  void textToolDidEndEditing() override { ++ends; }
  int clicks = 0, ends = 0;
};

// The set pixels of a layer as rows of '#' and '.'; any other colour than the ink as '?'.
std::vector<std::string> inkOf(const Layer& layer) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < layer.size().height; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < layer.size().width; ++x) {
      const Color c = layer.pixel(x, y);
      row += c.a == 0 ? '.' : c == kInk ? '#' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

std::size_t inkCount(const std::vector<std::string>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += std::size_t(std::count(r.begin(), r.end(), '#'));
  return n;
}

class TextToolTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    undo = platform::UndoManager::create();
    canvas = Canvas::initWithSize({40, 24}, Color{});
    canvas->setUndoManager(undo);
    tool.setColor(kInk);
    tool.setFontName("DejaVuSans");
    tool.setDelegate(delegate);
  }
  std::vector<std::string> typed(const std::string& text, std::int32_t style = 0, const std::string& font = "DejaVuSans") {
    tool.setStyle(style);
    tool.setFontName(font);
    tool.mouseDownAt({2, 3}, *canvas);
    tool.insertText(text, *canvas);
    auto layer = tool.layerForApplyingInCanvas(*canvas);
    tool.clearTransientChangesInCanvas(*canvas);
    return layer ? inkOf(*layer) : std::vector<std::string>{};
  }
  std::shared_ptr<platform::UndoManager> undo;
  std::shared_ptr<Canvas> canvas;
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  TextTool tool;
};

TEST_F(TextToolTest, RendersCrispAndRepeatably) {
  const auto first = typed("Ab");
  ASSERT_FALSE(first.empty());
  EXPECT_GT(inkCount(first), 20u);
  for (const auto& row : first) EXPECT_EQ(row.find('?'), std::string::npos) << row;
  EXPECT_EQ(typed("Ab"), first);
  // Nothing above or left of the click point.
  for (std::int32_t y = 0; y < 3; ++y) EXPECT_EQ(first[std::size_t(y)].find('#'), std::string::npos);
  for (const auto& row : first) EXPECT_EQ(row.substr(0, 2), "..");
  // Backspace then "b" gives the same picture; a multi-byte character goes in one backspace.
  tool.mouseDownAt({2, 3}, *canvas);
  tool.insertText("Ab", *canvas);
  tool.handleKeyEvent(kDeleteBackwardKey, *canvas);
  tool.insertText("é", *canvas);
  tool.handleKeyEvent(kDeleteBackwardKey, *canvas);
  tool.insertText("b", *canvas);
  EXPECT_EQ(inkOf(*tool.layerForApplyingInCanvas(*canvas)), first);
  tool.clearTransientChangesInCanvas(*canvas);
  // Styles change the picture; an unknown face falls back to the default one.
  EXPECT_NE(typed("Ab", TextTool::kBold), first);
  EXPECT_NE(typed("Ab", TextTool::kItalic), first);
  EXPECT_NE(typed("Ab", TextTool::kUnderline), first);
  EXPECT_EQ(typed("Ab", 0, "NoSuchFace-Regular"), typed("Ab", 0, text::defaultFontName()));
}

TEST_F(TextToolTest, SizesAreClamped) {
  tool.setFontSize(1 << 30);
  EXPECT_EQ(tool.fontSize(), TextTool::kMaxFontSize);
  tool.setFontSize(-4);
  EXPECT_EQ(tool.fontSize(), TextTool::kMinFontSize);
  tool.setStyle(0xFF);
  EXPECT_EQ(tool.style(), 7);
}

TEST_F(TextToolTest, ApplyIsOneStepAndAnotherToolAppliesFirst) {
  ASSERT_TRUE(tool.mouseDownAt({2, 3}, *canvas));
  EXPECT_EQ(delegate->clicks, 1);
  EXPECT_TRUE(canvas->toolState());
  EXPECT_FALSE(tool.hasTextInCanvas(*canvas));
  tool.insertText("x", *canvas);
  EXPECT_TRUE(tool.hasTextInCanvas(*canvas));
  // A pencil mouse-down applies the text before its own stroke: two steps.
  PencilTool pencil;
  pencil.setColor(kInk);
  ASSERT_TRUE(pencil.mouseDownAt({30, 20}, *canvas));
  pencil.mouseUpAt({30, 20}, *canvas);
  EXPECT_FALSE(canvas->toolState());
  EXPECT_EQ(delegate->ends, 1);
  EXPECT_EQ(undo->undoActionName(), "Pencil");
  undo->undo();
  EXPECT_EQ(undo->undoActionName(), "Text");
  EXPECT_GT(inkCount(inkOf(*canvas->activeLayer())), 0u);
  undo->undo();
  EXPECT_EQ(inkCount(inkOf(*canvas->activeLayer())), 0u);
  EXPECT_FALSE(undo->canUndo());
  // Applying without text applies nothing.
  tool.mouseDownAt({2, 3}, *canvas);
  tool.applyInCanvas(*canvas);
  EXPECT_FALSE(undo->canUndo());
  EXPECT_FALSE(canvas->toolState());
}

// The rows of a preview's ink over the canvas, as inkOf draws a layer.
std::vector<std::string> inkOf(const std::vector<Path::Span>& spans, Size size) {
  std::vector<std::string> rows(std::size_t(size.height), std::string(std::size_t(size.width), '.'));
  for (const Path::Span& s : spans)
    for (std::int32_t x = s.x0; x < s.x1; ++x) rows[std::size_t(s.y)][std::size_t(x)] = '#';
  return rows;
}

std::string tempOf(Rect r) {
  return "TempChanged{CanvasLayerKey=1,ChangedRectKey=" + std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) +
         "," + std::to_string(r.size.width) + "x" + std::to_string(r.size.height) + "}";
}

TEST_F(TextToolTest, PreviewShowsTheTextItsBoxAndTheCaret) {
  ASSERT_TRUE(dynamic_cast<ToolDrawable*>(&tool));
  EXPECT_FALSE(tool.previewInCanvas(*canvas));
  testing::NotificationRecorder recorder(*canvas);
  ASSERT_TRUE(tool.mouseDownAt({2, 3}, *canvas));
  // Before any text: no ink, a box without width, the caret at the click point one line high,
  // and the view is told to draw it.
  auto preview = tool.previewInCanvas(*canvas);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->ink.empty());
  EXPECT_EQ(preview->box.size.width, 0);
  const std::int32_t line = preview->caret.size.height;
  EXPECT_GE(line, 12);
  EXPECT_EQ(preview->caret, (Rect{{2, 3}, {1, line}}));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{tempOf(preview->caret)}));

  // Typed: the ink is what applying would merge; the caret follows the text.
  tool.insertText("Ab", *canvas);
  preview = tool.previewInCanvas(*canvas);
  ASSERT_TRUE(preview);
  const auto applied = inkOf(*tool.layerForApplyingInCanvas(*canvas));
  EXPECT_EQ(inkOf(preview->ink, canvas->size()), applied);
  EXPECT_GT(inkCount(applied), 20u);
  EXPECT_EQ(preview->box.origin, (Point{2, 3}));
  EXPECT_EQ(preview->box.size.height, line);
  EXPECT_EQ(preview->caret.size, (Size{1, line}));
  EXPECT_EQ(preview->caret.origin.y, 3);
  std::int32_t inkRight = 0;
  for (const Path::Span& s : preview->ink) inkRight = std::max(inkRight, s.x1);
  EXPECT_GE(preview->caret.origin.x, inkRight);
  EXPECT_LE(preview->caret.origin.x, preview->box.maxX());
  const Rect shown = preview->box.unite(preview->caret);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{tempOf(shown)}));

  // Drawn at scale 3: every ink pixel a block of the tool colour, the caret a line of the colour
  // down the first screen column of its pixel column, the box's outline at its outermost screen pixels.
  auto context = Context::create({canvas->size().width * 3, canvas->size().height * 3});
  tool.drawInContext(*context, 3, *canvas);
  const auto image = context->takeImage();
  for (const Path::Span& s : preview->ink)
    for (std::int32_t x = s.x0; x < s.x1; ++x) ASSERT_EQ(image->pixel(x * 3 + 1, s.y * 3 + 1), kInk) << x << "," << s.y;
  for (std::int32_t y = 3 * 3; y < (3 + line) * 3; ++y) ASSERT_EQ(image->pixel(preview->caret.origin.x * 3, y), kInk) << y;
  for (std::int32_t y = 3 * 3 + 1; y < (3 + line) * 3 - 1; ++y)
    ASSERT_EQ(image->pixel(preview->caret.origin.x * 3 + 1, y).a, 0) << y;
  EXPECT_EQ(image->pixel(2 * 3, 3 * 3), tools::kPreviewOutline);
  EXPECT_EQ(image->pixel(2 * 3 + 1, 3 * 3 + 1).a, 0);
  EXPECT_EQ(image->pixel(2 * 3 - 1, 3 * 3).a, 0);
  EXPECT_EQ(image->pixel(2 * 3, 3 * 3 - 1).a, 0);

  // A selection limits the ink as it limits applying.
  std::vector<std::string> left(24, std::string(8, '#') + std::string(32, '.'));
  canvas->replaceSelectionMask(testing::maskFromArt(left));
  preview = tool.previewInCanvas(*canvas);
  ASSERT_TRUE(preview);
  EXPECT_EQ(inkOf(preview->ink, canvas->size()), inkOf(*tool.layerForApplyingInCanvas(*canvas)));
  EXPECT_LT(inkCount(inkOf(preview->ink, canvas->size())), inkCount(applied));
  // Ended: nothing is drawn and the view is told to clear what was.
  recorder.take();
  tool.clearTransientChangesInCanvas(*canvas);
  EXPECT_FALSE(tool.previewInCanvas(*canvas));
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{tempOf(shown)}));
}

// The style changed while the text is typed: the preview is drawn in the new style at once (the
// view redraws it whole), and ending the typing clears all that it covers, not only the box the
// old style had.
TEST_F(TextToolTest, EndingClearsThePreviewOfAStyleChangedWhileTyping) {
  tool.setFontSize(12);
  ASSERT_TRUE(tool.mouseDownAt({2, 3}, *canvas));
  tool.insertText("Ab", *canvas);
  testing::NotificationRecorder recorder(*canvas);
  tool.setFontSize(20);
  tool.setStyle(TextTool::kBold);
  const auto preview = tool.previewInCanvas(*canvas);
  ASSERT_TRUE(preview);
  const Rect shown = preview->box.unite(preview->caret);
  tool.clearTransientChangesInCanvas(*canvas);
  const auto posted = recorder.take();
  ASSERT_EQ(posted.size(), 1u);
  const std::string cleared = posted[0];
  // One rectangle that holds all the new preview.
  const auto numbers = cleared.substr(cleared.find("ChangedRectKey=") + 15);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(numbers.c_str(), "%d,%d,%dx%d", &x, &y, &w, &h), 4) << cleared;
  EXPECT_TRUE((Rect{{x, y}, {w, h}}).unite(shown) == (Rect{{x, y}, {w, h}})) << cleared << " does not hold " << tempOf(shown);
}

TEST_F(TextToolTest, HiddenLayerRefusesTheClick) {
  canvas->activeLayer()->setVisible(false);
  EXPECT_FALSE(tool.mouseDownAt({2, 3}, *canvas));
  EXPECT_FALSE(canvas->toolState());
  EXPECT_EQ(delegate->clicks, 0);
}

}  // namespace
}  // namespace vl
