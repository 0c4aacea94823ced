// A document opened while another document of this process writes the same file (the person goes
// back to the library and opens the same document again while its close still writes): the open
// reads what that write leaves, never the file as it was before it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/document.h"
#include "platform/main_queue.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/queue_hold.h"
#include "platform/testing/wait.h"
#include "platform/writes_under_way.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::waitUntil;

// A document whose model is a string.
class ReopenedTextDocument final : public Document {
 public:
  using Document::Document;
  std::string model;

 protected:
  bool load(const DocumentContents& contents, const std::string&, Error*) override {
    const auto& bytes = std::get<Data>(contents);
    model.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::optional<Data> contents(const std::string&, Error*) override { return Data(model.begin(), model.end()); }
};

class DocumentReopen : public testing::FileFixture {
 protected:
  // The document of `path`, open.
  std::shared_ptr<ReopenedTextDocument> opened(const fs::path& path) {
    auto document = std::make_shared<ReopenedTextDocument>(path);
    std::optional<bool> result;
    document->open([&](bool ok) { result = ok; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, &runLoop()));
    EXPECT_EQ(result, true);
    return document;
  }
  static void change(ReopenedTextDocument& document, std::string text) {
    document.model = std::move(text);
    document.updateChangeCount(Document::ChangeKind::done);
  }
  // A second document of `path` opening: what it holds when its open completes goes to `shown`
  // (what an editor would show), `opened` once it has.
  std::shared_ptr<ReopenedTextDocument> openAgain(const fs::path& path, std::optional<std::string>& shown,
                                          std::optional<bool>& opened) {
    auto document = std::make_shared<ReopenedTextDocument>(path);
    document->open([&, raw = document.get()](bool ok) {
      shown = raw->model;
      opened = ok;
    });
    return document;
  }
  // Work put on `document`'s file queue after what is there: set once everything queued before it
  // has run (a read that does not wait has then read).
  static std::shared_ptr<std::atomic<bool>> passedQueue(Document& document) {
    auto passed = std::make_shared<std::atomic<bool>>(false);
    document.fileQueue()->async([passed] { *passed = true; });
    return passed;
  }
};

// Whatever the first document's write is (its close, a save, an autosave), the second document
// waits for it and reads what it wrote: the older file never reaches an editor, and so a save of
// the second document never writes the older state over the newer one.
TEST_F(DocumentReopen, AnOpenReadsWhatAWriteOfAnotherDocumentOfTheFileLeaves) {
  struct Row {
    const char* name;
    std::function<void(ReopenedTextDocument&, std::optional<bool>&)> write;
  };
  const Row rows[] = {
      {"its close", [](ReopenedTextDocument& first, std::optional<bool>& done) { first.close([&](bool ok) { done = ok; }); }},
      {"a save", [](ReopenedTextDocument& first, std::optional<bool>& done) { first.save([&](bool ok) { done = ok; }); }},
      {"an autosave",
       [this](ReopenedTextDocument& first, std::optional<bool>& done) {
         clock().advance(Document::autosaveDelay());
         runLoop().runUntilIdle();
         EXPECT_TRUE(first.isWriting());
         done = true;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = write(std::string(row.name) + ".vli", "v1");
    auto first = opened(path);
    change(*first, "v2");
    std::optional<bool> written, opened;
    std::optional<std::string> shown;
    std::shared_ptr<ReopenedTextDocument> second;
    {
      testing::QueueHold hold(*first->fileQueue());
      row.write(*first, written);
      second = openAgain(path, shown, opened);
      auto passed = passedQueue(*second);
      ASSERT_TRUE(waitUntil([&] { return *passed || detail::readersWaitingForTesting() == 1; }));
      EXPECT_FALSE(*passed) << "the file was read while the write was on its way";
    }
    ASSERT_TRUE(waitUntil([&] { return opened.has_value() && written.has_value() && !first->isWriting(); },
                          &runLoop()));
    EXPECT_EQ(opened, true);
    EXPECT_EQ(written, true);
    EXPECT_EQ(shown, "v2");
    EXPECT_EQ(readText(path), "v2");
    std::optional<bool> closed;
    second->close([&](bool ok) { closed = ok; });
    first->close(nullptr);
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
    EXPECT_EQ(readText(path), "v2");
  }
}

// The close is asked for after the second document has read the file, before its load: the file
// is read again once the close has written it.
TEST_F(DocumentReopen, AnOpenReadsAgainWhenAnotherDocumentBeginsToWriteTheFileWhileItIsRead) {
  const fs::path path = write("Doc.vli", "v1");
  auto first = opened(path);
  change(*first, "v2");
  std::optional<bool> closed, opened;
  std::optional<std::string> shown;
  auto second = openAgain(path, shown, opened);
  // Read, and its load waits for the main thread, which runs nothing until the close is asked.
  auto passed = passedQueue(*second);
  ASSERT_TRUE(waitUntil([&] { return passed->load(); }));
  {
    testing::QueueHold hold(*first->fileQueue());
    first->close([&](bool ok) { closed = ok; });
    ASSERT_TRUE(waitUntil([&] { return opened.has_value() || detail::readersWaitingForTesting() == 1; }, &runLoop()));
    EXPECT_FALSE(opened.has_value()) << "the file read before the close began reached the load";
  }
  ASSERT_TRUE(waitUntil([&] { return opened.has_value() && closed.has_value(); }, &runLoop()));
  EXPECT_EQ(closed, true);
  EXPECT_EQ(opened, true);
  EXPECT_EQ(shown, "v2");
}

// A close writes again when a change came after the snapshot of its write: the second document
// waits for the whole close, not only for the write that was on its way when it was opened.
TEST_F(DocumentReopen, AnOpenWaitsForEveryWriteOfTheCloseUnderWay) {
  const fs::path path = write("Doc.vli", "v1");
  auto first = opened(path);
  change(*first, "v2");
  std::optional<bool> closed, opened;
  std::optional<std::string> shown;
  std::shared_ptr<ReopenedTextDocument> second;
  {
    testing::QueueHold hold(*first->fileQueue());
    first->close([&](bool ok) { closed = ok; });
    change(*first, "v3");
    second = openAgain(path, shown, opened);
    ASSERT_TRUE(waitUntil([] { return detail::readersWaitingForTesting() == 1; }));
  }
  // The close's first write is in; its second one is asked on the main thread, which has not run.
  first->fileQueue()->sync([] {});
  EXPECT_EQ(readText(path), "v2");
  EXPECT_EQ(detail::readersWaitingForTesting(), 1u) << "the read no longer waits while the close goes on";
  ASSERT_TRUE(waitUntil([&] { return opened.has_value() && closed.has_value(); }, &runLoop()));
  EXPECT_EQ(closed, true);
  EXPECT_EQ(shown, "v3");
  EXPECT_EQ(readText(path), "v3");
}

}  // namespace
}  // namespace platform
