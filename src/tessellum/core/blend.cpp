/*
 * Implements the compositor's row kernels over a premultiplied 16-bit accumulator. compositeRow
 * chooses by mode: normal and unknown numbers go to normalRow, a scalar loop with an SSE2 path for
 * pairs of pixels, and the other known modes to generalRow, which converts to straight float
 * colour, applies a separable or non-separable blend function and writes back in fixed point.
 * opacityFactor prepares the opacity argument; resolveRow converts accumulator rows back to 8-bit
 * and flattenOntoWhiteRow makes them opaque.
 */
#include "tessellum/core/blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vl {

// Numbers 16 to 25 pass neither test, so they count as unknown and reach normal blending through
// compositeRow's default.
bool isKnownBlendMode(std::int32_t mode) {
  return (mode >= kBlendNormal && mode <= kBlendLuminosity) || mode == kBlendPlusDarker || mode == kBlendPlusLighter;
}

namespace blend {
namespace {

constexpr float kToUnit = 1.0f / float(kOne);
constexpr float kByteToUnit = 1.0f / 255.0f;

// a × b / 65535, rounded; a, b in 0...65535.
inline std::uint32_t mul16(std::uint32_t a, std::uint32_t b) {
  // Adding 32768 and then t >> 16 before the final shift divides by 65535 with rounding; for 65535
  // × 65535, t = 4294868993, t >> 16 = 65534, and the sum shifted gives 65535, with the sum still
  // below 2³².
  const std::uint32_t t = a * b + 32768u;
  return (t + (t >> 16)) >> 16;
}

// Widens an 8-bit alpha by × 257 (255 → 65535) and scales it by opacity, skipping the multiply at
// full opacity.
inline std::uint32_t sourceAlpha(std::uint8_t a8, std::uint32_t opacity) {
  return opacity == kOne ? a8 * 257u : mul16(a8 * 257u, opacity);
}

// Clamping before scaling keeps float results outside 0…1 from wrapping the 16-bit store.
inline std::uint16_t toAcc(float unit) {
  return static_cast<std::uint16_t>(std::clamp(unit, 0.0f, 1.0f) * float(kOne) + 0.5f);
}

#if defined(__SSE2__)
// mul16 on eight 16-bit lanes, bit-identical to the scalar form: with t = a·b + 32768,
// (t + (t >> 16)) >> 16 from the high and low halves of the product.
inline __m128i mul16x8(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi16(std::int16_t(0x8000));
  const __m128i lo = _mm_mullo_epi16(a, b);
  // mulhi gives the high half of a·b; adding 0x8000 to the low half carries exactly when its top
  // bit is set, so adding lo >> 15 yields t >> 16.
  const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(a, b), _mm_srli_epi16(lo, 15));  // t >> 16
  const __m128i lo1 = _mm_add_epi16(lo, bias);                                     // t & 0xFFFF
  // Carry of (t & 0xFFFF) + (t >> 16) out of 16 bits: lo1 > ~hi, compared unsigned.
  const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo1, bias), _mm_xor_si128(_mm_xor_si128(hi, _mm_set1_epi16(-1)), bias));
  // cmpgt lanes are −1 where a carry occurs, so subtracting them adds one.
  return _mm_sub_epi16(hi, carry);
}
#endif

// Normal blending (B = Cs) is plain source-over in premultiplied fixed point, two pixels at a
// time where the processor has 128-bit integer vectors.
void normalRow(std::uint16_t* acc, const std::uint8_t* src, std::int32_t count, std::uint32_t opacity) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Lanes 3 and 7 are each pixel's alpha; OR-ing all ones there forces that lane to 65535 so it
  // premultiplies to sa.
  const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i factor = _mm_set1_epi16(std::int16_t(std::uint16_t(opacity)));
  const __m128i ones = _mm_set1_epi16(-1);
  // Only whole pairs run here; an odd last pixel is left for the scalar loop through the reduced
  // count.
  for (; count >= 2; count -= 2, acc += 8, src += 8) {
    std::uint64_t two;
    std::memcpy(&two, src, 8);
    // On little-endian SSE2 processors the masked bytes are the two alpha bytes, 3 and 7.
    if ((two & 0xFF000000FF000000ull) == 0) continue;  // both transparent
    const __m128i bytes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
    // A byte OR-ed with itself shifted left by 8 equals × 257, widening 0…255 to 0…65535.
    __m128i s16 = _mm_or_si128(bytes, _mm_slli_epi16(bytes, 8));  // × 257
    // Copies each pixel's alpha lane into all four of its lanes.
    __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    if (opacity != kOne) sa = mul16x8(sa, factor);
    s16 = _mm_or_si128(s16, alphaLanes);  // the alpha lane premultiplies to sa itself
    const __m128i premultiplied = mul16x8(s16, sa);
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc));
    // XOR with all ones gives 65535 − sa, the share of the accumulator that is kept.
    const __m128i kept = mul16x8(below, _mm_xor_si128(sa, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), _mm_add_epi16(premultiplied, kept));
  }
#endif
  for (std::int32_t i = 0; i < count; ++i, acc += 4, src += 4) {
    const std::uint32_t sa = sourceAlpha(src[3], opacity);
    if (sa == 0) continue;
    // An opaque source replaces the accumulator, the same result as the formula below since keep
    // would be 0.
    if (sa == kOne) {
      acc[0] = static_cast<std::uint16_t>(src[0] * 257u);
      acc[1] = static_cast<std::uint16_t>(src[1] * 257u);
      acc[2] = static_cast<std::uint16_t>(src[2] * 257u);
      acc[3] = static_cast<std::uint16_t>(kOne);
      continue;
    }
    const std::uint32_t keep = kOne - sa;
    acc[0] = static_cast<std::uint16_t>(mul16(src[0] * 257u, sa) + mul16(acc[0], keep));
    acc[1] = static_cast<std::uint16_t>(mul16(src[1] * 257u, sa) + mul16(acc[1], keep));
    acc[2] = static_cast<std::uint16_t>(mul16(src[2] * 257u, sa) + mul16(acc[2], keep));
    acc[3] = static_cast<std::uint16_t>(sa + mul16(acc[3], keep));
  }
}

// The general formula with a blend function B(Cb, Cs) over straight colours:
//   Cs' = (1 − αb)·Cs + αb·B(Cb, Cs);  co = αs·Cs' + (1 − αs)·αb·Cb;  αo = αs + αb·(1 − αs).
// `Blend` maps three backdrop and three source channels (0...1) to three results.
template <class Blend>
void generalRow(std::uint16_t* acc, const std::uint8_t* src, std::int32_t count, std::uint32_t opacity, Blend fn) {
  for (std::int32_t i = 0; i < count; ++i, acc += 4, src += 4) {
    const std::uint32_t sa = sourceAlpha(src[3], opacity);
    if (sa == 0) continue;
    if (acc[3] == 0) {
      // Nothing below: the formula reduces to the source itself.
      acc[0] = static_cast<std::uint16_t>(mul16(src[0] * 257u, sa));
      acc[1] = static_cast<std::uint16_t>(mul16(src[1] * 257u, sa));
      acc[2] = static_cast<std::uint16_t>(mul16(src[2] * 257u, sa));
      acc[3] = static_cast<std::uint16_t>(sa);
      continue;
    }
    const float as = float(sa) * kToUnit;
    const float ab = float(acc[3]) * kToUnit;
    // Dividing by accumulator alpha recovers straight backdrop colour; min(1) catches rounding
    // that left a channel slightly above its alpha.
    const float toStraight = 1.0f / float(acc[3]);
    const float cb[3] = {std::min(1.0f, acc[0] * toStraight), std::min(1.0f, acc[1] * toStraight),
                         std::min(1.0f, acc[2] * toStraight)};
    const float cs[3] = {src[0] * kByteToUnit, src[1] * kByteToUnit, src[2] * kByteToUnit};
    float b[3];
    fn(cb, cs, b);
    for (int c = 0; c < 3; ++c) {
      // For multiply with ab = 0.5, cs = 1 and cb = 0.2: b = 0.2 and mixed = 0.5·1 + 0.5·0.2 =
      // 0.6.
      const float mixed = (1.0f - ab) * cs[c] + ab * b[c];
      // acc[c] × kToUnit is the premultiplied backdrop αb·Cb, so this is co of the formula.
      acc[c] = toAcc(as * mixed + (1.0f - as) * float(acc[c]) * kToUnit);
    }
    acc[3] = toAcc(as + ab * (1.0f - as));
  }
}

// Wraps a per-channel function into the three-channel form.
template <class F>
auto separable(F f) {
  // Captures f by value, so both plain functions and lambdas work.
  return [f](const float* cb, const float* cs, float* out) {
    out[0] = f(cb[0], cs[0]);
    out[1] = f(cb[1], cs[1]);
    out[2] = f(cb[2], cs[2]);
  };
}

inline float multiplyFn(float b, float s) { return b * s; }
inline float screenFn(float b, float s) { return b + s - b * s; }
// Multiply or screen on a doubled source; overlay passes the arguments swapped.
inline float hardLightFn(float b, float s) { return s <= 0.5f ? multiplyFn(b, 2 * s) : screenFn(b, 2 * s - 1); }
inline float colorDodgeFn(float b, float s) {
  // The backdrop test comes first, so (0, 1) gives 0 rather than 1.
  if (b <= 0) return 0;
  if (s >= 1) return 1;
  return std::min(1.0f, b / (1 - s));
}
inline float colorBurnFn(float b, float s) {
  // The backdrop test comes first; s ≤ 0 then returns before dividing by zero.
  if (b >= 1) return 1;
  if (s <= 0) return 0;
  return 1 - std::min(1.0f, (1 - b) / s);
}
inline float softLightFn(float b, float s) {
  if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
  // For b ≤ 0.25 a cubic in b is used instead of sqrt(b).
  const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
  return b + (2 * s - 1) * (d - b);
}

// The non-separable helpers of the recommendation.
inline float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Pulls colour into 0…1 toward its luminosity, which stays fixed: for (1.2, 0.5, 0.5), l = 0.71, k
// = 0.29 / 0.49 ≈ 0.592, and red becomes 0.71 + 0.49 × 0.592 ≈ 1.0.
inline void clipColor(float* c) {
  const float l = lum(c);
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  if (n < 0) {
    const float k = l / (l - n);
    for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * k;
  }
  if (x > 1) {
    const float k = (1 - l) / (x - l);
    for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * k;
  }
}

inline void setLum(const float* c, float l, float* out) {
  const float d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  clipColor(out);
}

inline float sat(const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

inline void setSat(const float* c, float s, float* out) {
  // Finds the largest and smallest channels; ties keep the lower index.
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  // A grey input has no hue to keep, so all three channels become 0 before setLum applies
  // luminosity.
  if (mx == mn) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // The indices add up to 3, so this is the remaining middle channel.
  const int md = 3 - mx - mn;
  out[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
  out[mx] = s;
  out[mn] = 0;
}

// Hue takes the source's hue with the backdrop's saturation and luminosity; the three functions
// below change which of cb and cs supplies each part.
void hueFn(const float* cb, const float* cs, float* out) {
  float t[3];
  setSat(cs, sat(cb), t);
  setLum(t, lum(cb), out);
}
void saturationFn(const float* cb, const float* cs, float* out) {
  float t[3];
  setSat(cb, sat(cs), t);
  setLum(t, lum(cb), out);
}
void colorFn(const float* cb, const float* cs, float* out) { setLum(cs, lum(cb), out); }
void luminosityFn(const float* cb, const float* cs, float* out) { setLum(cb, lum(cs), out); }

}  // namespace

// NaN and non-positive values give 0, 100 and above give kOne; 50 gives lround(32767.5) = 32768.
std::uint32_t opacityFactor(double opacity) {
  if (!(opacity > 0)) return 0;
  if (opacity >= 100) return kOne;
  return static_cast<std::uint32_t>(std::lround(opacity / 100.0 * kOne));
}

void compositeRow(std::uint16_t* acc, const std::uint8_t* src, std::int32_t count, std::uint32_t opacity,
                  std::int32_t mode) {
  // Zero opacity or an empty row leaves the accumulator untouched.
  if (opacity == 0 || count <= 0) return;
  switch (mode) {
    case kBlendMultiply: return generalRow(acc, src, count, opacity, separable(multiplyFn));
    case kBlendScreen: return generalRow(acc, src, count, opacity, separable(screenFn));
    case kBlendOverlay:
      // Overlay is hard light with backdrop and source swapped.
      return generalRow(acc, src, count, opacity, separable([](float b, float s) { return hardLightFn(s, b); }));
    case kBlendDarken:
      return generalRow(acc, src, count, opacity, separable([](float b, float s) { return std::min(b, s); }));
    case kBlendLighten:
      return generalRow(acc, src, count, opacity, separable([](float b, float s) { return std::max(b, s); }));
    case kBlendColorDodge: return generalRow(acc, src, count, opacity, separable(colorDodgeFn));
    case kBlendColorBurn: return generalRow(acc, src, count, opacity, separable(colorBurnFn));
    case kBlendSoftLight: return generalRow(acc, src, count, opacity, separable(softLightFn));
    case kBlendHardLight: return generalRow(acc, src, count, opacity, separable(hardLightFn));
    case kBlendDifference:
      return generalRow(acc, src, count, opacity, separable([](float b, float s) { return std::fabs(b - s); }));
    case kBlendExclusion:
      return generalRow(acc, src, count, opacity, separable([](float b, float s) { return b + s - 2 * b * s; }));
    case kBlendHue: return generalRow(acc, src, count, opacity, hueFn);
    case kBlendSaturation: return generalRow(acc, src, count, opacity, saturationFn);
    case kBlendColor: return generalRow(acc, src, count, opacity, colorFn);
    case kBlendLuminosity: return generalRow(acc, src, count, opacity, luminosityFn);
    case kBlendPlusDarker:
      return generalRow(acc, src, count, opacity,
                        separable([](float b, float s) { return std::max(0.0f, b + s - 1); }));
    case kBlendPlusLighter:
      return generalRow(acc, src, count, opacity, separable([](float b, float s) { return std::min(1.0f, b + s); }));
    // kBlendNormal and every unknown number end up here.
    default: return normalRow(acc, src, count, opacity);
  }
}

void resolveRow(std::uint8_t* out, const std::uint16_t* acc, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i, acc += 4, out += 4) {
    const std::uint32_t a = acc[3];
    if (a == 0) {
      out[0] = out[1] = out[2] = out[3] = 0;
    } else if (a == kOne) {
      // At full alpha the channels are already straight; (v·255 + 32767) / 65535 rounds, e.g. 257
      // gives 1.
      out[0] = static_cast<std::uint8_t>((acc[0] * 255u + 32767u) / kOne);
      out[1] = static_cast<std::uint8_t>((acc[1] * 255u + 32767u) / kOne);
      out[2] = static_cast<std::uint8_t>((acc[2] * 255u + 32767u) / kOne);
      out[3] = 255;
    } else {
      // Otherwise divides by alpha in float; min(255) caps channels that rounding left above
      // alpha.
      const float k = 255.0f / float(a);
      out[0] = static_cast<std::uint8_t>(std::min(255.0f, float(acc[0]) * k + 0.5f));
      out[1] = static_cast<std::uint8_t>(std::min(255.0f, float(acc[1]) * k + 0.5f));
      out[2] = static_cast<std::uint8_t>(std::min(255.0f, float(acc[2]) * k + 0.5f));
      out[3] = static_cast<std::uint8_t>((a * 255u + 32767u) / kOne);
    }
  }
}

// Premultiplied white under alpha a is just kOne − a in each channel, so no multiply is needed:
// half-transparent black (0, 0, 0, 32768) becomes 32767 in each colour channel with full alpha.
void flattenOntoWhiteRow(std::uint16_t* acc, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i, acc += 4) {
    const std::uint32_t keep = kOne - acc[3];
    acc[0] = static_cast<std::uint16_t>(acc[0] + keep);
    acc[1] = static_cast<std::uint16_t>(acc[1] + keep);
    acc[2] = static_cast<std::uint16_t>(acc[2] + keep);
    acc[3] = static_cast<std::uint16_t>(kOne);
  }
}

}  // namespace blend
}  // namespace vl
