/*
 * Tests the document models together with Grid and the Background kinds. The model tests check the
 * factories' null guards and that setUndoManager reaches the canvas, every frame and cels inserted
 * later. They also check that only main-background changes register an undo step and post the
 * change notification, including on undo and redo, and that setters keep the backgrounds non-null.
 * The Grid test checks defaults and the copy-returning modifiers. The Background tests check coder
 * names, default names, type numbers and deep copies, and use RecordingLayer to see how
 * updateLayer paints a layer.
 */
#include "tessellum/core/document_model.h"

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "platform/undo_manager.h"

#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {


TEST(DocumentModel, RefusesMissingRequiredParts) {
  auto canvas = Canvas::initWithSize({2, 2}, Color{});
  auto main = SlashyBackground::init();
  auto preview = MonotoneBackground::init();
  EXPECT_TRUE(CanvasDocumentModel::initWithExportInfo({}, main, nullptr, preview, nullptr, Grid{}, canvas));
  EXPECT_FALSE(CanvasDocumentModel::initWithExportInfo({}, nullptr, nullptr, preview, nullptr, Grid{}, canvas));
  EXPECT_FALSE(CanvasDocumentModel::initWithExportInfo({}, main, nullptr, nullptr, nullptr, Grid{}, canvas));
  EXPECT_FALSE(CanvasDocumentModel::initWithExportInfo({}, main, nullptr, preview, nullptr, Grid{}, nullptr));
  // The animation factory rejects a null animation the same way.
  EXPECT_FALSE(AnimationDocumentModel::initWithExportInfo({}, main, nullptr, preview, nullptr, Grid{}, nullptr));
}

TEST(DocumentModel, UndoManagerReachesCanvasAndEveryFrame) {
  auto model = testing::richCanvasModel({4, 4});
  auto undo = platform::UndoManager::create();
  model->setUndoManager(undo);
  EXPECT_EQ(model->undoManager(), undo);
  EXPECT_EQ(model->canvas()->undoManager(), undo);

  auto animationModel = testing::richAnimationModel({4, 4});
  animationModel->setUndoManager(undo);
  for (const auto& canvas : animationModel->animation()->canvases()) EXPECT_EQ(canvas->undoManager(), undo);
  auto later = Cel::initWithSize({4, 4}, Color{}, 1);
  // This cel is inserted after setUndoManager, yet its canvas still gets the manager, so insertion
  // passes it on.
  animationModel->animation()->basicInsertCel(later, 1);
  EXPECT_EQ(later->canvas()->undoManager(), undo);
  EXPECT_EQ(animationModel->animation()->frames()[1], later);
}

TEST(DocumentModel, OnlyTheMainBackgroundRegistersAnUndoStep) {
  auto model = testing::richCanvasModel({4, 4});
  auto undo = platform::UndoManager::create();
  model->setUndoManager(undo);
  const auto original = model->mainBackground();
  const auto originalPreview = model->previewBackground();

  // Grid and preview changes register nothing, so the group leaves nothing to undo.
  undo->performInGroup([&] {
    model->setGrid(Grid{}.toggledGrid());
    model->setPreviewBackground(MonotoneBackground::init());
  });
  EXPECT_FALSE(undo->canUndo());

  auto flat = MonotoneBackground::init();
  undo->performInGroup([&] { model->setMainBackground(flat); });
  ASSERT_TRUE(undo->canUndo());
  // The name comes from DocumentModelBase::kChangeBackgroundActionName.
  EXPECT_EQ(undo->undoActionName(), "Change Background");
  undo->undo();
  EXPECT_EQ(model->mainBackground(), original);
  // Undoing calls setMainBackground, which registers only the redo step: no new undo step appears.
  EXPECT_FALSE(undo->canUndo());  // one step
  ASSERT_TRUE(undo->canRedo());
  undo->redo();
  EXPECT_EQ(model->mainBackground(), flat);
  // Undo and redo touch only the main background, so the preview set earlier stays changed.
  EXPECT_NE(model->previewBackground(), originalPreview);  // not touched by undo or redo

  // A step left behind by a closed document does nothing.
  model.reset();
  // The step's weak_ptr no longer locks, so this undo runs without touching any model.
  undo->undo();
}

// Whoever changes the main background, a pick, its undo or its redo, tells it once with the model,
// which then holds the new one: the views that show it follow.
TEST(DocumentModel, MainBackgroundChangesAreToldForUndoAndRedoToo) {
  auto model = testing::richCanvasModel({4, 4});
  auto other = testing::richCanvasModel({4, 4});
  auto undo = platform::UndoManager::create();
  model->setUndoManager(undo);
  const auto original = model->mainBackground();
  std::vector<std::shared_ptr<Background>> told;
  // The observer filters on the object cast to DocumentModelBase*, because the model posts itself
  // from inside that base class. Reading mainBackground in the callback works because the post
  // comes after the lock is released.
  platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
      DocumentModelMainBackgroundChangedNotificationName, static_cast<DocumentModelBase*>(model.get()),
      [&](const platform::Notification&) { told.push_back(model->mainBackground()); });

  auto flat = MonotoneBackground::init();
  undo->performInGroup([&] { model->setMainBackground(flat); });
  EXPECT_EQ(told, (std::vector<std::shared_ptr<Background>>{flat}));
  undo->undo();
  EXPECT_EQ(told, (std::vector<std::shared_ptr<Background>>{flat, original}));
  undo->redo();
  EXPECT_EQ(told, (std::vector<std::shared_ptr<Background>>{flat, original, flat}));

  // Nothing else tells it: no background, the preview background, the grid, another model.
  model->setMainBackground(nullptr);
  model->setPreviewBackground(MonotoneBackground::init());
  model->setGrid(Grid{}.toggledGrid());
  // The other model posts with itself as object, which the filter skips.
  other->setMainBackground(MonotoneBackground::init());
  // Three posts: the pick, the undo and the redo.
  EXPECT_EQ(told.size(), 3u);
}

TEST(DocumentModel, SettersKeepRequiredBackgrounds) {
  auto model = testing::richCanvasModel({4, 4});
  auto flat = MonotoneBackground::init();
  model->setMainBackground(flat);
  EXPECT_EQ(model->mainBackground(), flat);
  model->setMainBackground(nullptr);
  EXPECT_EQ(model->mainBackground(), flat);
  model->setPreviewBackground(flat);
  model->setPreviewBackground(nullptr);
  EXPECT_EQ(model->previewBackground(), flat);
  model->setGrid(Grid{}.toggledGrid());
  EXPECT_TRUE(model->grid().shouldDraw());
}

TEST(Grid, DefaultsAndChangedCopies) {
  const Grid g;
  EXPECT_FALSE(g.shouldDraw());
  EXPECT_FALSE(g.isometric());
  EXPECT_EQ(g.unitSize(), (Size{1, 1}));
  EXPECT_EQ(g.color(), (Color{0, 0, 0, 64}));
  EXPECT_TRUE(g.toggledGrid().shouldDraw());
  EXPECT_TRUE(g.toggledIsometricGrid().isometric());
  EXPECT_EQ(g.gridByChangingColor({1, 2, 3, 4}).color(), (Color{1, 2, 3, 4}));
  // A width of 0 is raised to 1 and a height of 5000 is lowered to 4096.
  EXPECT_EQ(g.gridByChangingSize({0, 5000}).unitSize(), (Size{1, 4096}));
  // Toggling twice gives back an equal grid.
  EXPECT_EQ(g.gridByChangingSize({8, 8}).toggledGrid().toggledGrid(), g.gridByChangingSize({8, 8}));
  EXPECT_EQ(g.copy(), g);
}

// A fake layer that records the last fill, pattern and pattern scale and counts clears. clear()
// resets fill and pattern, so a later check shows whether an update cleared first. setImage is
// ignored.
struct RecordingLayer : BackgroundLayer {
  int scale = 1;
  std::optional<Color> fill;
  std::shared_ptr<const Image> pattern;
  int patternScale = 0;
  int clears = 0;
  int screenScale() const override { return scale; }
  void setFillColor(Color c) override { fill = c; }
  void setPattern(std::shared_ptr<const Image> tile, int s) override {
    pattern = std::move(tile);
    patternScale = s;
  }
  void setImage(std::shared_ptr<const Image>, int, bool) override {}
  void clear() override {
    ++clears;
    fill.reset();
    pattern.reset();
  }
};

TEST(Background, KindsNamesAndDefaults) {
  struct Case {
    std::shared_ptr<Background> background;
    const char* coder;
    const char* defaultName;
    std::int64_t type;
  };
  // Type numbers run 0..3 in the order flat, checkerboard, slashed, image.
  for (const Case& c : {Case{MonotoneBackground::init(), "VLMonotoneBackground", "Flat", 0},
                        Case{CheckeredBackground::init(), "VLCheckeredBackground", "Checkerboard", 1},
                        Case{SlashyBackground::init(), "VLSlashyBackground", "Slashed", 2},
                        Case{ImageBackground::init(), "VLImageBackground", "Image", 3}}) {
    EXPECT_EQ(c.background->classForCoder(), c.coder);
    EXPECT_EQ(c.background->defaultName(), c.defaultName);
    EXPECT_EQ(c.background->type(), c.type);
    EXPECT_FALSE(c.background->name());
    c.background->setBuiltIn(true);
    c.background->setName("Mine");
    auto copy = c.background->copy();
    EXPECT_NE(copy, c.background);
    // A copy drops the built-in flag. Once the flag is set back, sameBackground finds it equal,
    // name included.
    EXPECT_FALSE(copy->isBuiltIn());
    copy->setBuiltIn(true);
    EXPECT_TRUE(testing::sameBackground(c.background.get(), copy.get()));
  }
  EXPECT_EQ(MonotoneBackground::init()->color(), (Color{255, 255, 255, 255}));
  EXPECT_EQ(CheckeredBackground::init()->color(), (Color{0xCC, 0xCC, 0xCC, 255}));
  EXPECT_EQ(ImageBackground::init()->options(), ImageBackground::kFit);
  EXPECT_TRUE(ImageBackground::init()->allowSmoothing());
}

TEST(Background, CopiesAreDeep) {
  auto original = SlashyBackground::init();
  auto copy = std::static_pointer_cast<SlashyBackground>(original->copy());
  copy->setColor({1, 1, 1, 1});
  // The copy's colour change leaves the original at its default, so the copy shares no state with
  // it.
  EXPECT_EQ(original->color(), SlashyBackground::kDefaultColor);
}

TEST(Background, UpdatesLayersAtScreenScale) {
  RecordingLayer layer;
  MonotoneBackground::initWithName("n", Color{3, 4, 5, 6})->updateLayer(layer);
  EXPECT_EQ(layer.fill, (Color{3, 4, 5, 6}));
  EXPECT_FALSE(layer.pattern);

  layer.scale = 2;
  SlashyBackground::init()->updateLayer(layer);
  // The fill left by the monotone update is gone: the slashy update cleared the layer first.
  EXPECT_FALSE(layer.fill);  // cleared first
  ASSERT_TRUE(layer.pattern);
  EXPECT_EQ(layer.patternScale, 2);
  ASSERT_EQ(layer.pattern->size(), (Size{16, 16}));  // 8 points at 2 pixels a point
  // Stripes: 2 points on, 6 off, along x + y.
  for (std::int32_t y = 0; y < 16; ++y) {
    for (std::int32_t x = 0; x < 16; ++x) {
      // At scale 2, (x+y) % 16 < 4 marks 4 pixels (2 points) of stripe colour, followed by 12
      // pixels (6 points) of back colour along each diagonal.
      const Color expected = (x + y) % 16 < 4 ? SlashyBackground::kDefaultColor : SlashyBackground::kDefaultBackColor;
      ASSERT_EQ(layer.pattern->pixel(x, y), expected) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vl
