#pragma once
// The one place that says on screen what could not come in of the files handed to the program
// (the command line, "Open with", a later launch's files, the Inbox). The application delegate
// hands it every failure the incoming-file dispatcher reports, and flushes it once no import is
// under way: failures that arrive together (one command line, one Inbox pass) are said in one
// alert on the window, naming each file with its reason, and for Inbox files the folder they were
// put aside in, or that they stay in the Inbox when they could not be moved out of it; the same
// alert says which files came in but stay where they came from (the Inbox, the recovery folder),
// because they could not be removed from there. Main thread.
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/incoming_file.h"
#include "platform/dispatch_queue.h"
#include "platform/error.h"

namespace velto {

struct ImportFailure {
  std::filesystem::path file;  // as it was handed over; its name is shown
  IncomingFileFailure reason = IncomingFileFailure::damaged;
  std::optional<std::filesystem::path> movedTo;  // the folder an Inbox file was put aside in
  std::optional<std::filesystem::path> leftIn;   // the recovery folder a recovered file stays in
  std::string diskReason;                        // the system's words for a notWritten one
  bool notMovedAside = false;                    // an Inbox file that could not be put aside: it stays there
};

// The failure of `file`, whose import ended with `why` (none: the dispatcher did not take it),
// judged as diagnoseIncomingFile judges it. Any thread (the document queue: a document is read).
ImportFailure judgeFailedImport(const std::filesystem::path& file, const std::optional<platform::Error>& why);

class ImportFailurePresenter {
 public:
  // While the window's top-most controller is coming or going, the alert waits this long and
  // looks again.
  static constexpr std::chrono::milliseconds kTransitionRetry{100};

  ImportFailurePresenter();
  ~ImportFailurePresenter();
  ImportFailurePresenter(const ImportFailurePresenter&) = delete;
  ImportFailurePresenter& operator=(const ImportFailurePresenter&) = delete;

  // Keeps the failure for the batch under way.
  void add(ImportFailure failure);
  // Keeps, for the batch under way, an Inbox file that came in but could not be removed.
  void addLeftInInbox(std::filesystem::path file);
  // Keeps, for the batch under way, a file of the recovery folder that came in but could not be
  // removed.
  void addLeftInRecoveryFolder(std::filesystem::path file);
  // The batch is complete (no import is under way any more): says the failures and the files left
  // where they came from kept, if any, in one alert on the window's top-most controller. Without a
  // window they are dropped.
  void flush();

  // The alert's texts for a batch: its failures, then its files left in the Inbox, then those left
  // in the recovery folder.
  static QString title(const std::vector<ImportFailure>& failures,
                       const std::vector<std::filesystem::path>& leftInInbox = {},
                       const std::vector<std::filesystem::path>& leftInRecoveryFolder = {});
  static QString message(const std::vector<ImportFailure>& failures,
                         const std::vector<std::filesystem::path>& leftInInbox = {},
                         const std::vector<std::filesystem::path>& leftInRecoveryFolder = {});
  static QString reasonText(IncomingFileFailure reason);

 private:
  std::vector<ImportFailure> pending_;
  std::vector<std::filesystem::path> leftInInbox_;
  std::vector<std::filesystem::path> leftInRecoveryFolder_;
  platform::CancelHandle retry_;
  std::shared_ptr<ImportFailurePresenter*> self_;
};

// Makes `presenter` the one that says the failed picks of the screens below the application
// (reportFailedImports: a palette, a background's picture, a sprite sheet): each report is judged
// at once (diagnoseIncomingFile, while the picked file is still there) and said in one alert.
// Once the presenter is gone, reports are log lines again. Main thread.
void sayFailedImportsWith(std::weak_ptr<ImportFailurePresenter> presenter);

// The files of one pick in the program ("+" -> Import from Files, from Pictures): each goes to
// the incoming-file dispatcher; one that does not come in is judged on the document queue
// (diagnoseIncomingFile) and kept; once the batch is closed and its last import has ended, its
// failures go to the presenter together and are said in one alert. What did come in stays.
// Main thread; the dispatcher's completions may run anywhere and hop to main.
class ImportBatch : public std::enable_shared_from_this<ImportBatch> {
 public:
  static std::shared_ptr<ImportBatch> create(std::weak_ptr<ImportFailurePresenter> presenter);

  // Imports `file` as part of the batch.
  void import(const std::filesystem::path& file);
  // No more files come.
  void close();

  // Use create().
  explicit ImportBatch(std::weak_ptr<ImportFailurePresenter> presenter) : presenter_(std::move(presenter)) {}

 private:
  void failed(const std::filesystem::path& file, std::optional<platform::Error> why);
  void ended();

  std::weak_ptr<ImportFailurePresenter> presenter_;
  std::vector<ImportFailure> failures_;
  int pending_ = 0;
  bool closed_ = false;
};

}  // namespace velto
