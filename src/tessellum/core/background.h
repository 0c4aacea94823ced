#pragma once
// The backgrounds shown behind canvases and swatches: a flat colour, checks, slashes or an
// image. Objects are changed on the main thread; archives read them on the thread that owns them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tessellum/core/image.h"
#include "tessellum/core/values.h"

namespace vl {

// Where a background draws itself: any layer, whatever its size. Implemented by the views.
class BackgroundLayer {
 public:
  virtual ~BackgroundLayer() = default;
  // Pixels per point of the screen showing the layer; patterns are made at this scale.
  virtual int screenScale() const { return 1; }
  virtual void setFillColor(Color color) = 0;
  // A tile repeated over the layer, nearest filtering; the tile is `screenScale` pixels a point.
  virtual void setPattern(std::shared_ptr<const Image> tile, int screenScale) = 0;
  // An image placed by `gravity` (ImageBackground::Options) over the fill colour.
  virtual void setImage(std::shared_ptr<const Image> image, int gravity, bool smoothing) = 0;
  // Back to nothing: no fill, no pattern, no image.
  virtual void clear() = 0;
};

class Background {
 public:
  virtual ~Background() = default;

  // None for a plain init.
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  // Built-in backgrounds come with the library; copies never are.
  bool isBuiltIn() const { return builtIn_; }
  void setBuiltIn(bool builtIn) { builtIn_ = builtIn; }

  virtual std::string defaultName() const = 0;
  virtual std::string classForCoder() const = 0;
  // 0 Monotone, 1 Checkered, 2 Slashy, 3 Image (each class's static backgroundType()).
  virtual std::int64_t type() const = 0;
  // A deep copy of the same class; not built in.
  virtual std::shared_ptr<Background> copy() const = 0;
  virtual void updateLayer(BackgroundLayer& layer) const = 0;
  bool isEqual(const Background* other) const { return this == other; }

 protected:
  Background() = default;
  Background(const Background&) = default;
  Background& operator=(const Background&) = default;

 private:
  std::optional<std::string> name_;
  bool builtIn_ = false;
};

class MonotoneBackground : public Background {
 public:
  static constexpr Color kDefaultColor{255, 255, 255, 255};
  static std::int64_t backgroundType() { return 0; }

  // Opaque white, no name.
  static std::shared_ptr<MonotoneBackground> init();
  static std::shared_ptr<MonotoneBackground> initWithName(std::string name, Color color);

  Color color() const { return color_; }
  void setColor(Color color) { color_ = color; }

  std::string defaultName() const override { return "Flat"; }
  std::string classForCoder() const override { return "VLMonotoneBackground"; }
  std::int64_t type() const override { return backgroundType(); }
  std::shared_ptr<Background> copy() const override;
  void updateLayer(BackgroundLayer& layer) const override;

 private:
  Color color_ = kDefaultColor;
};

// Two colours: the pattern's `color` over its `backColor`.
class DuotoneBackground : public Background {
 public:
  Color color() const { return color_; }
  void setColor(Color color) { color_ = color; }
  Color backColor() const { return backColor_; }
  void setBackColor(Color color) { backColor_ = color; }

 protected:
  DuotoneBackground(Color color, Color backColor) : color_(color), backColor_(backColor) {}

 private:
  Color color_;
  Color backColor_;
};

class CheckeredBackground : public DuotoneBackground {
 public:
  static constexpr std::int32_t kCheckPoints = 8;
  static constexpr Color kDefaultColor{0xCC, 0xCC, 0xCC, 255};
  static constexpr Color kDefaultBackColor{255, 255, 255, 255};
  static std::int64_t backgroundType() { return 1; }

  static std::shared_ptr<CheckeredBackground> init();

  std::string defaultName() const override { return "Checkerboard"; }
  std::string classForCoder() const override { return "VLCheckeredBackground"; }
  std::int64_t type() const override { return backgroundType(); }
  std::shared_ptr<Background> copy() const override;
  void updateLayer(BackgroundLayer& layer) const override;
  // The repeating tile at a screen scale (2 × 2 checks).
  std::shared_ptr<const Image> patternTile(int screenScale) const;

  CheckeredBackground() : DuotoneBackground(kDefaultColor, kDefaultBackColor) {}
};

class SlashyBackground : public DuotoneBackground {
 public:
  // 45° stripes: kStripePoints on, kGapPoints off.
  static constexpr std::int32_t kStripePoints = 2;
  static constexpr std::int32_t kGapPoints = 6;
  static constexpr Color kDefaultColor{0xD8, 0xD8, 0xD8, 255};
  static constexpr Color kDefaultBackColor{255, 255, 255, 255};
  static std::int64_t backgroundType() { return 2; }

  static std::shared_ptr<SlashyBackground> init();

  std::string defaultName() const override { return "Slashed"; }
  std::string classForCoder() const override { return "VLSlashyBackground"; }
  std::int64_t type() const override { return backgroundType(); }
  std::shared_ptr<Background> copy() const override;
  void updateLayer(BackgroundLayer& layer) const override;
  // The repeating tile at a screen scale (one stripe period square).
  std::shared_ptr<const Image> patternTile(int screenScale) const;

  SlashyBackground() : DuotoneBackground(kDefaultColor, kDefaultBackColor) {}
};

class ImageBackground : public Background {
 public:
  enum Options : std::int64_t { kStretch = 0, kFit = 1, kCover = 2 };
  static constexpr Color kDefaultColor{255, 255, 255, 255};
  static std::int64_t backgroundType() { return 3; }

  // No image, white behind it, fit, smoothing allowed.
  static std::shared_ptr<ImageBackground> init();

  const std::shared_ptr<const Image>& image() const { return image_; }
  void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
  Color color() const { return color_; }
  void setColor(Color color) { color_ = color; }
  bool allowSmoothing() const { return allowSmoothing_; }
  void setAllowSmoothing(bool allow) { allowSmoothing_ = allow; }
  std::int64_t options() const { return options_; }
  // Values outside stretch...cover are ignored.
  void setOptions(std::int64_t options);

  std::string defaultName() const override { return "Image"; }
  std::string classForCoder() const override { return "VLImageBackground"; }
  std::int64_t type() const override { return backgroundType(); }
  std::shared_ptr<Background> copy() const override;
  void updateLayer(BackgroundLayer& layer) const override;

 private:
  std::shared_ptr<const Image> image_;
  Color color_ = kDefaultColor;
  bool allowSmoothing_ = true;
  std::int64_t options_ = kFit;
};

}  // namespace vl
