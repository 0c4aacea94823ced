#pragma once
// The layer blend modes and the compositor's row kernels. Pure functions: any thread.
//
// Layers are composited into an accumulator of premultiplied 16-bit channels (alpha 0...65535,
// colour = straight colour × alpha) and converted back to straight 8-bit at the end, so that a
// stack of translucent layers does not lose precision layer by layer.
#include <cstdint>

namespace vl {

// The numbers a layer stores as its blend mode. 26 and 27 are the platform's plus-darker and
// plus-lighter (written to foreign formats as linear burn and linear dodge).
enum LayerBlendMode : std::int32_t {
  kBlendNormal = 0,
  kBlendMultiply = 1,
  kBlendScreen = 2,
  kBlendOverlay = 3,
  kBlendDarken = 4,
  kBlendLighten = 5,
  kBlendColorDodge = 6,
  kBlendColorBurn = 7,
  kBlendSoftLight = 8,
  kBlendHardLight = 9,
  kBlendDifference = 10,
  kBlendExclusion = 11,
  kBlendHue = 12,
  kBlendSaturation = 13,
  kBlendColor = 14,
  kBlendLuminosity = 15,
  kBlendPlusDarker = 26,
  kBlendPlusLighter = 27,
};

// True for the eighteen numbers above. Every other number composites as normal.
bool isKnownBlendMode(std::int32_t mode);

namespace blend {

// Full alpha in the accumulator.
constexpr std::uint32_t kOne = 65535;

// Layer opacity 0...100 as an accumulator factor 0...kOne.
std::uint32_t opacityFactor(double opacity);

// Composites `count` straight-alpha RGBA8 source pixels, their alpha scaled by `opacity`
// (0...kOne), onto `count` accumulator pixels (4 × uint16 each) with the blend mode.
void compositeRow(std::uint16_t* acc, const std::uint8_t* src, std::int32_t count, std::uint32_t opacity,
                  std::int32_t mode);

// Converts accumulator pixels back to straight-alpha RGBA8, rounding.
void resolveRow(std::uint8_t* out, const std::uint16_t* acc, std::int32_t count);

// Puts opaque white under the accumulator pixels (for pictures without transparency).
void flattenOntoWhiteRow(std::uint16_t* acc, std::int32_t count);

}  // namespace blend
}  // namespace vl
