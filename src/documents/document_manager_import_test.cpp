// The document manager's moves into the cloud folder and its picture imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/document_manager_fixture.h"
#include "documents/testing/pictures.h"
#include "documents/velto_document.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/metadata_query.h"
#include "platform/notification_center.h"
#include "platform/testing/file_fixture.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
namespace types = platform::types;
using platform::cloud::Account;
using platform::testing::waitUntil;

// Each New or Del notification posted while a test runs is recorded in events_ as the
// notification's name, a space and the file name of its kUrlKey path, so a test can compare the
// whole sequence at once.
class DocumentMoveAndImportTest : public velto::testing::DocumentManagerFixture {
 protected:
  // Codecs are installed so the picture imports can decode, and the cloud manager is reset so the
  // storage switch starts off and imports land in the local folder unless a test turns cloud on.
  void SetUp() override {
    DocumentManagerFixture::SetUp();
    vl::installCodecs();
    CloudManager::shared().resetForTesting();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Only these two notifications are observed; RenDoc is not, so a rename would leave events_
    // unchanged.
    for (const char* name : {kNewDocNotification, kDelDocNotification}) {
      observers_ += center.addObserver(name, nullptr, [this](const platform::Notification& n) {
        const auto* url = n.value<fs::path>(kUrlKey);
        // A notification without a kUrlKey path is recorded with "?", which would show up as a
        // mismatch in every expectation below.
        events_.push_back(n.name + " " + (url ? url->filename().string() : "?"));
      });
    }
  }
  void TearDown() override {
    // Drain runs before the observers go, so the operations a test left queued finish while this
    // fixture still records what they post.
    drain();
    observers_.removeAll();
    DocumentManagerFixture::TearDown();
  }

  // The sources sit in their own folder under the data root, outside documents(), so
  // listing(documents()) never counts a picture or document waiting to be imported.
  fs::path incoming(const std::string& name) const { return dataRoot() / "Incoming" / name; }
  void signIn() { ASSERT_TRUE(Account::shared().signIn("a").ok()); }
  // Sorted names, or an empty list when the folder does not exist, so an untouched cloud folder
  // compares equal to an empty vector.
  static std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs the import as one operation of the document queue; the completion's argument, none when
  // it was never called.
  std::optional<std::optional<fs::path>> importOnQueue(const fs::path& file,
                                                       std::optional<AnimatedImporter> importer = std::nullopt) {
    // Outer none means the completion never ran; an inner none means it ran with a failure, as the
    // unreadable cases expect.
    std::optional<std::optional<fs::path>> result;
    int calls = 0;
    bool offQueue = false;
    auto completion = [&](platform::Result<fs::path> url) {
      ++calls;
      // Set if any call arrives on a thread other than the document queue, since the header
      // promises completions run on that queue.
      offQueue |= platform::OperationQueue::current().get() != &DocumentQueue::shared();
      result = url ? std::optional<fs::path>(*url) : std::nullopt;
    };
    onQueue([&] {
      // importAnimatedImage is used only when an importer is given; the Photoshop and other still
      // cases pass none and go straight through importImage.
      if (importer) manager.importAnimatedImage(file, *importer, completion);
      else manager.importImage(file, completion);
    });
    // A completion that ran twice would count one import as two results.
    EXPECT_LE(calls, 1);
    EXPECT_FALSE(offQueue);
    return result;
  }

  // The process-wide manager, shared by every test; the fixture holds no manager of its own.
  DocumentManager& manager = DocumentManager::shared();
  std::vector<std::string> events_;  // main thread
  platform::ObserverBag observers_;
};

// The cloud folder already holds "Untitled.vli", so the local file of that name takes "Untitled
// 2.vli", while "A.VLI" arrives as "A.vli" with its extension lower-cased.
TEST_F(DocumentMoveAndImportTest, MovesIntoTheCloudUnderAFreeLowerCasedName) {
  signIn();
  put(cloudDocuments() / "Untitled.vli", "already there");
  const fs::path untitled = put(documents() / "Untitled.vli", "local");
  const fs::path capital = put(documents() / "A.VLI", "capital");
  // Both moves run in one operation, the first before the second.
  onQueue([&] {
    manager.moveDocumentToCloud(untitled);
    manager.moveDocumentToCloud(capital);
  });
  EXPECT_EQ(platform::testing::readText(cloudDocuments() / "Untitled 2.vli"), "local");
  EXPECT_EQ(platform::testing::readText(cloudDocuments() / "Untitled.vli"), "already there");
  EXPECT_EQ(platform::testing::readText(cloudDocuments() / "A.vli"), "capital");
  // A successful move leaves nothing behind in the local folder.
  EXPECT_FALSE(fs::exists(untitled));
  EXPECT_FALSE(fs::exists(capital));
  // The notification names the source as it was, so the capital extension survives in the event
  // even though the cloud copy is lower-case.
  EXPECT_EQ(events_, (std::vector<std::string>{"DelDoc Untitled.vli", "DelDoc A.VLI"}));

  // The cloud list's query, which matches extensions exactly, finds the moved capital file.
  auto queue = platform::OperationQueue::create({"cloud list", 1});
  // The predicate lists the extensions in lower case only; an "A.VLI" left with its upper-case
  // extension would be missing from the results.
  auto query = platform::cloud::MetadataQuery::create();
  query->setPredicate({"vli", "vla"});
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  // Waiting after start lets the query finish its initial gathering before the results are read on
  // its own queue.
  queue->waitUntilAllOperationsAreFinished();
  std::vector<std::string> found;
  queue->addOperation([&] {
    for (const auto& item : query->results()) found.push_back(item->fsName);
  });
  queue->waitUntilAllOperationsAreFinished();
  query->stop();
  queue->waitUntilAllOperationsAreFinished();
  // The three names come back in this order: capital before lower case, then "Untitled 2" before
  // "Untitled".
  EXPECT_EQ(found, (std::vector<std::string>{"A.vli", "Untitled 2.vli", "Untitled.vli"}));
}

// The three sources share a name but live in different folders, so each later move has to find the
// next free name in the cloud.
TEST_F(DocumentMoveAndImportTest, ABatchMovesOneOperationEachInOrder) {
  signIn();
  std::vector<fs::path> sources;
  for (const char* folder : {"one", "two", "three"}) sources.push_back(put(documents() / folder / "Untitled.vli", folder));
  // With the queue suspended nothing runs yet, so the count shows exactly one operation per
  // document.
  DocumentQueue::shared().setSuspended(true);
  manager.moveDocumentsToCloud(sources);
  EXPECT_EQ(DocumentQueue::shared().operationCount(), 3u);
  DocumentQueue::shared().setSuspended(false);
  drain();
  // The contents prove the order: "one" moved first and kept the plain name, "two" took "Untitled
  // 2", "three" took "Untitled 3".
  EXPECT_EQ(platform::testing::readText(cloudDocuments() / "Untitled.vli"), "one");
  EXPECT_EQ(platform::testing::readText(cloudDocuments() / "Untitled 2.vli"), "two");
  EXPECT_EQ(platform::testing::readText(cloudDocuments() / "Untitled 3.vli"), "three");
  EXPECT_EQ(events_, std::vector<std::string>(3, "DelDoc Untitled.vli"));
}

// Signed out, a move leaves the file in place and writes no log line; signed in, a source that
// does not exist gives exactly one failure line.
TEST_F(DocumentMoveAndImportTest, MovesNothingSignedOutAndLogsAVanishedSource) {
  const fs::path local = put(documents() / "Local.vli");
  {
    platform::log::Capture capture;
    onQueue([&] { manager.moveDocumentToCloud(local); });
    EXPECT_TRUE(fs::exists(local));
    EXPECT_TRUE(capture.lines().empty());
  }
  signIn();
  platform::log::Capture capture;
  onQueue([&] { manager.moveDocumentToCloud(documents() / "Gone.vli"); });
  const auto lines = capture.outTexts();
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("Could not move document to iCloud: "); }),
            1);
  // A failed move posts no DelDoc, and the cloud folder stays empty or is never made, which
  // listing reports the same way.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(listing(cloudDocuments()), std::vector<std::string>{});
}

// An open document is told its new path by the account's move, so fileURL changes without the
// document being reopened.
TEST_F(DocumentMoveAndImportTest, AnOpenDocumentFollowsItsMoveIntoTheCloudConcurrent) {
  signIn();
  const fs::path path = documents() / "Open.vli";
  // A real 4 by 4 canvas document is written so that opening it succeeds.
  const auto bytes = vl::NSerializer::archivedDataWithCanvasModel(
      *DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({4, 4}, {1, 2, 3, 255})));
  velto::testing::writeBytes(path, *bytes);
  auto document = std::make_shared<VeltoDocument>(path);
  std::optional<bool> opened;
  document->open([&](bool ok) { opened = ok; });
  // Opening completes through the run loop, so the wait has to pump it.
  ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }, &runLoop()));
  ASSERT_EQ(opened, true);

  onQueue([&] { manager.moveDocumentToCloud(path); });
  EXPECT_TRUE(waitUntil([&] { return document->fileURL() == cloudDocuments() / "Open.vli"; }, &runLoop()));
  EXPECT_EQ(events_, std::vector<std::string>{"DelDoc Open.vli"});
  std::optional<bool> closed;
  // The document is closed before teardown so that it lets go of the moved file.
  document->close([&](bool ok) { closed = ok; });
  EXPECT_TRUE(waitUntil([&] { return closed.has_value(); }, &runLoop()));
}

// What became of one imported file.
struct Imported {
  // Image or animation, judged from the written file's extension by readDocument.
  DocumentFormat format;
  // Stays 0 for images, which the picture test checks only for animations.
  std::int64_t frames = 0;  // animations
  std::vector<double> durations;
  vl::Size size;
};

std::optional<Imported> readDocument(const fs::path& path) {
  // Reads at most 1 << 26 bytes, that is 67,108,864; a missing or unreadable file gives none.
  auto bytes = platform::FileManager::defaultManager().readFile(path, 1 << 26);
  if (!bytes) return std::nullopt;
  // Only an exact ".vli" is read as a canvas; any other extension is tried as an animation.
  if (path.extension() == ".vli") {
    auto model = vl::NSerializer::unarchiveCanvasFromData(*bytes);
    if (!model) return std::nullopt;
    return Imported{DocumentFormat::image, 0, {}, model->canvas()->size()};
  }
  auto model = vl::NSerializer::unarchiveAnimationFromData(*bytes);
  if (!model) return std::nullopt;
  Imported imported{DocumentFormat::animation, model->animation()->countOfFrames(), {}, {}};
  for (const auto& frame : model->animation()->frames()) {
    imported.durations.push_back(frame->duration());
    // Taken from each frame in turn, so the size kept is the last frame's.
    imported.size = frame->canvas()->size();
  }
  return imported;
}

// A still PNG or GIF given to the animated importer still becomes an image document, while the
// ".GIF" and ".PSD" cases show that upper-case extensions are accepted and that the new document
// always gets a lower-case extension.
TEST_F(DocumentMoveAndImportTest, ImportsEveryPictureFormatAsANamedDocument) {
  struct Case {
    std::string file;
    platform::Data bytes;
    std::optional<AnimatedImporter> importer;
    const char* document;  // in the local folder
    DocumentFormat format;
    std::int64_t frames;
    std::vector<double> durations;
  };
  const Case cases[] = {
      {"still.png", velto::testing::stillPictureData(types::kPNG), AnimatedImporter::png, "still.vli",
       DocumentFormat::image, 0, {}},
      {"moving.png", velto::testing::animatedPictureData(types::kPNG, {0.1, 0.2}), AnimatedImporter::png,
       "moving.vla", DocumentFormat::animation, 2, {0.1, 0.2}},
      {"one.gif", velto::testing::stillPictureData(types::kGIF), AnimatedImporter::gif, "one.vli",
       DocumentFormat::image, 0, {}},
      {"Walk Cycle.GIF", velto::testing::animatedPictureData(types::kGIF, {0.1, 0.2, 0.3}), AnimatedImporter::gif,
       "Walk Cycle.vla", DocumentFormat::animation, 3, {0.1, 0.2, 0.3}},
      {"PIC.PSD", velto::testing::stillPictureData(types::kPhotoshop), std::nullopt, "PIC.vli",
       DocumentFormat::image, 0, {}},
      {"photo.jpg", velto::testing::stillPictureData(types::kJPEG), std::nullopt, "photo.vli", DocumentFormat::image,
       0, {}},
      {"photo.heic", velto::testing::stillPictureData(types::kHEIC), std::nullopt, "photo.vli",
       DocumentFormat::image, 0, {}},
      {"scan.tiff", velto::testing::stillPictureData(types::kTIFF), std::nullopt, "scan.vli", DocumentFormat::image,
       0, {}},
      {"old.bmp", velto::testing::stillPictureData(types::kBMP), std::nullopt, "old.vli", DocumentFormat::image, 0,
       {}},
      {"icon.ico", velto::testing::stillPictureData(types::kICO), std::nullopt, "icon.vli", DocumentFormat::image, 0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    events_.clear();
    // Clearing the folder lets "photo.jpg" and "photo.heic" both come in as "photo.vli" rather
    // than "photo 2.vli".
    fs::remove_all(documents());
    const fs::path file = velto::testing::writeBytes(incoming(c.file), c.bytes);
    const auto result = importOnQueue(file, c.importer);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, documents() / c.document);
    const auto imported = readDocument(**result);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->format, c.format);
    // Every picture the helpers make is 8 by 6, whether still, animated or layered.
    EXPECT_EQ(imported->size, (vl::Size{8, 6}));
    if (c.format == DocumentFormat::animation) {
      EXPECT_EQ(imported->frames, c.frames);
      ASSERT_EQ(imported->durations.size(), c.durations.size());
      for (std::size_t i = 0; i < c.durations.size(); ++i) EXPECT_NEAR(imported->durations[i], c.durations[i], 1e-6);
    }
    // Exactly one NewDoc per import, naming the new document.
    EXPECT_EQ(events_, std::vector<std::string>{std::string("NewDoc ") + c.document});
    EXPECT_TRUE(fs::exists(file));  // the import reads, it never takes the file
  }
}

// Each unreadable picture still completes exactly once, with none, and writes exactly one
// system-log line naming which decoder gave up.
TEST_F(DocumentMoveAndImportTest, UnreadablePicturesMakeNoDocument) {
  struct Case {
    std::string file;
    fs::path source;  // empty: written from `text`
    std::string text;
    std::optional<AnimatedImporter> importer;
    const char* line;  // the system-log line, if any
  };
  const Case cases[] = {
      // Two whole frames, the third cut short: the quick check sees an animation, decoding fails.
      {"broken.gif", velto::testing::testData() / "documents" / "truncated-animated.gif", "", AnimatedImporter::gif,
       "Could not create animation with contents of URL"},
      {"broken.jpg", {}, "\xFF\xD8\xFF\xE0 not really a JPEG", std::nullopt,
       "Could not create canvas with contents of URL"},
      {"BROKEN.PSD", {}, "8BPS but nothing after", std::nullopt, "Could not create canvas with contents of PSD"},
      {"missing.png", {}, "", AnimatedImporter::png, "Could not create canvas with contents of URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path file = incoming(c.file);
    // A case either copies a prepared file or writes its text; "missing.png" has neither, so no
    // file exists at all.
    if (!c.source.empty()) {
      fs::create_directories(file.parent_path());
      fs::copy_file(c.source, file, fs::copy_options::overwrite_existing);
    } else if (!c.text.empty()) {
      put(file, c.text);
    }
    platform::log::Capture capture;
    const auto result = importOnQueue(file, c.importer);
    // The outer optional is set: the completion did run, and it ran with no path.
    EXPECT_EQ(result, (std::optional<std::optional<fs::path>>{std::in_place, std::nullopt}));
    EXPECT_EQ(capture.texts(platform::log::Stream::system), std::vector<std::string>{c.line});
  }
  // Across all cases nothing was written and nothing was announced.
  EXPECT_EQ(listing(documents()), std::vector<std::string>{});
  EXPECT_TRUE(events_.empty());
}

// A native document from outside comes in only when it reads as a document the way opening it
// would: the kind its extension names, bytes the decoder takes. The rest is refused before
// anything is copied.
TEST_F(DocumentMoveAndImportTest, ForeignDocumentsComeInOnlyWhenTheyReadAsDocuments) {
  // Real documents are archived the way the app writes them, so the two good cases are exactly
  // what opening expects to read.
  auto canvas = [] { return vl::Canvas::initWithSize({8, 8}, vl::Color{200, 10, 10, 255}); };
  const platform::Data image = *vl::NSerializer::archivedDataWithCanvasModel(*DocumentManager::makeDocumentModel(canvas()));
  const platform::Data animation = *vl::NSerializer::archivedDataWithAnimationModel(
      *DocumentManager::makeDocumentModel(vl::Animation::initWithFrames({vl::Cel::initWithCanvas(canvas(), 1.0)})));
  platform::Data noise(2000);
  // The noise is made from a fixed formula, so every run feeds the decoder the same 2000 bytes.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 7919 + 13) % 251);
  struct Case {
    std::string file;
    std::optional<platform::Data> bytes;  // none: no file
    bool comesIn;
  };
  const Case cases[] = {
      {"Still.vli", image, true},
      {"Loop.VLA", animation, true},
      {"Noise.vli", noise, false},
      {"Cut short.vli", platform::Data(image.begin(), image.begin() + std::ptrdiff_t(image.size() / 2)), false},
      {"Empty.vla", platform::Data{}, false},
      {"Swapped.vla", image, false},  // an image's bytes under an animation's name would not open
      {"Missing.vli", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = incoming(c.file);
    if (c.bytes) velto::testing::writeBytes(file, *c.bytes);
    events_.clear();
    platform::log::Capture capture;
    std::optional<std::optional<fs::path>> result;
    // Called from the test thread, which importDocument allows; the read and the copy happen on
    // the queue that drain then empties.
    manager.importDocument(file, [&](platform::Result<fs::path> url) {
      result = url ? std::optional<fs::path>(*url) : std::nullopt;
    });
    drain();
    // The completion runs for refused files too, with none.
    ASSERT_TRUE(result.has_value()) << "the completion runs either way";
    if (c.comesIn) {
      // A native document keeps its name and its extension's case, as "Loop.VLA" shows.
      ASSERT_EQ(*result, documents() / c.file);
      EXPECT_EQ(events_, std::vector<std::string>{"NewDoc " + c.file});
      std::ifstream in(documents() / c.file, std::ios::binary);
      // The bytes match the source exactly: no re-encoding happens on the way in.
      EXPECT_EQ(platform::Data(std::istreambuf_iterator<char>(in), {}), *c.bytes) << "copied as it is";
    } else {
      EXPECT_EQ(*result, std::nullopt);
      EXPECT_TRUE(events_.empty());
      EXPECT_FALSE(fs::exists(documents() / c.file));
      const auto lines = capture.outTexts();
      ASSERT_EQ(lines.size(), 1u);
      // rfind with position 0 tests only for a prefix: the log line has to begin with the message,
      // the source path and ": ", and whatever error text follows is left unchecked.
      EXPECT_EQ(lines[0].rfind("Could not read document: " + file.string() + ": ", 0), 0u) << lines[0];
    }
    if (c.bytes) EXPECT_TRUE(fs::exists(file)) << "the import reads, it never takes the file";
  }
  // Only the two accepted documents remain, in sorted order.
  EXPECT_EQ(listing(documents()), (std::vector<std::string>{"Loop.VLA", "Still.vli"}));
}

// With cloud on, a new document goes into the cloud folder and posts no NewDoc, because only local
// files are announced here; the local folder stays empty.
TEST_F(DocumentMoveAndImportTest, WithCloudOnImportsGoToTheCloudFolderUnannounced) {
  signIn();
  CloudManager::shared().enable();
  ASSERT_TRUE(CloudManager::isCloudEnabled());
  const fs::path gif =
      velto::testing::writeBytes(incoming("Loop.gif"), velto::testing::animatedPictureData(types::kGIF, {0.1, 0.2}));
  const fs::path png = velto::testing::writeBytes(incoming("Still.png"), velto::testing::stillPictureData(types::kPNG));
  EXPECT_EQ(importOnQueue(gif, AnimatedImporter::gif), std::optional<std::optional<fs::path>>(cloudDocuments() / "Loop.vla"));
  EXPECT_EQ(importOnQueue(png), std::optional<std::optional<fs::path>>(cloudDocuments() / "Still.vli"));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(listing(documents()), std::vector<std::string>{});
}

}  // namespace
}  // namespace velto
