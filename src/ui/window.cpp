#include "ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "ui/dialog_keys.h"
#include "ui/focus_ring.h"
#include "ui/key_command.h"
#include "ui/log.h"
#include "ui/main_thread.h"
#include "ui/quit_guard.h"
#include "ui/scroll_view.h"
#include "ui/system_color.h"
#include "ui/system_font.h"
#include "ui/touch_input_adapter.h"
#include "ui/view_controller.h"
#include "ui/wrapping_label.h"

namespace ui {

namespace {

QPointer<Window> gShared;  // GUI thread only

constexpr int kLegacyAlertWidth = 280;
constexpr int kLegacyAlertStep = 24;  // offset in pixels of each further legacy alert
constexpr std::size_t kLegacyAlertSteps = 8;

// A legacy alert's panel, which keeps where the keyboard was before it took it.
class LegacyAlertPanel : public QFrame {
 public:
  explicit LegacyAlertPanel(QWidget* parent) : QFrame(parent) {}
  QPointer<QWidget> keyboardBefore;
};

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
  // Ctrl+Q quits as closing the window does: the open documents are saved first (the quit guard),
  // and the application's termination flushes telemetry.
  quitAction_ = new QAction(QStringLiteral("Quit"), this);
  quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quitAction_->setShortcutContext(Qt::WindowShortcut);
  connect(quitAction_, &QAction::triggered, this, &QWidget::close);
  addAction(quitAction_);
  keyCommands_ = new KeyCommandRouter(this);
  focusRing_ = new FocusRing(this);
  quitGuard_ = new QuitGuard(this);
}

bool Window::isQuitting() const { return quitGuard_ != nullptr && quitGuard_->isUnderWay(); }

void Window::closeEvent(QCloseEvent* event) {
  if (quitGuard_->allowsClose()) {
    QWidget::closeEvent(event);
  } else {
    event->ignore();
  }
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

ViewController* Window::keyViewController() const {
  ViewController* current = root_.get();
  while (current != nullptr && current->presentedViewController() != nullptr &&
         !current->presentedViewController()->isClosing()) {
    current = current->presentedViewController();
  }
  return current;
}

ViewController* Window::topPresented() const {
  ViewController* top = keyViewController();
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

bool Window::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      noteInput(watched, true);
      [[fallthrough]];
    case QEvent::ShortcutOverride:
    case QEvent::KeyRelease:
      // Held for the screen a handover brings, before anything here or below acts on them.
      if (holdKey(watched, event)) return true;
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
      noteInput(watched, false);
      break;
    default:
      break;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* target = qobject_cast<QWidget*>(watched);
      if (target == nullptr) break;
      if (target->window() == this) {
        // A click is the person turning to what they see: keys held for a screen on its way go.
        endKeyHold();
        // A click beside a floating alert takes the keyboard from it to what was clicked (Qt has
        // given it there already when that takes it), else back where it was before the alert. By
        // the point: a press the alert's label lets through reaches the window here as well.
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (QWidget* floating = floatingAlertWithKeyboard();
            floating != nullptr && !floating->rect().contains(floating->mapFromGlobal(at))) {
          giveKeyboardBackFrom(floating);
        }
      }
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
    case QEvent::ShortcutOverride: {
      // Space on a control the keyboard went to is that control's, before any key command's.
      auto* target = qobject_cast<QWidget*>(watched);
      if (target == nullptr || target->window() != this || forwardingKey_ ||
          !spacePressesFocus(static_cast<QKeyEvent*>(event))) {
        break;
      }
      event->accept();
      return true;
    }
    case QEvent::KeyPress: {
      if (forwardingKey_) break;
      // Taken where the platform first hands the key over (the platform window), before the
      // Space-drag panning sees it there.
      if (giveSpaceToFocus(static_cast<QKeyEvent*>(event))) return true;
      auto* target = qobject_cast<QWidget*>(watched);
      if (target == nullptr) break;
      return handleKey(target, static_cast<QKeyEvent*>(event));
    }
    case QEvent::WindowActivate:
      if (watched == this) resumeHeldKeys();
      break;
    case QEvent::WindowDeactivate:
      if (watched == this && !awaySince_) awaySince_ = platform::Clock::shared()->now();
      break;
    case QEvent::FocusIn: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && widget->window() == this) noteFocusIn(widget, static_cast<QFocusEvent*>(event)->reason());
      break;
    }
    default:
      break;
  }
  return false;
}

void Window::noteInput(QObject* watched, bool key) {
  // A held key typed again is no new input; a key held for a screen on its way is not typed at the
  // root screen.
  if (typingHeldKey_) return;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (watched != windowHandle() && (widget == nullptr || widget->window() != this)) return;
  lastInput_ = platform::Clock::shared()->now();
  if ((!key || keyHandovers_ == 0) && keyViewController() == root_.get()) ++inputsAtRoot_;
}

std::optional<platform::MonoTime> Window::lastInput() const {
  if (QGuiApplication::mouseButtons() != Qt::NoButton && isActiveWindow()) return platform::Clock::shared()->now();
  return lastInput_;
}

QWidget* Window::showLegacyAlert(const QString& title, const QString& message, const QString& buttonTitle) {
  legacyAlerts_.erase(std::remove(legacyAlerts_.begin(), legacyAlerts_.end(), nullptr), legacyAlerts_.end());
  auto* panel = new LegacyAlertPanel(this);
  panel->setObjectName("legacyAlert");
  panel->setStyleSheet(QString("QFrame#legacyAlert { background: %1; border-radius: 12px; }"
                               "QLabel { color: white; } QPushButton { color: %2; border: none; padding: 8px; }")
                           .arg(SystemColor::systemGray5().name(), SystemColor::systemBlue().name()));
  auto* layout = new QVBoxLayout(panel);
  auto* titleLabel = new WrappingLabel(title, panel);
  titleLabel->setObjectName("title");
  titleLabel->setFont(systemFont(17, FontWeight::semibold));
  titleLabel->setAlignment(Qt::AlignCenter);
  auto* messageLabel = new WrappingLabel(message, panel);
  messageLabel->setObjectName("message");
  messageLabel->setFont(systemFont(13));
  messageLabel->setAlignment(Qt::AlignCenter);
  auto* button = new QPushButton(buttonTitle, panel);
  button->setFont(systemFont(17));
  layout->addWidget(titleLabel);
  layout->addWidget(messageLabel);
  layout->addWidget(button);
  connect(button, &QPushButton::clicked, panel, [this, panel] { closeLegacyAlert(panel); });
  // Each further alert sits a step lower and to the right; after a few the steps start over.
  const int step = kLegacyAlertStep * int(legacyAlerts_.size() % kLegacyAlertSteps);
  panel->setFixedWidth(kLegacyAlertWidth);
  // As high as its wrapped texts need at that width (adjustSize would wrap them for another).
  panel->resize(kLegacyAlertWidth, std::min(panel->heightForWidth(kLegacyAlertWidth), height()));
  panel->move((width() - panel->width()) / 2 + step, (height() - panel->height()) / 2 + step);
  panel->show();
  panel->raise();
  legacyAlerts_.push_back(panel);
  // The keyboard waits in the alert before its button, as in every alert: Return and Escape answer
  // it, Tab moves to the button, and a click on the button leaves the keyboard where it is.
  keepKeyboardOffClickedControls(panel);
  panel->setFocusPolicy(Qt::NoFocus);
  panel->keyboardBefore = QApplication::focusWidget();
  panel->setFocus(Qt::OtherFocusReason);
  return panel;
}

QWidget* Window::floatingAlertWithKeyboard() const {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return nullptr;
  for (const auto& alert : legacyAlerts_) {
    if (alert != nullptr && alert->isVisible() && (alert == focus || alert->isAncestorOf(focus))) return alert;
  }
  return nullptr;
}

bool Window::inClosingPanel(const QWidget* widget) const {
  bool closing = false;
  for (ViewController* current = root_ ? root_->presentedViewController() : nullptr; current != nullptr;
       current = current->presentedViewController()) {
    // What is presented over a closing panel closes with it.
    closing = closing || current->isClosing();
    if (closing && current->overlay_ != nullptr && current->overlay_->isAncestorOf(widget)) return true;
  }
  return false;
}

bool Window::coveredByPanel(const QWidget* alert) const {
  // The window's children are in their stacking order, the top-most last.
  const QObjectList& stack = children();
  const qsizetype at = stack.indexOf(const_cast<QWidget*>(alert));
  for (ViewController* current = root_ ? root_->presentedViewController() : nullptr; current != nullptr;
       current = current->presentedViewController()) {
    if (current->isClosing() || current->overlay_ == nullptr) continue;
    if (stack.indexOf(current->overlay_.data()) > at) return true;
  }
  return false;
}

std::vector<QWidget*> Window::reachableAlerts() const {
  std::vector<QWidget*> shown;
  for (auto it = legacyAlerts_.rbegin(); it != legacyAlerts_.rend(); ++it) {
    QWidget* alert = *it;
    if (alert != nullptr && alert->isVisible() && !coveredByPanel(alert)) shown.push_back(alert);
  }
  return shown;
}

void Window::giveKeyboardBackFrom(QWidget* alert) {
  QWidget* before = static_cast<LegacyAlertPanel*>(alert)->keyboardBefore;
  // An alert answered meanwhile hands on where it took the keyboard from.
  for (int hops = 0; before != nullptr && hops < int(legacyAlerts_.size()); ++hops) {
    const auto gone =
        std::find_if(legacyAlerts_.begin(), legacyAlerts_.end(), [before](const QPointer<QWidget>& other) {
          return other != nullptr && !other->isVisible() && (other == before || other->isAncestorOf(before));
        });
    if (gone == legacyAlerts_.end()) break;
    before = static_cast<LegacyAlertPanel*>(gone->data())->keyboardBefore;
  }
  // Where it was, as it got there (a closing menu's reason keeps the way it got there), unless
  // that has gone (the picker whose close brought the alert up): then to the window, whose shown
  // screen has the key commands.
  if (before != nullptr && before != this && before->window() == this && before->isVisible() &&
      !inClosingPanel(before) && !alert->isAncestorOf(before)) {
    before->setFocus(Qt::PopupFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
}

void Window::closeLegacyAlert(QWidget* alert) {
  // The keyboard goes on before the alert hides, which would otherwise hand it to whatever comes
  // next in the focus chain: to the alert below it while one shows, so that Escape answers them
  // one after another, else back where it was before the alert.
  if (floatingAlertWithKeyboard() == alert) {
    QWidget* below = nullptr;
    for (QWidget* shown : reachableAlerts()) {
      if (shown != alert && below == nullptr) below = shown;
    }
    if (below != nullptr) {
      below->setFocus(Qt::OtherFocusReason);
    } else {
      giveKeyboardBackFrom(alert);
    }
  }
  alert->hide();
  alert->deleteLater();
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
