// The layer list and the film strip inside the editor, end to end: a real document opened from a
// file in the fixture's data root, the editor presented as the browser presents it.
#include <QApplication>
#include <QDir>
#include <QTest>

#include <fstream>

#include "animation/film_strip_view_controller.h"
#include "animation/preview_view_controller.h"
#include "editor/project_view_controller.h"
#include "hud/progress_hud.h"
#include "layers/layer_popover_view_controller.h"
#include "layers/layers_view_controller.h"
#include "platform/data_root.h"
#include "platform/testing/wait.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class NoDelegate : public ProjectViewControllerDelegate {
 public:
  void documentDidClose(std::shared_ptr<VeltoDocument>, bool) override {}
};

class EditorLayersTest : public ui::testing::UiFixture {
 protected:
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    platform::UserDefaults::standard().remove(kShowPreviousFrameOverlayKey);
    window().setRootViewController(nullptr);
    drain();
    editor_.reset();
    if (document_ != nullptr) {
      std::optional<bool> closed;
      document_->close([&](bool ok) { closed = ok; });
      platform::testing::waitUntil([&] {
        drain();
        return closed.has_value();
      });
      document_.reset();
    }
    UiFixture::TearDown();
  }

  void present(bool animation) {
    std::optional<platform::Data> bytes =
        animation ? vl::NSerializer::archivedDataWithAnimationModel(*vl::testing::richAnimationModel({64, 48}))
                  : vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel({64, 48}));
    const auto path = platform::dataRoot() / (animation ? "Layers.vla" : "Layers.vli");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    document_ = std::make_shared<VeltoDocument>(path);
    std::optional<bool> opened;
    document_->open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      drain();
      return opened.has_value();
    }));
    editor_ = ProjectViewController::create(document_, delegate_);
    ASSERT_NE(editor_, nullptr);
    auto navigation = std::make_shared<ui::NavigationController>(editor_);
    navigation->setNavigationBarHidden(true);
    window().resize(1024, 768);
    window().setRootViewController(navigation);
    drain();
    editor_->canvasViewController().canvasView()->setSynchronousDrawingForTesting(true);
    drain();
  }

  std::shared_ptr<vl::Animation> animation() const {
    return std::get<std::shared_ptr<vl::AnimationDocumentModel>>(*document_->model())->animation();
  }

  QImage shot(const char* name) {
    QDir folder(QDir::current().filePath("screenshots"));
    folder.mkpath(".");
    QImage image = grab(editor_->view());
    EXPECT_TRUE(image.save(folder.filePath(name)));
    return image;
  }

  std::shared_ptr<NoDelegate> delegate_ = std::make_shared<NoDelegate>();
  std::shared_ptr<VeltoDocument> document_;
  std::shared_ptr<ProjectViewController> editor_;
};

TEST_F(EditorLayersTest, LayerListFillsItsPlaceAndServesTheCommands) {
  present(false);
  auto& list = editor_->layersViewController();
  auto canvas = editor_->currentCanvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(list.canvas(), canvas);
  EXPECT_EQ(list.view()->parentWidget(), editor_->layersView());
  EXPECT_TRUE(list.view()->isVisible());
  EXPECT_EQ(list.view()->size(), editor_->layersView()->size());
  const auto layers = canvas->layers().size();
  EXPECT_EQ(list.numberOfItems(*list.tableView(), 1), int(layers));

  // The key commands' actions act on the list's selected row (the active layer).
  editor_->duplicateLayer();
  drain();
  EXPECT_EQ(canvas->layers().size(), layers + 1);
  EXPECT_EQ(list.numberOfItems(*list.tableView(), 1), int(layers + 1));
  const auto active = canvas->layers()[std::size_t(canvas->indexOfActiveLayer())];
  const bool visible = active->visible();
  editor_->toggleLayer();
  EXPECT_EQ(active->visible(), !visible);
  editor_->toggleLayer();
  editor_->deleteLayer();
  drain();
  EXPECT_EQ(canvas->layers().size(), layers);
}

TEST_F(EditorLayersTest, PopoverFromThePanelEditsTheDocument) {
  present(false);
  auto& list = editor_->layersViewController();
  auto canvas = editor_->currentCanvas();
  const auto rows = list.numberOfItems(*list.tableView(), 1);
  ASSERT_GE(rows, 2);
  // Row 1: a layer with visible pixels under the top one.
  auto* cell = qobject_cast<LayerTableViewCell*>(list.tableView()->cellForItem({1, 1}));
  ASSERT_NE(cell, nullptr);
  const QImage before = grab(editor_->canvasViewController().canvasView());
  EXPECT_FALSE(document_->hasUnsavedChanges());
  tap(cell->moreButton());
  auto* popover = dynamic_cast<LayerPopoverViewController*>(list.presentedViewController());
  ASSERT_NE(popover, nullptr);
  popover->opacitySlider->setValue(50.0);
  EXPECT_DOUBLE_EQ(canvas->layers()[canvas->layers().size() - 2]->opacity(), 50.0);
  EXPECT_TRUE(platform::testing::waitUntil([&] {
    drain();
    return grab(editor_->canvasViewController().canvasView()) != before;
  }));
  EXPECT_TRUE(document_->hasUnsavedChanges());
  shot("editor-layer-popover.png");
  tap(popover->buttonNamed("Delete"));
  drain();
  EXPECT_EQ(list.presentedViewController(), nullptr);
  EXPECT_EQ(list.numberOfItems(*list.tableView(), 1), rows - 1);
  EXPECT_EQ(int(canvas->layers().size()), rows - 1);
}

TEST_F(EditorLayersTest, FilmStripChoosesTheEditedFrame) {
  present(true);
  auto& strip = editor_->filmStripViewController();
  const auto frames = animation()->frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(strip.view()->parentWidget(), editor_->view());
  EXPECT_TRUE(strip.isHidden());
  // Collapsed: only the bar shows above the view's bottom.
  EXPECT_EQ(strip.view()->y(), editor_->view()->height() - 44);
  EXPECT_EQ(strip.selectedFrame(), frames[0]);
  EXPECT_EQ(editor_->currentCanvas(), frames[0]->canvas());
  EXPECT_EQ(editor_->layersViewController().canvas(), frames[0]->canvas());

  // The frame commands go through the strip and the editor follows its selection.
  editor_->selectNextFrame();
  EXPECT_EQ(editor_->currentCanvas(), frames[1]->canvas());
  EXPECT_EQ(editor_->layersViewController().canvas(), frames[1]->canvas());
  editor_->selectPreviousFrame();
  EXPECT_EQ(editor_->currentCanvas(), frames[0]->canvas());
  editor_->addFrame();
  drain();
  ASSERT_EQ(animation()->frames().size(), frames.size() + 1);
  EXPECT_EQ(editor_->currentCanvas(), animation()->frames()[1]->canvas());
  editor_->deleteFrame();
  drain();
  EXPECT_EQ(animation()->frames().size(), frames.size());
  editor_->duplicateFrame();
  drain();
  ASSERT_EQ(animation()->frames().size(), frames.size() + 1);
  EXPECT_EQ(strip.selectedFrame(), animation()->frames()[strip.selectedFrame() == animation()->frames()[1] ? 1 : 2]);
  EXPECT_EQ(editor_->currentCanvas(), strip.selectedFrame()->canvas());
  // A click on a thumbnail switches the edited frame.
  editor_->toggleFilmStrip();
  drain();
  EXPECT_FALSE(strip.isHidden());
  EXPECT_EQ(strip.view()->y(), editor_->view()->height() - 244);
  strip.didSelect(*strip.collectionView(), {0, 0});
  EXPECT_EQ(editor_->currentCanvas(), animation()->frames()[0]->canvas());
  shot("editor-film-strip-open.png");
  // The strip's own toggle collapses the drawer through the editor.
  strip.toggleDrawer();
  EXPECT_TRUE(editor_->filmStripHidden());
  EXPECT_TRUE(strip.isHidden());
  EXPECT_EQ(editor_->filmStripTopConstraint()->constant, -44);
}

TEST_F(EditorLayersTest, CopiedFrameIsPastedAndReportedThroughTheEditor) {
  present(true);
  auto& strip = editor_->filmStripViewController();
  const auto frames = animation()->frames();
  ASSERT_GE(frames.size(), 2u);
  strip.copyFrame({0, 0});
  QStringList messages;
  for (auto* hud : editor_->view()->findChildren<kh::ProgressHUD*>(Qt::FindDirectChildrenOnly)) {
    messages << hud->label()->text();
  }
  EXPECT_EQ(messages, QStringList{"Copied Frame"});
  strip.pasteFrame({0, 1});
  drain();
  ASSERT_EQ(animation()->frames().size(), frames.size() + 1);
  EXPECT_EQ(animation()->frames()[2]->canvas()->createImageRep()->data(), frames[0]->canvas()->createImageRep()->data());
}

TEST_F(EditorLayersTest, ReloadedAnimationKeepsTheEditedFramePosition) {
  present(true);
  auto& strip = editor_->filmStripViewController();
  const auto old = animation();
  strip.selectFrame({0, 1}, false);
  std::optional<bool> reverted;
  document_->revertToContentsOfFile([&](bool ok) { reverted = ok; });
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    drain();
    return reverted.has_value();
  }));
  drain();
  ASSERT_EQ(reverted, true);
  ASSERT_NE(animation(), old);
  EXPECT_EQ(strip.animation(), animation());
  EXPECT_EQ(strip.selectedFrame(), animation()->frames()[1]);
  EXPECT_EQ(editor_->currentCanvas(), animation()->frames()[1]->canvas());
  EXPECT_EQ(editor_->layersViewController().canvas(), editor_->currentCanvas());
}

TEST_F(EditorLayersTest, PreviousFrameOverlayFollowsTheSettingAndTheFrame) {
  present(true);
  auto* view = editor_->canvasViewController().canvasView();
  const auto frames = animation()->frames();
  struct Case {
    bool on;
    int frame;
    bool overlay;
  };
  for (const Case& c : {Case{true, 0, false}, Case{true, 1, true}, Case{false, 1, false}}) {
    SCOPED_TRACE(c.frame);
    platform::UserDefaults::standard().set(kShowPreviousFrameOverlayKey, c.on);
    editor_->filmStripViewController().selectFrame({0, c.frame}, false);
    drain();
    const auto image = view->overlayImage();
    ASSERT_EQ(image != nullptr, c.overlay);
    if (c.overlay) {
      const auto expected = frames[std::size_t(c.frame - 1)]->canvas()->createImageRep();
      EXPECT_EQ(image->size(), expected->size());
      EXPECT_TRUE(image->data() == expected->data());
    }
  }
}

TEST_F(EditorLayersTest, ShowPreviewPresentsTheDocumentFullScreen) {
  present(true);
  editor_->showPreview();
  drain();
  auto* navigation = dynamic_cast<ui::NavigationController*>(editor_->presentedViewController());
  ASSERT_NE(navigation, nullptr);
  EXPECT_EQ(navigation->barStyle(), ui::BarStyle::black);
  auto* preview = dynamic_cast<PreviewViewController*>(navigation->topViewController());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->document(), document_);
}

}  // namespace
}  // namespace velto
