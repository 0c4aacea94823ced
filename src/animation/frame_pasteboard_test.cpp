// The frame pasteboard over a private named pasteboard per test: copies that outlive their
// animation, replacement, foreign content, the size cap and damaged bytes.
#include "animation/frame_pasteboard.h"

#include <random>

#include "platform/testing/platform_fixture.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/frame_pasteboard.h"
#include "tessellum/core/testing/fixtures.h"

namespace velto {
namespace {

// Each test gets its own named pasteboard through this fixture, so frames copied in one test never
// show up in another.
class FramePasteboardTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    platform::testing::PlatformFixture::SetUp();
    // The static counter gives every SetUp a fresh board name ("test.frames.1", "test.frames.2",
    // …).
    static int counter = 0;
    board = platform::Pasteboard::withName("test.frames." + std::to_string(++counter), true);
    // Starting with no items makes the empty-board checks at the start of a test hold.
    board->setItems({});
  }
  // The frame has three layers, a 0.25 duration and its skipped flag set, so a paste can be
  // checked for canvas, duration and skip state together.
  std::shared_ptr<vl::Cel> richFrame() {
    auto cel = vl::Cel::initWithCanvas(vl::testing::threeLayerCanvas({16, 16}), 0.25);
    cel->basicSetSkipped(true);
    return cel;
  }
  std::shared_ptr<platform::Pasteboard> board;
};

TEST_F(FramePasteboardTest, ACopiedFrameOutlivesItsAnimationAndPastesAsNewEqualFrames) {
  // An empty board reports nothing to paste, and pasting from it yields null rather than an empty
  // frame.
  EXPECT_FALSE(canPasteFrame(*board));
  EXPECT_EQ(pasteFrame(*board), nullptr);

  auto frame = richFrame();
  // The canvas pointer is kept so the pasted pixels can be compared after the frame itself is
  // released.
  auto reference = frame->canvas();
  {
    // The animation lives only inside this block; the copy is taken while the frame belongs to it,
    // and then the frame is removed.
    auto animation = vl::Animation::initWithFrames({frame, vl::Cel::initWithSize({16, 16}, {1, 2, 3, 255}, 1.0)});
    ASSERT_TRUE(copyFrame(*board, *frame));
    animation->removeCel(*frame);
  }
  // Once the frame is dropped, only the bytes on the board can produce the pastes that follow.
  frame.reset();
  ASSERT_TRUE(canPasteFrame(*board));
  auto first = pasteFrame(*board);
  auto second = pasteFrame(*board);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two pastes from one copy give distinct cels with distinct canvases, not shared objects.
  EXPECT_NE(first, second);
  EXPECT_NE(first->canvas(), second->canvas());
  EXPECT_TRUE(vl::testing::sameCanvas(*reference, *first->canvas()));
  EXPECT_DOUBLE_EQ(first->duration(), 0.25);
  EXPECT_TRUE(first->isSkipped());

  // A second copy replaces the first.
  auto plain = vl::Cel::initWithSize({8, 8}, {9, 9, 9, 255}, 2.0);
  ASSERT_TRUE(copyFrame(*board, *plain));
  // A second copy leaves exactly one item on the board.
  EXPECT_EQ(board->numberOfItems(), 1u);
  auto pasted = pasteFrame(*board);
  ASSERT_NE(pasted, nullptr);
  EXPECT_TRUE(vl::testing::sameCanvas(*plain->canvas(), *pasted->canvas()));
  EXPECT_DOUBLE_EQ(pasted->duration(), 2.0);

  // Over the limit: false, and the previous frame stays.
  EXPECT_FALSE(copyFrame(*board, *richFrame(), 16));
  pasted = pasteFrame(*board);
  ASSERT_NE(pasted, nullptr);
  EXPECT_DOUBLE_EQ(pasted->duration(), 2.0);
}

TEST_F(FramePasteboardTest, TheGeneralPasteboardIsSeparate) {
  // The app's own board, rather than the fixture's private one.
  ASSERT_TRUE(copyFrame(veltoPasteboard(), *richFrame()));
  auto general = platform::Pasteboard::general();
  // The general board holds text and PNG data but no frame type, so it must report nothing to
  // paste.
  general->setData(platform::Data{'h', 'i'}, "public.utf8-plain-text");
  general->setData(platform::Data{0x89, 'P', 'N', 'G'}, "public.png");
  EXPECT_FALSE(canPasteFrame(*general));
  EXPECT_TRUE(canPasteFrame(veltoPasteboard()));
  EXPECT_NE(pasteFrame(veltoPasteboard()), nullptr);
  // The app board is the same object as the named board fetched with false, so both routes reach
  // one store.
  EXPECT_EQ(&veltoPasteboard(), platform::Pasteboard::withName("com.Kestrin.MobileVelto", false).get());
  // This board outlives the test, so it is emptied here.
  veltoPasteboard().setItems({});
}

TEST_F(FramePasteboardTest, DamagedBytesPasteAsNothing) {
  // The fixed seed 7 produces the same 1024 noise bytes on every run.
  std::mt19937 random(7);
  platform::Data noise(1024);
  for (auto& byte : noise) byte = std::uint8_t(random());
  const std::string type = vl::FrameUTIType().identifier;
  // The three inputs are no bytes, nine bytes that start a header and stop, and random noise.
  for (const platform::Data& bytes : {platform::Data{}, platform::Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD1},
                                      noise}) {
    board->setData(bytes, type);
    // Only the type is present-checked, so paste is offered, yet decoding fails and yields null;
    // the size identifies the failing case.
    EXPECT_TRUE(canPasteFrame(*board));
    EXPECT_EQ(pasteFrame(*board), nullptr) << bytes.size();
  }
}

}  // namespace
}  // namespace velto
