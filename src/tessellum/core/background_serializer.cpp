// Background files: the kind-4 record of the native archive, and the older JSON form that
// files from other applications may still carry. Pure functions over bytes and over a
// background no other thread changes meanwhile, so any thread may call them.
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "platform/base64.h"
#include "platform/utf8.h"
#include "tessellum/core/archive.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/hex_color.h"
#include "tessellum/core/serializer.h"

namespace vl {

namespace {

// The only version of the JSON form there is.
constexpr std::int64_t kLegacyVersion = 0;
constexpr std::string_view kMagic = "VLAR";

// "RRGGBBAA", exactly eight hex digits.
std::optional<Color> colorFromHex(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return colorFromHexText(value.get_ref<const std::string&>());
}

// Width and height within kMaxSide and a zlib stream of exactly width × height × 4 bytes.
std::shared_ptr<const Image> legacyImage(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  const auto width = value.find("width"), height = value.find("height"), rgba = value.find("rgba");
  if (width == value.end() || height == value.end() || rgba == value.end()) return nullptr;
  if (!width->is_number_integer() || !height->is_number_integer() || !rgba->is_string()) return nullptr;
  const std::int64_t w = width->get<std::int64_t>(), h = height->get<std::int64_t>();
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return nullptr;
  const auto compressed = platform::base64DecodeLenient(rgba->get_ref<const std::string&>());
  if (!compressed) return nullptr;
  const auto expected = rgbaByteCount(w, h);
  if (!expected) return nullptr;
  // Inflated into exactly the promised size: a longer stream is refused, never followed.
  Data pixels(*expected);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return nullptr;
  zs.next_in = const_cast<Bytef*>(compressed->data());
  zs.avail_in = uInt(std::min<std::size_t>(compressed->size(), UINT32_MAX));
  zs.next_out = pixels.data();
  zs.avail_out = uInt(pixels.size());
  const int result = inflate(&zs, Z_FINISH);
  const bool exact = result == Z_STREAM_END && zs.avail_out == 0 && zs.avail_in == 0 &&
                     compressed->size() <= UINT32_MAX;
  inflateEnd(&zs);
  if (!exact) return nullptr;
  return Image::create(Size{std::int32_t(w), std::int32_t(h)}, std::move(pixels));
}

std::shared_ptr<Background> legacyBackground(const Data& data) {
  auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return nullptr;
  if (auto version = json.find("version"); version != json.end()) {
    if (!version->is_number_integer() || version->get<std::int64_t>() != kLegacyVersion) return nullptr;
  }
  const auto kind = json.find("kind");
  if (kind == json.end() || !kind->is_string()) return nullptr;
  const auto field = [&](const char* key) -> const nlohmann::json* {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  const nlohmann::json* colorField = field("color");
  const auto color = colorField ? colorFromHex(*colorField) : std::nullopt;
  if (!color) return nullptr;

  std::shared_ptr<Background> result;
  const std::string& kindName = kind->get_ref<const std::string&>();
  if (kindName == "flat") {
    auto flat = MonotoneBackground::init();
    flat->setColor(*color);
    result = flat;
  } else if (kindName == "checkered" || kindName == "slashy") {
    const nlohmann::json* backField = field("backColor");
    const auto back = backField ? colorFromHex(*backField) : std::nullopt;
    if (!back) return nullptr;
    std::shared_ptr<DuotoneBackground> duotone;
    if (kindName == "checkered") duotone = CheckeredBackground::init();
    else duotone = SlashyBackground::init();
    duotone->setColor(*color);
    duotone->setBackColor(*back);
    result = duotone;
  } else if (kindName == "image") {
    auto image = ImageBackground::init();
    image->setColor(*color);
    if (const nlohmann::json* options = field("options")) {
      if (!options->is_number_integer()) return nullptr;
      const std::int64_t value = options->get<std::int64_t>();
      if (value < ImageBackground::kStretch || value > ImageBackground::kCover) return nullptr;
      image->setOptions(value);
    }
    if (const nlohmann::json* smoothing = field("smoothing")) {
      if (!smoothing->is_boolean()) return nullptr;
      image->setAllowSmoothing(smoothing->get<bool>());
    }
    if (const nlohmann::json* pixels = field("image"); pixels && !pixels->is_null()) {
      auto decoded = legacyImage(*pixels);
      if (!decoded) return nullptr;
      image->setImage(std::move(decoded));
    }
    result = image;
  } else {
    return nullptr;
  }
  // The JSON reader has already refused malformed UTF-8.
  if (const nlohmann::json* name = field("name"); name && !name->is_null()) {
    if (!name->is_string()) return nullptr;
    result->setName(name->get<std::string>());
  }
  return result;
}

bool startsWithMagic(const Data& data) {
  return data.size() >= kMagic.size() && std::memcmp(data.data(), kMagic.data(), kMagic.size()) == 0;
}

}  // namespace

std::optional<Data> NSerializer::archivedDataWithBackground(const Background& background) {
  return detail::guarded([&]() -> std::optional<Data> {
    // Bytes no reader would take back are not written.
    if (auto* image = dynamic_cast<const ImageBackground*>(&background); image && image->image() &&
        !isValidCanvasSize(image->image()->size())) {
      return std::nullopt;
    }
    // A shared preset arrives as the receiver's own background: the flag stays home.
    if (background.isBuiltIn()) return archive::backgroundRecord(*background.copy());
    return archive::backgroundRecord(background);
  });
}

std::shared_ptr<Background> NSerializer::unarchiveBackgroundFromData(const Data& data, bool allowLegacy) {
  return detail::guarded([&]() -> std::shared_ptr<Background> {
    std::shared_ptr<Background> result;
    if (startsWithMagic(data)) result = archive::readBackground(data);
    else if (allowLegacy) result = legacyBackground(data);
    if (!result) return nullptr;
    if (result->name() && !platform::isValidUTF8(*result->name())) return nullptr;
    result->setBuiltIn(false);
    return result;
  });
}

}  // namespace vl
