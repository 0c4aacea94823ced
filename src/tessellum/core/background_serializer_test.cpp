/*
 * Tests that backgrounds survive the binary archive: each kind is archived with
 * NSerializer::archivedDataWithBackground and read back with unarchiveBackgroundFromData, whose
 * second argument decides whether older JSON files are accepted. The helpers load JSON fixtures
 * from the source tree, turn text into Data and chain archiving with unarchiving. Further tests
 * check that the built-in flag does not come back set, that legacy fields decode exactly and are
 * refused when malformed, and that truncated, bit-flipped or well-framed but unacceptable records
 * all give null rather than a background.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/base64.h"
#include "platform/testing/build_path.h"
#include "tessellum/core/archive.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

namespace vl {
namespace {

// Resolved against the source directory macro, so the fixtures are found whatever the working
// directory of the test run.
const std::string kLegacyFolder = std::string(VELTO_SOURCE_DIR) + "/testdata/vl_core/backgrounds/";

// Reads a whole file as bytes; a missing file leaves the stream failed, the iterator range empty
// and the result an empty Data, which the legacy test catches with ASSERT_FALSE(data.empty()).
Data readFixture(const std::string& name) {
  std::ifstream in(kLegacyFolder + name, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), {});
}

// Copies the characters byte for byte with no terminator, so JSON text and arbitrary short strings
// can be fed to the unarchiver.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// Unarchives with legacy input disallowed, so a round trip succeeds only through the current
// binary form; a background the writer refuses, such as one with an over-wide image, gives null.
std::shared_ptr<Background> roundTrip(const Background& background) {
  auto data = NSerializer::archivedDataWithBackground(background);
  if (!data) return nullptr;
  return NSerializer::unarchiveBackgroundFromData(*data, false);
}

// Besides the fixture set, covers an image background with neither name nor image, one with a
// non-ASCII name, a 300 × 170 pattern and stretch options, and a default monotone; each must come
// back equal, of the same type, and re-archive to identical bytes.
TEST(BackgroundArchive, EveryKindRoundTrips) {
  const auto set = testing::allBackgroundKinds();
  auto nameless = ImageBackground::init();  // no name, no image
  auto big = ImageBackground::init();
  big->setName("Große Fläche ✏️");
  big->setImage(testing::patternImage({300, 170}, 9));
  big->setOptions(ImageBackground::kStretch);
  for (const auto& background : {set.main, set.alternate, set.preview, set.window,
                                 std::shared_ptr<Background>(nameless), std::shared_ptr<Background>(big),
                                 std::shared_ptr<Background>(MonotoneBackground::init())}) {
    auto back = roundTrip(*background);
    ASSERT_TRUE(back) << background->classForCoder();
    EXPECT_TRUE(testing::sameBackground(background.get(), back.get())) << background->classForCoder();
    EXPECT_EQ(back->type(), background->type());
    // Deterministic bytes.
    EXPECT_EQ(NSerializer::archivedDataWithBackground(*back), NSerializer::archivedDataWithBackground(*background));
  }
  // A missing name must stay missing after the round trip instead of turning into some present
  // value.
  EXPECT_FALSE(roundTrip(*nameless)->name().has_value());

  // An image wider than any background may be is not archived at all.
  auto wide = ImageBackground::init();
  // kMaxSide + 1 by 1 is the smallest image past the size limit, so this probes the boundary on
  // the writing side; the colour plays no part.
  wide->setImage(testing::solidImage({kMaxSide + 1, 1}, Color{1, 2, 3, 255}));
  EXPECT_FALSE(NSerializer::archivedDataWithBackground(*wide));
}

// A built-in preset can be archived, but what is read back is a user background, while the preset
// itself keeps its flag.
TEST(BackgroundArchive, PresetArrivesAsUserBackground) {
  auto preset = CheckeredBackground::init();
  preset->setName("Checkerboard");
  preset->setBuiltIn(true);
  auto data = NSerializer::archivedDataWithBackground(*preset);
  ASSERT_TRUE(data);
  // Allowing legacy input changes nothing here, since the data is already in the current binary
  // form.
  auto back = NSerializer::unarchiveBackgroundFromData(*data, true);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->isBuiltIn());
  EXPECT_EQ(back->name(), "Checkerboard");
  EXPECT_TRUE(preset->isBuiltIn());  // the original is untouched
  // The same bytes as the preset's user copy: the flag is not carried.
  EXPECT_EQ(data, NSerializer::archivedDataWithBackground(*preset->copy()));

  // A record that claims to be built in (as documents embed them) still arrives as the user's.
  const Data record = archive::backgroundRecord(*preset);
  // Read with legacy input disallowed, so the document record must parse as current-form data and
  // still lose its built-in flag.
  auto fromRecord = NSerializer::unarchiveBackgroundFromData(record, false);
  ASSERT_TRUE(fromRecord);
  EXPECT_FALSE(fromRecord->isBuiltIn());
}

// Each legacy JSON fixture must be refused with legacy input off and accepted with it on, keeping
// class and name; the block after the loop checks decoded fields: hex colours, image pixels from
// compressed data, and the image options.
TEST(BackgroundArchive, LegacyFilesOnlyWhenAllowed) {
  struct Case {
    const char* file;
    const char* className;
    const char* name;
  };
  for (const Case& c : {Case{"legacy-flat.json", "VLMonotoneBackground", "Old Sky"},
                        Case{"legacy-checkered.json", "VLCheckeredBackground", "Old Checks"},
                        Case{"legacy-slashy.json", "VLSlashyBackground", "Old Slashes"},
                        Case{"legacy-image.json", "VLImageBackground", "Old Photo"}}) {
    const Data data = readFixture(c.file);
    ASSERT_FALSE(data.empty()) << c.file;
    // These same bytes succeed just below, so the flag alone decides between null and a
    // background.
    EXPECT_EQ(NSerializer::unarchiveBackgroundFromData(data, false), nullptr) << c.file;
    auto background = NSerializer::unarchiveBackgroundFromData(data, true);
    ASSERT_TRUE(background) << c.file;
    EXPECT_EQ(background->classForCoder(), c.className);
    EXPECT_EQ(background->name(), c.name);
    EXPECT_FALSE(background->isBuiltIn());
    // What was read leaves again in the current form and comes back equal.
    auto again = roundTrip(*background);
    EXPECT_TRUE(testing::sameBackground(background.get(), again.get())) << c.file;
  }

  auto flat = std::dynamic_pointer_cast<MonotoneBackground>(
      NSerializer::unarchiveBackgroundFromData(readFixture("legacy-flat.json"), true));
  EXPECT_EQ(flat->color(), (Color{0x10, 0x20, 0xC8, 0xFF}));
  auto checks = std::dynamic_pointer_cast<CheckeredBackground>(
      NSerializer::unarchiveBackgroundFromData(readFixture("legacy-checkered.json"), true));
  EXPECT_EQ(checks->backColor(), (Color{255, 255, 255, 0x80}));  // lower-case hex
  auto image = std::dynamic_pointer_cast<ImageBackground>(
      NSerializer::unarchiveBackgroundFromData(readFixture("legacy-image.json"), true));
  ASSERT_TRUE(image && image->image());
  EXPECT_EQ(image->image()->size(), (Size{4, 3}));
  EXPECT_EQ(image->image()->pixel(0, 0), (Color{7, 60, 113, 166}));  // byte i = i·53 + 7
  EXPECT_EQ(image->options(), ImageBackground::kStretch);
  EXPECT_FALSE(image->allowSmoothing());
}

// Builds a legacy image record: raw RGBA compressed with zlib into a buffer sized by
// compressBound, trimmed to its real length and base64-encoded into the rgba field beside explicit
// width and height, so callers can make the byte count disagree with width × height × 4.
std::string legacyImageJson(int width, int height, const Data& raw) {
  Data compressed(compressBound(uLong(raw.size())));
  uLongf length = uLongf(compressed.size());
  // length goes in as the buffer's capacity and comes out as the bytes written, hence the resize
  // that follows.
  compress(compressed.data(), &length, raw.data(), uLong(raw.size()));
  compressed.resize(length);
  return R"({"kind":"image","color":"000000FF","image":{"width":)" + std::to_string(width) + R"(,"height":)" +
         std::to_string(height) + R"(,"rgba":")" + platform::base64Encode(compressed) + R"("}})";
}

// Each text differs from a readable record in one respect and must give null even with legacy
// input allowed; the final check accepts the 2 × 3 image with exactly 24 bytes, so the refusals
// come from each flaw and not from the helper's output itself.
TEST(BackgroundArchive, MalformedLegacyFieldsAreRefused) {
  // 2 × 3 pixels × 4 bytes = 24 bytes, all 9; with width 0 the same bytes are refused, with width
  // 2 they are accepted.
  const Data sixPixels(2 * 3 * 4, 9);
  for (const std::string& text : {
           // Besides the marked cases, the list holds a version key, image options 3, a string for
           // smoothing, an array instead of an object, a 0xFF byte in a name, a width of kMaxSide
           // + 1 and a zero width.
           std::string(R"({"kind":"flat","color":"1020C8"})"),             // short colour
           std::string(R"({"kind":"flat","color":"1020C8GG"})"),           // not hex
           std::string(R"({"kind":"flat"})"),                              // no colour
           std::string(R"({"kind":"checkered","color":"00000000"})"),      // no back colour
           std::string(R"({"kind":"round","color":"00000000"})"),          // unknown kind
           std::string(R"({"kind":"flat","color":"00000000","name":7})"),  // name not text
           std::string(R"({"version":1,"kind":"flat","color":"00000000"})"),
           std::string(R"({"kind":"image","color":"00000000","options":3})"),
           std::string(R"({"kind":"image","color":"00000000","smoothing":"yes"})"),
           std::string(R"(["kind","flat"])"),
           std::string(R"({"kind":"flat","color":"00000000")"),  // cut short
           std::string("{\"kind\":\"flat\",\"color\":\"00000000\",\"name\":\"\xff\"}"),
           legacyImageJson(2, 3, Data(2 * 3 * 4 - 1, 9)),  // a pixel short
           legacyImageJson(2, 3, Data(2 * 3 * 4 + 1, 9)),  // a byte too many
           legacyImageJson(kMaxSide + 1, 1, Data(std::size_t(kMaxSide + 1) * 4, 9)),
           legacyImageJson(0, 3, sixPixels),
       }) {
    // Only the first 120 characters are printed, so the long base64 cases stay readable on
    // failure.
    EXPECT_EQ(NSerializer::unarchiveBackgroundFromData(bytesOf(text), true), nullptr) << text.substr(0, 120);
  }
  EXPECT_TRUE(NSerializer::unarchiveBackgroundFromData(bytesOf(legacyImageJson(2, 3, sixPixels)), true));
}

// Archives a small named image and then damages it in every position; afterwards well-framed
// records with bad content, a relabelled kind, and short or foreign byte strings must also give
// null.
TEST(BackgroundArchive, HostileBytesGiveNull) {
  auto image = ImageBackground::init();
  image->setName("Photo");
  image->setImage(testing::patternImage({9, 7}, 2));
  const Data good = *NSerializer::archivedDataWithBackground(*image);
  // cut stops at size − 1, so every strict prefix, the empty one included, is tried but never the
  // whole record.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    const Data truncated(good.begin(), good.begin() + std::ptrdiff_t(cut));
    ASSERT_EQ(NSerializer::unarchiveBackgroundFromData(truncated, true), nullptr) << cut;
  }
  for (std::size_t at = 7; at < good.size(); ++at) {  // any changed byte after the header breaks the CRC
    Data flipped = good;
    // XOR with 0x20 flips exactly one bit, so the byte always changes.
    flipped[at] ^= 0x20;
    ASSERT_EQ(NSerializer::unarchiveBackgroundFromData(flipped, true), nullptr) << at;
  }

  // Well-formed records whose content is not acceptable.
  const auto record = [](const std::function<void(archive::Writer&)>& fill) {
    archive::Writer w(archive::Kind::Background);
    fill(w);
    return w.finish();
  };
  // Wraps body in beginChunk and endChunk under a tag; the char[5] reference takes only a literal
  // of exactly four letters plus its terminator.
  const auto chunk = [](archive::Writer& w, const char (&t)[5], const std::function<void()>& body) {
    w.beginChunk(archive::tag(t));
    body();
    w.endChunk();
  };
  // The IMAG header claims a width of kMaxSide + 1, the same limit the writer enforces, so reading
  // must refuse it too.
  const Data oversized = record([&](archive::Writer& w) {
    chunk(w, "CLSS", [&] { w.string("VLImageBackground"); });
    chunk(w, "COLR", [&] { w.u32(0); });
    chunk(w, "IMGO", [&] { w.i64(1); w.u8(1); });
    chunk(w, "IMAG", [&] { w.i32(kMaxSide + 1); w.i32(1); });
  });
  // The name bytes do not form valid UTF-8.
  const Data badName = record([&](archive::Writer& w) {
    chunk(w, "CLSS", [&] { w.string("VLMonotoneBackground"); });
    chunk(w, "NAME", [&] { w.string("\xc3\x28"); });
    chunk(w, "COLR", [&] { w.u32(0); });
  });
  // A class name that the reader must not map to any background.
  const Data foreignClass = record([&](archive::Writer& w) {
    chunk(w, "CLSS", [&] { w.string("VLGradientBackground"); });
    chunk(w, "COLR", [&] { w.u32(0); });
  });
  // The NAME chunk holds a bare u32 near 2³² where a string is expected.
  const Data hugeName = record([&](archive::Writer& w) {
    chunk(w, "CLSS", [&] { w.string("VLMonotoneBackground"); });
    chunk(w, "NAME", [&] { w.u32(0xFFFFFFF0); });
    chunk(w, "COLR", [&] { w.u32(0); });
  });
  // Byte 6 holds the record kind; a valid background relabelled as a canvas model must be refused
  // even though that byte lies in the header.
  Data canvasKind = good;
  canvasKind[6] = std::uint8_t(archive::Kind::CanvasModel);
  // Data{} covers empty input; the four-byte string and the plain sentence cover input too short
  // or not an archive at all.
  for (const Data& data : {oversized, badName, foreignClass, hugeName, canvasKind, bytesOf("VLAR"),
                           bytesOf("garbage that is not a background"), Data{}}) {
    EXPECT_EQ(NSerializer::unarchiveBackgroundFromData(data, true), nullptr);
  }
}

}  // namespace
}  // namespace vl
