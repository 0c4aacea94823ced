/*
 * Tests FillTool and EyedropperTool on small canvases built from character art, where each
 * character stands for one palette colour. A shared fixture gives every test a fresh undo manager,
 * and canvasOf attaches it so that the tools' steps register there. The fill is checked for
 * contiguous and global regions, tolerance, transparent pixels, merged and active-layer sampling,
 * selection limits, refused points, and undo. The eyedropper is checked for both colour sources
 * and for its weak delegate. Finally, the fill's region on three 4096² scenes is compared pixel by
 * pixel with a flood fill run by the libvips command-line tool.
 */
#include "tessellum/core/tools/sampling_tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/testing/notification_recorder.h"
#include "tessellum/core/testing/pixel_art.h"
#include "tessellum/core/tools/flood_fill.h"

namespace vl {
namespace {

// Serves as the fill colour and is also palette entry 'R', so filled pixels read back as 'R'
// through artOf.
constexpr Color kSampleRed{255, 0, 0, 255};

// The art's characters and their colours: '.' white, '#' black, 'n' 10 away from white, 'f' 11
// away, 't' and 'u' transparent with different colour bytes, 'R' the fill colour.
const testing::Palette& palette() {
  // With tolerance 10, '.' and 'n' match (red differs by 10, green by 5), but 'f' does not,
  // because its green byte 244 is 11 below 255.
  static const testing::Palette p = {{'.', {255, 255, 255, 255}}, {'#', {0, 0, 0, 255}},
                                          {'n', {245, 250, 255, 255}}, {'f', {255, 244, 255, 255}},
                                          {'t', {10, 20, 30, 0}},      {'u', {0, 0, 0, 0}},
                                          {'R', kSampleRed}};
  return p;
}

TileTablePtr tableOf(const std::vector<std::string>& art) { return testing::tableFromArt(art, palette()); }
std::vector<std::string> artOf(const Layer& layer) { return testing::artOf(layer, palette()); }

// Sets mask value 255 for columns x < width / 2 and 0 elsewhere; for width 8 that is columns 0 to
// 3.
std::shared_ptr<const SelectionMask> leftHalf(Size size) {
  std::vector<std::uint8_t> values(std::size_t(size.width) * std::size_t(size.height));
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width / 2; ++x) values[std::size_t(y * size.width + x)] = 255;
  }
  return SelectionMask::fromValues(size, values);
}

// SetUp creates a new undo manager for each test, so no test sees another's steps.
class SamplingTools : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    undo = platform::UndoManager::create();
  }
  // Takes the width from the first row and the height from the row count, so the art must be
  // non-empty; the canvas has one layer, "Art", which is active.
  std::shared_ptr<Canvas> canvasOf(const std::vector<std::string>& art) {
    auto canvas = Canvas::initWithLayers({std::int32_t(art[0].size()), std::int32_t(art.size())},
                                         {{{"Art"}, tableOf(art)}}, 0);
    canvas->setUndoManager(undo);
    return canvas;
  }
  std::shared_ptr<platform::UndoManager> undo;
};

// Each case fills a fresh canvas, checks the result, checks that the undo step is named "Fill" and
// that undoing restores the art, then clears the shared undo manager before the next case.
TEST_F(SamplingTools, FillTable) {
  const std::vector<std::string> walls = {"..#.....", "..#.....", "###.....", "........"};
  const std::vector<std::string> near = {".nf#....", "nnf#...."};
  const std::vector<std::string> clear = {"tu.t", "uu#t"};
  struct Case {
    const char* what;
    std::vector<std::string> art;
    Point point;
    std::int32_t tolerance;
    bool contiguous;
    std::vector<std::string> expected;
  };
  // Trace of "contiguous": at tolerance 0 from (0,0), the '#' walls enclose the 2x2 white block,
  // so only it turns red; "global" ignores the walls and fills every white pixel; at "tolerance
  // 255" every channel difference matches, so even '#' and 'f' are filled.
  const Case cases[] = {
      {"contiguous", walls, {0, 0}, 0, true, {"RR#.....", "RR#.....", "###.....", "........"}},
      {"global", walls, {0, 0}, 0, false, {"RR#RRRRR", "RR#RRRRR", "###RRRRR", "RRRRRRRR"}},
      {"contiguous from the other side", walls, {7, 3}, 0, true, {"..#RRRRR", "..#RRRRR", "###RRRRR", "RRRRRRRR"}},
      {"tolerance 10", near, {0, 0}, 10, true, {"RRf#....", "RRf#...."}},
      {"tolerance 10 global", near, {0, 0}, 10, false, {"RRf#RRRR", "RRf#RRRR"}},
      {"tolerance 255", near, {0, 0}, 255, true, {"RRRRRRRR", "RRRRRRRR"}},
      {"transparent pixels are one colour", clear, {0, 0}, 0, true, {"RR.t", "RR#t"}},
      {"transparent pixels are one colour, global", clear, {1, 0}, 0, false, {"RR.R", "RR#R"}},
  };
  for (const Case& c : cases) {
    auto canvas = canvasOf(c.art);
    FillTool fill;
    fill.setColor(kSampleRed);
    fill.setTolerance(c.tolerance);
    fill.setContiguous(c.contiguous);
    EXPECT_TRUE(fill.mouseDownAt(c.point, *canvas)) << c.what;
    EXPECT_EQ(artOf(*canvas->activeLayer()), c.expected) << c.what;
    EXPECT_EQ(undo->undoActionName(), "Fill");
    undo->undo();
    EXPECT_EQ(artOf(*canvas->activeLayer()), c.art) << c.what << " undone";
    undo->removeAllActions();
  }
}

// The new layer is transparent and active; the region comes from the merged picture, so only the
// enclosed 2x2 white area is painted into the new layer and the rest stays 'u'.
TEST_F(SamplingTools, FillSamplesTheMergedLayersIntoATransparentActiveLayer) {
  auto canvas = canvasOf({"..#.....", "..#.....", "###....."});
  canvas->addNewLayer();
  FillTool fill;
  fill.setColor(kSampleRed);
  fill.setSamplingMode(FillTool::kSampleMerged);
  ASSERT_TRUE(fill.mouseDownAt({0, 0}, *canvas));
  EXPECT_EQ(artOf(*canvas->activeLayer()), (std::vector<std::string>{"RRuuuuuu", "RRuuuuuu", "uuuuuuuu"}));
  // Sampling the (transparent) active layer instead fills all of it.
  undo->undo();
  fill.setSamplingMode(FillTool::kSampleActiveLayer);
  ASSERT_TRUE(fill.mouseDownAt({0, 0}, *canvas));
  EXPECT_EQ(artOf(*canvas->activeLayer()), (std::vector<std::string>{"RRRRRRRR", "RRRRRRRR", "RRRRRRRR"}));
}

TEST_F(SamplingTools, FillIsLimitedAndRefusedWhereItMust) {
  auto canvas = canvasOf({"........", "........"});
  canvas->replaceSelectionMask(leftHalf(canvas->size()));
  testing::NotificationRecorder recorder(*canvas);
  std::vector<Color> used;
  auto token = addColorUsedObserver([&](const Canvas&, Color c) { used.push_back(c); });
  FillTool fill;
  fill.setColor(kSampleRed);
  // A whole gesture: the fill happens at the mouse-down; drags and the mouse-up add nothing.
  ASSERT_TRUE(fill.mouseDownAt({1, 1}, *canvas));
  // These drags and the mouse-up come after the fill, and the checks below show they add no pixels
  // or notifications.
  fill.mouseDraggedFrom({1, 1}, {2, 1}, *canvas);
  fill.mouseDraggedFrom({2, 1}, {2, 0}, *canvas);
  fill.mouseUpAt({2, 0}, *canvas);
  EXPECT_EQ(artOf(*canvas->activeLayer()), (std::vector<std::string>{"RRRR....", "RRRR...."}));
  // The region from (1,1) is the whole white canvas, clipped by the selection to columns 0 to 3,
  // which gives the single changed rect 0,0 4x2.
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"Changed{CanvasLayerKey=0,ChangedRectKey=0,0,4x2,LayerKey='Art'}"});
  // The colour-used observer fires once, with the fill colour.
  EXPECT_EQ(used, std::vector<Color>{kSampleRed});
  undo->removeAllActions();
  // Outside the selection: nothing; outside the canvas: refused.
  EXPECT_TRUE(fill.mouseDownAt({6, 1}, *canvas));
  // (8,0) and (0,2) are each one past the width or the height; kNoPoint is refused as well.
  for (const Point p : {Point{-1, 0}, Point{8, 0}, Point{0, 2}, kNoPoint}) EXPECT_FALSE(fill.mouseDownAt(p, *canvas));
  // The colour it already has: nothing changes, nothing is posted or registered.
  ASSERT_TRUE(fill.mouseDownAt({0, 0}, *canvas));
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_FALSE(undo->canUndo());
  // Still the one entry from the first fill.
  EXPECT_EQ(used.size(), 1u);
}

// Records each picked colour in order and checks that the button is 0.
class Picker : public EyedropperToolDelegate {
 public:
  void eyedropperToolDidPickColor(Color color, std::int32_t button) override {
    picked.push_back(color);
    EXPECT_EQ(button, 0);
  }
  std::vector<Color> picked;
};

// The top layer is red at opacity 50 over the bottom-left black pixel. The picks are: the press at
// (0,0) gives the composite; the drag to (0,1) gives white, since the top is transparent there;
// (5,1) is outside and gives nothing; after the switch to the active-layer source, (1,0) gives the
// top layer's own red; the mouse-up adds nothing.
TEST_F(SamplingTools, EyedropperPicksFromTheCompositeOrTheActiveLayer) {
  auto canvas = canvasOf({"#.", ".."});
  auto top = canvas->addNewLayer();
  // The opacity and tile changes below are made with no undo manager attached.
  canvas->setUndoManager(nullptr);
  top->setOpacity(50);
  canvas->replaceLayerTiles(*top, tableOf({"RR", "uu"}));
  auto picker = std::make_shared<Picker>();
  EyedropperTool eyedropper;
  eyedropper.setDelegate(picker);
  testing::NotificationRecorder recorder(*canvas);
  ASSERT_TRUE(eyedropper.mouseDownAt({0, 0}, *canvas));
  eyedropper.mouseDraggedFrom({0, 0}, {0, 1}, *canvas);
  eyedropper.mouseDraggedFrom({0, 1}, {5, 1}, *canvas);  // outside: nothing
  eyedropper.setColorSource(EyedropperTool::kSourceActiveLayer);
  eyedropper.mouseDraggedFrom({5, 1}, {1, 0}, *canvas);
  eyedropper.mouseUpAt({1, 0}, *canvas);
  // Takes the expected composite from the canvas's own rendering rather than blending by hand; the
  // check below shows that it differs from the top layer's red.
  const Color composite = canvas->createImageRep()->pixel(0, 0);
  EXPECT_EQ(picker->picked, (std::vector<Color>{composite, Color{255, 255, 255, 255}, kSampleRed}));
  EXPECT_NE(composite, kSampleRed);
  // x = 2 is one past the width of 2.
  EXPECT_FALSE(eyedropper.mouseDownAt({2, 0}, *canvas));
  // No pick along the way posted any canvas notification.
  EXPECT_TRUE(recorder.take().empty());
  // Held weakly: a released delegate is simply not called.
  std::weak_ptr<Picker> weak = picker;
  picker.reset();
  // Still true without a delegate.
  EXPECT_TRUE(eyedropper.mouseDownAt({0, 0}, *canvas));
  EXPECT_TRUE(weak.expired());
}

// ---- The same region as an independent flood fill ----

constexpr std::int32_t kPeerSide = 4096;

enum class Scene { Open, Maze, Checkerboard };

// White with a black frame a few pixels in; a maze of random walls; a 1-pixel checkerboard.
std::shared_ptr<const Image> sceneImage(Scene scene) {
  const std::int32_t n = kPeerSide;
  // Every byte starts at 255 (opaque white); black pixels set only their three colour bytes to 0,
  // so alpha stays 255.
  Data bytes(std::size_t(n) * std::size_t(n) * 4, 255);
  // The fixed seed makes the maze the same on every run.
  std::mt19937 random(7);
  for (std::int32_t y = 0; y < n; ++y) {
    for (std::int32_t x = 0; x < n; ++x) {
      bool black = false;
      if (scene == Scene::Open) black = x == 5 || y == 5 || x == n - 6 || y == n - 6;
      // Walls can only lie on every eighth row and column, and about two thirds of those grid
      // pixels are black.
      if (scene == Scene::Maze) black = (x % 8 == 0 || y % 8 == 0) && random() % 3 != 0;
      // No two 4-neighbours share a colour; the seed (2051, 2051) has an even sum and is white, so
      // the contiguous fill at tolerance 0 covers only that pixel.
      if (scene == Scene::Checkerboard) black = (x + y) % 2 == 1;
      if (black) std::fill_n(bytes.begin() + (std::size_t(y) * n + x) * 4, 3, 0);
    }
  }
  return Image::create({n, n}, std::move(bytes));
}

// Detects the vips command-line tool by the exit status of a version query.
bool hasVips() { return std::system("vips --version > /dev/null 2>&1") == 0; }

// Uses FillTool's defaults (tolerance 0, contiguous, active layer) against vips draw_flood --equal
// from the same seed.
TEST_F(SamplingTools, FloodFillRegionEqualsTheIndependentFill) {
  if (!hasVips()) GTEST_SKIP() << "vips (libvips-tools) is not installed";
  const auto folder = dataRoot() / "flood";
  std::filesystem::create_directories(folder);
  // (2051, 2051), inside the Open scene's frame at 5 and 4090.
  const Point seed{kPeerSide / 2 + 3, kPeerSide / 2 + 3};
  for (const Scene scene : {Scene::Open, Scene::Maze, Scene::Checkerboard}) {
    auto image = sceneImage(scene);
    const auto raw = (folder / "in.raw").string(), v = (folder / "in.v").string(), out = (folder / "out.raw").string();
    {
      std::ofstream file(raw, std::ios::binary);
      file.write(reinterpret_cast<const char*>(image->bytes()), std::streamsize(image->data().size()));
    }
    const std::string side = std::to_string(kPeerSide);
    // rawload reads side x side pixels with 4 bands; draw_flood --equal paints opaque red over the
    // pixels connected to the seed that equal it; rawsave writes the raw bytes back.
    const std::string command = "vips rawload " + raw + " " + v + " " + side + " " + side + " 4 && vips draw_flood " +
                                v + " '255 0 0 255' " + std::to_string(seed.x) + " " + std::to_string(seed.y) +
                                " --equal && vips rawsave " + v + " " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(out, std::ios::binary);
    Data peer(image->data().size());
    file.read(reinterpret_cast<char*>(peer.data()), std::streamsize(peer.size()));
    // A short read means vips wrote fewer bytes than the image holds.
    ASSERT_EQ(file.gcount(), std::streamsize(peer.size()));

    auto canvas = Canvas::initWithBitmapImage(*image);
    FillTool fill;
    fill.setColor(kSampleRed);
    ASSERT_TRUE(fill.mouseDownAt(seed, *canvas));
    auto ours = canvas->createImageRep();
    std::size_t filled = 0, differing = 0;
    // A pixel counts as filled when its RGB is exactly red, with alpha ignored; no scene contains
    // red before the fill.
    for (std::size_t i = 0; i < peer.size(); i += 4) {
      const bool peerFilled = peer[i] == 255 && peer[i + 1] == 0 && peer[i + 2] == 0;
      const bool ourFilled = ours->bytes()[i] == 255 && ours->bytes()[i + 1] == 0 && ours->bytes()[i + 2] == 0;
      filled += ourFilled;
      differing += peerFilled != ourFilled;
    }
    EXPECT_EQ(differing, 0u) << "scene " << int(scene);
    // Guards against both fills doing nothing, which would also give zero differences.
    EXPECT_GT(filled, 0u);
  }
}

}  // namespace
}  // namespace vl
