// The layer list and the film strip inside the editor, end to end: a real document opened from a
// file in the fixture's data root, the editor presented as the browser presents it.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "animation/film_strip_view_controller.h"
#include "animation/preview_view_controller.h"
#include "editor/project_view_controller.h"
#include "hud/progress_hud.h"
#include "layers/layer_popover_view_controller.h"
#include "layers/layers_view_controller.h"
#include "platform/data_root.h"
#include "platform/testing/build_path.h"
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
#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/binding.h"
#include "ui/collection_view.h"
#include "ui/navigation_controller.h"
#include "editor/testing/editor_fixture.h"

namespace velto {
namespace {

class NoDelegate : public ProjectViewControllerDelegate {
 public:
  void documentDidClose(std::shared_ptr<VeltoDocument>, bool) override {}
};

class EditorLayersTest : public testing::EditorFixture {
 protected:
  void TearDown() override {
    ui::Animator::setEnabledForTesting(false);
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    platform::UserDefaults::standard().remove(kShowPreviousFrameOverlayKey);
    EditorFixture::TearDown();
  }

  void present(bool animation, std::shared_ptr<vl::AnimationDocumentModel> model = nullptr) {
    document_ = openDocument(animation, {64, 48}, "Layers", std::move(model));
    presentEditor(delegate_);
  }

  std::shared_ptr<vl::Animation> animation() const {
    return std::get<std::shared_ptr<vl::AnimationDocumentModel>>(*document_->model())->animation();
  }

  // A mouse drag on the strip's handle: pressed at its centre, moved in `steps` to `dy` points
  // above (the handle moves with the drawer, so the points are fixed in the window), released.
  void dragHandle(double dy, int steps = 8) {
    QWidget* handle = editor_->filmStripViewController().dragArea;
    QWidget* top = handle->window();
    const QPoint start = handle->mapTo(top, handle->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(top, start));
    for (int i = 1; i <= steps; ++i) {
      QTest::mouseMove(handle, handle->mapFrom(top, start + QPoint(0, int(std::lround(dy * i / steps)))));
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(top, start + QPoint(0, int(std::lround(dy)))));
    drain();
  }

  // A right click on frame `item` of the open drawer, then the entry of that title in the menu it
  // opens (null: the menu stays open and is returned).
  QMenu* frameMenu(int item, const QString& title = QString()) {
    auto* collection = editor_->filmStripViewController().collectionView();
    QWidget* cell = collection->cellForItem({0, item});
    EXPECT_NE(cell, nullptr);
    if (cell == nullptr) return nullptr;
    QTest::mouseClick(cell, Qt::RightButton, {}, cell->rect().center());
    drain();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_NE(menu, nullptr);
    if (menu == nullptr || title.isEmpty()) return menu;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == title) chosen = action;
    }
    EXPECT_NE(chosen, nullptr) << title.toStdString();
    if (chosen != nullptr) {
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    }
    drain();
    return nullptr;
  }

  // The editor's window with the popup menus open over it, as one picture (grown to hold a menu
  // that reaches past the window's edge).
  QImage windowShot(const char* name) {
    QWidget* top = editor_->view()->window();
    const QImage window = grab(top);
    const QPoint origin = top->mapToGlobal(QPoint(0, 0));
    QRect bounds(QPoint(0, 0), window.size());
    std::vector<std::pair<QPoint, QImage>> menus;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) {
        menus.emplace_back(menu->pos() - origin, grab(menu));
        bounds |= QRect(menus.back().first, menus.back().second.size());
      }
    }
    QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawImage(-bounds.topLeft(), window);
    for (const auto& [at, picture] : menus) painter.drawImage(at - bounds.topLeft(), picture);
    painter.end();
    QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
    folder.mkpath(".");
    EXPECT_TRUE(image.save(folder.filePath(name)));
    return image;
  }

  static std::shared_ptr<vl::AnimationDocumentModel> fourFrames() {
    std::vector<std::shared_ptr<vl::Cel>> cels;
    const vl::Color colours[] = {{220, 60, 40, 255}, {40, 160, 80, 255}, {50, 90, 220, 255}, {230, 190, 40, 255}};
    const double durations[] = {0.1, 0.25, 0.5, 1.0};
    for (int i = 0; i < 4; ++i) cels.push_back(vl::Cel::initWithSize({64, 48}, colours[i], durations[i]));
    const vl::testing::BackgroundSet b = vl::testing::allBackgroundKinds();
    return vl::AnimationDocumentModel::initWithExportInfo(vl::ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                          vl::Grid{}, vl::Animation::initWithFrames(cels));
  }

  std::shared_ptr<NoDelegate> delegate_ = std::make_shared<NoDelegate>();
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
  EXPECT_TRUE(pumpUntil([&] { return grab(editor_->canvasViewController().canvasView()) != before; }));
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
  // The copy goes right after the selected frame and becomes the selected one.
  const auto beforeDuplicate = animation()->frames();
  const auto original = std::find(beforeDuplicate.begin(), beforeDuplicate.end(), strip.selectedFrame());
  ASSERT_NE(original, beforeDuplicate.end());
  const std::size_t position = std::size_t(original - beforeDuplicate.begin());
  editor_->duplicateFrame();
  drain();
  ASSERT_EQ(animation()->frames().size(), frames.size() + 1);
  const auto copy = animation()->frames()[position + 1];
  EXPECT_EQ(animation()->frames()[position], *original);
  EXPECT_NE(copy, *original);
  EXPECT_EQ(copy->canvas()->layers().size(), (*original)->canvas()->layers().size());
  EXPECT_EQ(copy->canvas()->activeLayer()->createQuickImage()->data(),
            (*original)->canvas()->activeLayer()->createQuickImage()->data());
  EXPECT_EQ(strip.selectedFrame(), copy);
  EXPECT_EQ(editor_->currentCanvas(), copy->canvas());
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

// The handle's real mouse drags inside the editor move the drawer and snap it (animations off:
// the snap lands at once).
TEST_F(EditorLayersTest, HandleDragsMoveAndSnapTheDrawer) {
  present(true);
  auto& strip = editor_->filmStripViewController();
  const int h = editor_->view()->height();
  struct Case {
    double dy;
    double after;
  };
  // Up 150 opens; up 90 from collapsed stays collapsed; exactly 100 (release at -144) opens.
  for (const Case& c : {Case{-150, -244}, Case{-90, -44}, Case{-100, -244}}) {
    SCOPED_TRACE(c.dy);
    if (!editor_->filmStripHidden()) editor_->toggleFilmStripDrawer();
    ASSERT_EQ(strip.view()->y(), h - 44);
    dragHandle(c.dy);
    EXPECT_EQ(editor_->filmStripTopConstraint()->constant, c.after);
    EXPECT_EQ(strip.isHidden(), c.after == -44);
    EXPECT_EQ(strip.view()->y(), h + int(c.after));
  }

  // During a drag the drawer follows the pointer and stops at both ends.
  if (!editor_->filmStripHidden()) editor_->toggleFilmStripDrawer();
  QWidget* handle = strip.dragArea;
  QWidget* top = handle->window();
  const QPoint start = handle->mapTo(top, handle->rect().center());
  QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(top, start));
  for (int dy : {-20, -60, -120}) {
    QTest::mouseMove(handle, handle->mapFrom(top, start + QPoint(0, dy)));
    EXPECT_EQ(editor_->filmStripTopConstraint()->constant, -44 + dy);
    EXPECT_EQ(strip.view()->y(), h - 44 + dy);
  }
  QTest::mouseMove(handle, handle->mapFrom(top, start + QPoint(0, -400)));
  EXPECT_EQ(editor_->filmStripTopConstraint()->constant, -244);
  QTest::mouseMove(handle, handle->mapFrom(top, start + QPoint(0, 300)));
  EXPECT_EQ(editor_->filmStripTopConstraint()->constant, -44);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(top, start + QPoint(0, 300)));
  drain();
  EXPECT_TRUE(editor_->filmStripHidden());

  // A click on the collapsed handle reloads the frames (a frame changed while collapsed shows its
  // new look) and opens the drawer; a second click collapses it.
  animation()->frames()[0]->basicSetDuration(4.0);
  QTest::mouseClick(strip.dragArea, Qt::LeftButton, {}, strip.dragArea->rect().center());
  drain();
  EXPECT_FALSE(editor_->filmStripHidden());
  EXPECT_EQ(strip.view()->y(), h - 244);
  auto* first = strip.collectionView()->cellForItem({0, 0});
  ASSERT_NE(first, nullptr);
  QStringList texts;
  for (auto* label : first->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("4.000 s")) << texts.join(", ").toStdString();
  QTest::mouseClick(strip.dragArea, Qt::LeftButton, {}, strip.dragArea->rect().center());
  drain();
  EXPECT_TRUE(editor_->filmStripHidden());
  EXPECT_EQ(strip.view()->y(), h - 44);
}

// The snap and the toggle spring the drawer on the platform clock: the constant is set at once,
// the drawer overshoots a little and settles on it when the half second is over; a drag begun
// mid-spring takes the drawer from where it stands.
TEST_F(EditorLayersTest, DrawerSpringsOnTheClock) {
  present(true);
  auto& strip = editor_->filmStripViewController();
  const int h = editor_->view()->height();
  ui::Animator::setEnabledForTesting(true);
  editor_->toggleFilmStrip();
  EXPECT_EQ(editor_->filmStripTopConstraint()->constant, -244);
  EXPECT_FALSE(strip.isHidden());
  EXPECT_TRUE(editor_->isFilmStripSpringing());
  EXPECT_EQ(editor_->filmStripShownConstant(), -44);
  EXPECT_EQ(strip.view()->y(), h - 44);
  std::vector<double> shown;
  for (int i = 0; i < 40; ++i) {
    clock().advance(std::chrono::milliseconds(17));  // one frame of the spring's 60 a second
    drain();
    shown.push_back(editor_->filmStripShownConstant());
    EXPECT_EQ(strip.view()->y(), h + int(std::lround(shown.back())));
  }
  EXPECT_FALSE(editor_->isFilmStripSpringing());
  EXPECT_EQ(shown.back(), -244);
  EXPECT_GT(shown.front(), -244);
  EXPECT_LT(shown.front(), -44);
  EXPECT_LT(*std::min_element(shown.begin(), shown.end()), -244);  // the spring's overshoot
  EXPECT_EQ(strip.view()->y(), h - 244);

  // Collapsing, caught after 0.1 s by a drag: the drag starts where the drawer is seen.
  editor_->toggleFilmStrip();
  clock().advance(std::chrono::milliseconds(100));
  drain();
  const double caught = editor_->filmStripShownConstant();
  ASSERT_GT(caught, -244);
  ASSERT_LT(caught, -44);
  editor_->filmStripDidBeginDragging();
  EXPECT_FALSE(editor_->isFilmStripSpringing());
  EXPECT_EQ(editor_->startY, caught);
  editor_->filmStripDidDragBy(-10);
  EXPECT_EQ(editor_->filmStripShownConstant(), std::max(caught - 10, -244.0));
  clock().advance(std::chrono::milliseconds(600));
  drain();
  EXPECT_EQ(editor_->filmStripShownConstant(), std::max(caught - 10, -244.0));  // no spring left
  // The release springs to the snapped end.
  editor_->filmStripDidEndDragging();
  const double end = editor_->filmStripTopConstraint()->constant;
  clock().advance(std::chrono::milliseconds(600));
  drain();
  EXPECT_EQ(editor_->filmStripShownConstant(), end);
  EXPECT_EQ(strip.view()->y(), h + int(end));
}

// The frame menu through a real right click in the editor: Copy on frame 1, Paste on frame 2
// inserts an equal frame at 3, and the editor shows "Copied Frame" first.
TEST_F(EditorLayersTest, FrameMenuCopiesAndPastesThroughARightClick) {
  present(true);
  auto& strip = editor_->filmStripViewController();
  editor_->toggleFilmStrip();
  drain();
  const auto frames = animation()->frames();
  ASSERT_EQ(frames.size(), 3u);
  frameMenu(0, "Copy");
  QStringList messages;
  for (auto* hud : editor_->view()->findChildren<kh::ProgressHUD*>(Qt::FindDirectChildrenOnly)) {
    messages << hud->label()->text();
  }
  EXPECT_EQ(messages, QStringList{"Copied Frame"});
  frameMenu(1, "Paste");
  ASSERT_EQ(animation()->frames().size(), 4u);
  EXPECT_NE(animation()->frames()[2], frames[0]);
  EXPECT_TRUE(vl::testing::sameCanvas(*animation()->frames()[2]->canvas(), *frames[0]->canvas()));
  EXPECT_EQ(animation()->frames()[2]->duration(), frames[0]->duration());
  EXPECT_EQ(strip.collectionView()->numberOfItems(0), 4);
}

// Screenshots of the editor with the drawer open after a Copy: a 0.25 s frame's menu, its
// duration dialog and the settings popover.
TEST_F(EditorLayersTest, DrawerScreenshots) {
  present(true, fourFrames());
  auto& strip = editor_->filmStripViewController();
  editor_->toggleFilmStrip();
  drain();
  frameMenu(0, "Copy");
  // Past the message's two seconds, so it does not cover the pictures.
  clock().advance(std::chrono::seconds(3));
  drain();

  QMenu* menu = frameMenu(1);
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator() && action->isVisible()) entries << action->text();
  }
  EXPECT_EQ(entries, (QStringList{"Duplicate", "Change Duration", "Skip", "Copy", "Paste", "Delete"}));
  const QImage withMenu = windowShot("editor-film-strip-menu.png");
  EXPECT_NE(withMenu.pixel(menu->pos() - editor_->view()->window()->mapToGlobal(QPoint(0, 0)) + QPoint(20, 20)),
            withMenu.pixel(10, withMenu.height() - 10));
  menu->close();
  drain();

  strip.showDurationAlert({0, 1});
  drain();
  auto* alert = dynamic_cast<ui::AlertController*>(strip.presentedViewController());
  ASSERT_NE(alert, nullptr);
  QStringList texts;
  for (auto* label : alert->view()->findChildren<QLabel*>()) {
    if (label->isVisible()) texts << label->text();
  }
  for (auto* button : alert->view()->findChildren<QAbstractButton*>()) {
    if (button->isVisible()) texts << button->text();
  }
  for (const char* text : {"Change Duration", "Enter the desired duration (in seconds):", "Cancel", "Change"}) {
    EXPECT_TRUE(texts.contains(text)) << text;
  }
  ASSERT_FALSE(alert->textFields().empty());
  EXPECT_EQ(alert->textFields().front()->text(), "0.250");
  windowShot("editor-film-strip-duration.png");
  ASSERT_TRUE(alertAction("Cancel"));

  tap(strip.settingsButton);
  auto* settings = dynamic_cast<ui::HostingController*>(strip.presentedViewController());
  ASSERT_NE(settings, nullptr);
  bool titled = false;
  for (auto* label : settings->view()->findChildren<QLabel*>()) {
    titled = titled || (label->isVisible() && label->text() == "Animation Settings");
  }
  EXPECT_TRUE(titled);
  const QImage withSettings = windowShot("editor-film-strip-settings.png");
  // No grabbed area is one flat colour: the popover, the strip and the canvas each show detail.
  for (QWidget* area : {settings->view(), strip.view(), editor_->canvasViewController().view()}) {
    const QRect r(area->mapTo(editor_->view()->window(), QPoint(0, 0)), area->size());
    std::set<QRgb> colours;
    for (int y = r.top(); y < r.bottom(); y += 3) {
      for (int x = r.left(); x < r.right(); x += 3) colours.insert(withSettings.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 2u) << area->metaObject()->className();
  }
  tapOutside();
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
  ASSERT_TRUE(pumpUntil([&] { return reverted.has_value(); }));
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
