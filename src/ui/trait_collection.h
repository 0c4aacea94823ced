#pragma once
// Size classes and idiom of the environment a controller is shown in.
#include <optional>

namespace ui {

enum class SizeClass { unspecified, compact, regular };
enum class UserInterfaceIdiom { phone, pad };

struct TraitCollection {
  SizeClass horizontalSizeClass = SizeClass::regular;
  SizeClass verticalSizeClass = SizeClass::regular;
  UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::pad;

  bool operator==(const TraitCollection&) const = default;

  // Windows narrower than this are horizontally compact.
  static constexpr int kCompactWidthLimit = 640;  // pixels
  static TraitCollection forWindowWidth(int width);

  // A process-wide horizontal size class that wins over the window's width (tests, narrow layouts).
  static void setProcessHorizontalOverride(std::optional<SizeClass> sizeClass);
  static std::optional<SizeClass> processHorizontalOverride();
};

}  // namespace ui
