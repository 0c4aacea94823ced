// Undo and redo through the editor's keys show in every view of the changed part of the document,
// as the command that made the change did: the canvas's background and grid, a layer row's dimming.
#include <QApplication>
#include <QCryptographicHash>
#include <QTest>

#include <string>

#include "editor/canvas_view.h"
#include "editor/canvas_view_controller.h"
#include "editor/testing/project_view_controller_fixture.h"
#include "layers/layer_popover_view_controller.h"
#include "layers/layers_view_controller.h"
#include "tessellum/core/background.h"

namespace velto {
namespace {

using testing::ProjectViewControllerTest;

class EditorUndoViewsTest : public ProjectViewControllerTest {
 public:  // the table names them
  // A key as a person types it: to the widget with the keyboard, else the window.
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, Qt::Key(key), modifiers);
    drain();
  }

  // ---- what the views show ----

  // What the canvas view draws, as a digest of its picture.
  std::string canvasShows() {
    const QImage image = grab(editor_->canvasViewController().canvasView()).convertToFormat(QImage::Format_ARGB32);
    const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), qsizetype(image.sizeInBytes()));
    return "pixels " + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
  }

  LayerTableViewCell* layerRow(int row) {
    return qobject_cast<LayerTableViewCell*>(editor_->layersViewController().tableView()->cellForItem({1, row}));
  }

  // The opacity of each layer row's thumbnail, topmost first.
  std::string layerRowsShow() {
    std::string out;
    const int rows = editor_->layersViewController().tableView()->numberOfItems(1);
    for (int row = 0; row < rows; ++row) {
      auto* cell = layerRow(row);
      out += (cell != nullptr ? QString::number(cell->thumbnailView()->opacity()).toStdString() : "unloaded") + " ";
    }
    return out;
  }

  // ---- the changes, as a person makes them ----

  // Picks `background` in the background chooser, as a click on its tile does.
  void pickBackground(std::shared_ptr<vl::Background> background) {
    auto* chooser = openBackgroundChooser();
    ASSERT_NE(chooser, nullptr);
    chooser->pick(std::move(background));
    drain();
    ASSERT_EQ(editor_->presentedViewController(), nullptr);
  }
  void pickRed() { pickBackground(vl::MonotoneBackground::initWithName("Red", vl::Color{255, 0, 0, 255})); }
  void pickCheckerboard() { pickBackground(vl::CheckeredBackground::init()); }
  void toggleGrid() { key(Qt::Key_Apostrophe, Qt::ControlModifier); }
  void toggleLayer() { key(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier); }
  // Hides the layer of the second row (the visible layer the rich model's canvas has active) with
  // its popover's switch, and closes the popover.
  void hideInLayerPopover() {
    auto* cell = layerRow(1);
    ASSERT_NE(cell, nullptr);
    tap(cell->moreButton());
    auto* popover = dynamic_cast<LayerPopoverViewController*>(editor_->layersViewController().presentedViewController());
    ASSERT_NE(popover, nullptr);
    tap(popover->hiddenSwitch);
    tapOutside();
    ASSERT_EQ(editor_->layersViewController().presentedViewController(), nullptr);
  }
};

// Each change is made as a person makes it, then taken back with Ctrl+Z and brought again with
// Ctrl+Shift+Z: what its view shows goes back to what it showed before, then to what the change
// showed.
TEST_F(EditorUndoViewsTest, UndoAndRedoShowInTheViewsOfTheChange) {
  struct Case {
    const char* name;
    bool animation;
    void (EditorUndoViewsTest::*change)();
    std::string (EditorUndoViewsTest::*shown)();
  };
  using T = EditorUndoViewsTest;
  for (const Case& c : {
           Case{"background of an image", false, &T::pickRed, &T::canvasShows},
           Case{"background of an animation", true, &T::pickCheckerboard, &T::canvasShows},
           Case{"grid", false, &T::toggleGrid, &T::canvasShows},
           Case{"layer hidden by its key", false, &T::toggleLayer, &T::layerRowsShow},
           Case{"layer hidden in its popover", false, &T::hideInLayerPopover, &T::layerRowsShow},
       }) {
    SCOPED_TRACE(c.name);
    present(c.animation);
    const std::string before = (this->*c.shown)();
    (this->*c.change)();
    const std::string changed = (this->*c.shown)();
    ASSERT_NE(changed, before);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ((this->*c.shown)(), before) << "after undo";
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ((this->*c.shown)(), changed) << "after redo";
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace velto
