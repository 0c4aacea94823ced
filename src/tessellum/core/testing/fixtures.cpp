/*
 * Builds the test inputs declared in the header and compares models deeply. The pattern and solid
 * images feed the three-layer canvas, and that canvas, the unusual grid and the background set
 * together make up the rich canvas and animation models. The same-* functions walk two models part
 * by part and return the first difference they find as a gtest failure message naming it, or
 * success when nothing differs.
 */
#include "tessellum/core/testing/fixtures.h"

#include <sstream>

namespace vl::testing {

// Fills width × height RGBA bytes from a 32-bit state that a multiply-and-add step advances once
// per pixel, so a given seed always yields the same image; for {40, 30} that is 1200 pixels and
// 4800 bytes. Red, green and blue take the top three bytes of the state. Otherwise the alpha is
// the low byte forced odd, so only the mask test can make it 0. Sizes are multiplied in
// std::size_t, not int.
std::shared_ptr<const Image> patternImage(Size size, std::uint32_t seed) {
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
  // Scrambling the seed first gives seeds 1 and 2 different starting states, and seed 0 starts
  // from 1 rather than from 0.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = std::uint8_t(state >> 24);
    bytes[i + 1] = std::uint8_t(state >> 16);
    bytes[i + 2] = std::uint8_t(state >> 8);
    // Every eighth pixel transparent, the rest a spread of alphas.
    bytes[i + 3] = (state & 0x700) == 0 ? 0 : std::uint8_t(state | 1);
  }
  return Image::create(size, std::move(bytes));
}

// Every pixel gets the same four bytes, so any two pixels of the result compare equal.
std::shared_ptr<const Image> solidImage(Size size, Color color) {
  Data bytes(std::size_t(size.width) * std::size_t(size.height) * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = color.r;
    bytes[i + 1] = color.g;
    bytes[i + 2] = color.b;
    bytes[i + 3] = color.a;
  }
  return Image::create(size, std::move(bytes));
}

// The first two records hold patterns from seeds 1 and 2, and the third is an empty table of the
// same size. The trailing 1 makes the second record the active one, so tests that read the active
// layer see the seed-2 pattern.
std::shared_ptr<Canvas> threeLayerCanvas(Size size) {
  std::vector<Canvas::LayerRecord> layers;
  layers.push_back({{"", false, 100.0, 0}, TileTable::fromImage(*patternImage(size, 1))});
  layers.push_back({{"\xC3\x89" "bauche \xE2\x9C\x8F\xEF\xB8\x8F", true, 37.5, 26}, TileTable::fromImage(*patternImage(size, 2))});
  layers.push_back({{"Top", true, 100.0, 0}, TileTable::create(size)});
  return Canvas::initWithLayers(size, std::move(layers), 1);
}

Grid unusualGrid() { return Grid::make(true, true, Size{16, 9}, Color{1, 2, 3, 200}); }

// Each background gets every field that is set here changed from its default, so a decoder that
// drops one of them fails sameBackground. The picture is a 5×3 pattern from seed 9.
BackgroundSet allBackgroundKinds() {
  auto checks = CheckeredBackground::init();
  checks->setName("Boxes");
  checks->setColor({10, 20, 30, 255});
  checks->setBackColor({200, 210, 220, 128});
  auto flat = MonotoneBackground::initWithName("Night", Color{5, 6, 7, 255});
  auto picture = ImageBackground::init();
  picture->setImage(patternImage(Size{5, 3}, 9));
  picture->setOptions(ImageBackground::kCover);
  picture->setAllowSmoothing(false);
  picture->setColor({40, 50, 60, 70});
  auto slashes = SlashyBackground::init();
  slashes->setColor({90, 91, 92, 93});
  return {checks, flat, picture, slashes};
}

// The set fills main, alternate, preview and window in that order, with an empty export info.
std::shared_ptr<CanvasDocumentModel> richCanvasModel(Size size) {
  const BackgroundSet b = allBackgroundKinds();
  return CanvasDocumentModel::initWithExportInfo(ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                 unusualGrid(), threeLayerCanvas(size));
}

// The three cels are made three ways: from a layered canvas, from a single bitmap, and from a size
// with a fill colour.
std::shared_ptr<AnimationDocumentModel> richAnimationModel(Size size) {
  auto first = Cel::initWithCanvas(threeLayerCanvas(size), 0.001);
  auto second = Cel::initWithCanvas(Canvas::initWithBitmapImage(*patternImage(size, 7)), 100);
  second->basicSetSkipped(true);
  auto third = Cel::initWithSize(size, Color{9, 8, 7, 255}, 2.5);
  auto animation = Animation::initWithFrames({first, second, third});
  animation->basicSetShouldLoop(false);
  const BackgroundSet b = allBackgroundKinds();
  return AnimationDocumentModel::initWithExportInfo(ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                    unusualGrid(), animation);
}

namespace {

// Both values go through operator<<, so T must be streamable; callers pass counts, indexes,
// durations and coder classes.
template <typename T>
::testing::AssertionResult differs(const char* what, const T& expected, const T& actual) {
  std::ostringstream s;
  s << what << " differs: expected " << expected << ", got " << actual;
  return ::testing::AssertionFailure() << s.str();
}

::testing::AssertionResult sameImage(const Image* expected, const Image* actual) {
  // Two null images count as the same, while one null and one present is a failure.
  if (!expected || !actual) {
    return expected == actual ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "image presence differs";
  }
  if (expected->size() != actual->size()) return ::testing::AssertionFailure() << "image size differs";
  if (expected->data() != actual->data()) return ::testing::AssertionFailure() << "image pixels differ";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameParts(const DocumentModelBase& e, const DocumentModelBase& a) {
  // Compares only the parts both kinds of model share, and returns at the first difference so the
  // message names it.
  if (!(e.exportInfo() == a.exportInfo())) return ::testing::AssertionFailure() << "export info differs";
  if (!(e.grid() == a.grid())) return ::testing::AssertionFailure() << "grid differs";
  // Pairs each background slot of the expected model with the same slot of the actual one, in
  // main, alternate, preview, window order.
  for (auto [x, y] : {std::pair{e.mainBackground(), a.mainBackground()}, {e.alternateBackground(), a.alternateBackground()},
                      {e.previewBackground(), a.previewBackground()}, {e.windowBackground(), a.windowBackground()}}) {
    if (auto r = sameBackground(x.get(), y.get()); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult sameCanvas(const Canvas& expected, const Canvas& actual) {
  // Size and active index are checked before any layer, so those mismatches are reported without
  // reading pixels.
  if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "canvas size differs";
  if (expected.indexOfActiveLayer() != actual.indexOfActiveLayer()) {
    return differs("active index", expected.indexOfActiveLayer(), actual.indexOfActiveLayer());
  }
  const auto el = expected.layers(), al = actual.layers();
  if (el.size() != al.size()) return differs("layer count", el.size(), al.size());
  const Size size = expected.size();
  for (std::size_t i = 0; i < el.size(); ++i) {
    if (!(el[i]->properties() == al[i]->properties())) {
      return ::testing::AssertionFailure() << "properties of layer " << i << " differ ('" << el[i]->name() << "' vs '"
                                           << al[i]->name() << "')";
    }
    // Each layer's tiles are read out as flat rows into a width × height × 4 buffer, so pixels are
    // compared as whole images rather than tile by tile.
    Data ep(std::size_t(size.width) * size.height * 4), ap(ep.size());
    el[i]->tiles()->copyRows(0, size.height, ep.data());
    al[i]->tiles()->copyRows(0, size.height, ap.data());
    if (ep != ap) return ::testing::AssertionFailure() << "pixels of layer " << i << " differ";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBackground(const Background* e, const Background* a) {
  if (!e || !a) return e == a ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "background presence differs";
  // The class is compared first because the branches below static_cast `a` to the type found for
  // `e`, which is only right once both classes match.
  if (e->classForCoder() != a->classForCoder()) return differs("background class", e->classForCoder(), a->classForCoder());
  if (e->name() != a->name()) return ::testing::AssertionFailure() << "background name differs";
  if (e->isBuiltIn() != a->isBuiltIn()) return ::testing::AssertionFailure() << "built-in flag differs";
  // A background of none of the three types tested below passes on class, name and built-in flag
  // alone.
  if (auto* m = dynamic_cast<const MonotoneBackground*>(e)) {
    if (m->color() != static_cast<const MonotoneBackground*>(a)->color()) return ::testing::AssertionFailure() << "colour differs";
  } else if (auto* d = dynamic_cast<const DuotoneBackground*>(e)) {
    auto* o = static_cast<const DuotoneBackground*>(a);
    if (d->color() != o->color() || d->backColor() != o->backColor()) return ::testing::AssertionFailure() << "colours differ";
  } else if (auto* i = dynamic_cast<const ImageBackground*>(e)) {
    auto* o = static_cast<const ImageBackground*>(a);
    if (i->color() != o->color() || i->options() != o->options() || i->allowSmoothing() != o->allowSmoothing()) {
      return ::testing::AssertionFailure() << "image background fields differ";
    }
    // The image is checked last through sameImage, so its message is the one returned.
    return sameImage(i->image().get(), o->image().get());
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameModel(const CanvasDocumentModel& e, const CanvasDocumentModel& a) {
  if (auto r = sameParts(e, a); !r) return r;
  return sameCanvas(*e.canvas(), *a.canvas());
}

::testing::AssertionResult sameModel(const AnimationDocumentModel& e, const AnimationDocumentModel& a) {
  if (auto r = sameParts(e, a); !r) return r;
  // Frames are matched by position, and a canvas failure gets the frame index appended.
  if (e.animation()->shouldLoop() != a.animation()->shouldLoop()) return ::testing::AssertionFailure() << "loop differs";
  const auto ef = e.animation()->frames(), af = a.animation()->frames();
  if (ef.size() != af.size()) return differs("frame count", ef.size(), af.size());
  for (std::size_t i = 0; i < ef.size(); ++i) {
    if (ef[i]->duration() != af[i]->duration()) return differs("duration", ef[i]->duration(), af[i]->duration());
    if (ef[i]->isSkipped() != af[i]->isSkipped()) return ::testing::AssertionFailure() << "skipped flag differs";
    if (auto r = sameCanvas(*ef[i]->canvas(), *af[i]->canvas()); !r) return r << " (frame " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vl::testing
