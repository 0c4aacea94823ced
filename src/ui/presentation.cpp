/*
 * Decides whether a popover has an anchor, and places a popover panel of a given size beside an
 * anchor rectangle inside a window. placePopover builds one candidate frame for each arrow
 * direction, with a flag saying whether it fits on the anchor's far side. It returns the first
 * permitted candidate that fits. Otherwise it takes the first permitted candidate, or the one
 * below the anchor when nothing is permitted, and pushes it inside the window margins.
 */
#include "ui/presentation.h"

#include <algorithm>

#include "ui/bar_button_item.h"

namespace ui {

namespace {
constexpr int kWindowMargin = 8;  // pixels kept free between a popover and the window's edge
constexpr int kArrowGap = 10;     // pixels between the anchor and the panel (room for the arrow)
}  // namespace

bool PopoverPresentation::hasAnchor() const {
  // Anchored by a source view whose QPointer has not been nulled by destruction, or by a bar
  // button item that is still owned somewhere.
  return sourceView != nullptr || !barButtonItem.expired();
}

PopoverPlacement placePopover(const QRect& anchor, const QSize& size, const QSize& window,
                              unsigned permitted) {
  const int w = size.width();
  const int h = size.height();
  auto centredX = [&] {
    const int x = anchor.center().x() - w / 2;
    // The upper bound is raised to at least the margin so that std::clamp never gets hi < lo; a
    // panel wider than the window less both margins starts at the margin. Example: window 1024, w
    // 300 gives the range [8, 716], and an anchor centred at x 520 gives x 370.
    return std::clamp(x, kWindowMargin, std::max(kWindowMargin, window.width() - kWindowMargin - w));
  };
  auto centredY = [&] {
    const int y = anchor.center().y() - h / 2;
    return std::clamp(y, kWindowMargin, std::max(kWindowMargin, window.height() - kWindowMargin - h));
  };
  struct Candidate {
    unsigned direction;
    QRect frame;
    bool fits;
  };
  // The order is up, down, right, left. Each fit flag checks only the axis away from the anchor,
  // because the cross axis is already clamped by centredX or centredY.
  const Candidate candidates[] = {
      {kPopoverArrowUp, QRect(centredX(), anchor.bottom() + 1 + kArrowGap, w, h),
       anchor.bottom() + 1 + kArrowGap + h <= window.height() - kWindowMargin},
      {kPopoverArrowDown, QRect(centredX(), anchor.top() - kArrowGap - h, w, h),
       anchor.top() - kArrowGap - h >= kWindowMargin},
      {kPopoverArrowRight, QRect(anchor.left() - kArrowGap - w, centredY(), w, h),
       anchor.left() - kArrowGap - w >= kWindowMargin},
      {kPopoverArrowLeft, QRect(anchor.right() + 1 + kArrowGap, centredY(), w, h),
       anchor.right() + 1 + kArrowGap + w <= window.width() - kWindowMargin},
  };
  const Candidate* fallback = nullptr;
  for (const Candidate& candidate : candidates) {
    if ((permitted & candidate.direction) == 0) continue;
    if (candidate.fits) return {candidate.frame, candidate.direction};
    // Only the first permitted candidate that does not fit is kept, so that is the one used when
    // none fits.
    if (fallback == nullptr) fallback = &candidate;
  }
  if (fallback == nullptr) fallback = &candidates[0];  // nothing permitted: below the anchor
  QRect frame = fallback->frame;
  // The fallback can overflow along the axis away from the anchor, so both axes are clamped.
  // Example: anchor (500,10,40,40) with only down permitted puts the top at 10 - 10 - 200 = -200,
  // which is moved to 8.
  frame.moveLeft(std::clamp(frame.left(), kWindowMargin,
                            std::max(kWindowMargin, window.width() - kWindowMargin - w)));
  frame.moveTop(std::clamp(frame.top(), kWindowMargin,
                           std::max(kWindowMargin, window.height() - kWindowMargin - h)));
  return {frame, fallback->direction};
}

}  // namespace ui
