#include "ui/application_host.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <system_error>

#include "platform/clock.h"
#include "platform/container.h"
#include "platform/device.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/pasteboard.h"
#include "platform/main_queue.h"
#include "platform/temporary_recovery_folder.h"
#include "ui/application_state.h"
#include "ui/desktop_services.h"
#include "ui/main_thread.h"
#include "ui/qt_clipboard_backend.h"
#include "ui/qt_run_loop_driver.h"
#include "ui/quit_guard.h"
#include "ui/quit_signals.h"
#include "ui/single_instance.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"
#include "ui/system_font.h"
#include "ui/window.h"
#include "ui/window_frame.h"

namespace ui {

namespace {

constexpr double kDefaultFontSize = 13;

// Whatever an earlier run left in tmp/ is stale: start empty.
void emptyTemporaryFolder() {
  std::error_code error;
  const std::filesystem::path tmp = platform::Container::tmp();
  std::filesystem::remove_all(tmp, error);
  std::filesystem::create_directories(tmp, error);
}

// Opened like files handed over by another program: after launching, one by one.
void deliverFiles(const CommandLine& launch) {
  const platform::OpenURLOptions options = launch.openURLOptions();
  for (const QUrl& url : launch.files) {
    runOnMain([url, options] {
      platform::Application& shared = platform::Application::shared();
      if (auto delegate = shared.delegate()) delegate->openURL(shared, url.toString().toStdString(), options);
    });
  }
}

// A later launch's shortcut and files reach the running one as they would at launch, with its
// window raised.
void deliverLaunch(const CommandLine& launch) {
  if (Window* window = Window::shared()) {
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  }
  if (!launch.shortcutType.isEmpty()) {
    const std::string type = launch.shortcutType.toStdString();
    runOnMain([type] {
      platform::Application& shared = platform::Application::shared();
      if (auto delegate = shared.delegate()) delegate->performActionForShortcutItem(shared, type);
    });
  }
  deliverFiles(launch);
}

// What a launch says on standard error.
void say(const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }

// A launch that hands over: takes the data root's lock and runs as the instance, listening for
// later launches (`lock` and `instance` set, none returned), or hands its request to the holder of
// the lock at the socket the holder wrote, and returns its exit code: 0 when the holder took it, 1
// when it did not or cannot be reached (the files stay where they are). A holder that is quitting
// or ends before it answers is waited for; the launch then takes the lock in its place, or hands
// over to another launch that took it first. A holder that has not said where it listens is also
// looked for under this launch's own name for the data root's socket (it may have listened and
// not been able to write it down); one that said that it takes no requests, or cannot say where,
// is told to the person at once, and one that has only not said it yet after kAnswerNoticeDelay.
std::optional<int> launchOrHandOver(const CommandLine& commandLine, std::unique_ptr<platform::InstanceLock>& lock,
                                    std::unique_ptr<SingleInstance>& instance, std::optional<QuitSignals>& quitSignals) {
  const std::filesystem::path root = platform::Container::root();
  const QString name = SingleInstance::serverName(root);
  const auto stillWaiting = [&commandLine](qint64 process) { say(SingleInstance::waitNotice(commandLine, process)); };
  // Bounds the waits for a holder that has not said where it listens yet (it is starting) or is
  // ending, as the wait for an answer is bounded.
  const QDeadlineTimer guard(
      std::chrono::duration_cast<std::chrono::milliseconds>(SingleInstance::acknowledgementHangGuard()));
  const std::shared_ptr<platform::Clock> clock = platform::Clock::shared();
  const platform::MonoTime noticeDue = clock->now() + SingleInstance::kAnswerNoticeDelay;
  bool noticed = false;
  constexpr std::chrono::milliseconds kLookInterval{50};
  bool holderEnded = false;
  // Hands the request to what listens at `socket`: the exit code, or none when the launch looks
  // again (nothing listens there, or the instance ended before it took the request).
  const auto handOverTo = [&](const QString& socket) -> std::optional<int> {
    switch (SingleInstance::forward(socket, commandLine.forwardedMessage(), stillWaiting)) {
      case SingleInstance::Forwarding::delivered:
        return 0;
      case SingleInstance::Forwarding::deliveredOnceQuitCalledOff:
        say(SingleInstance::takenOnceQuitCalledOffNotice(commandLine));
        return 0;
      case SingleInstance::Forwarding::failed:
        say(SingleInstance::refusalNotice(commandLine));
        return 1;
      case SingleInstance::Forwarding::instanceEnded:
        holderEnded = true;
        return std::nullopt;
      case SingleInstance::Forwarding::noInstance:
        return std::nullopt;
    }
    return std::nullopt;
  };
  for (;;) {
    std::string why;
    lock = platform::InstanceLock::take(root, &why);
    if (lock == nullptr && !why.empty()) {
      // A data root that can be locked neither as a folder nor through a lock file: the socket
      // alone tells whether another runs.
      platform::log::system("Could not lock the data root: " + why, platform::log::kLevelWarning);
      if (SingleInstance::isRunning(name)) {
        if (const auto handed = handOverTo(name)) return handed;
        say(SingleInstance::refusalNotice(commandLine));
        return 1;
      }
    }
    if (lock != nullptr || !why.empty()) {
      // The instance from here on: a signal quits it through the event loop before a launch can
      // find it listening.
      quitSignals.emplace();
      instance = std::make_unique<SingleInstance>([](const CommandLine& launch) { deliverLaunch(launch); });
      if (instance->listen(name)) {
        // What keeps it from saying so is logged by the lock.
        if (lock != nullptr) lock->announce(instance->fullServerName().toStdString());
      } else if (SingleInstance::isRunning(name)) {
        // Another instance listens under the data root's name though this launch holds the lock (a
        // Velto before this version, which locks only a lock file that was taken away from it): it
        // is the instance, and this launch hands over to it.
        instance.reset();
        lock.reset();
        quitSignals.reset();
        if (const auto handed = handOverTo(name)) return handed;
        continue;
      } else {
        platform::log::system("Could not listen for other launches: " + name.toStdString(),
                              platform::log::kLevelWarning);
        if (lock != nullptr) lock->refuse("could not listen for other launches");
      }
      if (holderEnded) say(SingleInstance::endedNotice(commandLine));
      return std::nullopt;
    }
    // Another process holds the data root.
    const std::optional<platform::InstanceLock::Holder> holder = platform::InstanceLock::holder(root);
    const bool runs = holder && !holder->hasEnded();
    // Only a socket of this data root's own name is this data root's: a lock file that names
    // another (copied or restored from another data root) is taken as saying nothing.
    const QString socket = holder ? QString::fromStdString(holder->socket) : QString();
    if (!socket.isEmpty() && QFileInfo(socket).fileName() == name) {
      if (const auto handed = handOverTo(socket)) return handed;
      // Nothing listens where the holder said: it ended meanwhile (or before it took the request),
      // or its socket file went (a temporary-folder cleaner) while it runs on, holding the data root.
      if (runs) {
        if (holderEnded || holder->hasEnded() || !platform::InstanceLock::isHeld(root)) continue;
        say(SingleInstance::unreachableNotice(commandLine, holder->process, socket));
        return 1;
      }
      // A holder whose run looks ended from here while its lock holds may run in a pid namespace
      // of its own (a sandbox), where its id names another process: what listens where it said
      // answers for it, and until something does, the launch waits as for one that has not said.
    }
    if (runs && !holder->refusal.empty()) {
      say(SingleInstance::noRequestsNotice(commandLine, holder->process, QString::fromStdString(holder->refusal)));
      return 1;
    }
    // It has not said where it listens: it is starting, it could not write it, or what it wrote
    // was taken away and it has not put it back yet.
    if (SingleInstance::isRunning(name)) {
      if (const auto handed = handOverTo(name)) return handed;
      continue;
    }
    bool forGood = false;
    const std::string cannot = platform::InstanceLock::whyNothingCanBeSaid(root, &forGood);
    const bool late = clock->now() >= noticeDue;
    if (!cannot.empty() && (forGood || late)) {
      say(SingleInstance::cannotSayNotice(commandLine, QString::fromStdString(cannot)));
      return 1;
    }
    if (late && !noticed) {
      noticed = true;
      say(SingleInstance::sayWhereNotice(commandLine, runs ? holder->process : 0,
                                         QString::fromStdString((root / platform::InstanceLock::kFileName).string())));
    }
    if (guard.hasExpired()) {
      say(SingleInstance::unreachableNotice(commandLine, 0, {}));
      return 1;
    }
    std::this_thread::sleep_for(kLookInterval);
  }
}

}  // namespace

void ApplicationHost::reportScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    platform::Device::setScreenSize(std::nullopt);
    return;
  }
  const QSize size = screen->size() * screen->devicePixelRatio();
  platform::Device::setScreenSize(platform::ScreenSize{size.width(), size.height()});
}

void ApplicationHost::applyLook() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  palette.setColor(QPalette::Window, SystemColor::systemBackground());
  palette.setColor(QPalette::WindowText, SystemColor::label());
  palette.setColor(QPalette::Base, SystemColor::systemGray6());
  palette.setColor(QPalette::AlternateBase, SystemColor::systemGray5());
  palette.setColor(QPalette::Text, SystemColor::label());
  palette.setColor(QPalette::Button, SystemColor::systemGray5());
  palette.setColor(QPalette::ButtonText, SystemColor::label());
  palette.setColor(QPalette::Highlight, SystemColor::systemBlue());
  palette.setColor(QPalette::HighlightedText, SystemColor::label());
  palette.setColor(QPalette::ToolTipBase, SystemColor::systemGray5());
  palette.setColor(QPalette::ToolTipText, SystemColor::label());
  palette.setColor(QPalette::PlaceholderText, SystemColor::secondaryLabel());
  // Disabled controls and menu items read dimmer than enabled ones; the light edge Fusion etches
  // disabled text with would make them look brighter on a dark ground, so it is dropped there.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, SystemColor::systemGray2());
  palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
  palette.setColor(QPalette::Disabled, QPalette::HighlightedText, SystemColor::systemGray2());
  QApplication::setPalette(palette);
  QApplication::setFont(systemFont(kDefaultFontSize));
}

bool ApplicationHost::writeScreenshot(Window& window, const QString& path) {
  const QImage image = window.grab().toImage();
  if (image.isNull()) return false;
  return image.save(path, "PNG");
}

int ApplicationHost::run(int argc, char** argv, const DelegateFactory& makeDelegate) {
  // Every stylus and mouse sample counts for drawing: no merging of high-frequency events.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);
  QApplication app(argc, argv);
  // The main queue runs from the Qt event loop from here on.
  const std::shared_ptr<QtRunLoopDriver> driver = QtRunLoopDriver::install();
  // On every way out, before the application goes: blocks queued from then on wait in the main
  // queue instead of posting to an application about to be destroyed. The main queue hands tasks
  // to its driver under its own lock, which setDriver takes too, so no post into the application
  // is under way once the driver is put aside; closing it as well keeps it from posting should
  // anything still hold it.
  auto putDriverAside = [&driver] {
    platform::MainQueue::setDriver(nullptr);
    driver->close();
  };
  QApplication::setApplicationName("Velto");
  QApplication::setApplicationDisplayName("Velto");
  // The desktop entry the windows belong to: task bars on Wayland take the icon and name from it.
  QGuiApplication::setDesktopFileName("velto");
  applyLook();

  auto parsed = CommandLine::parse(QCoreApplication::arguments(), QDir::currentPath());
  if (!parsed.ok()) {
    std::fprintf(stderr, "velto: %s\n%s\n", parsed.error().description.c_str(),
                 CommandLine::usage().toLocal8Bit().constData());
    putDriverAside();
    return 2;
  }
  const CommandLine commandLine = *parsed;
  // A screenshot is always of the same size, and leaves the person's window frame as it was.
  setWindowFramesFixed(!commandLine.screenshotPath.isEmpty());
  // One instance per data root: the process that holds the data root's lock, taken before anything
  // touches the data root. A later launch hands its shortcut and files to the holder and leaves;
  // one that holds no lock never runs as the instance (it neither empties tmp/ nor cleans up).
  // Screenshots and smoke runs keep to themselves: they take no requests, and run as the instance
  // only when they hold the lock.
  std::unique_ptr<platform::InstanceLock> lock;
  std::unique_ptr<SingleInstance> instance;
  // Terminating and interrupting quit through the event loop, so documents are saved. Until this
  // process is the instance they end it at once: a launch waiting to hand over leaves, its files
  // where they are.
  std::optional<QuitSignals> quitSignals;
  bool anotherIsRunning = false;
  if (commandLine.forwardsToRunningInstance()) {
    const std::optional<int> handedOver = launchOrHandOver(commandLine, lock, instance, quitSignals);
    if (handedOver) {
      putDriverAside();
      return *handedOver;
    }
  } else {
    quitSignals.emplace();
    std::string why;
    lock = platform::InstanceLock::take(platform::Container::root(), &why);
    if (!why.empty()) platform::log::system("Could not lock the data root: " + why, platform::log::kLevelWarning);
    // A launch while it runs hears at once that it takes none.
    if (lock != nullptr) {
      lock->refuse(commandLine.screenshotPath.isEmpty() ? "quits once its window is shown" : "only writes a screenshot");
    }
    // A data root that refuses even a lock file: the socket alone tells whether another runs.
    anotherIsRunning = lock == nullptr &&
                       (why.empty() || SingleInstance::isRunning(SingleInstance::serverName(platform::Container::root())));
  }
  // The data root's real path, learnt now that its disk answered for the lock: a quit, whenever it
  // comes, names the temporary recovery folder by it without asking that disk again.
  platform::temporary_recovery::rememberDataRoot();
  // tmp/ belongs to the instance that runs on this data root.
  if (!anotherIsRunning) emptyTemporaryFolder();
  reportScreen();
  QObject::connect(&app, &QGuiApplication::primaryScreenChanged, &app, [] { reportScreen(); });

  platform::Application& application = platform::Application::shared();
  auto clipboard = std::make_shared<QtClipboardBackend>();
  platform::Pasteboard::general()->setBackend(clipboard);
  application.setServices(std::make_shared<DesktopServices>());
  application.setDelegate(makeDelegate());

  platform::LaunchOptions launchOptions = commandLine.launchOptions();
  launchOptions.anotherInstanceRuns = anotherIsRunning;
  if (!application.delegate()->willFinishLaunching(application, launchOptions)) {
    platform::log::system("The application delegate refused to launch", platform::log::kLevelWarning);
  }
  if (!application.delegate()->didFinishLaunching(application, launchOptions)) {
    platform::log::system("The application delegate did not finish launching", platform::log::kLevelWarning);
  }
  ApplicationStateTracker tracker;
  tracker.bindToApplication();
  if (instance != nullptr) {
    // A later launch's request is answered "quitting" from the moment the window's close begins to
    // save the documents, and once the event loop is ending.
    if (Window* window = Window::shared()) {
      if (auto* guard = window->findChild<QuitGuard*>()) {
        QObject::connect(guard, &QuitGuard::quittingChanged, instance.get(), &SingleInstance::setQuitting);
      }
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, instance.get(), [&instance] { instance->setQuitting(true); });
  }
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { platform::Application::shared().willTerminate(); });

  deliverFiles(commandLine);
  if (!commandLine.screenshotPath.isEmpty()) {
    const QString path = commandLine.screenshotPath;
    runOnMain([path] {
      Window* window = Window::shared();
      const bool written = window != nullptr && window->isVisible() && writeScreenshot(*window, path);
      if (!written) std::fprintf(stderr, "velto: could not write the screenshot %s\n", qPrintable(path));
      QCoreApplication::exit(written ? 0 : 1);
    });
  } else if (commandLine.quitWhenShown) {
    runOnMain([] { QCoreApplication::exit(Window::shared() != nullptr ? 0 : 1); });
  }
  const int status = QApplication::exec();
  instance.reset();
  // The lock goes with the process: a launch that waits for this instance to end takes it then,
  // once the last document is written.
  // Everything that holds widgets or Qt objects goes before the QApplication does.
  application.setDelegate(nullptr);
  application.setServices(nullptr);
  platform::Pasteboard::general()->setBackend(std::make_shared<platform::InMemoryPasteboardBackend>());
  clipboard.reset();
  putDriverAside();
  return status;
}

}  // namespace ui
