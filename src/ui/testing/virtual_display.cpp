#include "ui/testing/virtual_display.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/testing/wait.h"

namespace ui::testing {

namespace {

// How long one step may take before the helper calls it hung (a guard, never a measure).
constexpr int kWait = platform::testing::kRealTimeLimitMs;

// One field of an authority file entry: a big-endian length, then the bytes.
std::string authorityField(const std::string& bytes) {
  return std::string{char(bytes.size() >> 8), char(bytes.size() & 0xFF)} + bytes;
}

// An authority file whose one entry, for any address and display number, is a random
// MIT-MAGIC-COOKIE-1: the server takes it with -auth, and clients find it through XAUTHORITY
// whatever number the server picks.
bool writeAuthority(const std::filesystem::path& path) {
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie += char(random() & 0xFF);
  const std::string anyAddress = "\xFF\xFF";
  std::ofstream file(path, std::ios::binary);
  file << anyAddress << authorityField("") << authorityField("") << authorityField("MIT-MAGIC-COOKIE-1")
       << authorityField(cookie);
  return bool(file.flush());
}

}  // namespace

bool waitChecking(const std::function<bool()>& condition) {
  return platform::testing::waitUntil([&] {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  });
}

QString VirtualDisplay::missingProgram(bool windowManager, const QStringList& more) {
  QStringList programs{"Xvfb", "xdotool", "xprop", "xwininfo"};
  if (windowManager) programs << "openbox";
  for (const QString& program : programs + more) {
    if (QStandardPaths::findExecutable(program).isEmpty()) return program;
  }
  return {};
}

VirtualDisplay::VirtualDisplay(QSize screen, bool windowManager) : screen_(screen) {
  authority_ = QString::fromStdString((folder_ / "authority").string());
  if (!writeAuthority(folder_ / "authority")) {
    failure_ = "could not write the display's authority file";
    return;
  }
  const QString size = QString("%1x%2x24").arg(screen.width()).arg(screen.height());
  // What the servers say goes to files: a pipe nobody reads while the test waits on other
  // programs would fill and stop the server writing to it.
  const std::filesystem::path serverLog = folder_ / "server.log", managerLog = folder_ / "window-manager.log";
  server_.setStandardErrorFile(QString::fromStdString(serverLog.string()));
  server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset", "-auth", authority_});
  if (!server_.waitForStarted(kWait)) {
    failure_ = "Xvfb did not start";
    return;
  }
  QByteArray number;
  platform::testing::waitUntil([&] {
    server_.waitForReadyRead(20);
    number += server_.readAllStandardOutput();
    return number.contains('\n') || server_.state() != QProcess::Running;
  });
  if (!number.contains('\n') || server_.state() != QProcess::Running) {
    failure_ = "Xvfb reported no display: " + QString::fromStdString(platform::testing::readText(serverLog));
    return;
  }
  name_ = ":" + QString::fromLatin1(number.trimmed());
  if (!windowManager) return;
  managed_ = true;

  // The window manager's settings and caches stay in the test's folder, apart from other copies'.
  QProcessEnvironment managerEnvironment = environment();
  managerEnvironment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder_ / "config").string()));
  managerEnvironment.insert("XDG_CACHE_HOME", QString::fromStdString((folder_ / "cache").string()));
  managerEnvironment.insert("XDG_DATA_HOME", QString::fromStdString((folder_ / "data").string()));
  managerEnvironment.remove("SESSION_MANAGER");
  windowManager_.setProcessEnvironment(managerEnvironment);
  windowManager_.setStandardOutputFile(QString::fromStdString(managerLog.string()));
  windowManager_.setStandardErrorFile(QString::fromStdString(managerLog.string()), QIODevice::Append);
  // The window manager runs its start-up command once it has started: from then on every window
  // mapped is managed. Its check window on the root comes earlier, while a window mapped then can
  // be lost on a busy machine: its map request is taken and the window never shown.
  const std::filesystem::path started = folder_ / "window-manager-started";
  windowManager_.start("openbox", {"--sm-disable", "--startup", "touch '" + QString::fromStdString(started.string()) + "'"});
  if (!windowManager_.waitForStarted(kWait)) {
    failure_ = "openbox did not start";
    return;
  }
  const bool managing = waitChecking([&] {
    return windowManager_.state() != QProcess::Running || std::filesystem::exists(started);
  });
  if (!managing || windowManager_.state() != QProcess::Running) {
    failure_ = "openbox did not take the display: " + QString::fromStdString(platform::testing::readText(managerLog));
  }
}

VirtualDisplay::~VirtualDisplay() {
  for (QProcess* process : {&windowManager_, &server_}) {
    if (process->state() == QProcess::NotRunning) continue;
    process->terminate();
    if (!process->waitForFinished(kWait)) {
      process->kill();
      process->waitForFinished(kWait);
    }
  }
}

QProcessEnvironment VirtualDisplay::environment(QProcessEnvironment base) const {
  base.insert("DISPLAY", name_);
  base.insert("XAUTHORITY", authority_);
  base.insert("QT_QPA_PLATFORM", "xcb");
  return base;
}

std::optional<QString> VirtualDisplay::run(const QString& program, const QStringList& arguments) const {
  QProcess process;
  process.setProcessEnvironment(environment());
  process.start(program, arguments);
  if (!process.waitForFinished(kWait) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QImage VirtualDisplay::picture() const {
  QProcess process;
  process.setProcessEnvironment(environment());
  process.start("import", {"-window", "root", "png:-"});
  if (!process.waitForFinished(kWait)) return {};
  return QImage::fromData(process.readAllStandardOutput(), "PNG");
}

bool VirtualDisplay::shows(QRgb color) const {
  const QImage image = picture().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 2) {
      if (line[x] == color) return true;
    }
  }
  return false;
}

QString VirtualDisplay::windowOf(qint64 pid) const {
  // Only viewable windows: a window manager maps a window once it has placed it.
  return run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).value_or(QString()).section('\n', 0, 0);
}

std::optional<QRect> VirtualDisplay::geometry(const QString& window) const {
  const std::optional<QString> info = run("xwininfo", {"-id", window});
  if (!info) return std::nullopt;
  auto number = [&](const char* label) -> std::optional<int> {
    const QRegularExpressionMatch match =
        QRegularExpression(QString(label) + R"(:\s*(-?\d+))").match(*info);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
  };
  const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
  const auto width = number("Width"), height = number("Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return QRect(*x, *y, *width, *height);
}

std::optional<QRect> VirtualDisplay::frameGeometry(const QString& window) const {
  const std::optional<QRect> inside = geometry(window);
  if (!inside || !managed_) return inside;
  // Left, right, top, bottom: what the window manager's frame adds on each side.
  const std::optional<QString> extents = run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"});
  const QRegularExpressionMatch match =
      QRegularExpression(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))").match(extents.value_or(QString()));
  if (!match.hasMatch()) return std::nullopt;
  return inside->adjusted(-match.captured(1).toInt(), -match.captured(3).toInt(), match.captured(2).toInt(),
                          match.captured(4).toInt());
}

bool VirtualDisplay::isMaximized(const QString& window) const {
  const QString state = run("xprop", {"-id", window, "_NET_WM_STATE"}).value_or(QString());
  return state.contains("_NET_WM_STATE_MAXIMIZED_VERT") && state.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
}

}  // namespace ui::testing
