/*
 * Tests the type mapping and both clipboard conversions against the real application clipboard.
 * Type names round-trip, a private one included. A PNG item comes back pixel-exact next to an
 * opaque payload, and an image set directly on the clipboard arrives as PNG.
 */
#include "ui/clipboard_items.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>

#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

class ClipboardItemsTest : public testing::UiFixture {};

TEST_F(ClipboardItemsTest, TypeNamesRoundTrip) {
  // The last name is in no table, so it exercises the private-prefix path both ways.
  for (const char* type : {"public.png", "com.compuserve.gif", "public.utf8-plain-text", "com.Velto.frame"}) {
    EXPECT_EQ(itemTypeForMimeType(mimeTypeForItemType(type)), type);
  }
  EXPECT_EQ(mimeTypeForItemType("com.compuserve.gif"), "image/gif");
  EXPECT_EQ(itemTypeForMimeType("application/x-unknown"), "");
}

TEST_F(ClipboardItemsTest, ImagesRoundTripThroughTheClipboard) {
  QImage image(7, 5, QImage::Format_ARGB32);
  image.fill(QColor(10, 200, 30, 255));
  // A half-transparent pixel checks that alpha survives the round trip through PNG.
  image.setPixelColor(3, 2, QColor(255, 0, 0, 128));
  // Only a signature, not a decodable image: these bytes travel as opaque data and must come back
  // unchanged.
  const platform::Data gif{'G', 'I', 'F', '8', '9', 'a'};
  QApplication::clipboard()->setMimeData(mimeDataFor({{"public.png", testing::pngBytes(image)}, {"com.compuserve.gif", gif}})
                                             .release());
  const QMimeData* offered = QApplication::clipboard()->mimeData();
  ASSERT_NE(offered, nullptr);
  EXPECT_TRUE(offered->hasImage());  // other programs get the image itself
  const ClipboardItem back = itemFrom(*offered);
  ASSERT_EQ(back.count("public.png"), 1u);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(back.at("public.png").data(), int(back.at("public.png").size()), "PNG"));
  EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), image);
  EXPECT_EQ(back.at("com.compuserve.gif"), gif);
}

TEST_F(ClipboardItemsTest, ForeignImageArrivesAsPng) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // Set as a plain image, not through mimeDataFor; the test only asks that some PNG entry decodes
  // to the same colour.
  QApplication::clipboard()->setImage(image);
  const ClipboardItem item = itemFrom(*QApplication::clipboard()->mimeData());
  ASSERT_EQ(item.count("public.png"), 1u);
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(item.at("public.png").data(), int(item.at("public.png").size())));
  EXPECT_EQ(decoded.pixelColor(1, 1), QColor(Qt::blue));
}

}  // namespace
}  // namespace ui
