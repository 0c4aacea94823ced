/*
 * Drives the animation's frame edits against a fresh undo manager and logs each handler call as a
 * string. reset rebuilds three frames and their handlers for each test. A test makes edits, runs
 * the loop until idle, then undoes and redoes. It compares the log, the cel objects and their
 * durations, skipped flags and loop setting at each stage. Further tests check that refused edits
 * change nothing and register nothing, and that undoing a step whose cel is gone fails.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/testing/platform_fixture.h"
#include "platform/undo_manager.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

std::string describe(const IndexSet& set) {
  std::string out = "{";
  // A comma goes before every number but the first, since out grows past "{" only once one is
  // written: {3,4} gives "{3,4}", an empty set "{}".
  for (std::int64_t i : set) out += (out.size() > 1 ? "," : "") + std::to_string(i);
  return out + "}";
}

class AnimationEdits : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    reset();
  }
  // Three frames of 3-layer canvases with distinct pixels, durations 0.5, 1, 2; handlers record.
  void reset() {
    std::vector<std::shared_ptr<Cel>> cels;
    for (int i = 0; i < 3; ++i) {
      auto canvas = testing::threeLayerCanvas(kSize);
      canvas->layers()[2]->setName("frame " + std::to_string(i));
      cels.push_back(Cel::initWithCanvas(canvas, 0.5 * (1 << i)));
    }
    animation = Animation::initWithFrames(cels);
    // A new undo manager per reset gives each case an empty undo stack.
    undo = platform::UndoManager::create();
    animation->setUndoManager(undo);
    calls.clear();
    // Each handler appends one string, so tests compare the exact calls and their order.
    animation->setDeleteHandler([this](const IndexSet& s, bool did) {
      calls.push_back("delete" + describe(s) + (did ? " after" : " before"));
    });
    animation->setMoveHandler([this](const IndexSet& a, const IndexSet& b) { calls.push_back("move" + describe(a) + describe(b)); });
    animation->setInsertHandler([this](const IndexSet& s) { calls.push_back("insert" + describe(s)); });
    animation->setDurationChangeHandler([this](std::int64_t i) { calls.push_back("duration " + std::to_string(i)); });
    animation->setSkipChangeHandler([this](std::int64_t i) { calls.push_back("skip " + std::to_string(i)); });
  }
  void endTurn() { runLoop().runUntilIdle(); }
  // Returns the log and empties it, so each phase of a case is compared on its own.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

  static constexpr Size kSize{70, 5};
  std::shared_ptr<Animation> animation;
  std::shared_ptr<platform::UndoManager> undo;
  std::vector<std::string> calls;
};

// Each operation, its undo and its redo call exactly these handlers and restore the very same
// cel objects with their fields.
TEST_F(AnimationEdits, HandlersAndIdentityThroughUndoAndRedo) {
  // done, undone and redone are the expected logs after the edit, its undo and its redo.
  struct Case {
    const char* what;
    std::function<void(Animation&)> edit;
    std::vector<std::string> done, undone, redone;
  };
  const std::vector<Case> cases = {
      {"new frame", [](Animation& a) { a.insertNewFrameAtIndex(1); }, {"insert{1}"},
       {"delete{1} before", "delete{1} after"}, {"insert{1}"}},
      {"copy", [](Animation& a) { a.copyFramesAtIndices({0, 2}, 3); }, {"insert{3,4}"},
       {"delete{3,4} before", "delete{3,4} after"}, {"insert{3,4}"}},
      {"remove", [](Animation& a) { a.removeCel(*a.frames()[1]); }, {"delete{1} before", "delete{1} after"},
       {"insert{1}"}, {"delete{1} before", "delete{1} after"}},
      {"insert cels",
       [](Animation& a) { a.insertCels({Cel::initWithSize(kSize, {}, 1), Cel::initWithSize(kSize, {}, 1)}, {0, 4}); },
       {"insert{0,4}"}, {"delete{0,4} before", "delete{0,4} after"}, {"insert{0,4}"}},
      {"move, handler not invoked", [](Animation& a) { a.moveFrameFromIndex(0, 2, false); }, {}, {"move{2}{0}"},
       {"move{0}{2}"}},
      {"move, handler invoked", [](Animation& a) { a.moveFrameFromIndex(2, 0, true); }, {"move{2}{0}"},
       {"move{0}{2}"}, {"move{2}{0}"}},
      {"skip a mix", [](Animation& a) {
         // The basic setters change state without an undo step or handler call, so only
         // setSkipped's changes appear: frame 1 is already skipped and 7 is out of range, leaving
         // 0 and 2.
         a.basicSetShouldLoop(true);
         a.frames()[1]->basicSetSkipped(true);
         a.setSkipped(true, {0, 1, 2, 7});
       },
       {"skip 0", "skip 2"}, {"skip 0", "skip 2"}, {"skip 0", "skip 2"}},
      {"duration", [](Animation& a) { a.changeDurationOfFrameAtIndex(2, 1e9); }, {"duration 2"}, {"duration 2"},
       {"duration 2"}},
      {"loop", [](Animation& a) { a.setShouldLoop(false); }, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // Keeps the shared pointers, so the comparisons below check identity, not content.
    const auto original = animation->frames();
    c.edit(*animation);
    EXPECT_EQ(take(), c.done);
    const auto after = animation->frames();
    std::vector<std::pair<double, bool>> fieldsAfter;
    for (const auto& cel : after) fieldsAfter.push_back({cel->duration(), cel->isSkipped()});
    const bool loopAfter = animation->shouldLoop();
    // Lets the loop run until idle before undoing, as the other tests do between edits.
    endTurn();
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_EQ(take(), c.undone);
    // Undo must restore the original cel objects, not equal copies.
    EXPECT_EQ(animation->frames(), original);
    undo->redo();
    EXPECT_EQ(take(), c.redone);
    EXPECT_EQ(animation->frames(), after);  // redo puts back the same cels
    std::vector<std::pair<double, bool>> fieldsRedone;
    for (const auto& cel : animation->frames()) fieldsRedone.push_back({cel->duration(), cel->isSkipped()});
    EXPECT_EQ(fieldsRedone, fieldsAfter);
    EXPECT_EQ(animation->shouldLoop(), loopAfter);
  }
}

TEST_F(AnimationEdits, UndoRestoresTheOriginalFramesAndFields) {
  const auto original = animation->frames();
  const std::vector<std::function<void()>> edits = {
      [&] { animation->removeCel(*original[0]); },
      [&] { animation->moveFrameFromIndex(0, 2, true); },
      [&] { animation->setSkipped(true, {1}); },
      [&] { animation->changeDurationOfFrameAtIndex(1, 0); },
      [&] { animation->insertNewFrameAtIndex(0); },
      [&] { animation->setShouldLoop(false); },
  };
  for (const auto& edit : edits) {
    // Each edit is followed by endTurn before the next.
    edit();
    endTurn();
  }
  while (undo->canUndo()) undo->undo();
  EXPECT_EQ(animation->frames(), original);
  // Frame 1's duration was set to 0 and must return to 1.
  EXPECT_EQ(original[1]->duration(), 1.0);
  EXPECT_FALSE(original[1]->isSkipped());
  EXPECT_TRUE(animation->shouldLoop());
}

TEST_F(AnimationEdits, NewFrameCopiesTheNeighbourShapeWithoutPixels) {
  // An odd opacity on the neighbour checks that layer properties are copied.
  animation->frames()[1]->canvas()->layers()[0]->setOpacity(12.5);
  animation->insertNewFrameAtIndex(2);
  auto fresh = animation->frames()[2];
  auto neighbour = animation->frames()[1];
  EXPECT_EQ(fresh->duration(), neighbour->duration());
  ASSERT_EQ(fresh->canvas()->countOfLayers(), 3);
  EXPECT_EQ(fresh->canvas()->size(), kSize);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh->canvas()->layers()[i]->properties(), neighbour->canvas()->layers()[i]->properties());
    // Null tiles mean the new frame holds no pixel memory.
    for (const auto& tile : fresh->canvas()->layers()[i]->tiles()->tiles()) EXPECT_EQ(tile, nullptr);
  }
  EXPECT_EQ(fresh->canvas()->undoManager(), undo);

  // At index 0 the frame after it is the model; out-of-range indexes are clamped.
  animation->insertNewFrameAtIndex(-5);
  // By now the order is 0.5, 1, 1, 2; inserting at -5 clamps to 0 and takes the first frame's 0.5.
  EXPECT_EQ(animation->frames()[0]->duration(), 0.5);
  animation->insertNewFrameAtIndex(99);
  EXPECT_EQ(animation->countOfFrames(), 6);
  // Index 99 clamps to 5 and models the last frame, which has duration 2.
  EXPECT_EQ(animation->frames()[5]->duration(), 2.0);

  auto empty = Animation::initWithFrames({});
  empty->insertNewFrameAtIndex(0);
  EXPECT_EQ(empty->countOfFrames(), 0);
}

TEST_F(AnimationEdits, CopiesAreDeepButShareTiles) {
  // take clears the skip handler's entry so later calls start from an empty log.
  animation->setSkipped(true, {1});
  take();
  animation->copyFramesAtIndices({1}, 0);
  auto copy = animation->frames()[0];
  // The copy inserted at 0 pushed the source from 1 to 2.
  auto source = animation->frames()[2];
  EXPECT_NE(copy, source);
  EXPECT_NE(copy->canvas(), source->canvas());
  EXPECT_TRUE(copy->isSkipped());
  EXPECT_EQ(copy->duration(), source->duration());
  EXPECT_TRUE(testing::sameCanvas(*source->canvas(), *copy->canvas()));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copy->canvas()->layers()[i], source->canvas()->layers()[i]);
    // The layers are new objects, but each shares its source's tile table.
    EXPECT_EQ(copy->canvas()->layers()[i]->tiles(), source->canvas()->layers()[i]->tiles());
  }
}

TEST_F(AnimationEdits, RefusalsChangeNothing) {
  // A one-frame animation on the same undo manager checks the only-frame rule.
  auto single = Animation::initWithFrames({Cel::initWithSize(kSize, {}, 1)});
  single->setUndoManager(undo);
  int handlerCalls = 0;
  single->setDeleteHandler([&](const IndexSet&, bool) { ++handlerCalls; });
  auto foreign = Cel::initWithSize(kSize, {}, 1);
  const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
      {"remove the only frame", [&] { single->removeCel(*single->frames()[0]); }},
      {"remove a foreign cel", [&] { animation->removeCel(*foreign); }},
      {"insert with mismatched counts", [&] { animation->insertCels({foreign}, {0, 1}); }},
      {"insert past the end", [&] { animation->insertCels({foreign}, {4}); }},
      {"insert a cel already there", [&] { animation->insertCels({animation->frames()[0]}, {0}); }},
      {"move out of range", [&] { animation->moveFrameFromIndex(0, 3, true); }},
      {"duration NaN", [&] { animation->changeDurationOfFrameAtIndex(0, std::nan("")); }},
      {"duration out of range", [&] { animation->changeDurationOfFrameAtIndex(3, 1); }},
      {"skip nothing new", [&] { animation->setSkipped(false, {0, 1, 2}); }},
  };
  const auto frames = animation->frames();
  for (const auto& [what, refuse] : refusals) {
    SCOPED_TRACE(what);
    refuse();
    endTurn();
    EXPECT_EQ(animation->frames(), frames);
    EXPECT_EQ(single->countOfFrames(), 1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(handlerCalls, 0);
    // No refusal may leave an undo step behind.
    EXPECT_FALSE(undo->canUndo());
  }
}

TEST_F(AnimationEdits, UndoOfAGoneFrameFails) {
  auto cel = animation->frames()[2];
  animation->changeDurationOfFrameAtIndex(2, 3);
  endTurn();
  // The removal registers no step, so the duration change stays the step to undo, and its cel is
  // gone.
  undo->disableUndoRegistration();
  animation->removeCel(*cel);
  undo->enableUndoRegistration();
  EXPECT_FALSE(undo->undoAndSucceed());
  // The failed undo leaves the duration as set.
  EXPECT_EQ(cel->duration(), 3.0);
}

}  // namespace
}  // namespace vl
