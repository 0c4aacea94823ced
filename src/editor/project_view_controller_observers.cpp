// The editor's observations of its document, the settings and the drawing core, and its
// reactions.
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStringList>

#include <utility>

#include "editor/project_view_controller.h"
#include "platform/file_manager.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "ui/alert_controller.h"
#include "ui/brief_message.h"
#include "ui/presentation_wait.h"
#include "ui/save_failure_text.h"
#include "ui/window.h"
#include "ui/animator.h"
#include "ui/key_command.h"
#include "ui/main_thread.h"

namespace velto {

void ProjectViewController::registerObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto on = [weak](void (ProjectViewController::*handler)()) {
    return [weak, handler](const platform::Notification&) {
      if (auto strong = weak.lock()) ((*strong).*handler)();
    };
  };
  observers_ += center.addObserver(kDeletionNotification, document_.get(), on(&ProjectViewController::handleDeletion));
  observers_ += center.addObserver(platform::kDocumentKeptChangesNotification, document_.get(),
                                   on(&ProjectViewController::keptChangesDidChange));
  // The document takes what it holds as final (a close, quitting, its file gone or changed
  // elsewhere): a stroke under way ends now, as its release would, so that it is in it.
  observers_ += center.addObserver(platform::kDocumentWillCommitEditingNotification, document_.get(),
                                   on(&ProjectViewController::endStrokeInProgress));
  observers_ += center.addObserver(platform::kDocumentKeptOtherVersionNotification, document_.get(),
                                   [weak](const platform::Notification& notification) {
                                     auto strong = weak.lock();
                                     const auto* kept = notification.value<std::filesystem::path>(platform::kDocumentKeptFileKey);
                                     if (strong != nullptr && kept != nullptr) strong->handleOtherVersionKept(*kept);
                                   });
  observeSaving();
  // The user defaults tell of a change on the thread that made it, a worker's too (a telemetry
  // timer's): the editor hears of it on main, so that no other thread ever holds it, since its last
  // reference, and with it the widgets, would go on that thread if the window let it go meanwhile.
  observers_ += center.addObserver(platform::kUserDefaultsDidChangeNotification, nullptr,
                                   on(&ProjectViewController::defaultsDidChange), ui::runOnMain);
  if (auto undo = document_->undoManager()) {
    for (const char* name : {platform::kUndoManagerDidCloseUndoGroupNotification,
                             platform::kUndoManagerDidRedoChangeNotification,
                             platform::kUndoManagerDidUndoChangeNotification}) {
      observers_ += center.addObserver(name, undo.get(), on(&ProjectViewController::validateUndoButton));
    }
  }
  // From any model: the document's model is replaced when its file is read again.
  observers_ += center.addObserver(vl::DocumentModelMainBackgroundChangedNotificationName, nullptr,
                                   [weak](const platform::Notification& notification) {
                                     if (auto strong = weak.lock()) strong->mainBackgroundDidChange(notification);
                                   });
  observers_ += center.addObserver(kPencilBlendChangedNotification, nullptr, on(&ProjectViewController::switchPencilBlend));
  observers_ += center.addObserver(kShowPreviousFrameOverlayChangedNotification, nullptr,
                                   on(&ProjectViewController::updatePreviousFrameOverlay));
  observers_ += center.addObserver(kLayersRightSideChangedNotification, nullptr,
                                   on(&ProjectViewController::updateLayersViewDirection));
  observers_ += center.addObserver(vl::TransientSelectionChangedNotificationName, nullptr,
                                   [weak](const platform::Notification& notification) {
                                     if (auto strong = weak.lock()) strong->transientSelectionDidChange(notification);
                                   });
}

void ProjectViewController::mainBackgroundDidChange(const platform::Notification& notification) {
  auto model = modelBase(document_->model());
  if (model == nullptr || !isViewLoaded() || notification.object != static_cast<const void*>(model.get())) return;
  canvasViewController().setBackground(model->mainBackground());
}

void ProjectViewController::documentDidReload() {
  if (presentedViewController() != nullptr) dismiss(true);
  if (!document_->model() || !isViewLoaded()) return;
  reloadFilmStripAnimation();
  reloadCurrentCanvas();
  ui::setNeedsKeyCommandsUpdate();
}

namespace {

// “Name”, as the browser shows the document of `url`.
QString quotedName(const std::filesystem::path& url) {
  return QStringLiteral("“%1”").arg(QString::fromStdString(platform::FileManager::localizedName(url)));
}

// Where the unsaved changes of a file that went were written: a new document of the library, or,
// where the library could not take them, a file of the recovery folder, which the browser does
// not show.
QString keptPlace(const std::filesystem::path& kept) {
  if (kept.parent_path() == platform::Document::recoveryFolder())
    return QStringLiteral("the file “%1”").arg(QString::fromStdString(kept.string()));
  return QStringLiteral("the new document %1").arg(quotedName(kept));
}

}  // namespace

void ProjectViewController::handleDeletion() { presentUnavailable(); }

void ProjectViewController::presentUnavailable() {
  QString message = QStringLiteral("This document is no longer available for editing.");
  const bool unkept = document_->hasUnkeptChanges();
  // What the person did since the last save went to a copy when the file went.
  const auto& kept = document_->keptChanges();
  if (unkept) {
    message += kept ? QStringLiteral(" Some of your unsaved changes are in %1; the latest could not be kept.")
                          .arg(keptPlace(*kept))
                    : QStringLiteral(" Your unsaved changes could not be kept.");
    if (const QString reason = ui::saveFailureReason(*document_); !reason.isEmpty()) message += QLatin1Char(' ') + reason;
    message += QStringLiteral(" They stay open here until they can be kept, and keeping them is tried again by itself; "
                              "meanwhile you can export them.");
  } else if (kept && document_->hasUnsavedChanges()) {
    message += QStringLiteral(" Your unsaved changes are in %1.").arg(keptPlace(*kept));
  }
  // Already up with these words (the document's report of the same copy that brought "Deletion").
  if (message == unavailableShown_) return;
  auto alert = ui::AlertController::create(QStringLiteral("Document Unavailable"), message, ui::AlertStyle::alert);
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  if (unkept) {
    auto retry = alert->addAction(QStringLiteral("Try Again"), ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
      auto strong = weak.lock();
      if (strong == nullptr) return;
      strong->keepAsked_ = KeepAsked::tryAgain;
      if (!strong->document_->keepChangesAgain()) strong->keptChangesDidChange();
    });
    // Never drops them: they are written again, and the editor goes only once they are kept.
    alert->addAction(QStringLiteral("Dismiss"), ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
      auto strong = weak.lock();
      if (strong == nullptr) return;
      strong->keepAsked_ = KeepAsked::dismiss;
      if (!strong->document_->keepChangesAgain()) strong->keptChangesDidChange();
    });
    alert->setPreferredAction(retry);
  } else {
    // The editor goes first; the document closes once it is off screen, never under it.
    alert->addAction(QStringLiteral("Dismiss"), ui::AlertActionStyle::standard, [weak](ui::AlertAction&) {
      if (auto strong = weak.lock()) strong->showProjects();
    });
  }
  unavailableShown_ = message;
  unavailableAlert_ = alert;
  connect(alert.get(), &ui::ViewController::dismissed, this, [weak, message] {
    auto strong = weak.lock();
    if (strong != nullptr && strong->unavailableShown_ == message) strong->unavailableShown_.clear();
  });
  // Through presentDismissingCurrent: a dialog or the picker up must not keep the alert away.
  presentDismissingCurrent(alert);
}

void ProjectViewController::keptChangesDidChange() {
  // Said only once the file's going has been (a copy that ends before "Deletion" brings its words).
  if (!(document_->documentState() & platform::Document::editingDisabled)) return;
  const KeepAsked asked = std::exchange(keepAsked_, KeepAsked::none);
  if (!document_->hasUnkeptChanges()) {
    // Kept at last (or as asked): Dismiss asked the editor to go, else the alert says where they
    // are and its Dismiss closes the editor.
    sayKeptChangesWhenFree(asked == KeepAsked::dismiss ? &ProjectViewController::closeWithKeptChanges
                                                       : &ProjectViewController::presentUnavailable);
    return;
  }
  if (asked == KeepAsked::tryAgain) {
    unavailableShown_.clear();
    sayKeptChangesWhenFree(&ProjectViewController::presentUnavailable);
  } else if (asked == KeepAsked::dismiss) {
    showMessageHUD(QStringLiteral("Your unsaved changes still could not be kept. They stay open here."));
  }
}

void ProjectViewController::sayKeptChangesWhenFree(void (ProjectViewController::*news)()) {
  // One wait at a time; the news said at its end is the latest, and reads the document as it is
  // then.
  const bool waiting = keptNews_ != nullptr;
  keptNews_ = news;
  if (waiting) return;
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto say = [weak] {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    const auto latest = std::exchange(strong->keptNews_, nullptr);
    if (latest != nullptr && strong->window() != nullptr) ((*strong).*latest)();
  };
  // The person may have opened Export or Share while the changes were being kept, as the alert
  // invited them to: never taken away for this news. The editor's own alert about the same
  // changes is no panel of theirs; its words are out of date.
  ui::ViewController* shown = presentedViewController();
  if (shown != nullptr && shown == unavailableAlert_.lock().get()) {
    say();
    return;
  }
  ui::performWhenNothingPresented(*this, std::move(say));
}

void ProjectViewController::closeWithKeptChanges() {
  if (const auto& kept = document_->keptChanges()) {
    ui::showBriefMessage(window(), QStringLiteral("Unsaved Changes Kept"),
                         QStringLiteral("They are in %1.").arg(keptPlace(*kept)));
  }
  showProjects();
}

void ProjectViewController::handleOtherVersionKept(const std::filesystem::path& kept) {
  // A version kept while the alert about an earlier one is still up, or on its way: the new alert
  // names every one (the list ends once an alert about them is answered or taken away).
  keptOtherVersions_.push_back(kept);
  QString message;
  if (keptOtherVersions_.size() == 1) {
    message = QStringLiteral("Another program changed %1 while it had unsaved changes here. Your version stays open, and "
                             "the other version is kept as the new document %2.")
                  .arg(quotedName(document_->fileURL()), quotedName(kept));
  } else {
    QStringList names;
    for (const auto& path : keptOtherVersions_) names << quotedName(path);
    const QString last = names.takeLast();
    message = QStringLiteral("Another program changed %1 while it had unsaved changes here. Your version stays open, and "
                             "the other versions are kept as the new documents %2 and %3.")
                  .arg(quotedName(document_->fileURL()), names.join(QStringLiteral(", ")), last);
  }
  auto alert = ui::AlertController::create(QStringLiteral("Changed by Another Program"), message, ui::AlertStyle::alert);
  alert->addAction(QStringLiteral("OK"), ui::AlertActionStyle::standard);
  otherVersionAlert_ = alert;
  // Gone without a newer one in its place: the next version kept starts a new list.
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  const ui::ViewController* shown = alert.get();
  connect(alert.get(), &ui::ViewController::dismissed, this, [weak, shown] {
    auto strong = weak.lock();
    if (strong != nullptr && strong->otherVersionAlert_.lock().get() == shown) strong->keptOtherVersions_.clear();
  });
  presentDismissingCurrent(alert);
}

void ProjectViewController::defaultsDidChange() {
  if (canvasViewController_ == nullptr) return;
  canvasViewController_->updateHoverPreview();
  canvasViewController_->applyStylusMode();
}

void ProjectViewController::switchPencilBlend() {
  if (auto* pencil = dynamic_cast<vl::PencilTool*>(currentTool_.lock().get())) {
    pencil->setBlendsPixelsWhileDrawing(platform::UserDefaults::standard().boolean(kPencilBlendKey));
  }
}

void ProjectViewController::updateLayersViewDirection() {
  if (layersViewLeftConstraints_.empty() && layersViewRightConstraints_.empty()) return;
  const bool right = platform::UserDefaults::standard().boolean(kLayersRightSideKey);
  for (auto& c : layersViewRightConstraints_) c.active = right;
  for (auto& c : layersViewLeftConstraints_) c.active = !right;
  layoutEditor();
}

void ProjectViewController::validateUndoButton() {
  if (undoButton_ == nullptr) return;
  auto manager = document_->undoManager();
  const bool canUndo = manager != nullptr && manager->canUndo();
  undoButton_->setStyleSheet(canUndo ? QStringLiteral("QPushButton { color: white; border: none; background: transparent; }")
                                     : QStringLiteral("QPushButton { color: gray; border: none; background: transparent; }"));
  undoButton_->setProperty("canUndo", canUndo);
}

void ProjectViewController::transientSelectionDidChange(const platform::Notification& notification) {
  const std::any* value = nullptr;
  if (auto found = notification.userInfo.find(vl::SelectionSizeKey); found != notification.userInfo.end()) {
    value = &found->second;
  }
  std::optional<vl::Size> size = value != nullptr ? vl::veltoSizeValue(*value) : std::nullopt;
  if (size) {
    showSizeHUD(*size);
  } else {
    hideSizeHUD();
  }
}

void ProjectViewController::showSizeHUD(vl::Size size) {
  if (sizeHUDView_ != nullptr) {
    sizeHUDView_->setSize(size);
    return;
  }
  auto* hud = new SizeHUDView(view());
  hud->setSize(size);
  auto* effect = new QGraphicsOpacityEffect(hud);
  effect->setOpacity(0);
  hud->setGraphicsEffect(effect);
  sizeHUDView_ = hud;
  sizeHUDFading_ = false;
  layoutEditor();
  hud->show();
  hud->raise();
  ui::Animator::run(ui::Seconds{kSizeHUDAnimationDuration}, [effect] { ui::Animator::animate(effect, "opacity", 1.0); });
}

void ProjectViewController::hideSizeHUD() {
  if (sizeHUDView_ == nullptr || sizeHUDFading_) return;
  sizeHUDFading_ = true;
  QPointer<SizeHUDView> hud = sizeHUDView_;
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto* effect = static_cast<QGraphicsOpacityEffect*>(hud->graphicsEffect());
  ui::Animator::run(
      ui::Seconds{kSizeHUDAnimationDuration}, [effect] { ui::Animator::animate(effect, "opacity", 0.0); },
      [weak, hud](bool) {
        auto strong = weak.lock();
        if (strong == nullptr) return;
        if (hud != nullptr) hud->deleteLater();
        if (strong->sizeHUDView_ == hud) strong->sizeHUDView_ = nullptr;
        strong->sizeHUDFading_ = false;
      });
}

void ProjectViewController::viewSafeAreaInsetsDidChange() {
  ViewController::viewSafeAreaInsetsDidChange();
  if (!filmStripHeightConstraint_) return;
  filmStripHeightConstraint_->constant = filmStripHeight + safeAreaInsets().bottom();
  layoutEditor();
}

}  // namespace velto
