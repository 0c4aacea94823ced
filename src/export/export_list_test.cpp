// The export list: entries, order, types and conditions for images and animations.
#include "export/export_list.h"

#include <gtest/gtest.h>

#include <set>

#include "export/testing/models.h"

namespace velto {
namespace {

namespace types = platform::types;

// Removes identifiers from the shared registry for the test's duration.
class RemovedTypes {
 public:
  // Only types the registry had are saved, so the destructor re-declares just those; an identifier
  // that was absent stays absent.
  explicit RemovedTypes(std::vector<const char*> identifiers) {
    auto& registry = platform::TypeRegistry::shared();
    for (const char* identifier : identifiers) {
      if (auto type = registry.type(identifier)) saved_.push_back(*type);
      registry.removeForTesting(identifier);
    }
  }
  ~RemovedTypes() {
    for (auto& type : saved_) platform::TypeRegistry::shared().declare(type);
  }

 private:
  std::vector<platform::UTType> saved_;
};

using Entry = std::pair<std::string, std::string>;  // display name, type identifier

// Reduces entries to what the expectations compare, name and type identifier in order; uuids are
// left out because each build makes new ones.
std::vector<Entry> entries(const std::vector<Export>& exports) {
  std::vector<Entry> out;
  for (const Export& e : exports) out.emplace_back(e.displayName, e.type.identifier);
  return out;
}

DocumentModel image() { return testing::canvasModel({8, 8}); }
// Two frames, a 4×4 first and the given last, since only the last frame decides the sprite sheet.
DocumentModel animation(vl::Size last) {
  return testing::animationModel({{{4, 4}}, {last}});
}

// Mirrors the candidate table in its order, as the test compares whole vectors.
const std::vector<Entry> kImageEntries = {
    {"vli", types::kVeltoImage}, {"png", types::kPNG}, {"jpg", types::kJPEG}, {"heic", types::kHEIC},
    {"gif", types::kGIF},        {"bmp", types::kBMP}, {"tiff", types::kTIFF}, {"svg", types::kSVG},
    {"ico", types::kICO},        {"psd", types::kPhotoshop}};
const std::vector<Entry> kAnimationEntries = {{"vla", types::kVeltoAnimation},
                                              {"gif", types::kGIF},
                                              {"png", types::kPNG},
                                              {"mov", types::kQuickTimeMovie},
                                              {"mp4", types::kMPEG4}};

// Drops by display name, matching how a missing registry type removes its one entry.
std::vector<Entry> without(std::vector<Entry> list, const std::string& name) {
  std::erase_if(list, [&](const Entry& e) { return e.first == name; });
  return list;
}

TEST(ExportListTest, ListsByDocumentKindSizeAndRegistry) {
  struct Case {
    const char* name;
    std::function<DocumentModel()> model;
    std::vector<const char*> removed;
    std::vector<Entry> exports;
    std::vector<std::string> specials;
  };
  // Removing both native types drops only vli from images and only vla from animations; 513 on
  // either side alone loses the sprite sheet; an animation without frames still gets it.
  const Case cases[] = {
      {"image", image, {}, kImageEntries, {}},
      {"image without Photoshop", image, {types::kPhotoshop}, without(kImageEntries, "psd"), {}},
      {"image without native types", image, {types::kVeltoImage, types::kVeltoAnimation},
       without(kImageEntries, "vli"), {}},
      {"animation 512x512", [] { return animation({512, 512}); }, {}, kAnimationEntries,
       {"Sprite Sheet", "Image Sequence"}},
      {"animation 513x10", [] { return animation({513, 10}); }, {}, kAnimationEntries, {"Image Sequence"}},
      {"animation 10x513", [] { return animation({10, 513}); }, {}, kAnimationEntries, {"Image Sequence"}},
      {"animation without frames", [] { return DocumentModel(testing::animationModel({})); }, {},
       kAnimationEntries, {"Sprite Sheet", "Image Sequence"}},
      {"animation without native types", [] { return animation({8, 8}); },
       {types::kVeltoImage, types::kVeltoAnimation}, without(kAnimationEntries, "vla"),
       {"Sprite Sheet", "Image Sequence"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is built before the types are removed, and RemovedTypes restores them when this
    // iteration ends, so each case starts from the same registry.
    const DocumentModel model = c.model();
    RemovedTypes removed(c.removed);
    const ExportLists lists = buildExports(model);
    EXPECT_EQ(entries(lists.exports), c.exports);
    std::vector<std::string> specials;
    for (const Export& e : lists.specialExports) specials.push_back(e.displayName);
    EXPECT_EQ(specials, c.specials);
    // Format entries never carry a model or a special kind.
    for (const Export& e : lists.exports) {
      EXPECT_FALSE(e.animationModel);
      EXPECT_FALSE(e.specialExportType);
    }
    // Special entries share the document's own model object and always use PNG.
    for (const Export& e : lists.specialExports) {
      EXPECT_EQ(e.type.identifier, types::kPNG);
      EXPECT_EQ(e.animationModel, std::get<std::shared_ptr<vl::AnimationDocumentModel>>(model));
      // The kind follows the display name: Sprite Sheet maps to spriteSheet, and anything else to
      // imageSequence.
      EXPECT_EQ(*e.specialExportType, e.displayName == "Sprite Sheet" ? SpecialExportType::spriteSheet
                                                                      : SpecialExportType::imageSequence);
    }
  }
}

TEST(ExportListTest, EveryBuildMakesNewEntriesWithFreshIds) {
  const DocumentModel model = animation({16, 16});
  const ExportLists first = buildExports(model);
  const ExportLists second = buildExports(model);
  // The names and types match across builds, yet every id differs.
  EXPECT_EQ(entries(first.exports), entries(second.exports));
  EXPECT_EQ(entries(first.specialExports), entries(second.specialExports));
  std::set<std::string> ids;
  for (const auto* lists : {&first, &second}) {
    for (const auto* list : {&lists->exports, &lists->specialExports}) {
      for (const Export& e : *list) {
        EXPECT_EQ(e.id(), e.uuid.string());
        // Canonical uuid text is 36 characters long and has no lower-case hex digits.
        EXPECT_EQ(e.id().size(), 36u);
        EXPECT_EQ(e.id().find_first_of("abcdef"), std::string::npos) << "upper case";
        ids.insert(e.id());
      }
    }
  }
  // Every id from both builds must land in the set as a new member, so no id repeats within a
  // build or across the two.
  EXPECT_EQ(ids.size(), 2 * (first.exports.size() + first.specialExports.size()));
}

TEST(ExportListTest, AnimationIdentityIsTheObject) {
  auto a = testing::animationModel(1, {4, 4});
  auto b = testing::animationModel(1, {4, 4});
  // Ids follow object identity: the same object gives the same text, and two models built alike
  // give different text.
  EXPECT_EQ(animationModelId(*a), animationModelId(*a));
  EXPECT_NE(animationModelId(*a), animationModelId(*b));
  EXPECT_EQ(animationId(*a->animation()), animationId(*a->animation()));
  EXPECT_NE(animationId(*a->animation()), animationId(*b->animation()));
}

}  // namespace
}  // namespace velto
