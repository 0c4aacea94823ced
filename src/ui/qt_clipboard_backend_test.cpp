/*
 * Tests the backend through a pasteboard named "general". It covers an image round trip that other
 * programs can also see, foreign clipboard content that is read afresh and counted as a change,
 * several items reading back while the clipboard holds them, and a read from another thread that
 * is served by the GUI thread.
 */
#include "ui/qt_clipboard_backend.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <atomic>
#include <thread>

#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class QtClipboardBackendTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();  // the backend needs the application
    backend = std::make_shared<QtClipboardBackend>();
    pasteboard.setBackend(backend);
  }
  // An in-memory backend is swapped in before the Qt one is released, so the pasteboard does not
  // keep a backend whose application is torn down next.
  void TearDown() override {
    pasteboard.setBackend(std::make_shared<platform::InMemoryPasteboardBackend>());
    backend.reset();
    UiFixture::TearDown();
  }
  std::shared_ptr<QtClipboardBackend> backend;
  platform::Pasteboard pasteboard{"general"};
};

TEST_F(QtClipboardBackendTest, ImageRoundTripThroughThePasteboard) {
  QImage image(6, 4, QImage::Format_ARGB32);
  image.fill(QColor(200, 20, 90, 255));
  const long before = pasteboard.changeCount();
  pasteboard.setImagePNG(testing::pngBytes(image));
  EXPECT_GT(pasteboard.changeCount(), before);
  // Other programs see an image on the clipboard.
  const QImage offered = QApplication::clipboard()->image();
  EXPECT_EQ(offered.convertToFormat(QImage::Format_ARGB32), image);
  ASSERT_TRUE(pasteboard.hasImages());
  auto png = pasteboard.imagePNG();
  ASSERT_TRUE(png.has_value());
  QImage back;
  ASSERT_TRUE(back.loadFromData(png->data(), int(png->size()), "PNG"));
  EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), image);
}

TEST_F(QtClipboardBackendTest, ForeignContentIsReadAfreshAndCountsAsAChange) {
  pasteboard.setData({1, 2, 3}, "com.Velto.frame");
  EXPECT_EQ(pasteboard.data("com.Velto.frame"), (platform::Data{1, 2, 3}));
  const long before = pasteboard.changeCount();
  QImage foreign(3, 3, QImage::Format_RGB32);
  foreign.fill(Qt::green);
  QApplication::clipboard()->setImage(foreign);  // another program copies an image
  EXPECT_GT(pasteboard.changeCount(), before);
  // The clipboard no longer carries this backend's mark, so the custom type written earlier is
  // gone.
  EXPECT_FALSE(pasteboard.data("com.Velto.frame").has_value());
  EXPECT_TRUE(pasteboard.hasImages());
  QApplication::clipboard()->setText("hello");
  EXPECT_FALSE(pasteboard.hasImages());
  EXPECT_EQ(pasteboard.string(), "hello");
}

TEST_F(QtClipboardBackendTest, EveryItemReadsBackWhileTheClipboardHoldsThem) {
  // Only the first item goes onto the clipboard; the second comes back from the kept items alone.
  pasteboard.setItems({{{"public.png", {9}}, {"com.compuserve.gif", {'G', 'I', 'F'}}}, {{"public.utf8-plain-text", {'x'}}}});
  const auto items = pasteboard.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].at("public.utf8-plain-text"), platform::Data{'x'});
  EXPECT_EQ(QApplication::clipboard()->mimeData()->data("image/gif"), QByteArray("GIF"));
  // An empty list clears the clipboard and forgets the kept items.
  pasteboard.setItems({});
  EXPECT_TRUE(pasteboard.items().empty());
}

TEST_F(QtClipboardBackendTest, ConcurrentReaderOnAnotherThreadWaitsForTheGuiThread) {
  pasteboard.setData({7}, "com.Velto.frame");
  std::optional<platform::Data> seen;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    seen = pasteboard.data("com.Velto.frame");
    done = true;
  });
  // The reader's request runs when the GUI thread gets to it.
  while (!done) drain();
  reader.join();
  EXPECT_EQ(seen, platform::Data{7});
}

}  // namespace
}  // namespace ui
