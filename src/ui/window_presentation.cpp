// The window's presentations: the panels of sheets, popovers and alerts, where they go, how they
// come and go, and a click outside a popover. GUI thread only.
#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

#include "ui/animator.h"
#include "ui/desktop_scrolling.h"
#include "ui/dialog_keys.h"
#include "ui/key_command.h"
#include "ui/log.h"
#include "ui/main_thread.h"
#include "ui/system_color.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

constexpr Seconds kPresentDuration{0.3};
constexpr int kSheetInset = 20;           // pixels between a page sheet and the window's edges
constexpr int kPageSheetMaxWidth = 700;
constexpr double kPageSheetHeightShare = 0.9;
constexpr QSize kFormSheetDefaultSize{540, 620};
constexpr int kAlertWidth = 270;
constexpr int kActionSheetMaxWidth = 500;
constexpr int kBottomInset = 8;

// The layer between a modal panel and whatever lies below: dims and takes every click.
class DimmingOverlay : public QWidget {
 public:
  explicit DimmingOverlay(QWidget* parent, bool dims) : QWidget(parent) {
    setAttribute(Qt::WA_NoMousePropagation);
    if (dims) setBackgroundColor(this, QColor(0, 0, 0, 102));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

constexpr int kArrowDepth = 9;  // pixels from the panel's edge to the arrow's tip
constexpr int kArrowHalfWidth = 10;

// The small triangle from a popover's panel towards its anchor. It lives beside the panel (the
// panel clips its children) and goes when the panel goes.
class PopoverArrow : public QWidget {
 public:
  PopoverArrow(QWidget* parent, unsigned direction) : QWidget(parent), direction_(direction) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setDirection(unsigned direction) {
    direction_ = direction;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SystemColor::secondarySystemBackground());
    const QRectF r = rect();
    QPolygonF triangle;
    switch (direction_) {
      case kPopoverArrowUp: triangle << r.bottomLeft() << QPointF(r.center().x(), r.top()) << r.bottomRight(); break;
      case kPopoverArrowDown: triangle << r.topLeft() << QPointF(r.center().x(), r.bottom()) << r.topRight(); break;
      case kPopoverArrowLeft: triangle << r.topRight() << QPointF(r.left(), r.center().y()) << r.bottomRight(); break;
      default: triangle << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft(); break;
    }
    painter.drawPolygon(triangle);
  }

 private:
  unsigned direction_;
};

void placeArrow(QWidget* panel, const QRect& anchor, const QRect& frame, unsigned direction) {
  QWidget* window = panel->parentWidget();
  auto* arrow = panel->property("velto.arrow").value<QWidget*>();
  if (arrow == nullptr) {
    arrow = new PopoverArrow(window, direction);
    QObject::connect(panel, &QObject::destroyed, arrow, &QObject::deleteLater);
    panel->setProperty("velto.arrow", QVariant::fromValue<QWidget*>(arrow));
  }
  static_cast<PopoverArrow*>(arrow)->setDirection(direction);
  const int x = std::clamp(anchor.center().x(), frame.left() + 2 * kArrowHalfWidth, frame.right() - 2 * kArrowHalfWidth);
  const int y = std::clamp(anchor.center().y(), frame.top() + 2 * kArrowHalfWidth, frame.bottom() - 2 * kArrowHalfWidth);
  switch (direction) {
    case kPopoverArrowUp: arrow->setGeometry(x - kArrowHalfWidth, frame.top() - kArrowDepth, 2 * kArrowHalfWidth, kArrowDepth); break;
    case kPopoverArrowDown: arrow->setGeometry(x - kArrowHalfWidth, frame.bottom() + 1, 2 * kArrowHalfWidth, kArrowDepth); break;
    case kPopoverArrowLeft: arrow->setGeometry(frame.left() - kArrowDepth, y - kArrowHalfWidth, kArrowDepth, 2 * kArrowHalfWidth); break;
    default: arrow->setGeometry(frame.right() + 1, y - kArrowHalfWidth, kArrowDepth, 2 * kArrowHalfWidth); break;
  }
  arrow->show();
  arrow->raise();
}

QFrame* makePanel(QWidget* parent, ModalPresentationStyle style) {
  auto* panel = new QFrame(parent);
  panel->setObjectName("presentationPanel");
  const bool rounded = style != ModalPresentationStyle::fullScreen;
  const QColor background = style == ModalPresentationStyle::fullScreen
                                ? SystemColor::systemBackground()
                                : SystemColor::secondarySystemBackground();
  panel->setStyleSheet(QString("QFrame#presentationPanel { background: %1; border-radius: %2px; %3 }")
                           .arg(background.name())
                           .arg(rounded ? 12 : 0)
                           .arg(style == ModalPresentationStyle::popover
                                    ? QString("border: 1px solid %1;").arg(SystemColor::systemGray3().name())
                                    : QString()));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return panel;
}

// The height a panel needs at `width`: wrapped texts take as many lines as that width gives them.
int naturalHeight(const QWidget* panel, int width) {
  const int hint = panel->sizeHint().height();
  return panel->hasHeightForWidth() ? std::max(panel->heightForWidth(width), panel->minimumSizeHint().height()) : hint;
}

// A panel smaller than what its view needs (a small window) scrolls the view instead of cutting
// it off. Once put in, the scroll area stays: it shows the whole view when there is room again.
void scrollContent(QWidget* panel, QWidget* view) {
  if (qobject_cast<QScrollArea*>(view->parentWidget() != nullptr ? view->parentWidget()->parentWidget() : nullptr) !=
      nullptr) {
    return;
  }
  auto* scroller = new QScrollArea(panel);
  scroller->setObjectName(QStringLiteral("presentationScroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setFocusPolicy(Qt::NoFocus);
  scroller->viewport()->setAutoFillBackground(false);
  scroller->setStyleSheet(QStringLiteral("QScrollArea#presentationScroller { background: transparent; }"));
  enableDesktopScrolling(scroller);
  panel->layout()->removeWidget(view);
  scroller->setWidget(view);
  panel->layout()->addWidget(scroller);
  view->show();
  scroller->show();
}

}  // namespace

QWidget* Window::panelOf(const ViewController* presented) const {
  return presented != nullptr ? presented->panel_.data() : nullptr;
}

QRect Window::anchorRect(ViewController* presented) const {
  const PopoverPresentation& popover = presented->popover_;
  QWidget* source = popover.sourceView;
  QRect local = popover.sourceRect;
  if (auto item = popover.barButtonItem.lock()) {
    source = item->view();
    local = QRect();
  }
  // An anchor outside this window (a bar item placed in no bar, a view elsewhere) cannot be mapped
  // into it: the popover points at the window's centre instead.
  if (source == nullptr || (source != this && !isAncestorOf(source))) return QRect(rect().center(), QSize(1, 1));
  if (local.isEmpty()) local = source->rect();
  return QRect(source->mapTo(const_cast<Window*>(this), local.topLeft()), local.size());
}

void Window::layoutPresentation(ViewController* presented) {
  QWidget* overlay = presented->overlay_;
  QWidget* panel = presented->panel_;
  if (overlay == nullptr || panel == nullptr) return;
  const QSize window = size();
  QSize preferred = presented->preferredContentSize_;
  QWidget* view = presented->view_;
  if (preferred.isEmpty() && view != nullptr) {
    preferred = view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
  }
  QRect frame;
  switch (presented->shownStyle_) {
    case ModalPresentationStyle::fullScreen:
      frame = rect();
      break;
    case ModalPresentationStyle::pageSheet: {
      const int w = std::min(window.width() - 2 * kSheetInset, kPageSheetMaxWidth);
      const int h = std::min(window.height() - 2 * kSheetInset, int(window.height() * kPageSheetHeightShare));
      frame = QRect((window.width() - w) / 2, (window.height() - h) / 2, w, h);
      break;
    }
    case ModalPresentationStyle::formSheet: {
      QSize s = presented->preferredContentSize_.isEmpty() ? kFormSheetDefaultSize : presented->preferredContentSize_;
      s = s.boundedTo(window - QSize(2 * kSheetInset, 2 * kSheetInset));
      frame = QRect((window.width() - s.width()) / 2, (window.height() - s.height()) / 2, s.width(), s.height());
      break;
    }
    case ModalPresentationStyle::alert: {
      const int h = std::min(naturalHeight(panel, kAlertWidth), window.height() - 2 * kSheetInset);
      frame = QRect((window.width() - kAlertWidth) / 2, (window.height() - h) / 2, kAlertWidth, h);
      break;
    }
    case ModalPresentationStyle::actionSheet: {
      const int w = std::min(window.width() - 2 * kBottomInset, kActionSheetMaxWidth);
      const int h = std::min(naturalHeight(panel, w), window.height() - 2 * kBottomInset);
      frame = QRect((window.width() - w) / 2, window.height() - kBottomInset - h, w, h);
      break;
    }
    case ModalPresentationStyle::popover: {
      // The content keeps the whole size it asks for, the panel's border goes around it: else a
      // message sized to its lines would lose two pixels of them and scroll.
      const auto* framed = qobject_cast<const QFrame*>(panel);
      const int border = framed != nullptr ? 2 * framed->frameWidth() : 0;
      QSize s = (preferred + QSize(border, border)).boundedTo(window - QSize(16, 16));
      if (view != nullptr && compressedFittingSize(view).height() + border > s.height()) {
        // Room for the scroll bar beside the content, so only the height scrolls.
        const int bar = panel->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        s.setWidth(std::min(s.width() + bar + 4, window.width() - 16));  // and the panel's border
      }
      const PopoverPlacement placement =
          placePopover(anchorRect(presented), s, window, presented->popover_.permittedArrowDirections);
      presented->popover_.arrowDirection_ = placement.arrowDirection;
      frame = placement.frame;
      placeArrow(panel, anchorRect(presented), frame, placement.arrowDirection);
      break;
    }
  }
  if (overlay != panel) overlay->setGeometry(rect());
  const QPoint origin = overlay == panel ? QPoint() : overlay->geometry().topLeft();
  if (view != nullptr && presented->shownStyle_ != ModalPresentationStyle::fullScreen) {
    const QSize least = compressedFittingSize(view);
    if (least.width() > frame.width() || least.height() > frame.height()) scrollContent(panel, view);
  }
  panel->setGeometry(frame.translated(-origin));
}

void Window::present(ViewController* presenter, const std::shared_ptr<ViewController>& controller,
                     bool animated, std::function<void()> completion) {
  std::shared_ptr<ViewController> presented = controller;
  presenter->presented_ = presented;
  presented->presenting_ = presenter;
  presented->beingPresented_ = true;
  ModalPresentationStyle style = presented->effectivePresentationStyle();
  if (style == ModalPresentationStyle::popover && !presented->popover_.hasAnchor()) {
    // A popover needs something to point at; without it the panel is centred instead.
    log::system(QString("Popover %1 has no anchor; showing it as a form sheet").arg(presented->typeName()));
    style = ModalPresentationStyle::formSheet;
  }
  presented->shownStyle_ = style;
  presented->updateTraits(presenter->traitCollection());

  QWidget* view = presented->view();
  QWidget* overlay = nullptr;
  QFrame* panel = nullptr;
  if (style == ModalPresentationStyle::popover) {
    panel = makePanel(this, style);
    overlay = panel;
  } else {
    const bool dims = style != ModalPresentationStyle::fullScreen;
    overlay = new DimmingOverlay(this, dims);
    panel = makePanel(overlay, style);
  }
  panel->layout()->addWidget(view);
  view->show();
  presented->overlay_ = overlay;
  presented->panel_ = panel;
  connect(presented.get(), &ViewController::preferredContentSizeChanged, overlay,
          [this, raw = presented.get()] { layoutPresentation(raw); });
  layoutPresentation(presented.get());
  // Over everything shown before it, floating alerts included: they wait under it, and their keys
  // are theirs again once it has gone.
  overlay->show();
  overlay->raise();

  noteKeyboardBefore(*presented);
  // As Tab would give it: a field's text comes selected, so typing replaces it.
  initialFocus(*presented, style)->setFocus(Qt::TabFocusReason);

  const bool coversPresenter = style == ModalPresentationStyle::fullScreen;
  // A full screen that comes while keys are held for a screen on its way may be another one than
  // theirs (a document clicked before): looked at once it is in.
  std::optional<std::pair<std::uint64_t, std::size_t>> duringHold;
  if (coversPresenter && keyHandovers_ > 0) duringHold.emplace(keyHold_, heldKeys_.size());
  presented->beginAppearanceTransition(true, animated);
  if (coversPresenter) presenter->beginAppearanceTransition(false, animated);

  QPointer<ViewController> presenterRef(presenter);
  const QRect finalFrame = panel->geometry();
  Animator::run(
      animated ? kPresentDuration : Seconds::zero(),
      [&] {
        if (animated && Animator::isEnabled() && style != ModalPresentationStyle::popover &&
            style != ModalPresentationStyle::alert) {
          panel->move(finalFrame.left(), height());
          Animator::animate(panel, "pos", finalFrame.topLeft());
        }
      },
      [self = QPointer<Window>(this), presented, presenterRef, coversPresenter, duringHold,
       completion = std::move(completion)](bool) {
        if (coversPresenter && presenterRef != nullptr) presenterRef->endAppearanceTransition();
        presented->endAppearanceTransition();
        presented->beingPresented_ = false;
        setNeedsKeyCommandsUpdate();
        if (self != nullptr && duringHold) self->screenCameIn(presented.get(), duringHold->first, duringHold->second);
        if (completion) completion();
        runQueuedWork(*presented);
      });
}

void Window::dismissPresented(ViewController* presenter, bool animated, std::function<void()> completion) {
  if (presenter->presented_ == nullptr) {
    if (completion) runOnMain(std::move(completion));
    return;
  }
  std::vector<std::shared_ptr<ViewController>> chain;
  for (std::shared_ptr<ViewController> current = presenter->presented_; current != nullptr;
       current = current->presented_) {
    chain.push_back(current);
  }
  for (const auto& controller : chain) {
    if (controller->beingPresented_ || controller->beingDismissed_) {
      // Let the transition under way finish first, then look again. Closing from now on: keys go
      // where the keyboard goes next.
      bool pending = false;
      for (const auto& other : chain) {
        if (!other->beingDismissed_ && !other->dismissalPending_) {
          other->dismissalPending_ = true;
          pending = true;
        }
      }
      if (pending) {
        giveKeyboardBack(chain);
        setNeedsKeyCommandsUpdate();
      }
      QPointer<ViewController> presenterRef(presenter);
      QPointer<Window> self(this);
      auto retry = std::make_shared<std::function<void()>>(std::move(completion));
      controller->afterTransition_.push_back([self, presenterRef, animated, retry] {
        if (self != nullptr && presenterRef != nullptr) {
          self->dismissPresented(presenterRef, animated, std::move(*retry));
        } else if (*retry) {
          (*retry)();
        }
      });
      return;
    }
  }
  for (const auto& controller : chain) {
    controller->beingDismissed_ = true;
    controller->dismissalPending_ = false;
  }
  giveKeyboardBack(chain);
  setNeedsKeyCommandsUpdate();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->beginAppearanceTransition(false, animated);
  const bool revealsPresenter = chain.front()->shownStyle_ == ModalPresentationStyle::fullScreen;
  if (revealsPresenter) presenter->beginAppearanceTransition(true, animated);

  QPointer<ViewController> presenterRef(presenter);
  QWidget* topPanel = chain.back()->panel_;
  const ModalPresentationStyle topStyle = chain.back()->shownStyle_;
  Animator::run(
      animated ? kPresentDuration : Seconds::zero(),
      [&] {
        if (topPanel != nullptr && animated && Animator::isEnabled() &&
            topStyle != ModalPresentationStyle::popover && topStyle != ModalPresentationStyle::alert) {
          Animator::animate(topPanel, "pos", QPoint(topPanel->x(), height()));
        }
      },
      [self = QPointer<Window>(this), chain, presenterRef, revealsPresenter, completion = std::move(completion)](bool) {
        // The keyboard left the panels when they started to close; a click may have put it back
        // into one since. It leaves them again before they hide: else Qt hands it to whichever
        // control comes next in the window's focus chain (a field of the screen below).
        if (self != nullptr) self->giveKeyboardBack(chain);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
          ViewController& controller = **it;
          if (controller.view_ != nullptr) {
            controller.view_->hide();
            controller.view_->setParent(nullptr);
          }
          delete controller.overlay_.data();
          controller.presented_ = nullptr;
          controller.presenting_ = nullptr;
          controller.beingDismissed_ = false;
          controller.dismissalPending_ = false;
        }
        if (presenterRef != nullptr) presenterRef->presented_ = nullptr;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->endAppearanceTransition();
        if (revealsPresenter && presenterRef != nullptr) presenterRef->endAppearanceTransition();
        setNeedsKeyCommandsUpdate();
        if (completion) completion();
        for (const auto& controller : chain) emit controller->dismissed();
        for (const auto& controller : chain) runQueuedWork(*controller);
      });
}

void Window::userDismiss(ViewController* presented) {
  // One still coming in goes once it is in (Escape right after it was asked for).
  if (presented == nullptr || presented->isClosing()) return;
  ViewController* presenter = presented->presenting_;
  if (presenter == nullptr) return;
  std::shared_ptr<ViewController> keep = presenter->presented_;
  std::weak_ptr<PresentationDelegate> delegate = presented->presentationDelegate_;
  dismissPresented(presenter, true, [keep, delegate] {
    if (auto strong = delegate.lock()) strong->presentationControllerDidDismiss(*keep);
  });
}

bool Window::handlePress(QWidget* target, const QPoint& globalPos) {
  if (target->window() != this) return false;
  ViewController* top = topPresented();
  if (top == nullptr || top->shownStyle_ != ModalPresentationStyle::popover) return false;
  QWidget* panel = top->panel_;
  if (panel == nullptr) return false;
  auto inside = [&](QWidget* area) {
    if (area == nullptr || !area->isVisible()) return false;
    if (area == target || area->isAncestorOf(target)) return true;
    // A press on an ancestor (the window itself) that lands inside the area counts as inside.
    return target->isAncestorOf(area) && area->rect().contains(area->mapFromGlobal(globalPos));
  };
  if (inside(panel)) return false;
  for (const auto& passthrough : top->popover_.passthroughViews) {
    if (inside(passthrough)) return false;
  }
  for (const auto& alert : legacyAlerts_) {
    if (inside(alert)) return false;
  }
  userDismiss(top);
  return true;
}

void Window::presentOverTopmost(std::shared_ptr<ViewController> controller) {
  ViewController* top = topmostViewController();
  if (top == nullptr || controller == nullptr) return;
  if (top->beingPresented_ || top->beingDismissed_) {
    // The top-most one changes when its transition ends: looked for again then.
    QPointer<Window> self(this);
    top->afterTransition_.push_back([self, controller] {
      if (self != nullptr) self->presentOverTopmost(controller);
    });
    return;
  }
  top->present(controller, true);
}

}  // namespace ui
