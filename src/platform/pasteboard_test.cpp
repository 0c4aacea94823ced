/*
 * Exercises Pasteboard through its public calls: replacing every item with setData, finding a
 * type's bytes in the first item that holds it, sharing held bytes without copying, image
 * detection by type, named boards kept apart from the general one, concurrent lookup by name, and
 * swapping the storage backend. Each test builds its own Pasteboard or a named one, apart from
 * general(), which the whole process shares.
 */
#include "platform/pasteboard.h"

#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr const char* kFrameType = "com.example.test-frame";

TEST(Pasteboard, SetDataReplacesEveryItem) {
  Pasteboard board("test");
  // Two items: the first holds only a PNG, the second holds plain text and JSON. setItems takes a
  // list of items, and each item is a list of type and bytes pairs.
  board.setItems({{{"public.png", Data{1}}}, {{"public.plain-text", Data{'a'}}, {"public.json", Data{'{'}}}});
  EXPECT_EQ(board.numberOfItems(), 2u);
  EXPECT_EQ(board.data("public.json"), Data{'{'});
  const long before = board.changeCount();

  // setData drops every earlier item, leaves one item holding only this type, and counts as
  // exactly one change.
  board.setData(Data{9, 9}, kFrameType);
  EXPECT_EQ(board.changeCount(), before + 1);
  EXPECT_EQ(board.numberOfItems(), 1u);
  EXPECT_EQ(board.data(kFrameType), (Data{9, 9}));
  EXPECT_FALSE(board.data("public.png"));
  // containsTypes is true when any listed type is present. The second check also shows that type
  // names match regardless of case.
  EXPECT_FALSE(board.containsTypes({"public.plain-text", "public.json"}));
  EXPECT_TRUE(board.containsTypes({"public.plain-text", "COM.EXAMPLE.TEST-FRAME"}));
}

TEST(Pasteboard, DataComesFromTheFirstItemHoldingTheType) {
  Pasteboard board("test");
  board.setItems({{{"public.plain-text", Data{'1'}}}, {{"public.png", Data{2}}}, {{"public.png", Data{3}}}});
  // The second and third items both hold public.png, and the lookup stops at the second.
  EXPECT_EQ(board.data("public.png"), Data{2});
}

TEST(Pasteboard, SharedDataIsTheHeldBytesAndOutlivesAChange) {
  Pasteboard board("test");
  EXPECT_FALSE(board.sharedData(kFrameType));
  board.setItems({{{"public.plain-text", Data{'1'}}}, {{kFrameType, Data{4, 5, 6}}}});
  auto first = board.sharedData("COM.EXAMPLE.TEST-FRAME");
  ASSERT_TRUE(first);
  // Both lookups return the same pointer, so the board hands out its held buffer rather than a
  // copy.
  EXPECT_EQ(first.get(), board.sharedData(kFrameType).get());  // not a copy
  Data large(1 << 20, 7);
  const std::uint8_t* held = large.data();
  // held is the address of large's buffer. The check below shows the board still holds that same
  // buffer after the move.
  board.setData(std::move(large), kFrameType);  // moved in, never copied
  // The earlier shared pointer still sees the old bytes after the board's contents were replaced.
  EXPECT_EQ(*first, (Data{4, 5, 6}));
  EXPECT_EQ(board.sharedData(kFrameType)->data(), held);
}

TEST(Pasteboard, HasImagesFollowsConformance) {
  Pasteboard board("test");
  struct Case { const char* type; bool image; };
  for (const Case& c : {Case{"public.png", true}, Case{"com.compuserve.gif", true}, Case{"public.jpeg", true},
                        Case{"public.plain-text", false}, Case{kFrameType, false}}) {
    // Each case replaces the board with a single item of that type, so hasImages sees only that
    // type.
    board.setData(Data{1}, c.type);
    EXPECT_EQ(board.hasImages(), c.image) << c.type;
  }
  board.setImagePNG(Data{0x89, 'P'});
  EXPECT_TRUE(board.hasImages());
  EXPECT_EQ(board.imagePNG(), (Data{0x89, 'P'}));
  // setString replaces the PNG item, so imagePNG finds nothing afterwards.
  board.setString("hello");
  EXPECT_EQ(board.string(), "hello");
  EXPECT_FALSE(board.imagePNG());
}

TEST(Pasteboard, NamedPasteboardIsSeparateFromGeneral) {
  // With create false, an unknown name gives null instead of making a board.
  EXPECT_FALSE(Pasteboard::withName("com.example.never-made", false));
  const auto named = Pasteboard::withName("com.example.frames", true);
  ASSERT_TRUE(named);
  named->setData(Data{7}, kFrameType);
  Pasteboard::general()->setString("text from elsewhere");
  EXPECT_TRUE(named->containsTypes({kFrameType}));
  EXPECT_EQ(Pasteboard::withName("com.example.frames", false), named);
  EXPECT_FALSE(Pasteboard::general()->containsTypes({kFrameType}));
}

TEST(Pasteboard, ConcurrentWithNameGivesOneObject) {
  constexpr int kThreads = 8;
  // Named pasteboards live as long as the process: a name of this run's own keeps a repeated run
  // (--gtest_repeat) from counting the changes of the runs before it.
  static int runs = 0;
  // The first run uses suffix 1, a second repeat uses 2, and so on.
  const std::string name = "com.example.concurrent." + std::to_string(++runs);
  std::vector<std::shared_ptr<Pasteboard>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&seen, &name, i] {
      seen[i] = Pasteboard::withName(name, true);
      seen[i]->setData(Data{static_cast<std::uint8_t>(i)}, kFrameType);
      (void)seen[i]->data(kFrameType);
    });
  }
  for (auto& t : threads) t.join();
  const std::set<Pasteboard*> distinct = [&] {
    std::set<Pasteboard*> s;
    for (const auto& p : seen) s.insert(p.get());
    return s;
  }();
  // All eight threads must get the same object. Each thread's one setData counts once, so the
  // count is 8.
  EXPECT_EQ(distinct.size(), 1u);
  EXPECT_EQ(seen[0]->changeCount(), kThreads);
}

TEST(Pasteboard, BackendCanBeReplaced) {
  class CountingBackend final : public PasteboardBackend {
   public:
    std::vector<PasteboardItem> items() const override { return items_; }
    void setItems(std::vector<PasteboardItem> items) override { items_ = std::move(items); sets++; }
    // The count starts from 100 so it visibly comes from this backend: after one set the board
    // reports 101.
    long changeCount() const override { return 100 + sets; }
    std::vector<PasteboardItem> items_;
    int sets = 0;
  };
  Pasteboard board("test");
  auto backend = std::make_shared<CountingBackend>();
  board.setBackend(backend);
  board.setString("x");
  EXPECT_EQ(backend->sets, 1);
  EXPECT_EQ(board.changeCount(), 101);
  EXPECT_EQ(board.string(), "x");
}

}  // namespace
}  // namespace platform
