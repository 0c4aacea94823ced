#include "ui/window.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "ui/animator.h"
#include "ui/bar_button_item.h"
#include "ui/focus_ring.h"
#include "ui/key_command.h"
#include "ui/log.h"
#include "ui/main_thread.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/scroll_view.h"
#include "ui/system_color.h"
#include "ui/system_font.h"
#include "ui/touch_input_adapter.h"
#include "ui/view_controller.h"

namespace ui {

namespace {

QPointer<Window> gShared;  // GUI thread only

constexpr Seconds kPresentDuration{0.3};
constexpr int kSheetInset = 20;           // pixels between a page sheet and the window's edges
constexpr int kPageSheetMaxWidth = 700;
constexpr double kPageSheetHeightShare = 0.9;
constexpr QSize kFormSheetDefaultSize{540, 620};
constexpr int kAlertWidth = 270;
constexpr int kActionSheetMaxWidth = 500;
constexpr int kBottomInset = 8;
constexpr int kLegacyAlertWidth = 280;
constexpr int kLegacyAlertStep = 24;  // offset in pixels of each further legacy alert
constexpr std::size_t kLegacyAlertSteps = 8;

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

// Brings a control Tab moved to into view when a scroll area shows part of it.
void scrollToFocus(QWidget* panel, QWidget* focus) {
  for (QWidget* ancestor = focus->parentWidget(); ancestor != nullptr && ancestor != panel;
       ancestor = ancestor->parentWidget()) {
    if (auto* scroller = qobject_cast<QScrollArea*>(ancestor)) scroller->ensureWidgetVisible(focus, 8, 8);
    if (auto* scroll = qobject_cast<ScrollView*>(ancestor)) {
      scroll->scrollRectToVisible(QRectF(focus->mapTo(scroll->contentView(), QPoint()), focus->size()));
    }
  }
}

// The widgets Tab visits inside `root`, in the order of the focus chain.
std::vector<QWidget*> tabStops(QWidget* root) {
  std::vector<QWidget*> stops;
  for (QWidget* w = root->nextInFocusChain(); w != nullptr && w != root; w = w->nextInFocusChain()) {
    if (!root->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) == 0 || !w->isEnabled() || !w->isVisibleTo(root)) continue;
    if (w->focusProxy() != nullptr) continue;  // its proxy is a stop of its own
    if (std::find(stops.begin(), stops.end(), w) == stops.end()) stops.push_back(w);
  }
  return stops;
}

bool takesText(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

QPushButton* defaultButton(QWidget* root) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->isDefault() && button->isEnabled() && button->isVisibleTo(root)) return button;
  }
  return nullptr;
}

// Where the keyboard goes when a controller is presented: its first text field, else its default
// button, else (but for an alert, whose first button may be the one to avoid) its first stop.
QWidget* initialFocus(QWidget* root, ModalPresentationStyle style) {
  // A full screen is a screen, not a dialog: the keyboard goes to the screen itself when it takes
  // it, else to the window (the screen's key commands), never into its first field.
  if (style == ModalPresentationStyle::fullScreen) {
    return (root->focusPolicy() & Qt::ClickFocus) != 0 ? root : root->window();
  }
  const std::vector<QWidget*> stops = tabStops(root);
  for (QWidget* stop : stops) {
    if (takesText(stop)) return stop;
  }
  if (QPushButton* button = defaultButton(root)) return button;
  if (style != ModalPresentationStyle::alert && !stops.empty()) return stops.front();
  return root;
}

// A button Return presses when it has the focus: push buttons, not switches or segments.
QAbstractButton* pressableButton(QWidget* widget) {
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (button == nullptr || !button->isEnabled() || button->isCheckable()) return nullptr;
  if (qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) return nullptr;
  return button;
}

// The item of a navigation stack's bar that confirms its top screen: the last enabled titled item
// on the right (Done, Create, Resize...).
std::shared_ptr<BarButtonItem> confirmingItem(ViewController* controller) {
  auto* navigation = qobject_cast<NavigationController*>(controller);
  ViewController* top = navigation != nullptr ? navigation->topViewController() : controller;
  if (top == nullptr) return nullptr;
  const BarButtonItems& items = top->navigationItem().rightBarButtonItems();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto& item = *it;
    if (item == nullptr || !item->isEnabled() || item->menu() != nullptr) continue;
    if (item->systemItem() == SystemItem::done || (!item->title().isEmpty() && !item->systemItem())) return item;
  }
  return nullptr;
}

}  // namespace

Window::Window() {
  gShared = this;
  setWindowTitle("Velto");
  setBackgroundColor(this, SystemColor::systemBackground());
  // Installed in this order, so this window's own filter (popover dismissal) sees presses first,
  // then the desktop's Space and middle-button panning, then touch routing.
  TouchInputAdapter::install(this);
  ScrollView::installDesktopPanning();
  qApp->installEventFilter(this);
  // Ctrl+Q quits as closing the window does: the application's termination saves the documents
  // and flushes telemetry.
  auto* quit = new QAction(QStringLiteral("Quit"), this);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::WindowShortcut);
  connect(quit, &QAction::triggered, this, &QWidget::close);
  addAction(quit);
  keyCommands_ = new KeyCommandRouter(this);
  focusRing_ = new FocusRing(this);
}

Window::~Window() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
  // Controllers own their views: take them out of the overlays before the window deletes those.
  for (ViewController* current = root_ ? root_->presentedViewController() : nullptr; current != nullptr;
       current = current->presentedViewController()) {
    if (current->view_ != nullptr) current->view_->setParent(nullptr);
  }
  if (root_ != nullptr) {
    if (root_->view_ != nullptr) root_->view_->setParent(nullptr);
    root_->window_ = nullptr;
  }
}

Window* Window::shared() { return gShared; }

void Window::runQueuedWork(ViewController& controller) {
  std::vector<std::function<void()>> work = std::move(controller.afterTransition_);
  controller.afterTransition_.clear();
  for (auto& block : work) block();
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  if (controller == root_) return;
  std::shared_ptr<ViewController> old = std::move(root_);
  if (old != nullptr) {
    if (visible_) {
      old->beginAppearanceTransition(false, false);
      old->endAppearanceTransition();
    }
    if (old->view_ != nullptr) old->view_->setParent(nullptr);
    old->window_ = nullptr;
  }
  root_ = std::move(controller);
  if (root_ == nullptr) return;
  root_->window_ = this;
  root_->updateTraits(traitCollection());
  QWidget* view = root_->view();
  view->setParent(this);
  view->setGeometry(rect());
  view->show();
  view->lower();
  if (visible_) {
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition();
  }
}

ViewController* Window::topmostViewController() const {
  ViewController* current = root_.get();
  while (current != nullptr && current->presentedViewController() != nullptr) {
    current = current->presentedViewController();
  }
  return current;
}

ViewController* Window::topPresented() const {
  ViewController* top = topmostViewController();
  return top == root_.get() ? nullptr : top;
}

void Window::makeKeyAndVisible() {
  show();
  raise();
  activateWindow();
  if (!visible_) {
    visible_ = true;
    if (root_ != nullptr) {
      root_->beginAppearanceTransition(true, false);
      root_->endAppearanceTransition();
    }
  }
}

TraitCollection Window::traitCollection() const { return TraitCollection::forWindowWidth(width()); }

void Window::updateTraits() {
  if (root_ != nullptr) root_->updateTraits(traitCollection());
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutAll();
  updateTraits();
  const bool landscape = width() >= height();
  const bool flipped = landscape_.has_value() && *landscape_ != landscape;
  landscape_ = landscape;
  if (flipped) platform::NotificationCenter::defaultCenter().post(kOrientationDidChangeNotification);
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The platform window exists from the first show on (and is made again after a re-parenting).
  if (QWindow* handle = windowHandle(); handle != nullptr && handle != watchedScreenOf_) {
    watchedScreenOf_ = handle;
    connect(handle, &QWindow::screenChanged, this, [this](QScreen*) { safeAreaInsetsDidChange(); });
  }
}

void Window::setSafeAreaInsetsForTesting(QMargins insets) {
  safeAreaInsets_ = insets;
  safeAreaInsetsDidChange();
}

void Window::safeAreaInsetsDidChange() {
  if (root_ != nullptr) root_->propagateSafeAreaInsetsChange();
}

void Window::layoutAll() {
  if (root_ != nullptr && root_->view_ != nullptr) root_->view_->setGeometry(rect());
  for (ViewController* current = root_ ? root_->presentedViewController() : nullptr; current != nullptr;
       current = current->presentedViewController()) {
    layoutPresentation(current);
  }
}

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
      QSize s = preferred.boundedTo(window - QSize(16, 16));
      if (view != nullptr && compressedFittingSize(view).height() > s.height()) {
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
  overlay->show();
  overlay->raise();
  for (const auto& alert : legacyAlerts_) {
    if (alert != nullptr) alert->raise();
  }

  presented->focusBefore_ = QApplication::focusWidget();
  // As Tab would give it: a field's text comes selected, so typing replaces it.
  initialFocus(view, style)->setFocus(Qt::TabFocusReason);

  const bool coversPresenter = style == ModalPresentationStyle::fullScreen;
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
      [presented, presenterRef, coversPresenter, completion = std::move(completion)](bool) {
        if (coversPresenter && presenterRef != nullptr) presenterRef->endAppearanceTransition();
        presented->endAppearanceTransition();
        presented->beingPresented_ = false;
        setNeedsKeyCommandsUpdate();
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
      // Let the transition under way finish first, then look again.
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
  for (const auto& controller : chain) controller->beingDismissed_ = true;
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
        QPointer<QWidget> focus = chain.front()->focusBefore_;
        // The keyboard leaves the panels before they hide: else Qt hands it to whichever control
        // comes next in the window's focus chain (a field of the screen below).
        if (QWidget* current = QApplication::focusWidget(); current != nullptr && self != nullptr) {
          const bool inside = std::any_of(chain.begin(), chain.end(), [&](const auto& controller) {
            return controller->overlay_ != nullptr && controller->overlay_->isAncestorOf(current);
          });
          if (inside) {
            if (focus != nullptr && focus->isVisible()) {
              focus->setFocus(Qt::OtherFocusReason);
            } else {
              self->setFocus(Qt::OtherFocusReason);
            }
          }
        }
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
        }
        if (presenterRef != nullptr) presenterRef->presented_ = nullptr;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->endAppearanceTransition();
        if (revealsPresenter && presenterRef != nullptr) presenterRef->endAppearanceTransition();
        if (focus != nullptr && focus->isVisible()) focus->setFocus(Qt::OtherFocusReason);
        setNeedsKeyCommandsUpdate();
        if (completion) completion();
        for (const auto& controller : chain) emit controller->dismissed();
        for (const auto& controller : chain) runQueuedWork(*controller);
      });
}

void Window::userDismiss(ViewController* presented) {
  if (presented == nullptr || presented->beingPresented_ || presented->beingDismissed_) return;
  ViewController* presenter = presented->presenting_;
  if (presenter == nullptr) return;
  std::shared_ptr<ViewController> keep = presenter->presented_;
  std::weak_ptr<PresentationDelegate> delegate = presented->presentationDelegate_;
  dismissPresented(presenter, true, [keep, delegate] {
    if (auto strong = delegate.lock()) strong->presentationControllerDidDismiss(*keep);
  });
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* target = qobject_cast<QWidget*>(watched);
      if (target == nullptr) break;
      return handlePress(target, static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    }
    case QEvent::ToolTip: {
      // An icon button without a tooltip of its own shows its accessible name, its name for people.
      auto* button = qobject_cast<QAbstractButton*>(watched);
      if (button == nullptr || !button->toolTip().isEmpty() || !button->text().isEmpty() ||
          button->accessibleName().isEmpty()) {
        break;
      }
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), button->accessibleName(), button);
      return true;
    }
    case QEvent::KeyPress: {
      auto* target = qobject_cast<QWidget*>(watched);
      if (target == nullptr || forwardingKey_) break;
      return handleKey(target, static_cast<QKeyEvent*>(event));
    }
    default:
      break;
  }
  return false;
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

bool Window::handleKey(QWidget* target, QKeyEvent* event) {
  if (target->window() != this) return false;
  ViewController* top = topPresented();
  const int key = event->key();
  const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (top == nullptr) {
    // Return presses the button Tab went to, as Space does.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && chord == Qt::NoModifier) {
      if (QAbstractButton* button = pressableButton(focusRing_->target())) {
        button->click();
        return true;
      }
    }
    return false;
  }
  if (top->beingDismissed_) return false;
  QWidget* panel = top->panel_;
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && chord == Qt::NoModifier && panel != nullptr) {
    // Tab and Shift+Tab go round the presented panel's controls and never behind it.
    const std::vector<QWidget*> stops = tabStops(panel);
    if (stops.empty()) return true;
    const bool backwards = key == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) != 0;
    QWidget* focus = QApplication::focusWidget();
    const auto at = std::find(stops.begin(), stops.end(), focus);
    const int count = static_cast<int>(stops.size());
    int next = backwards ? count - 1 : 0;
    if (at != stops.end()) {
      const int index = static_cast<int>(at - stops.begin());
      next = (index + (backwards ? count - 1 : 1)) % count;
    }
    QWidget* stop = stops[static_cast<std::size_t>(next)];
    stop->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    scrollToFocus(panel, stop);
    return true;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && chord == Qt::NoModifier) return handleReturn(top, event);
  if (top->handlePresentedKey(key)) return true;
  if (key == Qt::Key_Escape) {
    switch (top->shownStyle_) {
      case ModalPresentationStyle::popover:
      case ModalPresentationStyle::pageSheet:
      case ModalPresentationStyle::formSheet:
        userDismiss(top);
        return true;
      default:
        break;
    }
  }
  return false;
}

bool Window::handleReturn(ViewController* top, QKeyEvent* event) {
  QWidget* panel = top->panel_;
  QWidget* focus = QApplication::focusWidget();
  const bool focusInside = panel != nullptr && focus != nullptr && panel->isAncestorOf(focus);
  if (focusInside) {
    if (QAbstractButton* button = pressableButton(focus)) {
      button->click();
      return true;
    }
    // A multi-line text takes its Return as a new line.
    if (auto* text = qobject_cast<QTextEdit*>(focus); text != nullptr && !text->isReadOnly()) return false;
    if (auto* text = qobject_cast<QPlainTextEdit*>(focus); text != nullptr && !text->isReadOnly()) return false;
    if (takesText(focus)) {
      // The field finishes its edit first (a typed sum becomes its value), then the dialog acts.
      QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
      forwardingKey_ = true;
      QApplication::sendEvent(focus, &copy);
      forwardingKey_ = false;
      if (topPresented() != top || top->beingDismissed_) return true;
    }
  }
  QPointer<ViewController> guard(top);
  if (top->handlePresentedKey(event->key())) return true;
  if (guard == nullptr || topPresented() != top || top->beingDismissed_) return true;
  if (panel != nullptr) {
    if (QPushButton* button = defaultButton(panel)) {
      button->click();
      return true;
    }
  }
  if (auto item = confirmingItem(top)) {
    item->trigger();
    return true;
  }
  if (top->shownStyle_ == ModalPresentationStyle::popover) {
    // Its changes took effect as they were made: Return closes it as a Done would.
    userDismiss(top);
    return true;
  }
  return false;
}

QWidget* Window::showLegacyAlert(const QString& title, const QString& message, const QString& buttonTitle) {
  legacyAlerts_.erase(std::remove(legacyAlerts_.begin(), legacyAlerts_.end(), nullptr), legacyAlerts_.end());
  auto* panel = new QFrame(this);
  panel->setObjectName("legacyAlert");
  panel->setStyleSheet(QString("QFrame#legacyAlert { background: %1; border-radius: 12px; }"
                               "QLabel { color: white; } QPushButton { color: %2; border: none; padding: 8px; }")
                           .arg(SystemColor::systemGray5().name(), SystemColor::systemBlue().name()));
  auto* layout = new QVBoxLayout(panel);
  auto* titleLabel = new QLabel(title, panel);
  titleLabel->setObjectName("title");
  titleLabel->setFont(systemFont(17, FontWeight::semibold));
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setWordWrap(true);
  auto* messageLabel = new QLabel(message, panel);
  messageLabel->setObjectName("message");
  messageLabel->setFont(systemFont(13));
  messageLabel->setAlignment(Qt::AlignCenter);
  messageLabel->setWordWrap(true);
  auto* button = new QPushButton(buttonTitle, panel);
  button->setFont(systemFont(17));
  layout->addWidget(titleLabel);
  layout->addWidget(messageLabel);
  layout->addWidget(button);
  connect(button, &QPushButton::clicked, panel, &QObject::deleteLater);
  // Each further alert sits a step lower and to the right; after a few the steps start over.
  const int step = kLegacyAlertStep * int(legacyAlerts_.size() % kLegacyAlertSteps);
  panel->setFixedWidth(kLegacyAlertWidth);
  panel->adjustSize();
  panel->move((width() - panel->width()) / 2 + step, (height() - panel->height()) / 2 + step);
  panel->show();
  panel->raise();
  legacyAlerts_.push_back(panel);
  return panel;
}

std::vector<QWidget*> Window::legacyAlerts() const {
  std::vector<QWidget*> result;
  for (const auto& alert : legacyAlerts_) {
    if (alert != nullptr) result.push_back(alert);
  }
  return result;
}

void showLegacyAlert(const QString& title, const QString& message, const QString& buttonTitle) {
  if (!platform::MainQueue::isMainThread()) {
    // Callers on other threads (the drawing core's alerts) land on the GUI thread first.
    runOnMain([title, message, buttonTitle] { showLegacyAlert(title, message, buttonTitle); });
    return;
  }
  if (Window* window = Window::shared()) {
    window->showLegacyAlert(title, message, buttonTitle);
    return;
  }
  log::system(QString("No window to show the alert \"%1\": %2").arg(title, message));
}

}  // namespace ui
