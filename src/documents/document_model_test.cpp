/*
 * Exercises the document model functions against serializer output and test fixtures. It covers
 * error bridging, reading by type name, handing over the undo manager, archiving, snapshots that
 * keep their contents after the model is edited and share its tiles, thumbnail sizing with
 * nearest-neighbour pixels, and two guarantees of the drawing core. The helpers build minimal
 * models with fixed backgrounds, so only the canvases vary between cases.
 */
#include "documents/document_model.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/type_registry.h"
#include "platform/undo_manager.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/testing/fixtures.h"

namespace velto {
namespace {

using platform::Data;
using vl::Color;
using vl::Size;

// The same 220 box underlies every expected thumbnail size below.
constexpr Size kBox{220, 220};

// The arguments are the main, alternate, preview and window backgrounds, so only the main and
// preview slots are filled here.
std::shared_ptr<vl::CanvasDocumentModel> canvasModel(std::shared_ptr<vl::Canvas> canvas) {
  return vl::CanvasDocumentModel::initWithExportInfo({}, vl::SlashyBackground::init(), nullptr,
                                                     vl::MonotoneBackground::init(), nullptr, vl::Grid{},
                                                     std::move(canvas));
}

// Each canvas becomes a one-second frame, and an empty list gives an animation without frames.
std::shared_ptr<vl::AnimationDocumentModel> animationModel(std::vector<std::shared_ptr<vl::Canvas>> canvases) {
  std::vector<std::shared_ptr<vl::Cel>> frames;
  for (auto& canvas : canvases) frames.push_back(vl::Cel::initWithCanvas(std::move(canvas), 1.0));
  return vl::AnimationDocumentModel::initWithExportInfo({}, vl::SlashyBackground::init(), nullptr,
                                                        vl::MonotoneBackground::init(), nullptr, vl::Grid{},
                                                        vl::Animation::initWithFrames(std::move(frames)));
}

std::shared_ptr<vl::Canvas> imageCanvas(const vl::Image& image) { return vl::Canvas::initWithBitmapImage(image); }

Data randomBytes(std::size_t count) {
  // The fixed seed makes the random bytes the same on every run, so a failure can be reproduced.
  std::mt19937 random(17);
  Data bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(DocumentError, BridgesToAPlatformErrorWithoutText) {
  for (DocumentError e : {DocumentError::cannotRead, DocumentError::noModel, DocumentError::cannotArchive,
                          DocumentError::unknownType}) {
    const platform::Error error = makeError(e);
    EXPECT_EQ(error.domain, "Velto.DocumentError");
    EXPECT_EQ(error.code, static_cast<long>(e));
    EXPECT_EQ(error.description, "");
    EXPECT_EQ(documentError(error), e);
  }
  // Code 4 lies in the domain but is no case, and a foreign domain never maps, even with code 0.
  EXPECT_EQ(documentError(platform::Error{"Velto.DocumentError", 4, "", nullptr}), std::nullopt);
  EXPECT_EQ(documentError(platform::Error{"platform.file", 0, "", nullptr}), std::nullopt);
}

TEST(ReadDocumentModel, KindComesFromTheTypeAloneAndFailuresAreTyped) {
  const Data canvasBytes = *vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel({6, 5}));
  const Data animationBytes =
      *vl::NSerializer::archivedDataWithAnimationModel(*vl::testing::richAnimationModel({6, 5}));
  struct Case {
    const char* name;
    const Data* bytes;
    const char* type;
    // index is the variant alternative the read is expected to produce: 0 for a canvas, 1 for an
    // animation.
    std::optional<DocumentError> error;  // none: reads, as the case `index`
    std::size_t index;
  };
  const Data random = randomBytes(300);
  const Data empty;
  for (const Case& c : {
           Case{"image", &canvasBytes, platform::types::kVeltoImage, std::nullopt, 0},
           Case{"image, other case", &canvasBytes, "COM.velto.VLIM", std::nullopt, 0},
           Case{"animation", &animationBytes, platform::types::kVeltoAnimation, std::nullopt, 1},
           Case{"image type, animation bytes", &animationBytes, platform::types::kVeltoImage,
                DocumentError::cannotRead, 0},
           Case{"animation type, image bytes", &canvasBytes, platform::types::kVeltoAnimation,
                DocumentError::cannotRead, 0},
           Case{"animation type, random bytes", &random, platform::types::kVeltoAnimation,
                DocumentError::cannotRead, 0},
           Case{"image type, no bytes", &empty, platform::types::kVeltoImage, DocumentError::cannotRead, 0},
           Case{"no type", &canvasBytes, "", DocumentError::unknownType, 0},
           Case{"png type", &canvasBytes, platform::types::kPNG, DocumentError::unknownType, 0},
       }) {
    SCOPED_TRACE(c.name);
    auto model = readDocumentModel(*c.bytes, c.type, nullptr);
    if (c.error) {
      ASSERT_FALSE(model.ok());
      EXPECT_EQ(documentError(model.error()), c.error);
    } else {
      ASSERT_TRUE(model.ok());
      EXPECT_EQ(model->index(), c.index);
    }
  }
}

TEST(ReadDocumentModel, HandsTheUndoManagerToTheCanvasOrTheAnimation) {
  auto undo = platform::UndoManager::create();
  auto canvas = readDocumentModel(
      *vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel({3, 3})),
      platform::types::kVeltoImage, undo);
  ASSERT_TRUE(canvas.ok());
  EXPECT_EQ(std::get<0>(*canvas)->canvas()->undoManager(), undo);
  auto animation = readDocumentModel(
      *vl::NSerializer::archivedDataWithAnimationModel(*vl::testing::richAnimationModel({3, 3})),
      platform::types::kVeltoAnimation, undo);
  ASSERT_TRUE(animation.ok());
  EXPECT_EQ(std::get<1>(*animation)->animation()->undoManager(), undo);
  // The manager must also reach every frame's canvas, not only the animation.
  for (const auto& frame : std::get<1>(*animation)->animation()->canvases()) EXPECT_EQ(frame->undoManager(), undo);
}

TEST(ArchiveDocumentModel, GivesTheSerializersBytesOrNoModel) {
  auto canvas = vl::testing::richCanvasModel({9, 4});
  auto animation = vl::testing::richAnimationModel({9, 4});
  // The wrapper's output must equal the serializer's bytes exactly for both kinds.
  EXPECT_EQ(archiveDocumentModel(DocumentModel{canvas}).value(),
            vl::NSerializer::archivedDataWithCanvasModel(*canvas));
  EXPECT_EQ(archiveDocumentModel(DocumentModel{animation}).value(),
            vl::NSerializer::archivedDataWithAnimationModel(*animation));
  auto none = archiveDocumentModel(std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(documentError(none.error()), DocumentError::noModel);
}

// A save archives a snapshot on another thread while the main thread edits on: the snapshot must
// give the bytes of the moment it was taken, whatever changes afterwards (pixels, layers, frames,
// backgrounds changed in place by their editors), and cost no copy of the pixels.
TEST(SnapshotDocumentModel, ArchivesAsTheModelDidWhenTakenWhateverChangesAfter) {
  struct Case {
    const char* name;
    DocumentModel model;
    std::function<void(const DocumentModel&)> edit;
  };
  // Each edit changes what the canvas archives: its pixels, the first layer's opacity, and the
  // number of layers.
  const auto editCanvas = [](vl::Canvas& canvas) {
    canvas.fillWithColor(Color{1, 2, 3, 255});
    canvas.layers()[0]->setOpacity(12);
    canvas.addNewLayer();
  };
  const auto editParts = [](const vl::DocumentModelBase& model) {
    // This relies on the rich fixtures having a duotone main background, which is then changed in
    // place rather than replaced.
    auto main = std::dynamic_pointer_cast<vl::DuotoneBackground>(model.mainBackground());
    ASSERT_NE(main, nullptr);
    main->setColor(Color{9, 9, 9, 255});
    main->setName("Renamed");
  };
  for (Case& c : std::vector<Case>{
           {"canvas", DocumentModel{vl::testing::richCanvasModel({70, 66})},
            [&](const DocumentModel& m) {
              const auto& model = std::get<0>(m);
              editCanvas(*model->canvas());
              editParts(*model);
            }},
           {"animation", DocumentModel{vl::testing::richAnimationModel({70, 66})},
            [&](const DocumentModel& m) {
              const auto& model = std::get<1>(m);
              auto& animation = *model->animation();
              editCanvas(*animation.canvases()[1]);
              // Frame 0's duration, frame 1's skipped flag, the loop flag and the frame count all
              // change, touching each part the snapshot copies.
              animation.changeDurationOfFrameAtIndex(0, 7);
              animation.setSkipped(false, vl::IndexSet{1});
              animation.setShouldLoop(true);
              animation.insertNewFrameAtIndex(0);
              editParts(*model);
            }},
       }) {
    SCOPED_TRACE(c.name);
    // A built-in background is written as one; copies of backgrounds never are built in.
    std::visit([](const auto& model) { model->windowBackground()->setBuiltIn(true); }, c.model);
    const Data before = archiveDocumentModel(c.model).value();
    auto snapshot = snapshotDocumentModel(c.model);
    ASSERT_TRUE(snapshot);
    // The snapshot must hold the same alternative as the model it was taken from.
    ASSERT_EQ(snapshot->index(), c.model.index());
    EXPECT_EQ(archiveDocumentModel(*snapshot).value(), before);

    // The pixels are shared, not copied.
    const auto canvases = [](const DocumentModel& m) {
      if (m.index() == 0) return std::vector<std::shared_ptr<vl::Canvas>>{std::get<0>(m)->canvas()};
      return std::get<1>(m)->animation()->canvases();
    };
    const auto originals = canvases(c.model), copies = canvases(*snapshot);
    ASSERT_EQ(originals.size(), copies.size());
    for (std::size_t i = 0; i < originals.size(); ++i) {
      // The canvases are distinct objects, but each layer's tiles compare equal, showing the
      // pixels were not duplicated.
      EXPECT_NE(originals[i], copies[i]);
      for (std::size_t l = 0; l < originals[i]->layers().size(); ++l)
        EXPECT_EQ(originals[i]->layers()[l]->tiles(), copies[i]->layers()[l]->tiles());
    }

    // The edit must change the model's archive, which proves the snapshot's unchanged bytes are a
    // real test.
    c.edit(c.model);
    EXPECT_NE(archiveDocumentModel(c.model).value(), before);
    EXPECT_EQ(archiveDocumentModel(*snapshot).value(), before);
  }
}

TEST(DocumentThumbnail, FitsTheBoxByNearestNeighbour) {
  struct Case {
    Size source;
    Size expected;
  };
  // For example, 3×2 gives a width of 220 and a height of 220/3×2 = 146.7, which is truncated to
  // 146; 16×8 gives exactly 110.
  for (const Case& c : {Case{{300, 100}, {220, 73}}, Case{{100, 300}, {73, 220}}, Case{{64, 64}, {220, 220}},
                        Case{{1, 1}, {220, 220}}, Case{{16, 8}, {220, 110}}, Case{{1, 1000}, {1, 220}},
                        Case{{1000, 1}, {220, 1}}, Case{{3, 2}, {220, 146}}}) {
    SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height));
    EXPECT_EQ(thumbnailSize(c.source, kBox), c.expected);
    auto canvas = imageCanvas(*vl::testing::patternImage(c.source, 5));
    auto source = canvas->createImageRep();
    auto thumbnail = documentThumbnail(kBox, DocumentModel{canvasModel(canvas)});
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->size(), c.expected);
    // Every pixel is the source pixel under its centre, unmixed, alpha included.
    const Size t = c.expected;
    for (std::int32_t y = 0; y < t.height; ++y) {
      // Each row samples the source row under its centre: for 300×100 shown at 73 rows, row 72
      // maps to 72.5/73×100 = 99.3, that is, source row 99.
      const auto sy = std::int32_t((y + 0.5) / t.height * c.source.height);
      for (std::int32_t x = 0; x < t.width; ++x) {
        const auto sx = std::int32_t((x + 0.5) / t.width * c.source.width);
        ASSERT_EQ(thumbnail->pixel(x, y), source->pixel(sx, sy)) << x << "," << y;
      }
    }
  }
}

TEST(DocumentThumbnail, CopiesColoursExactly) {
  // Red | blue: two exact halves, no mixed column.
  auto redBlue = vl::Image::create({2, 1}, Data{255, 0, 0, 255, 0, 0, 255, 255});
  // Two source columns stretched to 220 split at 110, so every column comes from exactly one of
  // them.
  auto split = documentThumbnail(kBox, DocumentModel{canvasModel(imageCanvas(*redBlue))});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), (Size{220, 110}));
  for (std::int32_t y = 0; y < 110; ++y)
    for (std::int32_t x = 0; x < 220; ++x)
      ASSERT_EQ(split->pixel(x, y), x < 110 ? (Color{255, 0, 0, 255}) : (Color{0, 0, 255, 255})) << x << "," << y;

  // Half transparency is copied, not composited.
  const Color translucent{200, 100, 50, 0x80};
  auto canvas = imageCanvas(*vl::testing::solidImage({5, 5}, translucent));
  // The canvas is first shown to reproduce the translucent pixel, so any mismatch later comes from
  // the thumbnail.
  ASSERT_EQ(canvas->createImageRep()->pixel(0, 0), translucent);
  auto thumbnail = documentThumbnail(kBox, DocumentModel{canvasModel(canvas)});
  ASSERT_TRUE(thumbnail);
  // Every seventh pixel is sampled in each direction, which is enough to catch compositing over a
  // backdrop.
  for (std::int32_t y = 0; y < 220; y += 7)
    for (std::int32_t x = 0; x < 220; x += 7) ASSERT_EQ(thumbnail->pixel(x, y), translucent);
}

TEST(DocumentThumbnail, AnimationShowsItsFirstFrameOrNothing) {
  EXPECT_EQ(documentThumbnail(kBox, DocumentModel{animationModel({})}), nullptr);
  auto animation = animationModel({imageCanvas(*vl::testing::solidImage({4, 2}, {1, 2, 3, 255})),
                                   imageCanvas(*vl::testing::solidImage({4, 2}, {9, 9, 9, 255}))});
  auto thumbnail = documentThumbnail(kBox, DocumentModel{animation});
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->size(), (Size{220, 110}));
  // The bottom-right pixel carries the first frame's colour, not the second's.
  EXPECT_EQ(thumbnail->pixel(219, 109), (Color{1, 2, 3, 255}));
  // A box that is no image size gives nothing rather than a broken picture.
  EXPECT_EQ(documentThumbnail({0, 220}, DocumentModel{animation}), nullptr);
}

// What the document layer relies on in the drawing core.
TEST(CoreContract, ImagesOutliveTheirCanvas) {
  auto canvas = vl::testing::threeLayerCanvas({20, 10});
  auto image = canvas->createImageRep();
  auto model = DocumentModel{canvasModel(canvas)};
  auto thumbnail = documentThumbnail(kBox, model);
  // The pixel bytes are copied before the canvas goes away, so the later comparison is not made
  // against the image's own storage.
  const Data pixels = image->data();
  canvas.reset();
  // Reassigning the model releases its last reference to the canvas.
  model = DocumentModel{canvasModel(imageCanvas(*vl::testing::solidImage({1, 1}, {}))) };
  ASSERT_TRUE(image && thumbnail);
  EXPECT_EQ(image->size(), (Size{20, 10}));
  EXPECT_EQ(image->data(), pixels);
  EXPECT_EQ(thumbnail->size(), (Size{220, 110}));
}

TEST(CoreContract, DistinctDocumentsReadAndArchiveOnTwoThreadsConcurrent) {
  const Data canvasBytes = *vl::NSerializer::archivedDataWithCanvasModel(*vl::testing::richCanvasModel({70, 40}));
  const Data animationBytes =
      *vl::NSerializer::archivedDataWithAnimationModel(*vl::testing::richAnimationModel({40, 70}));
  constexpr int kRounds = 20;
  const auto work = [](const Data& bytes, const char* type, bool* ok) {
    *ok = true;
    // The loop stops at the first failed round, and each flag is written by only one thread and
    // read only after join.
    for (int i = 0; i < kRounds && *ok; ++i) {
      auto model = readDocumentModel(bytes, type, nullptr);
      *ok = model.ok() && documentThumbnail(kBox, *model) != nullptr && archiveDocumentModel(*model).valueOr(Data{}) == bytes;
    }
  };
  bool canvasOk = false, animationOk = false;
  // std::cref makes the thread use the shared bytes instead of copying them into the thread.
  std::thread a(work, std::cref(canvasBytes), platform::types::kVeltoImage, &canvasOk);
  std::thread b(work, std::cref(animationBytes), platform::types::kVeltoAnimation, &animationOk);
  a.join();
  b.join();
  EXPECT_TRUE(canvasOk);
  EXPECT_TRUE(animationOk);
}

}  // namespace
}  // namespace velto
