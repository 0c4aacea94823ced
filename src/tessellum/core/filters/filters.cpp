/*
 * Implements the seven filter kinds over straight RGBA bytes. Factories give each kind its default
 * inputs, and the panel reads and changes them through find, attributes, valueForKey and setValue.
 * applyRows turns the current inputs into work on one band of rows. Invert and exposure build a
 * 256-entry lookup table, while controls, sepia and hue build a 3×4 matrix applied to each pixel.
 * Median and pixellate read neighbouring rows or whole blocks of the source. apply sizes the
 * output like the source and hands bands to parallelRows; each band reads only the source and
 * writes only its own rows of out, and every kind copies alpha unchanged.
 */
#include "tessellum/core/filters/filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tessellum/core/filters/parallel_rows.h"
#include "tessellum/core/guarded.h"

namespace vl {

namespace {

using platform::plist::Array;
using platform::plist::Dict;
using platform::plist::Value;

using Matrix = std::array<double, 12>;  // 3 rows of r, g, b weights and an offset, 0...255 units

// Channel maximum; matrix offsets and the brightness and contrast terms are expressed in these
// 0…255 units.
constexpr double kMax = 255.0;
// Rec. 709 luma weights.
constexpr double kLumaR = 0.2126, kLumaG = 0.7152, kLumaB = 0.0722;
// The classic sepia matrix.
constexpr double kSepia[3][3] = {{0.393, 0.769, 0.189}, {0.349, 0.686, 0.168}, {0.272, 0.534, 0.131}};
// RGB to YIQ (NTSC).
constexpr double kYIQ[3][3] = {{0.299, 0.587, 0.114}, {0.596, -0.274, -0.322}, {0.211, -0.523, 0.312}};
// Default x and y of the pixellate centre, in pixels.
constexpr double kDefaultCenter = 150;
// Centres further out than this gain nothing and would overflow the block arithmetic.
constexpr double kMaxCenter = 1e7;

ImageFilter::Input imageInput() { return {ImageFilter::kInputImageKey, ImageFilter::kClassImage, "Image"}; }

// value and defaultValue start equal; min and max serve both as the hard clamp in setValue and as
// the slider range in attributes.
ImageFilter::Input numberInput(const char* key, const char* name, double value, double min, double max) {
  ImageFilter::Input input{key, ImageFilter::kClassNumber, name};
  input.value = input.defaultValue = value;
  input.min = min;
  input.max = max;
  return input;
}

std::shared_ptr<ImageFilter> make(ImageFilter::Kind kind, std::vector<ImageFilter::Input> inputs) {
  return detail::guarded([&] { return std::make_shared<ImageFilter>(kind, std::move(inputs)); });
}

// Clamps first, then adds 0.5 before truncating, so it rounds to nearest: 127.6 gives 128, -3
// gives 0, 300 gives 255.
std::uint8_t toByte(double v) { return std::uint8_t(std::clamp(v, 0.0, kMax) + 0.5); }

// Each pixel's r, g, b are read before any channel is written, so the row-of-four layout (three
// weights, then offset) holds even when s and d are the same buffer.
void applyMatrix(const Matrix& m, const std::uint8_t* s, std::uint8_t* d, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    const double r = s[0], g = s[1], b = s[2];
    d[0] = toByte(m[0] * r + m[1] * g + m[2] * b + m[3]);
    d[1] = toByte(m[4] * r + m[5] * g + m[6] * b + m[7]);
    d[2] = toByte(m[8] * r + m[9] * g + m[10] * b + m[11]);
    d[3] = s[3];
  }
}

// One table is used for all three colour channels; alpha is copied untouched.
void applyTable(const std::array<std::uint8_t, 256>& t, const std::uint8_t* s, std::uint8_t* d, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    d[0] = t[s[0]];
    d[1] = t[s[1]];
    d[2] = t[s[2]];
    d[3] = s[3];
  }
}

// The inverse of a 3 × 3 matrix (the YIQ matrix is well conditioned).
std::array<std::array<double, 3>, 3> inverse(const double m[3][3]) {
  // Determinant by cofactor expansion along the first row.
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  std::array<std::array<double, 3>, 3> r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Cofactor of (j, i), divided by the determinant.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      // With cyclic row and column indices, the 2×2 minor already carries the cofactor's sign, so
      // no explicit (-1)^(i+j) is needed; writing it to r[i][j] transposes it into the adjugate.
      r[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  }
  return r;
}

// Each row mixes the identity with the luma row by saturation, so 0 gives grey and 1 leaves colour
// alone. Contrast then scales about mid-grey 127.5. For example, saturation 1, brightness 0 and
// contrast 2 give v → 2v − 127.5.
Matrix colorControlsMatrix(double saturation, double brightness, double contrast) {
  const double luma[3] = {kLumaR, kLumaG, kLumaB};
  Matrix m{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const double mixed = (1 - saturation) * luma[col] + (row == col ? saturation : 0);
      m[std::size_t(row * 4 + col)] = contrast * mixed;
    }
    // Brightness shifts by brightness·255 before the contrast scaling. With brightness 0 and
    // contrast 1 the offset is 0, giving the identity.
    m[std::size_t(row * 4 + 3)] = contrast * (brightness * kMax - kMax / 2) + kMax / 2;
  }
  return m;
}

// Blends the sepia matrix with the identity: intensity 0 leaves pixels unchanged and 1 applies
// full sepia. The offsets stay zero.
Matrix sepiaMatrix(double intensity) {
  Matrix m{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      m[std::size_t(row * 4 + col)] = intensity * kSepia[row][col] + (row == col ? 1 - intensity : 0);
    }
  }
  return m;
}

// Builds inverse(YIQ) · rotation · YIQ, so chroma turns about the luma axis while Y is kept. At
// angle 0 this is the identity up to rounding, and the offsets stay zero.
Matrix hueMatrix(double angle) {
  const auto back = inverse(kYIQ);
  const double c = std::cos(angle), s = std::sin(angle);
  // Rotation of the I and Q axes, Y kept.
  const double rotation[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
  double rotated[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      rotated[i][j] = 0;
      for (int k = 0; k < 3; ++k) rotated[i][j] += rotation[i][k] * kYIQ[k][j];
    }
  }
  Matrix m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) m[std::size_t(i * 4 + j)] += back[std::size_t(i)][std::size_t(k)] * rotated[k][j];
    }
  }
  return m;
}

double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linearToSrgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// Exposure works in linear light: the sRGB code is decoded, multiplied by 2^ev, clipped at 1 and
// re-encoded. For ev 1, code 128 decodes to about 0.216, doubles to about 0.432 and re-encodes to
// about 176.
std::array<std::uint8_t, 256> exposureTable(double ev) {
  std::array<std::uint8_t, 256> t{};
  const double gain = std::exp2(ev);
  for (int i = 0; i < 256; ++i) {
    const double linear = std::min(1.0, srgbToLinear(i / kMax) * gain);
    t[std::size_t(i)] = toByte(linearToSrgb(linear) * kMax);
  }
  return t;
}

// Sixteen bytes (four RGBA pixels) handled as one value by the compiler's vector extension.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Compare-exchange: afterwards a holds the smaller value.
inline void sort2(std::uint8_t& a, std::uint8_t& b) {
  const std::uint8_t lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}
// Lane-wise compare-exchange, so each of the 16 bytes is ordered independently of the others.
inline void sort2(Bytes16& a, Bytes16& b) {
  const Bytes16 lo = a < b ? a : b, hi = a < b ? b : a;
  a = lo;
  b = hi;
}

// The median of nine values (bytes or byte vectors) by the classic 19-exchange network.
template <typename T>
inline T median9(T p[9]) {
  sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
  sort2(p[0], p[1]); sort2(p[3], p[4]); sort2(p[6], p[7]);
  sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
  sort2(p[0], p[3]); sort2(p[5], p[8]); sort2(p[4], p[7]);
  sort2(p[3], p[6]); sort2(p[1], p[4]); sort2(p[2], p[5]);
  sort2(p[4], p[7]); sort2(p[4], p[2]); sort2(p[6], p[4]);
  sort2(p[4], p[2]);
  // After the network, p[4] holds the median; the rest of p is only partly ordered and is
  // reordered in place.
  return p[4];
}

// Reads only from image and writes only rows [y0, y1) of out, so bands do not depend on each
// other's output. The row above and the row below are clamped at the image's top and bottom.
void medianRows(const Image& image, std::int32_t y0, std::int32_t y1, std::uint8_t* out) {
  const std::int32_t w = image.width(), h = image.height();
  const std::size_t stride = image.stride();
  for (std::int32_t y = y0; y < y1; ++y) {
    const std::uint8_t* rows[3] = {image.bytes() + std::size_t(std::max(y - 1, 0)) * stride,
                                   image.bytes() + std::size_t(y) * stride,
                                   image.bytes() + std::size_t(std::min(y + 1, h - 1)) * stride};
    std::uint8_t* d = out + std::size_t(y) * stride;
    // Inside the row, four pixels at a time: each byte of a vector meets the same channel of
    // its left and right neighbours four bytes away.
    std::int32_t x = 1;
    // The vector step reads pixels x−1 through x+4, so it stops while x+4 is still inside the row.
    // The last pixel, w−1, is therefore always left to the scalar tail, where its right neighbour
    // is clamped.
    for (; x + 4 < w; x += 4) {
      Bytes16 p[9];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) std::memcpy(&p[r * 3 + c], rows[r] + std::size_t(x + c - 1) * 4, 16);
      }
      // The median is also taken over the alpha lanes, which is why alpha is rewritten from the
      // source afterwards.
      const Bytes16 m = median9(p);
      std::memcpy(d + std::size_t(x) * 4, &m, 16);
    }
    // The edges and the rest one pixel at a time, edges clamped.
    const auto single = [&](std::int32_t px) {
      const std::size_t xs[3] = {std::size_t(std::max(px - 1, 0)) * 4, std::size_t(px) * 4,
                                 std::size_t(std::min(px + 1, w - 1)) * 4};
      for (int ch = 0; ch < 3; ++ch) {
        std::uint8_t p[9];
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) p[r * 3 + c] = rows[r][xs[c] + std::size_t(ch)];
        }
        d[std::size_t(px) * 4 + std::size_t(ch)] = median9(p);
      }
    };
    // Pixel 0 needs its left neighbour clamped, so it is never vector-processed; the vector loop
    // starts at 1.
    single(0);
    for (; x < w; ++x) single(x);
    // Alpha is kept.
    for (std::int32_t px = 0; px < w; ++px) d[std::size_t(px) * 4 + 3] = rows[1][std::size_t(px) * 4 + 3];
  }
}

// Starts of the runs of pixels 0...length-1 that fall into one block of `scale` pixels whose
// edges lie on `center` + k·scale (pixel centres decide), followed by `length`.
std::vector<std::int32_t> blockEdges(std::int32_t length, double center, double scale) {
  std::vector<std::int32_t> edges;
  std::int64_t previous = 0;
  for (std::int32_t p = 0; p < length; ++p) {
    // Blocks are decided by each pixel's centre p + 0.5. For example, with centre 150 and scale 8,
    // pixel 5 falls in block −19 and pixel 6 in block −18, so the edges run 0, 6, 14, ….
    const auto block = std::int64_t(std::floor((p + 0.5 - center) / scale));
    if (p == 0 || block != previous) edges.push_back(p);
    previous = block;
  }
  edges.push_back(length);
  return edges;
}

// Both edge lists are rebuilt for the whole image on every band call.
void pixellateRows(const Image& image, double scale, double cx, double cy, std::int32_t y0, std::int32_t y1,
                   std::uint8_t* out) {
  const std::size_t stride = image.stride();
  const auto columns = blockEdges(image.width(), cx, scale);
  const auto rows = blockEdges(image.height(), cy, scale);
  for (std::size_t br = 0; br + 1 < rows.size(); ++br) {
    const std::int32_t r0 = rows[br], r1 = rows[br + 1];
    // Skips row blocks that share no row with the band.
    if (r1 <= y0 || r0 >= y1) continue;
    for (std::size_t bc = 0; bc + 1 < columns.size(); ++bc) {
      const std::int32_t c0 = columns[bc], c1 = columns[bc + 1];
      // Premultiplied sums over the whole block, even where it reaches past this band.
      std::uint64_t r = 0, g = 0, b = 0, a = 0;
      for (std::int32_t y = r0; y < r1; ++y) {
        const std::uint8_t* s = image.bytes() + std::size_t(y) * stride + std::size_t(c0) * 4;
        for (std::int32_t x = c0; x < c1; ++x, s += 4) {
          // Sums are weighted by alpha, so translucent pixels count less and transparent ones not
          // at all. A uint64 holds 255·255 per pixel without overflow.
          r += std::uint64_t(s[0]) * s[3];
          g += std::uint64_t(s[1]) * s[3];
          b += std::uint64_t(s[2]) * s[3];
          a += s[3];
        }
      }
      // Rounds to nearest by adding half of a before dividing.
      const std::uint8_t average[3] = {std::uint8_t(a ? (r + a / 2) / a : 0), std::uint8_t(a ? (g + a / 2) / a : 0),
                                       std::uint8_t(a ? (b + a / 2) / a : 0)};
      // Writes only the part of the block inside the band. The average was taken over the whole
      // block, so neighbouring bands agree on it.
      for (std::int32_t y = std::max(r0, y0); y < std::min(r1, y1); ++y) {
        const std::uint8_t* s = image.bytes() + std::size_t(y) * stride + std::size_t(c0) * 4;
        std::uint8_t* d = out + std::size_t(y) * stride + std::size_t(c0) * 4;
        // A fully transparent block has no colour to average: its pixels keep theirs.
        const std::uint8_t* colour = a > 0 ? average : nullptr;
        for (std::int32_t x = c0; x < c1; ++x, s += 4, d += 4) {
          const std::uint8_t* from = colour ? colour : s;
          d[0] = from[0];
          d[1] = from[1];
          d[2] = from[2];
          // Each pixel keeps its own alpha; only the colour is averaged.
          d[3] = s[3];
        }
      }
    }
  }
}

}  // namespace

std::shared_ptr<ImageFilter> ImageFilter::colorInvertFilter() { return make(Kind::ColorInvert, {imageInput()}); }

std::shared_ptr<ImageFilter> ImageFilter::colorControlsFilter() {
  return make(Kind::ColorControls, {imageInput(), numberInput("inputSaturation", "Saturation", 1, 0, 2),
                                    numberInput("inputBrightness", "Brightness", 0, -1, 1),
                                    numberInput("inputContrast", "Contrast", 1, 0.25, 4)});
}

std::shared_ptr<ImageFilter> ImageFilter::sepiaToneFilter() {
  return make(Kind::SepiaTone, {imageInput(), numberInput("inputIntensity", "Intensity", 1, 0, 1)});
}

std::shared_ptr<ImageFilter> ImageFilter::medianFilter() { return make(Kind::Median, {imageInput()}); }

std::shared_ptr<ImageFilter> ImageFilter::pixellateFilter() {
  Input center{"inputCenter", kClassVector, "Center"};
  center.vector[0] = center.vector[1] = center.defaultVector[0] = center.defaultVector[1] = kDefaultCenter;
  // The centre defaults to (150, 150), and the scale to 8 within 1…100.
  return make(Kind::Pixellate, {imageInput(), center, numberInput("inputScale", "Scale", 8, 1, 100)});
}

std::shared_ptr<ImageFilter> ImageFilter::hueAdjustFilter() {
  // The angle is in radians, between −π and π.
  return make(Kind::HueAdjust, {imageInput(), numberInput("inputAngle", "Angle", 0, -std::numbers::pi, std::numbers::pi)});
}

std::shared_ptr<ImageFilter> ImageFilter::exposureAdjustFilter() {
  return make(Kind::ExposureAdjust, {imageInput(), numberInput("inputEV", "EV", 0.5, -10, 10)});
}

// Linear search by key. The pointer stays valid only while inputs_ is not resized.
const ImageFilter::Input* ImageFilter::find(const std::string& key) const {
  for (const Input& input : inputs_) {
    if (input.key == key) return &input;
  }
  return nullptr;
}

double ImageFilter::number(const char* key) const {
  const Input* input = find(key);
  // A missing key reads as 0.
  return input ? input->value : 0;
}

std::vector<std::string> ImageFilter::inputKeys() const {
  std::vector<std::string> keys;
  for (const Input& input : inputs_) keys.push_back(input.key);
  return keys;
}

Value ImageFilter::attributes() const {
  return detail::guarded([&]() -> Value {
    Dict all;
    for (const Input& input : inputs_) {
      Dict a;
      a.set(kAttributeClass, input.attributeClass);
      // The image input gets only its class and display name.
      if (input.attributeClass == std::string_view(kClassNumber)) {
        a.set(kAttributeDefault, input.defaultValue);
        a.set(kAttributeSliderMin, input.min);
        a.set(kAttributeSliderMax, input.max);
        // The hard range repeats the slider range.
        a.set(kAttributeMin, input.min);
        a.set(kAttributeMax, input.max);
      } else if (input.attributeClass == std::string_view(kClassVector)) {
        a.set(kAttributeDefault, Array{input.defaultVector[0], input.defaultVector[1]});
      }
      a.set(kAttributeDisplayName, input.displayName);
      all.set(input.key, std::move(a));
    }
    return all;
  });
}

std::optional<Value> ImageFilter::valueForKey(const std::string& key) const {
  const Input* input = find(key);
  if (!input) return std::nullopt;
  if (input->attributeClass == std::string_view(kClassNumber)) return Value(input->value);
  if (input->attributeClass == std::string_view(kClassVector)) return Value(Array{input->vector[0], input->vector[1]});
  return std::nullopt;
}

void ImageFilter::setValue(const Value& value, const std::string& key) {
  // The inputs belong to this object, so removing const from find's result only reaches its own
  // vector.
  auto* input = const_cast<Input*>(find(key));
  if (!input) return;
  const auto asNumber = [](const Value& v) -> std::optional<double> {
    // Integers are accepted as reals. Non-finite reals, and any other kind of value, give no
    // number and leave the input unchanged.
    if (v.isInteger()) return double(v.integer());
    if (v.isReal() && std::isfinite(v.real())) return v.real();
    return std::nullopt;
  };
  if (input->attributeClass == std::string_view(kClassNumber)) {
    // For example, a saturation of 5 is stored as 2, its maximum.
    if (auto n = asNumber(value)) input->value = std::clamp(*n, input->min, input->max);
  } else if (input->attributeClass == std::string_view(kClassVector)) {
    // Anything other than a two-element array is ignored, and so is a pair with a non-numeric
    // element.
    if (!value.isArray() || value.array().size() != 2) return;
    const auto x = asNumber(value.array()[0]), y = asNumber(value.array()[1]);
    if (!x || !y) return;
    // Each coordinate is held within ±kMaxCenter.
    input->vector[0] = std::clamp(*x, -kMaxCenter, kMaxCenter);
    input->vector[1] = std::clamp(*y, -kMaxCenter, kMaxCenter);
  }
}

// The input vector is copied, so later setValue calls on either filter do not affect the other.
std::shared_ptr<ImageFilter> ImageFilter::copy() const { return make(kind_, inputs_); }

void ImageFilter::applyRows(const Image& image, std::int32_t y0, std::int32_t y1, std::uint8_t* out) const {
  // The band is first clipped to the image's rows, and an empty or inverted band does nothing.
  y0 = std::max(y0, 0);
  y1 = std::min(y1, image.height());
  if (y0 >= y1) return;
  const std::size_t offset = std::size_t(y0) * image.stride();
  // The table and matrix kinds treat the band as one run of (y1−y0)·width pixels, which depends on
  // rows being packed as the header requires.
  const std::size_t pixels = std::size_t(y1 - y0) * std::size_t(image.width());
  const std::uint8_t* s = image.bytes() + offset;
  std::uint8_t* d = out + offset;
  switch (kind_) {
    case Kind::ColorInvert: {
      std::array<std::uint8_t, 256> t{};
      // For example, 0 becomes 255 and 200 becomes 55.
      for (int i = 0; i < 256; ++i) t[std::size_t(i)] = std::uint8_t(255 - i);
      return applyTable(t, s, d, pixels);
    }
    // The table is rebuilt on each call from the current EV.
    case Kind::ExposureAdjust: return applyTable(exposureTable(number("inputEV")), s, d, pixels);
    case Kind::ColorControls:
      return applyMatrix(
          colorControlsMatrix(number("inputSaturation"), number("inputBrightness"), number("inputContrast")), s, d,
          pixels);
    case Kind::SepiaTone: return applyMatrix(sepiaMatrix(number("inputIntensity")), s, d, pixels);
    case Kind::HueAdjust: return applyMatrix(hueMatrix(number("inputAngle")), s, d, pixels);
    // Median and pixellate take the whole image and output buffer because they read rows, or whole
    // blocks, outside the band.
    case Kind::Median: return medianRows(image, y0, y1, out);
    case Kind::Pixellate: {
      const Input* center = find("inputCenter");
      return pixellateRows(image, number("inputScale"), center->vector[0], center->vector[1], y0, y1, out);
    }
  }
}

std::shared_ptr<const Image> ImageFilter::apply(const Image& image) const {
  return detail::guarded([&]() -> std::shared_ptr<const Image> {
    // The output has the same byte size as the source, and each band fills its own rows.
    Data out(image.data().size());
    const bool complete = detail::parallelRows(image.height(), detail::rowsPerBandFor(image.width()),
                                               [&](std::int32_t y0, std::int32_t y1) { applyRows(image, y0, y1, out.data()); });
    // A band run that does not complete yields null rather than a partly filtered image.
    if (!complete) return nullptr;
    return Image::create(image.size(), std::move(out));
  });
}

}  // namespace vl
