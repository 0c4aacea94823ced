// Quitting as a person meets it, through the built program in a display of its own: a document is
// opened, changed from the keyboard, and the window is closed, Ctrl+Q is pressed or the program
// gets SIGTERM. The program's autosave waits an hour here, so only the quit can write the file:
// each time the program ends and the file holds the change.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "documents/document_manager.h"
#include "documents/document_model.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/testing/ci.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/serializer.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr vl::Color kRed{255, 0, 0, 255};
// How long a step may take before the test calls it hung (a guard, never a measure).
constexpr int kWait = int(std::chrono::milliseconds(platform::testing::kRealTimeLimit).count());

// Sends the window manager's close request (WM_DELETE_WINDOW) to a window, as a title bar's close
// button does; the display has no window manager to do it.
constexpr const char* kCloseWindowScript = R"(
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
e = ClientMessage()
e.type = 33  # ClientMessage
e.display = d
e.window = int(sys.argv[1])
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)";

// A virtual display of its own for the length of a test.
class Display {
 public:
  Display() {
    // The server chooses a free display itself, its lock file deciding between servers started at
    // the same moment by other tests or programs, and writes the number once it takes connections.
    // A number chosen here from the files present could be taken by another server in between,
    // and the two programs would share one display, and lose it when the first server ends.
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted(kWait)) return;
    QByteArray number;
    platform::testing::waitUntil([&] {
      server_.waitForReadyRead(20);
      number += server_.readAllStandardOutput();
      return number.contains('\n') || server_.state() != QProcess::Running;
    });
    if (number.contains('\n') && server_.state() == QProcess::Running) name_ = ":" + QString::fromLatin1(number.trimmed());
  }
  ~Display() {
    server_.terminate();
    server_.waitForFinished(kWait);
  }
  bool ok() const { return !name_.isEmpty(); }
  const QString& name() const { return name_; }

  // Runs a program against the display; its standard output (trimmed), or none when it failed.
  std::optional<QString> run(const QString& program, const QStringList& arguments) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", name_);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(kWait) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
      return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  // The whole screen as a picture.
  QImage picture() const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", name_);
    process.setProcessEnvironment(environment);
    process.start("import", {"-window", "root", "png:-"});
    if (!process.waitForFinished(kWait)) return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG");
  }
  bool showsRed() const {
    const QImage image = picture().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); x += 2) {
        if (line[x] == qRgb(255, 0, 0)) return true;
      }
    }
    return false;
  }

 private:
  QProcess server_;
  QString name_;
};

// A 16 x 16 image filled red, the only red thing the program will show.
fs::path writeRedDocument(const fs::path& folder) {
  auto model = DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({16, 16}, kRed));
  auto bytes = vl::NSerializer::archivedDataWithCanvasModel(*model);
  const fs::path path = folder / "Red.vli";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  return path;
}

// The colour of the file's first layer at (0, 0).
std::optional<vl::Color> firstPixel(const fs::path& path) {
  auto bytes = platform::FileManager::defaultManager().readFile(path, std::size_t{1} << 24);
  if (!bytes) return std::nullopt;
  auto model = readDocumentModel(*bytes, platform::types::kVeltoImage, nullptr);
  if (!model) return std::nullopt;
  return std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*model)->canvas()->layers().front()->pixel(0, 0);
}

TEST(QuitChain, EveryWayOfQuittingSavesTheEditMadeBeforeTheAutosave) {
  for (const char* tool : {"Xvfb", "xdotool", "import", "python3"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) VELTO_SKIP_OUTSIDE_CI(std::string(tool) + " is not installed");
  }
  struct Way {
    const char* name;
    std::function<void(const Display&, const QString& window, QProcess& velto)> quit;
  };
  const Way ways[] = {
      {"the window closed",
       [](const Display& display, const QString& window, QProcess&) {
         EXPECT_TRUE(display.run("python3", {"-c", kCloseWindowScript, window}).has_value());
       }},
      {"Ctrl+Q",
       [](const Display& display, const QString&, QProcess&) {
         EXPECT_TRUE(display.run("xdotool", {"key", "ctrl+q"}).has_value());
       }},
      {"SIGTERM", [](const Display&, const QString&, QProcess& velto) { velto.terminate(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Display display;
    ASSERT_TRUE(display.ok());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const fs::path document = writeRedDocument(home.path().toStdString());

    QProcess velto;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELTO_HOME", home.path());
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("VELTO_PULSE_LOG_URL", "http://127.0.0.1:9/");
    // No autosave within the test's life, however slow the machine: the file is written only by
    // the quit.
    environment.insert(platform::Document::kAutosaveDelayVariable, "3600");
    velto.setProcessEnvironment(environment);
    velto.start(VELTO_EXECUTABLE, {"--open-in-place", QString::fromStdString(document.string())});
    ASSERT_TRUE(velto.waitForStarted(kWait));

    // The editor shows the red canvas.
    QString window;
    ASSERT_TRUE(platform::testing::waitUntil([&] {
      window = display.run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(velto.processId())})
                   .value_or(QString())
                   .section('\n', 0, 0);
      return !window.isEmpty();
    }));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return display.showsRed(); }));
    ASSERT_TRUE(display.run("xdotool", {"windowfocus", "--sync", window}).has_value());

    // Select All, then Delete Selection: the canvas is cleared on screen, and is unsaved.
    ASSERT_TRUE(display.run("xdotool", {"key", "ctrl+a", "Delete"}).has_value());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !display.showsRed(); }));
    ASSERT_EQ(firstPixel(document), kRed);

    way.quit(display, window, velto);
    ASSERT_TRUE(velto.waitForFinished(kWait)) << velto.readAllStandardError().toStdString();
    const std::string errors = velto.readAllStandardError().toStdString();
    EXPECT_EQ(velto.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(velto.exitCode(), 0) << errors;
    const auto pixel = firstPixel(document);
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(pixel->a, 0) << errors;
  }
}

}  // namespace
}  // namespace velto
