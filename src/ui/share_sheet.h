#pragma once
// The share sheet: hands one item to the user's choice of "Save to File…" or "Copy". Presented like
// any controller (a popover when anchored, else a form sheet). The item's bytes are produced on a
// user-initiated global queue while a spinner shows; a save is written atomically on that worker,
// and once the sheet has gone a brief message over the screen it came from says where ("Saved",
// the path with home as "~"). The completion runs on the GUI thread with `completed` true only when
// the file was written or the pasteboard set. An item that produces nothing (or zero bytes) is
// refused: no file, no pasteboard change, an error alert and `completed` false. Cancel completes
// with false.
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/data.h"
#include "ui/view_controller.h"

class QFileDialog;
class QPushButton;
class QStackedLayout;

namespace ui {

class ActivityIndicator;

struct ShareItem {
  std::string typeIdentifier;  // an image item is PNG under public.png
  QString suggestedName;       // without extension; empty = "Export"
  // Runs on a worker thread; none or empty bytes = nothing to share.
  std::function<std::optional<platform::Data>()> produce;
};

class ShareSheetController : public ViewController {
  Q_OBJECT
 public:
  static constexpr const char* kSaveToFileActivity = "velto.activity.saveToFile";
  static constexpr const char* kCopyActivity = "velto.activity.copyToPasteboard";
  static constexpr const char* kDefaultName = "Export";

  explicit ShareSheetController(ShareItem item);
  ~ShareSheetController() override;

  using Completion = std::function<void(const QString& activityType, bool completed)>;
  void setCompletion(Completion completion) { completion_ = std::move(completion); }

  // As the user would: "Copy" at once; "Save to File…" with the destination the save dialog gave.
  void performCopy();
  void performSave(const std::filesystem::path& destination);
  void cancel();

  bool isBusy() const { return busy_; }
  // The file name the save dialog proposes (suggested name plus the type's preferred extension).
  QString proposedFileName() const;
  QPushButton* buttonFor(const QString& title) const;
  // The save dialog opens in the folder of the last export (PickerFolders, exports).
  QString typeName() const override { return "UIActivityViewController"; }
  // A popover when anchored, else a form sheet.
  ModalPresentationStyle effectivePresentationStyle() const override;

 protected:
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  void showSaveDialog();
  void produceThen(const QString& activity, std::function<bool(const platform::Data&)> finishOnWorker,
                   std::function<bool(const platform::Data&)> finishOnMain);
  void finish(const QString& activity, bool completed, bool failed);
  void setBusy(bool busy);

  ShareItem item_;
  Completion completion_;
  bool busy_ = false;
  bool finished_ = false;
  std::optional<std::filesystem::path> savedTo_;  // where the save in progress writes
  QPointer<QWidget> choices_;
  QPointer<QFileDialog> saveDialog_;
  QPointer<ActivityIndicator> spinner_;
  QStackedLayout* pages_ = nullptr;
};

// The error the share sheet shows when the item gave nothing to share or could not be written.
constexpr const char* kShareErrorTitle = "Error";
constexpr const char* kShareErrorMessage = "The file could not be exported.";
constexpr const char* kShareErrorDismiss = "Dismiss";
// The brief message after a save; its details are the file's path.
constexpr const char* kSavedTitle = "Saved";

}  // namespace ui
