#pragma once
// How a controller is presented, and the geometry of popovers.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

namespace ui {

class BarButtonItem;
class ViewController;

enum class ModalPresentationStyle {
  fullScreen,  // covers the window; the presenter disappears
  pageSheet,   // a centred panel over a dimming layer
  formSheet,   // a centred panel of the preferred content size over a dimming layer
  popover,     // a panel beside its anchor; clicks outside dismiss it
  alert,       // alerts: a small centred modal panel
  actionSheet  // action sheets without an anchor: a panel at the bottom of the window
};

// Arrow directions of a popover as bits; "up" puts the panel below its anchor.
enum PopoverArrowDirection : unsigned {
  kPopoverArrowUnknown = 0,
  kPopoverArrowUp = 1,
  kPopoverArrowDown = 2,
  kPopoverArrowLeft = 4,
  kPopoverArrowRight = 8,
  kPopoverArrowAny = 15,
};

struct PopoverPresentation {
  QPointer<QWidget> sourceView;
  QRect sourceRect;  // in sourceView's coordinates; empty = the whole view
  std::weak_ptr<BarButtonItem> barButtonItem;  // anchors at the item's view instead
  unsigned permittedArrowDirections = kPopoverArrowAny;
  std::vector<QPointer<QWidget>> passthroughViews;  // clicks on them leave the popover up

  bool hasAnchor() const;
  // The direction chosen when the popover was laid out (unknown before).
  unsigned arrowDirection() const { return arrowDirection_; }
  unsigned arrowDirection_ = kPopoverArrowUnknown;
};

struct PopoverPlacement {
  QRect frame;  // in window coordinates
  unsigned arrowDirection = kPopoverArrowUnknown;
};

// The first permitted direction, in the order up, down, right, left, whose panel fits inside the
// window; when none fits, the first permitted one, with the panel pushed inside the window.
PopoverPlacement placePopover(const QRect& anchor, const QSize& size, const QSize& window,
                              unsigned permitted);

// Told after the user (not the program) dismissed a sheet or popover: a click outside a popover or
// Escape.
class PresentationDelegate {
 public:
  virtual ~PresentationDelegate() = default;
  virtual void presentationControllerDidDismiss(ViewController& presented) { (void)presented; }
};

}  // namespace ui
