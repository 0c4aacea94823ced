/*
 * Maps a window width to a horizontal size class, where a process-wide override wins over the
 * width and, when set or cleared, makes the shared window refresh its traits.
 */
#include "ui/trait_collection.h"

#include "ui/window.h"

namespace ui {

namespace {
std::optional<SizeClass> gProcessHorizontal;  // GUI thread only
}

TraitCollection TraitCollection::forWindowWidth(int width) {
  TraitCollection traits;
  // Example: width 639 gives compact, 640 gives regular.
  traits.horizontalSizeClass = width < kCompactWidthLimit ? SizeClass::compact : SizeClass::regular;
  if (gProcessHorizontal) traits.horizontalSizeClass = *gProcessHorizontal;
  return traits;
}

void TraitCollection::setProcessHorizontalOverride(std::optional<SizeClass> sizeClass) {
  gProcessHorizontal = sizeClass;
  if (Window* window = Window::shared()) window->updateTraits();
}

std::optional<SizeClass> TraitCollection::processHorizontalOverride() { return gProcessHorizontal; }

}  // namespace ui
