/*
 * Tests for copying a frame to the pasteboard and pasting it back. The frame type identifier must
 * be registered once and matched without regard to case. A frame's property list must survive
 * binary encoding and decoding after its source frame is removed. Malformed, mistyped or oversized
 * property lists must give null rather than a frame. Each test runs under the platform fixture.
 */
#include "tessellum/core/frame_pasteboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/pasteboard.h"
#include "platform/property_list.h"
#include "platform/testing/platform_fixture.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/archive.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

class FramePasteboard : public platform::testing::PlatformFixture {};

TEST_F(FramePasteboard, TypeIsDeclaredOnce) {
  const auto type = FrameUTIType();
  EXPECT_EQ(type.identifier, "com.Velto.frame");
  // The lookup spells the identifier in a different case from FrameUTIType, so the registry must
  // match it without regard to case.
  auto declared = platform::TypeRegistry::shared().type("com.velto.FRAME");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->identifier, type.identifier);
}

// Copy, delete the source frame (and undo nothing), paste: a new, equal frame.
TEST_F(FramePasteboard, CopiedFrameComesBackEqualAfterTheSourceIsGone) {
  auto model = testing::richAnimationModel({70, 9});
  auto animation = model->animation();
  auto source = animation->frames()[1];  // skipped, duration 100
  auto plist = source->pasteboardPropertyListForType(FrameUTIType().identifier);
  ASSERT_TRUE(plist);
  // Only the frame type yields a property list; asking the same frame for PNG gives none.
  EXPECT_FALSE(source->pasteboardPropertyListForType("public.png"));
  // Through the bytes a pasteboard would carry.
  auto bytes = platform::plist::encodeBinary(*plist);
  ASSERT_TRUE(bytes);
  // The canvas to compare against is captured before the removal, so the pasted frame has to carry
  // its own pixels and active layer.
  const auto expectedCanvas = source->canvas()->canvasForDrawing();
  animation->removeCel(*source);
  // With the frame removed from the animation and this reference released, nothing in the test
  // ties the paste to the original cel.
  source.reset();

  auto decoded = platform::plist::decode(*bytes);
  ASSERT_TRUE(decoded);
  auto pasted = Cel::initWithPasteboardPropertyList(*decoded, kFrameTypeIdentifier);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->duration(), 100.0);
  EXPECT_TRUE(pasted->isSkipped());
  EXPECT_TRUE(testing::sameCanvas(*expectedCanvas, *pasted->canvas()));
  EXPECT_EQ(pasted->canvas()->indexOfActiveLayer(), expectedCanvas->indexOfActiveLayer());
}

TEST_F(FramePasteboard, HostileInputGivesNull) {
  auto cel = Cel::initWithSize({4, 4}, {1, 2, 3, 255}, 0.5);
  // Every hostile case below starts from this valid dictionary and changes or drops one key, so
  // each refusal is due to that key alone.
  const auto good = cel->pasteboardPropertyListForType(kFrameTypeIdentifier)->dict();
  auto with = [&](const char* key, platform::plist::Value value) {
    auto dict = good;
    dict.set(key, std::move(value));
    return platform::plist::Value(dict);
  };
  auto without = [&](const char* key) {
    auto dict = good;
    dict.remove(key);
    return platform::plist::Value(dict);
  };
  // A bare canvas that declares 20000 × 20000 pixels.
  archive::Writer huge(archive::Kind::BareCanvas);
  // The archive holds only a SIZE chunk, so the reader must refuse it rather than allocate for 400
  // 000 000 pixels.
  huge.beginChunk(archive::tag("SIZE"));
  huge.i32(20000);
  huge.i32(20000);
  huge.endChunk();
  auto canvasBytes = good.find("canvas")->data();
  auto truncated = canvasBytes;
  // Halving the valid canvas bytes gives an archive that ends early.
  truncated.resize(truncated.size() / 2);

  const std::vector<std::pair<const char*, platform::plist::Value>> cases = {
      {"not a dictionary", platform::plist::Value(platform::plist::Array{1, 2})},
      {"garbage canvas", with("canvas", platform::Data{1, 2, 3, 4, 5})},
      {"truncated canvas", with("canvas", truncated)},
      {"huge declared canvas", with("canvas", huge.finish())},
      {"canvas as a string", with("canvas", "VLAR")},
      {"unknown version", with("VLFrameVersion", 2)},
      {"version as text", with("VLFrameVersion", "1")},
      {"duration as text", with("duration", "1")},
      {"skipped as number", with("skipped", 1)},
      {"no canvas", without("canvas")},
      {"no version", without("VLFrameVersion")},
  };
  for (const auto& [what, value] : cases) {
    // Names the failing case in the test report.
    SCOPED_TRACE(what);
    EXPECT_FALSE(Cel::initWithPasteboardPropertyList(value, kFrameTypeIdentifier));
  }
  EXPECT_FALSE(Cel::initWithPasteboardPropertyList(platform::plist::Value(good), "public.png"));
  // The type passed to the reader is matched without regard to case, as in TypeIsDeclaredOnce.
  EXPECT_TRUE(Cel::initWithPasteboardPropertyList(platform::plist::Value(good), "COM.VELTO.FRAME"));
}

}  // namespace
}  // namespace vl
