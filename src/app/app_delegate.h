#pragma once
// The application delegate. Will finish launching starts the telemetry, before any window
// exists; did finish launching sets the look of bars and switches, lets the drawing core show its
// alerts, builds the one window, a navigation controller (black opaque bar, white tint, toolbar
// shown) around the document browser, and performs the shortcut the program was started with.
// It also takes the files other programs hand over and those waiting in the Inbox.
// Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QString>

#include "app/import_failure_presenter.h"
#include "platform/error.h"
#include "platform/wall_time.h"

#include "platform/application.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace velto {

class DocumentsViewController;

class AppDelegate : public platform::ApplicationDelegate {
 public:
  static constexpr int kWindowWidth = 1024;
  static constexpr int kWindowHeight = 768;
  // The user default that keeps the window's size, place and maximised state between launches.
  static constexpr const char* kWindowFrameKey = "WindowFrame";
  // The flush interval of the usage-analytics channel; set before the telemetry starts, since the
  // service ignores a new interval once it runs.
  static constexpr unsigned kTransmissionIntervalSeconds = 30;
  // The setting of that interval, in seconds: the environment variable, else the user default
  // (configured_value.h). Tests that start the real program set it to the shortest the telemetry
  // takes, so that their waits for its usage logs are not waits for its clock.
  static constexpr const char* kTransmissionIntervalVariable = "VELTO_TRANSMISSION_INTERVAL_SECONDS";
  static constexpr const char* kTransmissionIntervalKey = "VeltoTransmissionIntervalSeconds";
  // The interval in force: the setting when it is a whole number of seconds the usage-analytics
  // service takes (6 up to a day), else kTransmissionIntervalSeconds.
  static unsigned transmissionInterval();
  static constexpr const char* kAlertButtonTitle = "Dismiss";
  // Where the telemetry's application secret comes from, first match wins: the environment, the
  // user defaults, then the value of the build configuration.
  static constexpr const char* kSecretEnvironmentVariable = "VELTO_PULSE_APP_SECRET";
  static constexpr const char* kSecretDefaultsKey = "VeltoPulseAppSecret";
  // Read once after the window is shown: "segv", "abort" or "cxx" crash the program on the main
  // thread (for the crash-reporting tests); any other value is ignored with one log line.
  static constexpr const char* kTestCrashVariable = "VELTO_TEST_CRASH";
  // Read once after the window is shown: "defaults" has a worker thread write the user defaults
  // again and again for the rest of the program's life, as a telemetry timer may while the
  // program ends, and makes an ending that would destroy them under it (exit(), main returning)
  // abort (for the quitting tests); any other value is ignored with one log line.
  static constexpr const char* kTestWorkAtExitVariable = "VELTO_TEST_WORK_AT_EXIT";
  static constexpr const char* kTestWorkAtExitKey = "VeltoTestWorkAtExit";

  AppDelegate();
  ~AppDelegate() override;

  bool willFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
  bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
  // A file handed over as a "file://" URL: used in place (a native document is opened from its
  // own path, anything else imported and then opened), or a copy taken in with the Inbox.
  // Anything but a local file URL answers false.
  bool openURL(platform::Application& application, const std::string& url,
               const platform::OpenURLOptions& options) override;
  // Files in the Inbox come in, unless a file was handed over less than 3 s ago (that open ran
  // its own pass).
  void didBecomeActive(platform::Application& application) override;
  // Quitting: the imports under way are finished first, as far as the document queue runs what it
  // holds of them within Document::quitWaitLimit() on the platform clock: a file that came in is removed when it was to
  // be. Each one that did not come in by then stays where it is, and standard error names it.
  void willTerminate(platform::Application& application) override;
  // Closes an editor that is up, then performs the shortcut; always true.
  bool performActionForShortcutItem(platform::Application& application, const std::string& type) override;

  // The shortcut of that type: "ImageAction" / "AnimationAction" show the browser's new-document
  // sheet of that kind (on a later main-queue turn); any other type does nothing.
  virtual void performShortcut(const std::string& type);

  static constexpr double kInboxSuppressionSeconds = 3.0;
  static constexpr const char* kFailedImportsFolder = "Failed Imports";
  // The records, in Library/Application Support, of the files that stay where they came from
  // because they could not leave (platform::BroughtInRecord): the Inbox files that came in but
  // could not be removed, and those of the recovery folder, which no later pass or launch brings in
  // again; and the Inbox files that could not come in and could not be moved to "Failed Imports",
  // which no later pass takes or says again. Each listing of their folder tries again to remove
  // them or move them aside, and forgets those that went.
  static constexpr const char* kInboxRecord = "Inbox files brought in";
  static constexpr const char* kRecoveredRecord = "Recovered files brought in";
  static constexpr const char* kInboxFailedRecord = "Inbox files that did not come in";
  // One pass over the Inbox and `extra` (the first pass also over what the recovery folder held at
  // launch): each file not already under way goes to the incoming-file dispatcher; what came in is
  // removed (`extra` only when `removeGiven`; a file of the Inbox or the recovery folder that
  // cannot be is recorded and said to stay there), an Inbox file that could not come in moves to
  // "Failed Imports" (one that cannot is recorded and said to stay in the Inbox), any other stays.
  // The palettes and backgrounds
  // installed are announced; the files that could not come in are said in one alert. The Inbox
  // is listed on the document queue, as all of the documents folder's work is (a folder that does
  // not answer holds that queue, never the window); the pass goes on on main.
  void importInbox(const std::optional<std::filesystem::path>& extra, bool removeGiven);
  // The files in the Inbox (not the hidden ones, which may be another program's still being
  // written; none when it is missing), plus `extra`. One that an earlier pass took but could not
  // remove or move aside is not among them: its removal, or its move to "Failed Imports", is tried
  // again, and once it goes, so does its record. On the document queue.
  static std::set<std::filesystem::path> inboxFileURLs(const std::optional<std::filesystem::path>& extra);
  // The pass over the listed files, on main.
  void importListed(std::set<std::filesystem::path> urls, const std::optional<std::filesystem::path>& extra,
                    bool removeGiven);
  // The palette preview's Done: the top-most controller goes, the palette list refreshes.
  void dismiss();
  // The palette preview of the palette file at `url`; nothing when it cannot be read.
  void showPalettePreview(const std::filesystem::path& url);
  // Files whose import is under way; later passes skip them.
  const std::set<std::filesystem::path>& processingURLs() const { return processingURLs_; }
  // Says the files that could not come in, a batch at a time.
  ImportFailurePresenter& importFailures() { return importFailures_; }

  // The telemetry's application secret; never logged.
  static std::string telemetrySecret();
  // The value of the build configuration.
  static std::string builtInTelemetrySecret();

  // Whether the window was made yet (it is made on first use).
  bool isWindowLoaded() const { return mainWindow_ != nullptr; }
  ui::Window& mainWindow();
  ui::NavigationController& projectsNavigationController();
  // The browser, the navigation controller's root; made once and kept for the application's life.
  std::shared_ptr<DocumentsViewController> documentsViewController();

 private:
  struct PassCounters {
    int palettes = 0;
    int backgrounds = 0;
  };
  // The end of one file's import: what came in (none for a failure) decides whether the file is
  // removed, moved aside or kept; then it leaves processingURLs_.
  // `why`: the import's error when it made nothing (none: the dispatcher did not take the file).
  void importDidFinish(const std::filesystem::path& url, const std::optional<std::filesystem::path>& made,
                       bool removeFile, std::optional<platform::Error> why = std::nullopt);
  static bool isInInbox(const std::filesystem::path& url);
  static bool isInRecoveryFolder(const std::filesystem::path& url);
  // The record of the files of `url`'s folder that came in but could not be removed from it: the
  // Inbox's (kInboxRecord) or the recovery folder's (kRecoveredRecord); none for a file from
  // anywhere else, which is never removed.
  static const char* broughtInRecordOf(const std::filesystem::path& url);
  // The files of the recovery folder at launch, until the first pass takes them.
  std::set<std::filesystem::path> recoveredAtLaunch_;
  // Alerts go on the top-most controller of the shared window; none without one. `shown` runs
  // once the alert is up.
  void presentAlert(const QString& title, const QString& message, const std::optional<std::filesystem::path>& preview,
                    std::function<void()> shown = {});
  void showCountAlert(bool palettes, int count, std::function<void()> shown = {});

  // Completions that may outlive the delegate hold this weakly.
  std::weak_ptr<AppDelegate* const> weakSelf() const { return self_; }
  std::shared_ptr<AppDelegate* const> self_;
  std::set<std::filesystem::path> processingURLs_;
  // Files handed over to be copied in whose pass has not taken them yet (the Inbox being listed).
  std::set<std::filesystem::path> handedOver_;
  // How each import of a pass ended, as quitting learns of it without a main-queue turn.
  struct ImportsAtQuit;
  std::shared_ptr<ImportsAtQuit> importsAtQuit_;
  ImportFailurePresenter importFailures_;
  std::optional<platform::WallTime> dateOfLastCallToOpenURL_;
  std::shared_ptr<DocumentsViewController> documentsViewController_;
  std::unique_ptr<ui::Window> mainWindow_;
  std::shared_ptr<ui::NavigationController> projectsNavigationController_;
};

namespace testing {
// Writes through address 0x10.
[[gnu::noinline]] void crashForTesting();
// Throws std::runtime_error("crash for testing").
[[gnu::noinline]] void throwForTesting();
}  // namespace testing

}  // namespace velto
