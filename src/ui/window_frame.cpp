#include "ui/window_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/plist_value.h"
#include "platform/user_defaults.h"

namespace ui {

namespace {

std::atomic<bool> gFixed{false};

// Kept coordinates beyond this are no desktop's: the value was damaged.
constexpr std::int64_t kLargestCoordinate = 1 << 20;

QRect centredIn(QSize size, const QRect& area) {
  return QRect(QPoint(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2),
               size);
}

// `frame` (no larger than `area`) moved the least that puts it wholly inside `area`.
QRect movedInto(QRect frame, const QRect& area) {
  frame.moveLeft(std::clamp(frame.left(), area.left(), area.left() + area.width() - frame.width()));
  frame.moveTop(std::clamp(frame.top(), area.top(), area.top() + area.height() - frame.height()));
  return frame;
}

std::int64_t overlap(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : std::int64_t{common.width()} * common.height();
}

// Writes the window's frame when it closes and when the program quits (a quit by signal closes no
// window), unless the frame has not changed since the last write.
class WindowFrameKeeper : public QObject {
 public:
  WindowFrameKeeper(QWidget& window, std::string key) : QObject(&window), window_(&window), key_(std::move(key)) {
    window.installEventFilter(this);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { keep(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Close) keep();
    return false;
  }

 private:
  void keep() {
    if (window_ == nullptr) return;
    // The normal geometry is the one a maximised or minimised window goes back to.
    QRect normal = window_->normalGeometry();
    if (normal.isEmpty()) normal = window_->geometry();
    const WindowFrame frame{normal, window_->isMaximized()};
    if (written_ && *written_ == frame) return;
    writeWindowFrame(key_, frame);
    written_ = frame;
  }

  QPointer<QWidget> window_;
  std::string key_;
  std::optional<WindowFrame> written_;
};

}  // namespace

WindowFrame placeWindowFrame(const std::optional<WindowFrame>& kept, QSize preferred, const std::vector<QRect>& areas,
                             std::size_t primary) {
  if (areas.empty()) return kept ? *kept : WindowFrame{QRect(QPoint(0, 0), preferred), false};
  const QRect& home = areas[primary < areas.size() ? primary : 0];
  if (!kept) {
    // Decorations come on top of the window's own size: it fits when both do.
    const QSize room = (home.size() - kWindowDecorationAllowance).expandedTo(QSize(1, 1));
    const bool fits = preferred.width() <= room.width() && preferred.height() <= room.height();
    return {centredIn(preferred.boundedTo(room), home), !fits};
  }
  const QRect* best = nullptr;
  std::int64_t most = 0;
  for (const QRect& area : areas) {
    if (const std::int64_t shared = overlap(kept->normal, area); shared > most) {
      most = shared;
      best = &area;
    }
  }
  const QRect& area = best != nullptr ? *best : home;
  const QRect frame(kept->normal.topLeft(), kept->normal.size().expandedTo(kSmallestKeptWindow));
  // The kept frame's coordinates are the window's own, without decorations: a frame as large as
  // the screen would put a window manager's title bar above its top edge.
  QRect inner = area.marginsRemoved(kWindowDecorationMargins);
  if (inner.width() < 1 || inner.height() < 1) inner = area;
  const bool fits = frame.width() <= inner.width() && frame.height() <= inner.height();
  if (fits && best != nullptr && area.contains(frame)) return {frame, kept->maximized};
  const QRect bounded(frame.topLeft(), frame.size().boundedTo(inner.size()));
  const QRect placed = best != nullptr ? movedInto(bounded, inner) : centredIn(bounded.size(), inner);
  return {placed, kept->maximized || !fits};
}

std::optional<WindowFrame> readWindowFrame(const std::string& key) {
  const std::optional<platform::plist::Dict> dict = platform::UserDefaults::standard().dict(key);
  if (!dict) return std::nullopt;
  auto number = [&](const char* name) -> std::optional<int> {
    const platform::plist::Value* value = dict->find(name);
    if (value == nullptr || !value->isNumber()) return std::nullopt;
    const std::int64_t n = platform::defaults::integerFrom(*value);
    if (n < -kLargestCoordinate || n > kLargestCoordinate) return std::nullopt;
    return static_cast<int>(n);
  };
  const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  const platform::plist::Value* maximized = dict->find("maximized");
  return WindowFrame{QRect(*x, *y, *width, *height), maximized != nullptr && platform::defaults::boolFrom(*maximized)};
}

void writeWindowFrame(const std::string& key, const WindowFrame& frame) {
  platform::plist::Dict dict;
  dict.set("x", frame.normal.x());
  dict.set("y", frame.normal.y());
  dict.set("width", frame.normal.width());
  dict.set("height", frame.normal.height());
  dict.set("maximized", frame.maximized);
  platform::UserDefaults::standard().set(key, std::move(dict));
}

void keepWindowFrame(QWidget& window, const std::string& key, QSize preferred) {
  if (windowFramesFixed()) {
    window.resize(preferred);
    return;
  }
  std::vector<QRect> areas;
  std::size_t primary = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen == QGuiApplication::primaryScreen()) primary = areas.size();
    areas.push_back(screen->availableGeometry());
  }
  const WindowFrame frame = placeWindowFrame(readWindowFrame(key), preferred, areas, primary);
  window.setGeometry(frame.normal);
  // Before the first show this only records the state; the show then maximises.
  if (frame.maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
  new WindowFrameKeeper(window, key);
}

void setWindowFramesFixed(bool fixed) { gFixed = fixed; }
bool windowFramesFixed() { return gFixed; }

}  // namespace ui
