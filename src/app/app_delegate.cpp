#include "app/app_delegate.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <QUrl>

#include <algorithm>
#include <cctype>

#include "app/documents_view_controller.h"
#include "app/incoming_file.h"
#include "app/left_temporaries_at_launch.h"
#include "colors/palette_collection_view_controller.h"
#include "colors/palette_import.h"
#include "colors/palettes_manager.h"
#include "colors/present_color_picker.h"
#include "documents/document_format.h"
#include "documents/document_model.h"
#include "documents/document_queue.h"
#include "documents/telemetry.h"
#include "documents/unique_url.h"
#include "hud/progress_hud.h"
#include "platform/brought_in_record.h"
#include "platform/clock.h"
#include "platform/clock_wait.h"
#include "platform/configured_value.h"
#include "platform/container.h"
#include "platform/document.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "pulse_analytics/analytics.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"
#include "tessellum/core/values.h"
#include "ui/alert_controller.h"
#include "ui/appearance.h"
#include "ui/bar_button_item.h"
#include "ui/desktop_services.h"
#include "ui/system_color.h"
#include "ui/window_frame.h"

namespace fs = std::filesystem;

namespace velto {

namespace {

// A palette file is read whole for its preview; no palette comes near this size.
constexpr std::size_t kMaxPaletteFileBytes = std::size_t{64} << 20;

std::string lowercasedExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

fs::path normalPath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

// The file a "file://" URL names; none for anything else. Tolerant: the URLs handed over name
// paths as they are, spaces and all ("file:///home/me/My picture.png").
std::optional<fs::path> localFile(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
  if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
  const QString file = parsed.toLocalFile();
  if (file.isEmpty()) return std::nullopt;
  return normalPath(fs::path(file.toStdString()));
}

// A free name for `url`'s file inside `folder`: "name.ext", "name 2.ext", ... Document queue.
fs::path freeNameIn(const fs::path& folder, const fs::path& url) {
  const std::string extension = url.extension().string();
  if (extension.size() > 1) return uniqueURL(folder / url.stem(), extension.substr(1));
  const std::string name = url.filename().string();
  fs::path candidate = folder / name;
  auto& files = platform::FileManager::defaultManager();
  for (int counter = 2; files.fileExists(candidate); ++counter)
    candidate = platform::fittingPath(folder, name, " " + std::to_string(counter));
  return candidate;
}

// The records of the files that stay where they came from, because they could not leave
// (brought_in_record.h), read and written by one at a time: the passes on the document queue, and
// quitting on main, which never waits for them.
std::mutex inboxRecordMutex;

// Records `url`, which could not leave its folder, in the record `name`, so that no later pass
// takes it again (`otherwise`: what happens when the record cannot be written). The document
// queue, or main at quit; inboxRecordMutex held.
void recordStaying(const char* name, const fs::path& url, const std::string& otherwise = "It may come in again.") {
  platform::BroughtInRecord record(name);
  record.add(platform::FileManager::stampOf(url));
  if (auto saved = record.save(); !saved)
    platform::log::out("Could not record in " + record.file().string() + " that " + url.string() +
                       " stays where it is: " + saved.error().description + ". " + otherwise);
}


// Moves the Inbox file `url`, which could not come in, into "Failed Imports" under a free name,
// and answers that folder. Document queue.
platform::Result<fs::path> putAsideFailedImport(const fs::path& url) {
  auto& files = platform::FileManager::defaultManager();
  const fs::path folder = platform::Container::documents() / AppDelegate::kFailedImportsFolder;
  if (auto created = files.createDirectory(folder, true); !created) return created.error();
  if (auto moved = files.moveItem(url, freeNameIn(folder, url)); !moved) return moved.error();
  return folder;
}

// A record of the files that stay in a folder they were to leave, and what is tried again on each
// of them at every listing of that folder (removal, or a move aside); true when it worked.
struct StayingFiles {
  const char* record;
  std::function<bool(const fs::path&)> retry;
};

// The files of `folder`, not the hidden ones (a sync tool's temporary, still being written, is
// one; none when the folder cannot be listed), less those that one of `staying` records: on each
// of those its retry is made again, and once it works, the record forgets the file. A recorded
// file that is gone needs no record. Document queue.
std::set<fs::path> listLeavingOutStaying(const fs::path& folder, const std::vector<StayingFiles>& staying) {
  std::set<fs::path> urls;
  auto& files = platform::FileManager::defaultManager();
  auto listed = files.contentsOfDirectory(folder, true);
  if (!listed) return urls;
  std::lock_guard lock(inboxRecordMutex);
  std::vector<platform::BroughtInRecord> records;
  bool anyRecorded = false;
  for (const StayingFiles& entry : staying) {
    records.emplace_back(entry.record);
    anyRecorded = anyRecorded || !records.back().empty();
  }
  std::vector<platform::FileStamp> seen;
  for (const fs::path& url : *listed) {
    if (anyRecorded) {
      const platform::FileStamp stamp = platform::FileManager::stampOf(url);
      seen.push_back(stamp);
      const auto held =
          std::find_if(records.begin(), records.end(),
                       [&](const platform::BroughtInRecord& record) { return record.holds(stamp); });
      if (held != records.end()) {
        // Taken at an earlier pass: only its leaving is left to do.
        if (staying[std::size_t(held - records.begin())].retry(url)) held->drop(stamp);
        continue;
      }
    }
    urls.insert(normalPath(url));
  }
  for (platform::BroughtInRecord& record : records) {
    record.keepOnly(seen);
    if (auto saved = record.save(); !saved)
      platform::log::out("Could not update " + record.file().string() + ": " + saved.error().description);
  }
  return urls;
}

// Removes the file; true when it is gone. Document queue.
bool removeStayingFile(const fs::path& url) {
  return bool(platform::FileManager::defaultManager().removeItem(url));
}

// The browser opens it, from an operation behind whatever the document queue holds.
void openInBrowser(const std::shared_ptr<DocumentsViewController>& browser, const fs::path& url) {
  DocumentQueue::shared().addOperation([browser, url] { browser->openDocument(url); });
}

}  // namespace

AppDelegate::AppDelegate()
    : self_(std::make_shared<AppDelegate* const>(this)), importsAtQuit_(std::make_shared<ImportsAtQuit>()) {}
AppDelegate::~AppDelegate() = default;

ui::NavigationController& AppDelegate::projectsNavigationController() {
  if (projectsNavigationController_ == nullptr) {
    projectsNavigationController_ =
        std::make_shared<ui::NavigationController>(documentsViewController());
    projectsNavigationController_->setToolbarHidden(false);
    projectsNavigationController_->setBarStyle(ui::BarStyle::black);
  }
  return *projectsNavigationController_;
}

std::shared_ptr<DocumentsViewController> AppDelegate::documentsViewController() {
  if (documentsViewController_ == nullptr) documentsViewController_ = DocumentsViewController::create();
  return documentsViewController_;
}

ui::Window& AppDelegate::mainWindow() {
  if (mainWindow_ == nullptr) {
    mainWindow_ = std::make_unique<ui::Window>();
    // Fitted to the screen the first time, then as the person left it.
    ui::keepWindowFrame(*mainWindow_, kWindowFrameKey, QSize(kWindowWidth, kWindowHeight));
    projectsNavigationController();
    mainWindow_->setRootViewController(projectsNavigationController_);
  }
  return *mainWindow_;
}

std::string AppDelegate::builtInTelemetrySecret() { return VELTO_PULSE_APP_SECRET; }

std::string AppDelegate::telemetrySecret() {
  return platform::configuredValue(kSecretEnvironmentVariable, kSecretDefaultsKey).value_or(builtInTelemetrySecret());
}

unsigned AppDelegate::transmissionInterval() {
  using std::chrono::seconds;
  const platform::SecondsBounds bounds{seconds{tlm::Analytics::kMinFlushInterval},
                                       seconds{tlm::Analytics::kMaxFlushInterval}, /*whole=*/true};
  const auto interval = platform::configuredSeconds(kTransmissionIntervalVariable, kTransmissionIntervalKey,
                                                    seconds{kTransmissionIntervalSeconds}, bounds);
  return unsigned(std::chrono::duration_cast<seconds>(interval).count());
}

bool AppDelegate::willFinishLaunching(platform::Application&, const platform::LaunchOptions&) {
  Analytics::setTransmissionInterval(transmissionInterval());
  Pulse::start(telemetrySecret(), {TelemetryService::analytics, TelemetryService::crashes});
  return true;
}

namespace testing {

namespace {
// From memory, so the compiler cannot see the fault and drop the store.
volatile std::uintptr_t testCrashAddress = 0x10;
}  // namespace

void crashForTesting() {
  *reinterpret_cast<volatile int*>(testCrashAddress) = 1;
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

void throwForTesting() {
  throw std::runtime_error("crash for testing");
  asm volatile("" ::: "memory");
}

}  // namespace testing

namespace {

// The value of a test switch when it is one of `kinds`; any other value is ignored with one log line.
std::optional<std::string> testSwitch(const char* variable, std::initializer_list<std::string_view> kinds) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  if (std::find(kinds.begin(), kinds.end(), value) == kinds.end()) {
    platform::log::system(std::string("Ignored ") + variable + "=" + value);
    return std::nullopt;
  }
  return value;
}

void scheduleTestCrash() {
  const auto kind = testSwitch(AppDelegate::kTestCrashVariable, {"segv", "abort", "cxx"});
  if (!kind) return;
  platform::MainQueue::shared()->async([kind = *kind] {
    if (kind == "segv") testing::crashForTesting();
    if (kind == "abort") std::abort();
    if (kind == "cxx") testing::throwForTesting();
  });
}

// Between two writes of the test worker that runs through every ending.
constexpr auto kTestWorkAtExitPause = std::chrono::milliseconds(10);

void startTestWorkAtExit() {
  if (!testSwitch(AppDelegate::kTestWorkAtExitVariable, {"defaults"})) return;
  // An ending through exit() (main returning is one) destroys the process-wide objects the worker
  // writes; whether the worker then crashes would be left to the scheduler, so such an ending
  // crashes here, before they go, on every run.
  std::atexit([] {
    std::fputs("velto: the process-wide objects are going while a worker still uses them\n", stderr);
    std::abort();
  });
  // Never joined: it writes until the process ends, a short pause after each write so that the
  // copies of a test on a busy machine share their cores with the programs the test waits for.
  std::thread([] {
    for (std::int64_t round = 0;; ++round) {
      platform::UserDefaults::standard().set(AppDelegate::kTestWorkAtExitKey, platform::plist::Value(round));
      std::this_thread::sleep_for(kTestWorkAtExitPause);
    }
  }).detach();
}

// What an earlier run's quitting kept outside the data root, because nothing under it could take
// the changes, goes into the recovery folder, and so into the library with what that folder holds:
// its copies, and the marked temporaries of those that hung or were killed before they took their
// names, when they hold a whole document. Then `listed` gets the recovery folder's files as they
// are now. On the document queue, as the rest of the launch's disk work: a disk that does not
// answer holds no window.
void bringInWhatQuittingKeptOutside(std::function<void(std::set<fs::path>)> listed) {
  DocumentQueue::shared().addOperation([listed = std::move(listed)] {
    platform::Document::bringInTemporaryCopies(
        [](const fs::path& name) { return isDocumentFile(name); },
        [](const fs::path& name, const platform::Data& bytes) { return wholeDocumentFormat(bytes, name).has_value(); });
    // A file that came in at an earlier launch but could not be removed is not taken again: its
    // removal is tried again instead.
    listed(listLeavingOutStaying(platform::Document::recoveryFolder(),
                                 {{AppDelegate::kRecoveredRecord, removeStayingFile}}));
  });
}

}  // namespace

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::LaunchOptions& options) {
  ui::Appearance& appearance = ui::Appearance::shared();
  appearance.navigationTint = Qt::white;
  appearance.navigationBarTint = Qt::black;
  appearance.opaqueNavigationBar = true;
  appearance.switchOnTint = ui::SystemColor::systemBlue();
  // Every colour well (the background editors') picks with the program's own colour picker.
  installColorWellPicker();
  // Brief messages (where a save wrote) are the program's text overlays.
  kh::installBriefMessages();
  // The core may call from any thread; every call shows its own alert, on main.
  vl::RegisterAlertHandler([](std::string title, std::string message) {
    platform::MainQueue::shared()->async([title = std::move(title), message = std::move(message)] {
      ui::showLegacyAlert(QString::fromStdString(title), QString::fromStdString(message), kAlertButtonTitle);
    });
  });
  // The icon chosen in the settings (the primary one until then), on every window from the first.
  ui::DesktopServices::applyCurrentIcon();
  // What an earlier run kept in the recovery folder (its library could not take it), and what its
  // quitting kept outside the data root, brought there first, comes into the library with the
  // first pass over the Inbox. Only what is there now: a copy this run writes there later belongs
  // to a document still open, whose alert names it where it is. Both folders are left to the
  // process of the program that runs on the data root, when this one is not it.
  if (!options.anotherInstanceRuns) {
    // Told to main before the first Inbox pass, whose listing comes later on the same serial queue.
    bringInWhatQuittingKeptOutside([weak = weakSelf()](std::set<fs::path> kept) {
      platform::MainQueue::shared()->async([weak, kept = std::move(kept)]() mutable {
        if (auto self = weak.lock()) (*self)->recoveredAtLaunch_.merge(kept);
      });
    });
    // What earlier runs left of writes that never ended: before any document of this run opens.
    settleLeftTemporariesAtLaunch();
  }
  mainWindow().makeKeyAndVisible();
  scheduleTestCrash();
  startTestWorkAtExit();
  if (options.shortcutType && !options.shortcutType->empty()) performShortcut(*options.shortcutType);
  return true;
}

// Written on the document queue as each import of a pass comes in or fails and as its file is
// settled (removed, moved aside or kept), read by willTerminate on main once that queue has run
// what it held.
struct AppDelegate::ImportsAtQuit {
  struct Ending {
    std::optional<fs::path> made;
    bool removeFile = false;
    bool ended = false;
    bool settled = false;
  };
  std::mutex mutex;
  std::map<fs::path, Ending> endings;

  // A pass takes the file: under way, not settled.
  void began(const fs::path& url, bool removeFile) {
    std::lock_guard lock(mutex);
    endings[url] = Ending{std::nullopt, removeFile, false, false};
  }
  void ended(const fs::path& url, const std::optional<fs::path>& made) {
    std::lock_guard lock(mutex);
    endings[url].made = made;
    endings[url].ended = true;
  }
  // Whether the caller settles the file: false when it was settled already (by quitting, or by
  // the pass).
  bool settle(const fs::path& url) {
    std::lock_guard lock(mutex);
    return !std::exchange(endings[url].settled, true);
  }
};

void AppDelegate::willTerminate(platform::Application&) {
  std::set<fs::path> underWay = processingURLs_;
  underWay.insert(handedOver_.begin(), handedOver_.end());
  if (underWay.empty()) return;
  // The main queue runs no more turns: what the document queue holds of the imports (their copies,
  // the removal of what came in) is let run, within quitting's bound, and the rest is done here.
  // An import may go on in a later operation of its own: the queue is run through again while one
  // that a pass took has not ended (a file handed over whose pass has not begun never comes to one:
  // the pass begins on a main-queue turn).
  // Quitting's bound, on the platform clock as every wait of quitting.
  const platform::Deadline deadline = platform::Clock::shared()->after(platform::Document::quitWaitLimit());
  const auto allEnded = [&] {
    std::lock_guard lock(importsAtQuit_->mutex);
    return std::all_of(processingURLs_.begin(), processingURLs_.end(), [&](const fs::path& url) {
      const auto ending = importsAtQuit_->endings.find(url);
      return ending == importsAtQuit_->endings.end() || ending->second.ended || ending->second.settled;
    });
  };
  struct QueueRan : platform::ClockWaitSignal {
    bool ran = false;  // guarded by the mutex
  };
  while (!allEnded()) {
    auto queue = std::make_shared<QueueRan>();
    // On the document queue, once what it held before has run.
    DocumentQueue::shared().addOperation([queue] {
      {
        std::lock_guard lock(queue->mutex);
        queue->ran = true;
      }
      queue->changed.notify_all();
    });
    if (!platform::waitOnClock(queue, deadline, [&queue] { return queue->ran; })) break;
  }
  for (const fs::path& url : underWay) {
    // Settled here, whatever the document queue still runs of it.
    if (!importsAtQuit_->settle(url)) continue;
    std::optional<fs::path> made;
    bool removeFile = false;
    {
      std::lock_guard lock(importsAtQuit_->mutex);
      made = importsAtQuit_->endings[url].made;
      removeFile = importsAtQuit_->endings[url].removeFile;
    }
    if (!made) {
      std::fprintf(stderr, "velto: Velto quit before “%s” came in; it stays where it is\n", url.filename().c_str());
      continue;
    }
    if (!removeFile) continue;
    auto removed = platform::FileManager::defaultManager().removeItem(url);
    if (!removed) {
      std::fprintf(stderr, "velto: “%s” came in as “%s” as Velto quit, and could not be removed: %s\n",
                   url.filename().c_str(), made->filename().c_str(), removed.error().description.c_str());
      // Unless a pass on the document queue holds the record (its disk may not answer).
      std::unique_lock record(inboxRecordMutex, std::try_to_lock);
      if (!record.owns_lock()) continue;
      if (const char* name = broughtInRecordOf(url)) recordStaying(name, url);
    }
  }
}

bool AppDelegate::isInInbox(const fs::path& url) {
  const fs::path inbox = normalPath(platform::Container::inbox());
  const fs::path parent = url.parent_path();
  return parent == inbox;
}

bool AppDelegate::isInRecoveryFolder(const fs::path& url) {
  return url.parent_path() == normalPath(platform::Document::recoveryFolder());
}

const char* AppDelegate::broughtInRecordOf(const fs::path& url) {
  if (isInInbox(url)) return kInboxRecord;
  if (isInRecoveryFolder(url)) return kRecoveredRecord;
  return nullptr;
}

bool AppDelegate::openURL(platform::Application&, const std::string& url, const platform::OpenURLOptions& options) {
  dateOfLastCallToOpenURL_ = platform::Clock::shared()->wallNow();
  const std::optional<fs::path> file = localFile(url);
  if (!file) {
    platform::log::system("Not opened, not a local file: " + url);
    return false;
  }
  if (!options.openInPlace) {
    // A copy: the handed-over file goes when it is the platform's own copy or the sender asked
    // for a move.
    handedOver_.insert(*file);
    importInbox(*file, options.moveDocumentOnOpen || isInInbox(*file));
    return true;
  }
  if (isDocumentFile(*file)) {
    openInBrowser(documentsViewController(), *file);
    return true;
  }
  platform::SecurityScopedAccess::start(*file);
  if (processingURLs_.count(*file) != 0) {
    platform::SecurityScopedAccess::stop(*file);
    return false;
  }
  const auto weak = weakSelf();
  const fs::path path = *file;
  const IncomingFileResult result = importIncomingFile(path, [weak, path](platform::Result<fs::path> imported) {
    platform::SecurityScopedAccess::stop(path);
    platform::MainQueue::shared()->async([weak, path, imported = std::move(imported)] {
      auto self = weak.lock();
      if (self == nullptr) return;
      AppDelegate& delegate = **self;
      const std::optional<fs::path> made = imported ? std::optional<fs::path>(*imported) : std::nullopt;
      delegate.importDidFinish(path, made, false,
                               imported ? std::nullopt : std::optional<platform::Error>(imported.error()));
      if (!made) return;
      if (isPaletteFile(*made)) {
        delegate.presentAlert(QStringLiteral("Palette"), QStringLiteral("1 palette has been imported successfully!"), made);
      } else if (lowercasedExtension(*made) == "vlbgnd") {
        delegate.presentAlert(QStringLiteral("Background"), QStringLiteral("1 background has been imported successfully!"),
                              std::nullopt);
      } else {
        openInBrowser(delegate.documentsViewController(), *made);
      }
    });
  });
  if (result == IncomingFileResult::notHandled) {
    platform::SecurityScopedAccess::stop(path);
    importFailures_.add(judgeFailedImport(path, std::nullopt));
    if (processingURLs_.empty()) importFailures_.flush();
    return false;
  }
  processingURLs_.insert(path);
  return true;
}

void AppDelegate::didBecomeActive(platform::Application&) {
  if (dateOfLastCallToOpenURL_) {
    const double distance =
        std::chrono::duration<double>(platform::Clock::shared()->wallNow() - *dateOfLastCallToOpenURL_).count();
    if (std::abs(distance) < kInboxSuppressionSeconds) {
      platform::log::system("Suppressing inbox import around URL open");
      return;
    }
  }
  importInbox(std::nullopt, true);
}

std::set<fs::path> AppDelegate::inboxFileURLs(const std::optional<fs::path>& extra) {
  std::set<fs::path> urls = listLeavingOutStaying(
      platform::Container::inbox(),
      {{kInboxRecord, removeStayingFile},
       {kInboxFailedRecord, [](const fs::path& url) { return bool(putAsideFailedImport(url)); }}});
  if (extra) urls.insert(*extra);
  return urls;
}

void AppDelegate::importInbox(const std::optional<fs::path>& extra, bool removeGiven) {
  const auto weak = weakSelf();
  DocumentQueue::shared().addOperation([weak, extra, removeGiven] {
    std::set<fs::path> urls = inboxFileURLs(extra);
    platform::MainQueue::shared()->async([weak, urls = std::move(urls), extra, removeGiven]() mutable {
      if (auto self = weak.lock()) (*self)->importListed(std::move(urls), extra, removeGiven);
    });
  });
}

void AppDelegate::importListed(std::set<fs::path> urls, const std::optional<fs::path>& extra, bool removeGiven) {
  auto counters = std::make_shared<PassCounters>();
  const auto weak = weakSelf();
  if (extra) handedOver_.erase(*extra);
  urls.merge(std::exchange(recoveredAtLaunch_, {}));
  const std::shared_ptr<ImportsAtQuit> imports = importsAtQuit_;
  for (const fs::path& url : urls) {
    if (processingURLs_.count(url) != 0) continue;
    const bool removeFile = !(extra && url == *extra && !removeGiven);
    imports->began(url, removeFile);
    const IncomingFileResult result =
        importIncomingFile(url, [weak, url, removeFile, counters, imports](platform::Result<fs::path> imported) {
          imports->ended(url, imported ? std::optional<fs::path>(*imported) : std::nullopt);
          platform::MainQueue::shared()->async([weak, url, removeFile, counters, imported = std::move(imported)] {
            auto self = weak.lock();
            if (self == nullptr) return;
            AppDelegate& delegate = **self;
            const std::optional<fs::path> made = imported ? std::optional<fs::path>(*imported) : std::nullopt;
            delegate.importDidFinish(url, made, removeFile,
                                     imported ? std::nullopt : std::optional<platform::Error>(imported.error()));
            // Larger counts were announced when the pass ended; a document made here is not opened.
            if (!made) return;
            if (isPaletteFile(*made) && counters->palettes == 1) {
              delegate.presentAlert(QStringLiteral("Palette"), QStringLiteral("1 palette has been imported successfully!"),
                                    made);
            } else if (lowercasedExtension(*made) == "vlbgnd" && counters->backgrounds == 1) {
              delegate.presentAlert(QStringLiteral("Background"),
                                    QStringLiteral("1 background has been imported successfully!"), std::nullopt);
            }
          });
        });
    // Until its follow-up has run, the file is skipped by every other pass.
    processingURLs_.insert(url);
    if (result == IncomingFileResult::notHandled) {
      importDidFinish(url, std::nullopt, removeFile);
      continue;
    }
    if (result == IncomingFileResult::palette) ++counters->palettes;
    if (result == IncomingFileResult::background) ++counters->backgrounds;
  }
  const int backgrounds = counters->backgrounds;
  if (counters->palettes > 1) {
    // One presentation at a time: the backgrounds' count comes over the palettes' once it is up.
    showCountAlert(true, counters->palettes, [weak, backgrounds] {
      auto self = weak.lock();
      if (self != nullptr && backgrounds >= 2) (*self)->showCountAlert(false, backgrounds);
    });
  } else if (backgrounds >= 2) {
    showCountAlert(false, backgrounds);
  }
}

void AppDelegate::importDidFinish(const fs::path& url, const std::optional<fs::path>& made, bool removeFile,
                                  std::optional<platform::Error> why) {
  const auto weak = weakSelf();
  auto done = [weak, url] {
    platform::MainQueue::shared()->async([weak, url] {
      auto self = weak.lock();
      if (self == nullptr) return;
      AppDelegate& delegate = **self;
      delegate.processingURLs_.erase(url);
      // The last import under way has ended: what failed together is said together.
      if (delegate.processingURLs_.empty()) delegate.importFailures_.flush();
    });
  };
  const std::shared_ptr<ImportsAtQuit> imports = importsAtQuit_;
  if (made) {
    // Removed only once what it became exists, unless quitting settled it first.
    DocumentQueue::shared().addOperation([weak, url, removeFile, done, imports] {
      if (removeFile && imports->settle(url)) {
        auto removed = platform::FileManager::defaultManager().removeItem(url);
        if (!removed) {
          platform::log::out("Could not remove " + url.string() + ": " + removed.error().description);
          // A file of the Inbox or the recovery folder stays there: recorded, so that it comes in
          // once, and said with this batch.
          if (const char* name = broughtInRecordOf(url)) {
            {
              std::lock_guard lock(inboxRecordMutex);
              recordStaying(name, url);
            }
            const bool inbox = name == kInboxRecord;
            platform::MainQueue::shared()->async([weak, url, inbox] {
              auto self = weak.lock();
              if (self == nullptr) return;
              if (inbox) {
                (*self)->importFailures_.addLeftInInbox(url);
              } else {
                (*self)->importFailures_.addLeftInRecoveryFolder(url);
              }
            });
          }
        }
      }
      done();
    });
    return;
  }
  // Nothing came of it: the file is kept. One in the Inbox is put aside, so that it is neither
  // lost nor tried again at every activation. Either way the user is told why, once per batch.
  platform::log::out("Could not import file: " + url.string());
  const bool putAside = removeFile && isInInbox(url);
  DocumentQueue::shared().addOperation([weak, url, putAside, done, imports, why = std::move(why)] {
    // Judged before it moves: the reason comes from the file itself, or the disk's from the import.
    ImportFailure failure = judgeFailedImport(url, why);
    // A recovered file stays where it is: the alert says where, so that it can be found.
    if (isInRecoveryFolder(url)) failure.leftIn = url.parent_path();
    // Unless quitting settled it first.
    if (putAside && imports->settle(url)) {
      if (auto moved = putAsideFailedImport(url)) {
        failure.movedTo = *moved;
      } else {
        platform::log::out("Could not move the file aside: " + moved.error().description);
        // It stays in the Inbox: recorded, so that it is said once; a later pass moves it when it can.
        std::lock_guard lock(inboxRecordMutex);
        recordStaying(kInboxFailedRecord, url, "It may be said again.");
        failure.notMovedAside = true;
      }
    }
    platform::MainQueue::shared()->async([weak, failure] {
      if (auto self = weak.lock()) (*self)->importFailures_.add(failure);
    });
    done();
  });
}

void AppDelegate::presentAlert(const QString& title, const QString& message, const std::optional<fs::path>& preview,
                               std::function<void()> shown) {
  ui::Window* window = ui::Window::shared();
  ui::ViewController* top = window != nullptr ? window->topmostViewController() : nullptr;
  if (top == nullptr) return;
  auto alert = ui::AlertController::create(title, message, ui::AlertStyle::alert);
  if (preview) {
    const auto weak = weakSelf();
    const fs::path url = *preview;
    alert->addAction(QStringLiteral("Preview"), ui::AlertActionStyle::standard, [weak, url](ui::AlertAction&) {
      // The alert is gone on a later turn; the preview comes after it.
      platform::MainQueue::shared()->async([weak, url] {
        if (auto self = weak.lock()) (*self)->showPalettePreview(url);
      });
    });
  }
  alert->addAction(QStringLiteral("OK"), ui::AlertActionStyle::standard);
  top->present(alert, true, std::move(shown));
}

void AppDelegate::showCountAlert(bool palettes, int count, std::function<void()> shown) {
  const QString title = palettes ? QStringLiteral("Palette") : QStringLiteral("Background");
  const QString message = QString::number(count) + (palettes ? QStringLiteral(" palettes have been imported successfully!")
                                                             : QStringLiteral(" backgrounds have been imported successfully!"));
  presentAlert(title, message, std::nullopt, std::move(shown));
}

void AppDelegate::showPalettePreview(const fs::path& url) {
  auto bytes = platform::FileManager::defaultManager().readFile(url, kMaxPaletteFileBytes);
  if (!bytes) return;
  std::shared_ptr<vl::Palette> palette = vl::NSerializer::unarchivePaletteFromData(*bytes, true);
  if (palette == nullptr) return;
  ui::Window* window = ui::Window::shared();
  ui::ViewController* top = window != nullptr ? window->topmostViewController() : nullptr;
  if (top == nullptr) return;
  auto grid = std::make_shared<PaletteCollectionViewController>(palette, false);
  grid->setTitle(QString::fromStdString(palette->name()));
  const auto weak = weakSelf();
  grid->navigationItem().setRightBarButtonItem(ui::BarButtonItem::system(ui::SystemItem::done, [weak] {
    if (auto self = weak.lock()) (*self)->dismiss();
  }));
  ui::setBackgroundColor(grid->view(), ui::SystemColor::systemBackground());
  auto navigation = std::make_shared<ui::NavigationController>(grid);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::formSheet);
  top->present(navigation, true);
}

void AppDelegate::dismiss() {
  ui::Window* window = ui::Window::shared();
  if (window != nullptr) {
    ui::ViewController* top = window->topmostViewController();
    if (top != nullptr && top->presentingViewController() != nullptr) top->dismiss(true);
  }
  platform::NotificationCenter::defaultCenter().post(kPalettesDidChangeNotification, nullptr);
}

bool AppDelegate::performActionForShortcutItem(platform::Application&, const std::string& type) {
  auto browser = documentsViewController();
  auto* navigation = dynamic_cast<ui::NavigationController*>(browser->presentedViewController());
  auto* visible = navigation != nullptr ? navigation->visibleViewController() : nullptr;
  if (auto* editor = dynamic_cast<ProjectViewController*>(visible)) {
    // The editor goes at once; its document closes and reports back to the browser.
    std::shared_ptr<ProjectViewController> held =
        std::static_pointer_cast<ProjectViewController>(editor->shared_from_this());
    browser->dismiss(false, [held] { held->closeDocument(); });
  }
  performShortcut(type);
  return true;
}

void AppDelegate::performShortcut(const std::string& type) {
  std::optional<DocumentFormat> format;
  if (type == "ImageAction") format = DocumentFormat::image;
  if (type == "AnimationAction") format = DocumentFormat::animation;
  if (!format) return;
  auto browser = documentsViewController();
  platform::MainQueue::shared()->async([browser, format] { browser->presentNewDocumentSheet(*format); });
}

}  // namespace velto
