// The preview's kept frame pictures: one composite per canvas and change, renewed by an edit and
// by its undo, separate per canvas, dropped on a memory warning and by a reset.
#include "animation/frame_image_cache.h"

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/layer.h"

namespace velto {
namespace {

class FrameImageCacheTest : public platform::testing::PlatformFixture {};

std::uint8_t alphaAt(const vl::Image& image, int x, int y) {
  return image.bytes()[std::size_t(y) * image.stride() + std::size_t(x) * 4 + 3];
}

TEST_F(FrameImageCacheTest, KeepsOnePicturePerCanvasUntilItChanges) {
  auto undo = platform::UndoManager::create();
  undo->setGroupsByEvent(false);
  auto canvas = vl::Canvas::initWithSize({8, 8}, {200, 10, 10, 255});
  canvas->setUndoManager(undo);
  auto other = vl::Canvas::initWithSize({8, 8}, {10, 200, 10, 255});
  FrameImageCache cache;

  const auto first = cache.image(canvas);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.image(canvas), first);  // composited once
  const auto second = cache.image(other);
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.image(other), second);
  EXPECT_EQ(cache.count(), 2u);

  // An edit, then its undo: each gives the canvas a new picture with the pixels of that moment.
  canvas->layers().front()->setOpacity(0);
  const auto edited = cache.image(canvas);
  ASSERT_NE(edited, first);
  EXPECT_EQ(alphaAt(*edited, 3, 3), 0);
  EXPECT_EQ(cache.image(canvas), edited);
  undo->undo();
  const auto undone = cache.image(canvas);
  ASSERT_NE(undone, edited);
  EXPECT_EQ(undone->data(), first->data());
  EXPECT_EQ(cache.image(other), second);  // the other canvas's picture is untouched
  EXPECT_EQ(cache.count(), 2u);

  EXPECT_EQ(cache.image(nullptr), nullptr);

  // A memory warning empties it; the next request composites again.
  platform::NotificationCenter::defaultCenter().post(platform::kDidReceiveMemoryWarningNotification);
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_NE(cache.image(other), second);
  cache.reset();
  EXPECT_EQ(cache.count(), 0u);
}

}  // namespace
}  // namespace velto
