/*
 * Offers one item three ways: save it to a file, copy it to the pasteboard, or cancel. The
 * buttons, or a preset picker answer, lead to showSaveDialog, performCopy or cancel. Save and copy
 * both go through produceThen, which makes the bytes on a worker, runs the worker step there, then
 * runs the main step on the main queue and calls finish. busy_ blocks the buttons, cancel and new
 * actions while bytes are being produced. finished_ lets finish dismiss the sheet and call the
 * completion once.
 */
#include "ui/share_sheet.h"

#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"
#include "platform/type_registry.h"
#include "ui/alert_controller.h"
#include "ui/brief_message.h"
#include "ui/controls.h"
#include "ui/main_thread.h"
#include "ui/picker_answers.h"
#include "ui/pickers.h"

namespace ui {

namespace {

constexpr const char* kSaveTitle = "Save to File…";
constexpr const char* kCopyTitle = "Copy";
constexpr const char* kCancelTitle = "Cancel";
constexpr QSize kSheetSize(360, 220);

// Empty when the registry has no type for the identifier; callers then skip any extension
// handling.
std::optional<platform::UTType> typeOf(const std::string& identifier) {
  return platform::TypeRegistry::shared().type(identifier);
}

// A path as people read it on the desktop: the home folder as "~".
QString shownPath(const std::filesystem::path& path) {
  // Example: with home "/home/u", "/home/u/Exports/a.png" becomes "~/Exports/a.png". The trailing
  // slash keeps "/home/u2/a.png" and the home folder itself unchanged. An empty or root home
  // leaves every path as it is.
  const QString full = QString::fromStdString(path.string());
  const QString home = QDir::homePath();
  if (home.isEmpty() || home == QStringLiteral("/") || !full.startsWith(home + QLatin1Char('/'))) return full;
  return QStringLiteral("~") + full.mid(home.size());
}

}  // namespace

ShareSheetController::ShareSheetController(ShareItem item) : item_(std::move(item)) {
  setModalPresentationStyle(ModalPresentationStyle::formSheet);
  setPreferredContentSize(kSheetSize);
}

ShareSheetController::~ShareSheetController() = default;

QString ShareSheetController::proposedFileName() const {
  // The suggested name, or kDefaultName when none is given, plus the type's preferred extension
  // when it has one. Example: "Drawing" with a type whose preferred extension is png gives
  // "Drawing.png".
  QString name = item_.suggestedName.isEmpty() ? QString(kDefaultName) : item_.suggestedName;
  if (auto type = typeOf(item_.typeIdentifier); type && !type->preferredFilenameExtension().empty()) {
    name += "." + QString::fromStdString(type->preferredFilenameExtension());
  }
  return name;
}

ModalPresentationStyle ShareSheetController::effectivePresentationStyle() const {
  // A popover only when the popover presentation was given an anchor; otherwise the form sheet set
  // in the constructor.
  return popoverPresentation().hasAnchor() ? ModalPresentationStyle::popover : ModalPresentationStyle::formSheet;
}

// The stacked layout's first page holds the title, the three buttons and a hidden spinner;
// showSaveDialog adds the file dialog as a later page.
void ShareSheetController::loadView() {
  auto* root = new QWidget();
  pages_ = new QStackedLayout(root);

  auto* choices = new QWidget();
  auto* column = new QVBoxLayout(choices);
  auto* title = new QLabel(proposedFileName());
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  // Each button's object name is its title, which is what buttonFor searches by. A click is
  // ignored while bytes are being produced.
  auto addButton = [&](const char* text, auto slot) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setObjectName(QString::fromUtf8(text));
    QObject::connect(button, &QPushButton::clicked, this, slot);
    column->addWidget(button);
  };
  addButton(kSaveTitle, [this] {
    if (!busy_) showSaveDialog();
  });
  addButton(kCopyTitle, [this] {
    if (!busy_) performCopy();
  });
  addButton(kCancelTitle, [this] {
    if (!busy_) cancel();
  });
  auto* spinner = new ActivityIndicator();
  spinner->hide();
  column->addWidget(spinner, 0, Qt::AlignCenter);
  spinner_ = spinner;
  choices_ = choices;
  pages_->addWidget(choices);
  setView(root);
}

QPushButton* ShareSheetController::buttonFor(const QString& title) const {
  // Null until loadView has built the choices page.
  return choices_ != nullptr ? choices_->findChild<QPushButton*>(title) : nullptr;
}

void ShareSheetController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  deliverPickerAnswer(*this, PickerKind::shareActivity, [this](const PickerAnswer& answer) {
    // An answer that arrives after finish is dropped. An activity other than copy or save does
    // nothing.
    if (finished_) return;
    if (answer.cancelled) {
      cancel();
    } else if (answer.activity == kCopyActivity) {
      performCopy();
    } else if (answer.activity == kSaveToFileActivity) {
      showSaveDialog();
    }
  });
}

void ShareSheetController::showSaveDialog() {
  // A preset destination answer skips the dialog: a cancelled answer, or one with no URLs,
  // cancels; otherwise only the first URL is saved to.
  if (auto answer = pickerAnswer(PickerKind::saveDestination)) {
    if (answer->cancelled || answer->urls.empty()) {
      cancel();
    } else {
      performSave(answer->urls.front());
    }
    return;
  }
  // At most one dialog, and none before loadView has created pages_.
  if (saveDialog_ != nullptr || pages_ == nullptr) return;
  // Embedded in the panel, never a nested event loop.
  auto* dialog = makeEmbeddedFileDialog(QString::fromStdString(PickerFolders::folder(FolderPurpose::exports).string()));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters(nameFiltersForTypes({item_.typeIdentifier}));
  dialog->selectFile(proposedFileName());
  QObject::connect(dialog, &QFileDialog::fileSelected, this,
                   [this](const QString& file) { performSave(std::filesystem::path(file.toStdString())); });
  QObject::connect(dialog, &QFileDialog::rejected, this, [this] { cancel(); });
  pages_->addWidget(dialog);
  pages_->setCurrentWidget(dialog);
  saveDialog_ = dialog;
  // The sheet grows to fit the dialog; choosing a file saves, and closing the dialog cancels the
  // whole share.
  setPreferredContentSize(QSize(640, 420));
  focusFileName(dialog);
}

void ShareSheetController::performSave(const std::filesystem::path& destination) {
  if (busy_ || finished_) return;
  // The folder is remembered before the write, so it is kept even when the write later fails.
  PickerFolders::remember(FolderPurpose::exports, destination.parent_path());
  std::filesystem::path target = destination;
  // The preferred extension is added unless the name's own extension maps to the same type.
  // Example: with a png type, "photo.txt" becomes "photo.txt.png", while "photo.png" is kept.
  if (auto type = typeOf(item_.typeIdentifier); type && !type->filenameExtensions.empty()) {
    std::string extension = target.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const bool known = platform::TypeRegistry::shared().typeForExtension(extension).has_value() &&
                       platform::TypeRegistry::equal(platform::TypeRegistry::shared().typeForExtension(extension)->identifier,
                                                     type->identifier);
    if (!known) target += "." + type->preferredFilenameExtension();
  }
  // Back to the choices page, where the spinner shows while the file is written.
  if (pages_ != nullptr && choices_ != nullptr) pages_->setCurrentWidget(choices_);
  // finish reads this to report where a completed save went.
  savedTo_ = target;
  produceThen(
      kSaveToFileActivity,
      // On the worker: the whole file appears at once or not at all.
      [target](const platform::Data& bytes) { return platform::FileManager::defaultManager().writeAtomically(target, bytes).ok(); },
      {});
}

void ShareSheetController::performCopy() {
  if (busy_ || finished_) return;
  const std::string type = item_.typeIdentifier;
  // No worker step here: the pasteboard is set in the main step.
  produceThen(kCopyActivity, {}, [type](const platform::Data& bytes) {
    platform::PasteboardItem entry;
    entry.emplace(type, bytes);
    const auto& registry = platform::TypeRegistry::shared();
    if (registry.conforms(type, platform::types::kImage) && !registry.conforms(type, platform::types::kPNG)) {
      // Image readers look for PNG: offer the picture as PNG beside its own type.
      QImage image;
      // When the bytes don't decode as an image, only the item's own type goes on the pasteboard.
      if (image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        entry.emplace(platform::types::kPNG, platform::Data(png.begin(), png.end()));
      }
    }
    platform::Pasteboard::general()->setItems({std::move(entry)});
    return true;
  });
}

void ShareSheetController::produceThen(const QString& activity, std::function<bool(const platform::Data&)> onWorker,
                                       std::function<bool(const platform::Data&)> onMain) {
  setBusy(true);
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto produce = item_.produce;
  // Runs on a user-initiated worker: produces the bytes (and writes the file), then hops to main.
  platform::DispatchQueue::global(platform::QoS::userInitiated)->async([weak, produce, onWorker, onMain, activity] {
    // No producer, no bytes or empty bytes all count as failure, and the worker step is then
    // skipped.
    std::optional<platform::Data> bytes = produce ? produce() : std::nullopt;
    const bool produced = bytes.has_value() && !bytes->empty();
    const bool workerDone = produced && (!onWorker || onWorker(*bytes));
    auto shared = std::make_shared<std::optional<platform::Data>>(std::move(bytes));
    platform::MainQueue::shared()->async([weak, onMain, activity, workerDone, shared] {
      // If the sheet is already gone, nothing more happens and the completion is never called.
      auto self = std::static_pointer_cast<ShareSheetController>(weak.lock());
      if (!self) return;
      self->setBusy(false);
      // Failure in either step sets failed, and finish then shows the error alert.
      const bool completed = workerDone && (!onMain || onMain(**shared));
      self->finish(activity, completed, !completed);
    });
  });
}

void ShareSheetController::cancel() {
  // Ignored while bytes are being produced, so a save in progress can't be dismissed under it.
  if (busy_) return;
  finish(QString(), false, false);
}

void ShareSheetController::finish(const QString& activity, bool completed, bool failed) {
  // Only the first call takes effect; later results and cancels are dropped.
  if (finished_) return;
  finished_ = true;
  // Copied before dismiss, because the block runs after the sheet has gone. The saved path is set
  // only for a completed save.
  QPointer<ViewController> presenter = presentingViewController();
  Completion completion = completion_;
  const std::optional<std::filesystem::path> saved =
      completed && activity == kSaveToFileActivity ? savedTo_ : std::nullopt;
  dismiss(true, [presenter, completion, activity, completed, failed, saved] {
    if (failed && presenter != nullptr) {
      auto alert = AlertController::create(kShareErrorTitle, kShareErrorMessage, AlertStyle::alert);
      alert->addAction(kShareErrorDismiss, AlertActionStyle::cancel);
      presenter->present(alert, true);
    }
    // Nothing else shows where the file went: said briefly over the screen the sheet came from.
    if (saved) showBriefMessage(presenter != nullptr ? presenter->view() : nullptr, kSavedTitle, shownPath(*saved));
    // On cancel the completion gets an empty activity and false.
    if (completion) completion(activity, completed);
  });
}

void ShareSheetController::setBusy(bool busy) {
  busy_ = busy;
  // Before loadView there is no spinner; busy_ is still recorded, so the guards keep working.
  if (spinner_ == nullptr) return;
  spinner_->setVisible(busy);
  busy ? spinner_->startAnimating() : spinner_->stopAnimating();
  if (choices_ != nullptr) {
    for (auto* button : choices_->findChildren<QPushButton*>()) button->setEnabled(!busy);
  }
}

}  // namespace ui
