#pragma once
// The base fixture of the editor's end-to-end tests: a real document written from the core's test
// models into the fixture's data root and opened, the editor presented full screen as the browser
// presents it, and both closed again after the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "backgrounds/backgrounds_popover_view.h"
#include "editor/canvas_view.h"
#include "editor/canvas_view_controller.h"
#include "editor/project_view_controller.h"
#include "platform/data_root.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/binding.h"
#include "ui/navigation_controller.h"
#include "ui/testing/ui_fixture.h"

namespace velto::testing {

class EditorFixture : public ui::testing::UiFixture {
 protected:
  // Closes the editor, then the document (waiting for its close).
  void TearDown() override {
    window().setRootViewController(nullptr);
    drain();
    editor_.reset();
    navigation_.reset();
    if (document_ != nullptr) {
      std::optional<bool> closed;
      document_->close([&](bool ok) { closed = ok; });
      pumpUntil([&] { return closed.has_value(); });
      document_.reset();
    }
    UiFixture::TearDown();
  }

  // A document opened on a file `name` (".vla" or ".vli" added) in the data root, written from
  // `model` or else from the core's rich test model of that kind and size.
  std::shared_ptr<VeltoDocument> openDocument(bool animation, vl::Size size = {64, 48}, const std::string& name = "Test",
                                              std::shared_ptr<vl::AnimationDocumentModel> model = nullptr) {
    std::optional<platform::Data> bytes;
    if (animation) {
      bytes = vl::NSerializer::archivedDataWithAnimationModel(model != nullptr ? *model
                                                                               : *vl::testing::richAnimationModel(size));
    } else {
      bytes = vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel(size));
    }
    const auto path = platform::dataRoot() / (name + (animation ? ".vla" : ".vli"));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    auto document = std::make_shared<VeltoDocument>(path);
    std::optional<bool> opened;
    document->open([&](bool ok) { opened = ok; });
    // The file is read on another thread; the completion comes back on the main queue.
    EXPECT_TRUE(pumpUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(opened, true);
    return document;
  }

  // The editor of `document_` full screen in a navigation controller with its bar hidden, as the
  // browser shows it, in a window `width` x 768. The canvas draws its tiles on the main queue
  // (deterministic) unless `threadedDrawing` keeps the drawing threads.
  void presentEditor(std::shared_ptr<ProjectViewControllerDelegate> delegate, int width = kWindowWidth,
                     bool threadedDrawing = false) {
    editor_ = ProjectViewController::create(document_, std::move(delegate));
    ASSERT_NE(editor_, nullptr);
    // Before the view is shown: tiles its first paint sent to the drawing threads would land
    // whenever those threads get to them, after any number of drains.
    if (!threadedDrawing) editor_->canvasViewController().canvasView()->setSynchronousDrawingForTesting(true);
    navigation_ = std::make_shared<ui::NavigationController>(editor_);
    navigation_->setNavigationBarHidden(true);
    window().resize(width, kWindowHeight);
    window().setRootViewController(navigation_);
    drain();
  }

  // The middle of canvas pixel (x, y) in the window, at the canvas's zoom and scroll.
  QPoint over(int x, int y) {
    auto& scroll = *editor_->canvasViewController().scrollView();
    auto* view = editor_->canvasViewController().canvasView();
    const double z = scroll.zoomScale();
    return view->mapTo(&window(), QPoint(int(std::floor(x * z + z / 2)), int(std::floor(y * z + z / 2))));
  }
  // Presses at canvas pixel `from` and drags through every pixel to `to`, one move a turn (the
  // clock 2 ms on), with the current tool; released unless `release` is false.
  void drag(QPoint from, QPoint to, bool release = true) {
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, over(from.x(), from.y()));
    const int steps = std::max(std::abs(to.x() - from.x()), std::abs(to.y() - from.y()));
    for (int i = 1; i <= steps; ++i) {
      QTest::mouseMove(&window(), over(from.x() + (to.x() - from.x()) * i / steps, from.y() + (to.y() - from.y()) * i / steps));
      clock().advance(std::chrono::milliseconds(2));
      drain();
    }
    if (release) QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, over(to.x(), to.y()));
    drain();
  }

  // The background chooser, opened as the editor's Background button opens it; null (and the
  // test failed) when the editor shows something else.
  BackgroundsPopoverView* openBackgroundChooser() {
    editor_->showBackgrounds();
    drain();
    auto* navigation = dynamic_cast<ui::NavigationController*>(editor_->presentedViewController());
    EXPECT_NE(navigation, nullptr);
    if (navigation == nullptr) return nullptr;
    auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
    EXPECT_NE(hosting, nullptr);
    return hosting != nullptr ? &static_cast<BackgroundsPopoverView&>(hosting->screen()) : nullptr;
  }

  // A picture of the editor's view, saved under the build tree's test-output/screenshots.
  QImage shot(const char* name) {
    QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
    folder.mkpath(".");
    QImage image = grab(editor_->view());
    EXPECT_TRUE(image.save(folder.filePath(name)));
    return image;
  }

  std::shared_ptr<VeltoDocument> document_;
  std::shared_ptr<ProjectViewController> editor_;
  std::shared_ptr<ui::NavigationController> navigation_;
};

}  // namespace velto::testing
