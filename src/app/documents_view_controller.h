#pragma once
// The document browser: the application's first screen, a grid of the documents of two lists
// ("iCloud Documents" in section 0, "Local Documents" in section 1) with an edit mode whose
// selection the document actions work on. It owns no files: it shows what the lists report.
// GUI thread only.
#include <QLabel>
#include <QPointer>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/document_cell.h"
#include "app/document_size_view_controller.h"
#include "app/import_failure_presenter.h"
#include "ui/pickers.h"
#include "documents/document_browser_query.h"
#include "documents/local_document_query.h"
#include "documents/thumbnail_manager.h"
#include "editor/project_view_controller.h"
#include "platform/timer.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/collection_view.h"
#include "ui/key_command.h"
#include "ui/key_handover.h"
#include "ui/view_controller.h"

namespace ui {
class NavigationController;
}  // namespace ui

namespace velto {

class DocumentsViewController final : public ui::ViewController,
                                      public ui::CollectionViewDataSource,
                                      public ui::CollectionViewDelegate,
                                      public DocumentCellDelegate,
                                      public ThumbnailManagerDelegate,
                                      public LocalDocumentQueryDelegate,
                                      public DocumentBrowserQueryDelegate,
                                      public ProjectViewControllerDelegate,
                                      public DocumentSizeViewControllerDelegate,
                                      public ui::DocumentPickerDelegate,
                                      public ui::ImagePickerDelegate {
  Q_OBJECT
 public:
  static constexpr int kCloudSection = 0;
  static constexpr int kLocalSection = 1;
  static constexpr int kSectionCount = 2;
  static constexpr QSize kItemSize{DocumentCell::kWidth, DocumentCell::kHeight};
  static constexpr QMargins kSectionInset{28, 2, 28, 6};  // left, top, right, bottom
  static constexpr QSize kHeaderSize{400, 50};
  static constexpr vl::Size kThumbnailSize{220, 220};
  static constexpr int kSpaceWidth = 32;
  static constexpr int kWelcomeOffsetY = -160;   // from the view's centre
  static constexpr int kWelcomeMinimumInset = 20;
  static constexpr double kWiggleAngle = 0.019634954084936207;  // pi / 160, radians
  static constexpr int kWiggleHalfPeriodMs = 150;
  static constexpr int kWiggleRepeats = 1000000;
  static inline const QString kCellIdentifier = QStringLiteral("Cell");
  static inline const QString kHeaderIdentifier = QStringLiteral("Header");
  static inline const QString kWelcomeText = QStringLiteral("Press the + button to create a new Velto document.");
  // Said in the welcome label's place while the first listing of the local documents folder has
  // not come back (a network disk that does not answer), once kListingGrace has passed on the
  // platform clock: a quick disk shows no flash of it.
  static inline const QString kWaitingText = QStringLiteral("Waiting for the Documents folder…");
  static constexpr std::chrono::milliseconds kListingGrace{500};
  static inline const QString kPlaceholderAsset = QStringLiteral("DocumentThumbnail");

  static std::shared_ptr<DocumentsViewController> create();
  ~DocumentsViewController() override;

  QString typeName() const override { return QStringLiteral("velto.DocumentsViewController"); }

  ui::CollectionView* collectionView() const { return collectionView_; }
  const std::vector<std::shared_ptr<DocumentEntry>>& cloudDocuments() const { return cloudDocuments_; }
  const std::vector<std::shared_ptr<LocalDocument>>& localDocuments() const { return localDocuments_; }
  const std::shared_ptr<LocalDocumentQuery>& localQuery() const { return localQuery_; }
  // The cloud list: there exactly while cloud storage is on and the browser has appeared once or
  // heard of a switch.
  const std::shared_ptr<DocumentBrowserQuery>& browserQuery() const { return browserQuery_; }
  bool appearedOnce() const { return appearedOnce_; }

  // The item at an index path of either section; the index path must name one.
  std::shared_ptr<ModelDocument> document(const ui::IndexPath& indexPath) const;
  // Where a document file is listed: the cloud section first, then the local one.
  std::optional<ui::IndexPath> indexPath(const std::filesystem::path& url) const;
  // 400 x 50 for a section with documents, 0 x 0 for an empty one.
  QSize referenceSizeForHeader(int section) const;

  // Edit mode's selection is kept as document files, so that an index path never goes stale
  // when the lists change underneath it; editingPaths() resolves them now and forgets files
  // that are no longer listed.
  const std::set<std::filesystem::path>& editingURLs() const { return editingURLs_; }
  std::vector<ui::IndexPath> editingPaths();
  bool canConvertSelectionToAnimation();
  void updateEditingButtons();
  void clearSelection();
  // The label while nothing is listed: the welcome once the local folder's first listing is back,
  // the waiting before (after the grace), nothing during the grace or while documents show.
  void updateWelcomeLabel();
  // Whether the local folder's first listing has come back.
  bool localListed() const { return localListed_; }

  QLabel* welcomeLabel();
  std::shared_ptr<ui::BarButtonItem> space();
  std::shared_ptr<ui::BarButtonItem> deleteButton();
  std::shared_ptr<ui::BarButtonItem> duplicateButton();
  std::shared_ptr<ui::BarButtonItem> convertToAnimationButton();
  std::shared_ptr<ui::BarButtonItem> moveButton();
  std::shared_ptr<ui::BarButtonItem> actionButton();
  std::shared_ptr<ui::BarButtonItem> settingsButton();
  std::shared_ptr<ui::BarButtonItem> addButton();
  ThumbnailManager& thumbnailManager();
  // The bitmap of the application image "DocumentThumbnail"; null when it is missing.
  std::shared_ptr<const vl::Image> placeholderThumbnail();

  void setEditing(bool editing, bool animated) override;
  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
  void toggleEditMode();

  // The cell at the index path, updated in place from the thumbnail cache (no item reload).
  void reconfigureCell(const ui::IndexPath& indexPath);

  // Data source and delegate of the collection view.
  int numberOfSections(ui::CollectionView& view) override;
  int numberOfItems(ui::CollectionView& view, int section) override;
  ui::CollectionViewCell* cellForItem(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  QWidget* headerForSection(ui::CollectionView& view, int section) override;
  int headerSize(ui::CollectionView& view, int section) override;
  void didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) override;

  // DocumentCellDelegate.
  void documentCellDidTapTitle(DocumentCell& cell) override;
  // ThumbnailManagerDelegate. A damaged file's cell shows the damaged mark.
  void thumbnailDidLoad(const std::filesystem::path& url) override;
  void thumbnailFoundDamage(const std::filesystem::path& url) override;
  // LocalDocumentQueryDelegate.
  void localDocumentsDidLoad(const std::vector<std::shared_ptr<LocalDocument>>& documents) override;
  void localDocumentAdded(const std::shared_ptr<LocalDocument>& document) override;
  void localDocumentRemoved(const std::filesystem::path& url) override;
  // A rename keeps the item's cell, which takes its place by the new name.
  void localDocumentMoved(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // Every change of the local list: what is shown already (added) or not shown (removed) is left
  // as it is; new documents take their places by name; rewritten ones get fresh pictures in place.
  void localDocumentsDidChange(const LocalDocumentChanges& changes) override;
  // DocumentBrowserQueryDelegate. A delivery whose indexes do not fit the old and new lists is
  // not animated: the section is reloaded from the new list and one line is logged.
  void documentBrowserQueryResultsDidChange(const std::vector<DocumentEntryPtr>& entries,
                                            const std::vector<DocumentBrowserAnimation>& animations) override;
  // Whether `animations` turn a list of `oldCount` entries into one of `newCount` with every
  // index in range and no position touched twice.
  static bool isValidDelivery(const std::vector<DocumentBrowserAnimation>& animations, std::size_t oldCount,
                              std::size_t newCount);

  // The end of a cloud batch: the updated items are refreshed in place, only when it finished.
  void cloudBatchDidFinish(bool finished, const std::vector<ui::IndexPath>& updated);

  // "CloudToggled" and a change of the signed-in account: the cloud list starts or stops.
  void cloudStorageChanged();
  // A document's state changed: the cell of its file shows the download while progress is
  // available.
  void documentStateDidChange(const platform::Notification& notification);

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  DocumentsViewController();
  template <typename T>
  std::weak_ptr<T> weakAs();

  void updateSelectionLayer(DocumentCell& cell, const ui::IndexPath& indexPath);
  // The cell's picture from the thumbnail manager: the document's, the damaged mark, or the
  // placeholder while it loads (with `keepShown`, a picture shown already stays until then).
  void showPicture(DocumentCell& cell, const std::filesystem::path& url, bool keepShown);
  std::optional<int> localIndex(const std::filesystem::path& url) const;
  void startBrowserQuery();
  // The cloud section from `entries`, without animation; the files it did not list before and those
  // in `changed` get fresh pictures.
  void reloadCloudSection(std::vector<DocumentEntryPtr> entries,
                          const std::vector<std::filesystem::path>& changed = {});
  // The local section becomes `next` in one batch: items are known by their objects; gone ones
  // are deleted, new ones inserted, kept ones keep their cells (the fewest of them move).
  void showLocalDocuments(std::vector<std::shared_ptr<LocalDocument>> next);
  // After a list changed: files no longer listed leave the selection, the edit items follow.
  void selectionDidFollowLists();
  void addWiggle(DocumentCell& cell);
  void removeWiggle(DocumentCell& cell);
  DocumentCell* visibleDocumentCell(const ui::IndexPath& indexPath) const;
  std::vector<DocumentCell*> visibleDocumentCells() const;
  // The item in `slot`, made on first use by `make` with an action that calls `action` while the
  // browser lives.
  std::shared_ptr<ui::BarButtonItem> actionItem(
      std::shared_ptr<ui::BarButtonItem>& slot,
      const std::function<std::shared_ptr<ui::BarButtonItem>(ui::BarButtonItem::Action)>& make,
      void (DocumentsViewController::*action)());

  // A tapped document, outside edit mode, or one handed over: opened on main and shown in the
  // editor.
  void openForEditing(const std::filesystem::path& url, std::shared_ptr<ui::KeyHandover> keys);

 public:
  // Any thread: opens the document on the main thread, after a hop also when called there. With
  // `keys`, what the person types until its editor is up goes to that editor, however long the
  // reading takes; when none comes (the open failed, or the editor has to wait for a panel) it is
  // dropped, never typed into the browser. The handover ends once the editor is presented, or
  // with the open. A document already on its way (a second click on it) is read once, and the
  // keys from the later click on are for it too.
  void openDocument(const std::filesystem::path& url, std::shared_ptr<ui::KeyHandover> keys = nullptr);
  // Any thread: the URL of a just-created document, or none (nothing comes, and what was typed for
  // its editor is dropped).
  void openCreatedDocument(std::optional<std::filesystem::path> url,
                           std::shared_ptr<ui::KeyHandover> keys = nullptr);
  // The editor on an open document, full screen in a navigation controller without its bar. The
  // editor's views are built at once and shown at the main queue's next turn, so that neither step
  // holds the main thread for the whole opening. `keys` ends once the editor is presented. An open
  // document that gets no editor is closed and said; one that arrives while something is presented
  // (a panel, another document's editor) is never let go: it waits until the browser shows nothing
  // and comes then, its keys dropped; one whose file is already in the editor, or on its way
  // there, is closed, the keys going to that editor. `waitedSince`: for an open that waited, the
  // browser's count of inputs (`ui::Window::inputsAtRoot`) when it began to wait.
  void presentEditor(std::shared_ptr<VeltoDocument> document, std::shared_ptr<ui::KeyHandover> keys = nullptr,
                     std::optional<std::uint64_t> waitedSince = std::nullopt);
  // The "Error" alert of an open of `document` that failed: the document's name and the disk's
  // reason when its file could not be looked at or read (ui::openFailureMessage), else (the file
  // holds no document the program reads) the sentence that asks for the program's file format.
  void showOpenFailedAlert(const VeltoDocument& document);
  // ProjectViewControllerDelegate: the editor's document has closed, after its closing save.
  void documentDidClose(std::shared_ptr<VeltoDocument> document, bool success) override;
  // The closing save failed and the document is still open with its changes: the editor comes
  // back on it and says why. While something else is shown nothing of it is dismissed: the
  // failure is said over it, the browser holds the document, and its editor comes back once the
  // browser shows nothing (documents_view_controller_close.cpp).
  void documentDidFailToClose(std::shared_ptr<VeltoDocument> document);
  // Whether the browser holds the document after a failed closing save, waiting to show it again.
  bool isHeldAfterFailedClose(const std::shared_ptr<VeltoDocument>& document) const;
  std::shared_ptr<VeltoDocument> heldAfterFailedClose(const std::filesystem::path& url) const;
  // The file at `url` was written: its cached picture is dropped, loads queued before are
  // overtaken, and a fresh one is loaded; the cell keeps its picture until that one arrives.
  void refreshThumbnail(const std::filesystem::path& url);
  // The editor presented over the browser, while a document is open.
  std::shared_ptr<ProjectViewController> presentedEditor() const { return editor_.lock(); }
  using EditorFactory = std::function<std::shared_ptr<ProjectViewController>(
      std::shared_ptr<VeltoDocument>, std::weak_ptr<ProjectViewControllerDelegate>)>;
  void setEditorFactoryForTesting(EditorFactory factory) { editorFactory_ = std::move(factory); }
  // The image documents converted by the film item; the selection's local ones first.
  void convertDocumentToAnimation(const std::filesystem::path& url);
  // The main-thread end of a conversion's open: an image becomes a new one-frame animation, any
  // other outcome only closes the source.
  void convertOpenedDocument(std::shared_ptr<VeltoDocument> document, bool success);

 private:
  std::weak_ptr<ProjectViewController> editor_;
  // Whether something is presented that is not on its way out.
  bool shownAndStaying() const;
  // Presents the built editor at its turn; while what is presented is on its way out, once it has
  // gone (`keys` held on until then).
  void presentBuiltEditor(const std::shared_ptr<ui::NavigationController>& navigation,
                          const std::shared_ptr<ProjectViewController>& editor,
                          const std::shared_ptr<VeltoDocument>& document,
                          const std::shared_ptr<ui::KeyHandover>& keys, std::optional<std::uint64_t> waitedSince);
  // An editor built and waiting for its presentation's turn (or for the panel before it to go),
  // and its document's file.
  bool editorPending_ = false;
  std::filesystem::path pendingEditorFile_;
  // Documents being read for the editor, by file, with the keys typed for it: a second click on
  // one joins it.
  struct Opening {
    std::shared_ptr<ui::KeyHandover> keys;
  };
  std::map<std::filesystem::path, std::shared_ptr<Opening>> openings_;
  // The document being read for its export sheet, with the keys typed for the sheet: a second
  // request for it joins it.
  struct Sharing {
    std::filesystem::path url;
    std::shared_ptr<ui::KeyHandover> keys;
  };
  std::shared_ptr<Sharing> sharing_;
  // Opened documents whose editor could not be shown when they were ready (something else was
  // up): each comes, in order, once the browser shows nothing, unless the person has turned to the
  // browser since it began to wait (a key or a click at it: `ui::Window::inputsAtRoot` moved on
  // from `inputsAtRoot`); then it is closed unshown, never coming over the screen they type at.
  struct WaitingOpen {
    std::shared_ptr<VeltoDocument> document;
    std::uint64_t inputsAtRoot = 0;
  };
  std::vector<WaitingOpen> waitingOpens_;
  // Whether the person has turned to the browser since the browser's count of inputs was
  // `inputsAtRoot`.
  bool turnedToBrowserSince(std::uint64_t inputsAtRoot) const;
  // Documents whose closing save failed while their editor was not shown: open with their changes,
  // held here (nothing else holds them) until their editor is presented again. `comesBack` is
  // false for one whose editor could not be made.
  struct FailedClose {
    std::shared_ptr<VeltoDocument> document;
    bool comesBack = true;
  };
  std::vector<FailedClose> failedCloses_;
  bool waitingForFreeBrowser_ = false;
  // The editor comes back on a held document and says why its save failed.
  void bringBack(const std::shared_ptr<VeltoDocument>& document);
  // Once the browser presents nothing: the first held document that comes back does, else the
  // first opened document waiting for its editor gets it.
  void bringBackFailedClosesWhenFree();
  // An opened document that gets no editor now: one whose file is in the editor or on its way
  // there closes (`keys` go to that editor), any other waits for its turn (`keys` dropped), one
  // that waited already (`waitedSince`) with its first mark.
  void letGoUnshown(const std::shared_ptr<VeltoDocument>& document, std::shared_ptr<ui::KeyHandover> keys,
                    std::optional<std::uint64_t> waitedSince = std::nullopt);
  // Whether the file at `url` is shown in the editor, or its editor comes at the next turn.
  bool editorComesFor(const std::filesystem::path& url) const;
  void editorCannotComeBack(const std::shared_ptr<VeltoDocument>& document);
  // An opened document whose file went (deleted or moved away, by the person or another program)
  // while it was read or waited for its editor: its open stops, closed without an editor or an
  // alert, and the keys typed for it are dropped. True when it stopped. Never one held after a
  // failed close, whose editor comes back to keep its changes
  // (documents_view_controller_delete.cpp).
  bool stopOpenOfGoneFile(const std::shared_ptr<VeltoDocument>& document,
                          const std::shared_ptr<ui::KeyHandover>& keys);
  void forgetFailedClose(const std::shared_ptr<VeltoDocument>& document);
  // The failed-save alert over whatever is shown, saying where the changes are.
  void sayFailedClose(const std::shared_ptr<VeltoDocument>& document, bool comesBack);
  EditorFactory editorFactory_;
  bool inCloudSection(const std::filesystem::path& url) const;
  // The selection's URLs in batch order: local section, then cloud, each by item index.
  std::vector<std::filesystem::path> selectedURLsInBatchOrder();

 public:
  // Share: the document opened, the export sheet presented from its model, the document closed.
  // What is typed while it is read goes to the sheet (dropped when none comes); asked again while
  // it is read, it is read once and shown once.
  void shareDocument(const std::filesystem::path& url);
  // Gives the listed document `url` the name `name` when it differs from its display name and is
  // free in its storage; a taken name shows the "Oops!" alert.
  void renameDocument(const std::filesystem::path& url, const std::string& name);
  void showNameInUseAlert(const std::string& name);
  void showNameNotAllowedAlert(const std::string& name);
  // The context menu of a document: Share, Rename, Duplicate, Delete. In edit mode the document
  // becomes the selection first, unless it is part of it.
  std::shared_ptr<ui::Menu> contextMenu(ui::CollectionView& view, const ui::IndexPath& indexPath,
                                        const QPoint& point) override;
  void showRenamePrompt(const std::filesystem::path& url);

  // A document to delete, with the storage it is listed in.
  struct DeletedDocument {
    std::filesystem::path url;
    bool inCloud = false;
  };
  // Moves the documents into the desktop's trash, one operation each on the document queue, in
  // order; those no trash can take are kept and asked about together ("Delete Permanently?")
  // once the batch is through (documents_view_controller_delete.cpp).
  void deleteDocuments(std::vector<DeletedDocument> documents);
  // The question for documents no trash could take: "Delete" removes them for good, "Cancel"
  // (also Return and Escape) keeps them.
  static std::shared_ptr<ui::AlertController> makePermanentDeletionAlert(const std::vector<DeletedDocument>& documents);
  void confirmPermanentDeletion(const std::vector<DeletedDocument>& documents);

  // The new-document sheet of a kind: a popover at "+" in regular width, a sheet in compact width.
  void presentNewDocumentSheet(DocumentFormat format);
  void presentDocumentPicker(int tag);
  // DocumentSizeViewControllerDelegate: an "Untitled" document written and opened in the editor.
  void createDocument(vl::Size size, vl::Color color, DocumentFormat type) override;
  // The "+" menu's items at this opening (the pasteboard item only while it holds an image).
  ui::MenuElements makeAddMenuElements();
  void importFromPasteboard();
  static constexpr int kFilesPickerTag = 1;
  static constexpr int kSpriteSheetPickerTag = 2;
  // The files dialog (tag 1, documents and pictures, several at once) and the sprite-sheet one
  // (tag 2, pictures only).
  void importFromFiles();
  void importSpriteSheet();
  // The picture dialog of the photo library's place (the user's Pictures folder), at "+".
  void importFromPhotos();
  // The types a picker offers, in order; the layered-picture type only when the registry knows it
  // (else "NoPhotoshopType" is recorded).
  static std::vector<std::string> pickerTypes(bool includingDocuments);
  // ui::DocumentPickerDelegate: picked copies go through the incoming-file dispatcher as one batch
  // whose failures are said in one alert (tag 1), or the first one opens the sprite-sheet form.
  void didPickDocuments(ui::DocumentPickerController& picker, const std::vector<std::filesystem::path>& urls) override;
  // The sprite-sheet form's frames: written as the animation "Sprite Sheet", not opened.
  void importSpriteSheetFrames(std::vector<std::shared_ptr<vl::Cel>> frames);
  // ui::ImagePickerDelegate: a picked file comes in (or is said not to) and the picker goes;
  // cancel dismisses it.
  void didFinishPicking(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) override;

 private:
  void shareItems();
  void duplicateItems();
  void deleteItems();
  void moveToCloud();
  void convertToAnimation();
  void newDocumentFromShortcut();

  std::vector<std::shared_ptr<DocumentEntry>> cloudDocuments_;
  std::vector<std::shared_ptr<LocalDocument>> localDocuments_;
  std::shared_ptr<DocumentBrowserQuery> browserQuery_;
  std::shared_ptr<LocalDocumentQuery> localQuery_;
  bool appearedOnce_ = false;
  // The local folder's first listing: back, or not back once the grace has passed.
  bool localListed_ = false;
  bool localListingOverdue_ = false;
  std::shared_ptr<platform::Timer> listingGraceTimer_;
  std::set<std::filesystem::path> editingURLs_;
  std::unique_ptr<ThumbnailManager> thumbnailManager_;
  std::shared_ptr<ui::BarButtonItem> space_;
  std::shared_ptr<ui::BarButtonItem> deleteButton_;
  std::shared_ptr<ui::BarButtonItem> duplicateButton_;
  std::shared_ptr<ui::BarButtonItem> convertToAnimationButton_;
  std::shared_ptr<ui::BarButtonItem> moveButton_;
  std::shared_ptr<ui::BarButtonItem> actionButton_;
  std::shared_ptr<ui::BarButtonItem> settingsButton_;
  QPointer<QLabel> welcomeLabel_;
  std::shared_ptr<ui::BarButtonItem> addButton_;
  platform::ObserverBag observers_;
  std::optional<std::shared_ptr<const vl::Image>> placeholderThumbnail_;  // looked up once
  // Says what the person's imports could not bring in: the "+" picks, and the picks of the screens
  // below the browser (a palette, a background's picture, the sprite-sheet form).
  std::shared_ptr<ImportFailurePresenter> importFailures_ = std::make_shared<ImportFailurePresenter>();
  QPointer<ui::CollectionView> collectionView_;
};

template <typename T>
std::weak_ptr<T> DocumentsViewController::weakAs() {
  auto self = std::static_pointer_cast<DocumentsViewController>(shared_from_this());
  return std::shared_ptr<T>(self, static_cast<T*>(this));
}

}  // namespace velto
