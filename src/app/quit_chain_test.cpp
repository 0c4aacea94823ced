// Quitting as a person meets it, through the built program in a display of its own: a document is
// opened, changed from the keyboard, and the window is closed, Ctrl+Q is pressed or the program
// gets SIGTERM. The program's autosave waits an hour here, so only the quit can write the file:
// each time the program ends and the file holds the change; where the file cannot be written, the
// quit asks first.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "app/app_delegate.h"
#include "documents/document_manager.h"
#include "documents/document_model.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/testing/build_path.h"
#include "platform/testing/ci.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/serializer.h"
#include "ui/quit_guard.h"
#include "ui/testing/virtual_display.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr vl::Color kRed{255, 0, 0, 255};
// How long a step may take before the test calls it hung (a guard, never a measure).
constexpr int kWait = platform::testing::kRealTimeLimitMs;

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

// The red document's colour on screen.
constexpr QRgb kRedOnScreen = qRgb(255, 0, 0);
// A destructive button's title colour (an alert's "Quit Anyway"); nothing else in the editor has it.
constexpr QRgb kDestructiveTitle = qRgb(0xFF, 0x45, 0x3A);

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

// The first program the tests need that is not installed (empty when all are); a test skips
// outside CI where one is missing.
std::string missingProgram() {
  return ui::testing::VirtualDisplay::missingProgram(false, {"import", "python3"}).toStdString();
}

// The failures the running test has recorded so far.
int failuresSoFar() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failures = 0;
  for (int part = 0; part < result->total_part_count(); ++part) {
    failures += result->GetTestPartResult(part).failed();
  }
  return failures;
}

// The program started on the red document in a display of its own, and the document changed from
// the keyboard: Select All, then Delete Selection clears the canvas on screen, and the file still
// holds red.
class Editing {
 public:
  // False (with the test's assertion failures) when a step did not come.
  bool start() {
    const int failuresBefore = failuresSoFar();
    EXPECT_TRUE(display_.ok()) << display_.failure().toStdString();
    if (!display_.ok() || !home_.isValid()) return false;
    document_ = writeRedDocument(home_.path().toStdString());
    QProcessEnvironment environment = display_.environment();
    environment.insert("VELTO_HOME", home_.path());
    environment.insert("VELTO_PULSE_LOG_URL", "http://127.0.0.1:9/");
    // No autosave within the test's life, however slow the machine: only the quit writes the file.
    environment.insert(platform::Document::kAutosaveDelayVariable, "3600");
    // Nor does any bound of the quit pass between its steps: quitting's own wait for the writes and
    // copies, the quit's notice that it waits and its offer to quit without waiting.
    environment.insert(platform::Document::kQuitWaitVariable, "3600");
    environment.insert(ui::QuitGuard::kWaitNoticeDelayVariable, "3600");
    environment.insert(ui::QuitGuard::kWaitChoiceDelayVariable, "3600");
    // A worker writes the user defaults through every ending, as a telemetry timer may: each way
    // out must end the program without destroying them under it.
    environment.insert(AppDelegate::kTestWorkAtExitVariable, "defaults");
    velto_.setProcessEnvironment(environment);
    velto_.start(VELTO_EXECUTABLE, {"--open-in-place", QString::fromStdString(document_.string())});
    if (!velto_.waitForStarted(kWait)) return false;

    // The editor shows the red canvas.
    const bool shown = ui::testing::waitChecking([&] {
      window_ = display_.windowOf(velto_.processId());
      return !window_.isEmpty();
    });
    EXPECT_TRUE(shown) << hangReport();
    if (!shown) return false;
    const bool red = ui::testing::waitChecking([&] { return display_.shows(kRedOnScreen); });
    EXPECT_TRUE(red) << hangReport();
    if (!red) return false;
    if (!display_.run("xdotool", {"windowfocus", "--sync", window_})) return false;

    if (!display_.run("xdotool", {"key", "ctrl+a", "Delete"})) return false;
    EXPECT_TRUE(ui::testing::waitChecking([&] { return !display_.shows(kRedOnScreen); }));
    EXPECT_EQ(firstPixel(document_), kRed);
    return failuresSoFar() == failuresBefore;
  }
  bool key(const char* keys) const { return display_.run("xdotool", {"key", keys}).has_value(); }
  // The program's standard error so far.
  const std::string& errors() {
    errors_ += velto_.readAllStandardError().toStdString();
    return errors_;
  }
  // Waits until the program has said `text` on its standard error `times` times in all.
  bool waitForErrors(const std::string& text, std::size_t times) {
    return platform::testing::waitUntil([&] {
      velto_.waitForReadyRead(20);
      std::size_t found = 0;
      for (auto at = errors().find(text); at != std::string::npos; at = errors_.find(text, at + 1)) ++found;
      return found >= times;
    });
  }
  // What the program said, and where each process this test started stands (its state and the
  // kernel function it waits in), for a step that never came.
  std::string hangReport() {
    velto_.waitForReadyRead(100);  // takes in what waits in its pipes
    std::string report = "the program's standard error:\n" + errors() + "\nthe test's child processes:\n";
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream statFile(entry.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(statFile)), {});
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      long parent = 0;
      rest >> state >> parent;
      if (parent != long(::getpid())) continue;
      std::ifstream commandFile(entry.path() / "cmdline");
      std::string command((std::istreambuf_iterator<char>(commandFile)), {});
      std::replace(command.begin(), command.end(), '\0', ' ');
      report += pid + " " + state + " " + command + "\n";
      for (const auto& task : fs::directory_iterator(entry.path() / "task", fs::directory_options::skip_permission_denied)) {
        std::ifstream wchan(task.path() / "wchan"), comm(task.path() / "comm");
        std::string waitsIn, name;
        std::getline(wchan, waitsIn);
        std::getline(comm, name);
        report += "    " + task.path().filename().string() + " " + name + ": " + waitsIn + "\n";
      }
    }
    return report;
  }
  // Waits for the program to end; its exit code, or -1 when it crashed or hung (ending() says which).
  int exitCode() {
    if (!velto_.waitForFinished(kWait)) {
      ending_ = "it did not end:\n" + hangReport();
      return -1;
    }
    if (velto_.exitStatus() != QProcess::NormalExit) {
      // Its data root holds the crash report: kept where the test's pictures go.
      const fs::path kept = fs::path(platform::testing::testOutputPath("quit_chain")) /
                            ("crashed-" + std::to_string(::getpid()) + "-" + document_.parent_path().filename().string());
      std::error_code error;
      fs::copy(home_.path().toStdString(), kept, fs::copy_options::recursive, error);
      ending_ = "it crashed (its data root is kept in " + kept.string() + "); its standard error:\n" + errors();
      return -1;
    }
    ending_ = errors();
    return velto_.exitCode();
  }
  // How the program ended, after exitCode(): its standard error, or why it gave no exit code.
  const std::string& ending() const { return ending_; }

  const ui::testing::VirtualDisplay& display() const { return display_; }
  const QString& window() const { return window_; }
  QProcess& velto() { return velto_; }
  const fs::path& document() const { return document_; }

 private:
  ui::testing::VirtualDisplay display_;
  QTemporaryDir home_;
  fs::path document_;
  QProcess velto_;
  QString window_;
  std::string errors_;
  std::string ending_;
};

TEST(QuitChain, EveryWayOfQuittingSavesTheEditMadeBeforeTheAutosave) {
  if (const std::string missing = missingProgram(); !missing.empty()) VELTO_SKIP_OUTSIDE_CI(missing + " is not installed");
  struct Way {
    const char* name;
    std::function<void(Editing&)> quit;
  };
  const Way ways[] = {
      {"the window closed",
       [](Editing& editing) {
         EXPECT_TRUE(editing.display().run("python3", {"-c", kCloseWindowScript, editing.window()}).has_value());
       }},
      {"Ctrl+Q", [](Editing& editing) { EXPECT_TRUE(editing.key("ctrl+q")); }},
      {"SIGTERM", [](Editing& editing) { editing.velto().terminate(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Editing editing;
    ASSERT_TRUE(editing.start());
    way.quit(editing);
    EXPECT_EQ(editing.exitCode(), 0) << editing.ending();
    const auto pixel = firstPixel(editing.document());
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(pixel->a, 0) << editing.errors();
  }
}

// Makes a file immutable for as long as it lives (as root, whose writes no permission stops), or
// its folder read-only (as anyone else); `ok()` tells whether writing over the file now fails.
class Unwritable {
 public:
  explicit Unwritable(const fs::path& file) : file_(file) {
    immutable_ = platform::testing::runChildProcess({"chattr", "+i", file.string()}) == 0;
    if (!immutable_) fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
    // An immutable file can be neither written nor replaced; otherwise the folder must refuse a
    // new file too, since a save writes beside the file and renames over it.
    const fs::path probe = file.parent_path() / ".probe";
    ok_ = !std::ofstream(file, std::ios::app).is_open() && (immutable_ || !std::ofstream(probe).is_open());
    std::error_code ignored;
    fs::remove(probe, ignored);
  }
  ~Unwritable() {
    if (immutable_) platform::testing::runChildProcess({"chattr", "-i", file_.string()});
    fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
  }
  bool ok() const { return ok_; }

 private:
  fs::path file_;
  bool immutable_ = false;
  bool ok_ = false;
};

// A quit that cannot write the open document asks first, and Cancel keeps the program with the
// change: Ctrl+Q a second time still finds it running and asks again. SIGTERM (a logout) does not
// ask: the program keeps the change in a new document of the library, "Red (recovered)", ends,
// and names on standard error what it could not write and where the change is; the file is as it
// was.
TEST(QuitChain, AQuitThatCannotWriteTheDocumentAsksAndCancelKeepsTheChange) {
  if (const std::string missing = missingProgram(); !missing.empty()) VELTO_SKIP_OUTSIDE_CI(missing + " is not installed");
  Editing editing;
  ASSERT_TRUE(editing.start());
  Unwritable unwritable(editing.document());
  if (!unwritable.ok()) {
    editing.velto().kill();
    GTEST_SKIP() << "neither chattr nor a read-only folder keeps the file from being written on this file system";
  }
  const std::string failure = "could not save " + editing.document().string();

  // Each time: the failed write, the question on screen, Escape (its Cancel), the question gone.
  for (std::size_t quit = 1; quit <= 2; ++quit) {
    SCOPED_TRACE("Ctrl+Q number " + std::to_string(quit));
    ASSERT_TRUE(editing.key("ctrl+q"));
    ASSERT_TRUE(editing.waitForErrors(failure, quit)) << editing.errors();
    // The question is this one, not another with a destructive button (the offer to quit
    // without waiting): the program names it as it asks.
    ASSERT_TRUE(editing.waitForErrors("Asking \u201cQuit Without Saving?\u201d about \u201cRed\u201d", quit))
        << editing.errors();
    ASSERT_TRUE(ui::testing::waitChecking([&] { return editing.display().shows(kDestructiveTitle); }));
    ASSERT_TRUE(editing.key("Escape"));
    ASSERT_TRUE(ui::testing::waitChecking([&] { return !editing.display().shows(kDestructiveTitle); }));
    EXPECT_EQ(editing.velto().state(), QProcess::Running) << editing.errors();
  }

  editing.velto().terminate();
  EXPECT_EQ(editing.exitCode(), 0) << editing.ending();
  const fs::path recovered = editing.document().parent_path() / "Documents" / "Red (recovered).vli";
  EXPECT_NE(editing.errors().find("The document \"Red\" could not be saved"), std::string::npos) << editing.errors();
  EXPECT_NE(editing.errors().find(". Its unsaved changes are kept in " + recovered.string() + "\n"), std::string::npos)
      << editing.errors();
  EXPECT_EQ(firstPixel(editing.document()), kRed);
  const auto kept = firstPixel(recovered);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->a, 0);
}

}  // namespace
}  // namespace velto
