#pragma once
// The document class: one file being edited. It reads and writes the file under coordination on
// a serial file queue of its own, hands the bytes to its subclass on the main thread, follows its
// undo manager to know when it has unsaved changes, autosaves, and reacts when its file is
// deleted, moved or changed elsewhere. Main thread only, except where a function says otherwise.
//
// Both directions keep the costly conversion off the main thread: a read decodes on the file
// queue and loads on main; a write takes a snapshot of the state on main, at the moment the save
// is asked for, and encodes and writes it on the file queue.
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "platform/data.h"
#include "platform/dispatch_queue.h"
#include "platform/error.h"
#include "platform/file_coordinator.h"
#include "platform/file_manager.h"
#include "platform/file_names.h"  // kRecoveredSuffix, kOtherVersionSuffix
#include "platform/notification_center.h"
#include "platform/result.h"

namespace platform {

class ReadAfterWrites;
class UndoManager;

// Posted on the main thread, with the document as object, at every change of documentState().
// The user info holds the document under kDocumentKey as a std::weak_ptr<Document>, so an
// observer can read it without trusting the object pointer.
inline constexpr const char* kDocumentStateChangedNotification = "UIDocumentStateChangedNotification";
inline constexpr const char* kDocumentKey = "document";
// Posted on the main thread, with the document as object, after every save that failed (also
// one in a row of failures, which changes no state); saveError() tells why.
inline constexpr const char* kDocumentSaveDidFailNotification = "DocumentSaveDidFail";

// Posted on the main thread, with the document as object, when another program had changed the
// file while the document had unsaved changes: before anything was written over it, the file as
// that program left it was kept as a new file beside it, "<name> (other version)" (its path under
// kDocumentKeptFileKey, a std::filesystem::path). The document keeps its own version, which its
// next save writes to the file as usual.
inline constexpr const char* kDocumentKeptOtherVersionNotification = "DocumentKeptOtherVersion";
inline constexpr const char* kDocumentKeptFileKey = "keptFile";

// Posted on the main thread, with the document as object, each time the writing of the unsaved
// changes of a document whose file went has ended (keptChanges and keptChangesFailed say how).
inline constexpr const char* kDocumentKeptChangesNotification = "DocumentKeptChanges";

// The errors the document class makes itself. A save or a copy that failed because a copy could
// not be written (rather than the file itself) says which, with the file system's error as the
// underlying one, so reasonForFailure still gives its words.
inline constexpr const char* kDocumentErrorDomain = "platform.Document";
enum DocumentErrorCode : long {
  kDocumentSnapshotHoldsNoBytes = 0,
  // Another program's version of the file could not be kept beside it, so the file was not
  // written over.
  kDocumentOtherVersionNotKept = 1,
  // The unsaved changes of a document whose file went could be written nowhere; the description
  // names each place tried with its reason.
  kDocumentChangesNotKept = 2,
  // While quitting, a write did not end within quitWaitLimit(), or quitting was told not to wait
  // for it (skipFileWhenQuitting).
  kDocumentWriteDidNotEnd = 3,
  // The file the document read or last wrote was no longer at its path when a write was to go
  // there (deleted or moved away before the document heard of it): nothing was written under that
  // name, and the document takes its file as gone.
  kDocumentFileWent = 4,
};

// Posted on the main thread, with the document as object, before the document takes what it
// holds as final (a close, quitting, its file deleted, moved out of reach or changed by another
// program): a view editing the document ends the gesture under way on it now, as its release
// would end it, so that the document ends with it. Observers act before the post returns.
inline constexpr const char* kDocumentWillCommitEditingNotification = "DocumentWillCommitEditing";

// The item at a document's path is a folder (the class reads no folders).
struct DirectoryContents {
  std::filesystem::path url;
};
using DocumentContents = std::variant<Data, DirectoryContents>;

class Document : public FilePresenter, public std::enable_shared_from_this<Document> {
 public:
  enum State : unsigned {
    normal = 0,
    closed = 1,
    inConflict = 2,
    savingError = 4,
    editingDisabled = 8,
    progressAvailable = 16,
  };
  enum class ChangeKind { done = 0, undone = 1, cleared = 2, redone = 5 };

  // Unsaved changes are saved this long after the document first has some, unless the setting
  // below gives another delay.
  static constexpr auto kAutosaveDelay = std::chrono::seconds{10};
  // The setting of the autosave delay, in seconds: the environment variable, else the user default
  // (configured_value.h). Tests that drive the real program set it so that no autosave comes
  // between their steps, however slow the machine.
  static constexpr const char* kAutosaveDelayVariable = "VELTO_AUTOSAVE_DELAY_SECONDS";
  static constexpr const char* kAutosaveDelayKey = "VeltoAutosaveDelaySeconds";
  // The delay in force, read each time a document starts waiting to autosave: the setting when it
  // is a positive number of seconds, else kAutosaveDelay. Any thread.
  static std::chrono::milliseconds autosaveDelay();
  // The largest file a document reads.
  static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 31;
  // The unsaved changes of a document whose file went that could not be written are tried again
  // this long after the failure, the wait doubling after each failure up to the longest: a disk
  // that was full takes them once there is room again.
  static constexpr auto kKeepChangesRetryFirstDelay = std::chrono::seconds{5};
  static constexpr auto kKeepChangesRetryLongestDelay = std::chrono::minutes{2};
  // Quitting (SIGTERM at a logout, or after the person agreed) waits on the platform clock at most
  // this long (unless the setting below gives another bound) for the last writes of all open
  // documents together, then, from the moment the copies of what could not be written begin, at
  // most as long again for all those copies together, and, when some of them hung, as long again
  // for the copies that follow those at the next place: a disk that hangs must not keep the
  // program from ending (a logout kills it after about 90 seconds), and a copy to a healthy disk
  // gets its own time after a write or a copy that hung.
  static constexpr auto kQuitWaitLimit = std::chrono::seconds{20};
  // The setting of that bound, in seconds, read as the autosave delay's is: tests that drive the
  // real program set it so that no bound passes between their steps, however slow the machine.
  static constexpr const char* kQuitWaitVariable = "VELTO_QUIT_WAIT_SECONDS";
  static constexpr const char* kQuitWaitKey = "VeltoQuitWaitSeconds";
  // The bound in force, read each time quitting begins to keep the documents. Any thread.
  static std::chrono::milliseconds quitWaitLimit();
  // Where the unsaved changes go when no other place takes them: a folder of the data root,
  // "<root>/Library/Application Support/Recovered", each as "<name> (recovered).<extension>".
  static std::filesystem::path recoveryFolder();
  // The last place quitting tries when nothing under the data root takes the unsaved changes (a
  // full disk, folders that refuse every write, a disk that stopped answering): a folder of this
  // user's own in the system's temporary folder ($TMPDIR when it is an absolute path, else /tmp),
  // which others share, so made and used only as a PrivateFolder. Its name holds the user and a
  // digest of the data root's canonical path, "velto-recovered-<uid>-<digest>": a launch on
  // another data root never takes its files. Where that name is taken by something else, a
  // sibling of its own takes its place (temporary_recovery_folder.h). Named without asking the
  // data root's disk: by the canonical path found when the data root's lock was taken.
  static std::filesystem::path temporaryRecoveryFolder();
  // At launch, by the process of the program that runs on the data root, off the main thread: moves
  // what an earlier quitting kept in the temporary recovery folder and its siblings, in this run's
  // temporary folder, /tmp and /var/tmp, whatever TMPDIR the quit had (their regular
  // files whose names `isDocument` takes, and the marked temporaries of copies whose run ended
  // before they took their names, when `isWhole` (none: every one) finds their bytes a whole
  // document for the name they were for) into the recovery folder, from which they come into the
  // library as its own files do; other marked temporaries of ended runs there are removed. Each
  // copy comes in once: one that cannot be removed after it came in is recorded in the data root
  // by its stamp and left alone at later launches. What cannot move stays there for the next
  // launch, and standard error says so. Where they went.
  static std::vector<std::filesystem::path> bringInTemporaryCopies(
      const std::function<bool(const std::filesystem::path& name)>& isDocument,
      const std::function<bool(const std::filesystem::path& name, const Data& bytes)>& isWhole = {});
  // The serial queue on which copies go into the temporary recovery folder. Tests hold it to act
  // while such a copy is on its way.
  static const std::shared_ptr<DispatchQueue>& temporaryCopyQueue();

  explicit Document(std::filesystem::path fileURL);
  ~Document() override;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Any thread.
  std::filesystem::path fileURL() const;
  // The registered type of the file's extension (any case); empty when unknown.
  std::string fileType() const;
  std::string localizedName() const;

  unsigned documentState() const { return state_; }
  // One per document, made on first use; its steps count as changes.
  std::shared_ptr<UndoManager> undoManager();
  // True while what the person sees is not the state the file holds, and while a write is on its
  // way (until it lands, the file may hold neither).
  bool hasUnsavedChanges() const { return stateId_ != writtenStateId_ || writesFinished_ < writesAsked_; }
  // The state shown now: every change, undo and redo gives another id, and two states that read
  // the same id are the same.
  std::uint64_t stateId() const { return stateId_; }
  // A change the undo manager does not report: done is a change that is no undo step (a setting
  // stored in the document), which stays whatever is undone or redone after it, so no undo or
  // redo makes the document clean again until the next write; undone and redone move along the
  // undo history as the undo manager's own steps do; cleared takes the current state as the file's.
  void updateChangeCount(ChangeKind kind);

  // Why the latest save failed, while saves fail; none once one succeeds (or the changes were
  // cleared).
  const std::optional<Error>& saveError() const { return saveError_; }
  // How many saves have failed since the last that worked.
  int failedSavesInARow() const { return failedSavesInARow_; }
  // A person's words for why a save failed: the system's text for a file error ("No space left
  // on device"), else the error's own description.
  static std::string reasonForFailure(const Error& error);
  // Why the latest read of the file (an open, a revert) failed: the file layer's error
  // (kFileErrorDomain) when the disk would not let the file be looked at or read (EIO, ESTALE,
  // EACCES), else the error the subclass's load gave for what the file holds; none once a read
  // worked or was not wanted any more.
  const std::optional<Error>& readError() const { return readError_; }

  // Completions run on the main thread.
  // Reads what this process last wrote to the file: a write or a close of another document of the
  // same file still under way when the open is asked for is waited for (on the file queue, never
  // on main), and the file is read again when one begins while it is read. A file that went while
  // it was read (deleted or moved away: its name is gone), before the document could hear of it,
  // is taken as gone once the document is open: editing is disabled
  // (accommodatePresentedItemDeletion), as for any file that goes while open. Another file at its
  // name by then (by its device and inode) is read in its place once before the completion. A file
  // the disk fails to let it look at (EIO, ESTALE, EACCES) is not opened: the completion gets false.
  // When it gets false, readError() says why.
  void open(std::function<void(bool)> completion);
  // Saves what is unsaved (an undo step of this same event included), waits for the writes
  // already asked for, and writes again while a change came in meanwhile; closes once the file
  // holds the newest state. When the file cannot be written the document stays open with its
  // changes and the completion gets false; to close without saving, clear the changes first
  // (updateChangeCount with cleared).
  void close(std::function<void(bool)> completion);
  void save(std::function<void(bool)> completion);
  // Saves only when there are unsaved changes and editing is not disabled (true otherwise).
  void autosave(std::function<void(bool)> completion);
  void revertToContentsOfFile(std::function<void(bool)> completion);

  // Keeps the unsaved changes of every open document before returning, as quitting does (main
  // thread; blocks on the file queues and the copies' queues, at most quitWaitLimit() for the
  // writes, then as long again for the copies, and as long again for the copies after those that
  // hung): first every document's write to its file, waited for together; then a copy
  // (writeKeptChanges) of each whose changes are not in its file, waited for together, which goes
  // to the temporary recovery folder where no place under the data root can take it; then, for
  // each copy still on its way, another at the next place (the recovery folder, then the
  // temporary recovery folder, also for one into the recovery folder still on its way at half
  // that time); standard error names where the changes of each went, or what could not be kept.
  static void saveAllOpenDocuments();
  // Whether quitting must wait or ask: an open document has changes a save would write (editing
  // not disabled), a copy of it is still being written, a copy that was to hold its changes
  // could not be written (copyFailed), or its file went and some of its changes are in no copy
  // (hasUnkeptChanges). Commit what is being edited first (commitAllEditing) for the answer to
  // count it.
  static bool openDocumentsHaveUnsavedChanges();
  // The open documents that count for it, in the order they were opened: those whose unsaved
  // changes quitting now would lose. Main thread.
  static std::vector<std::shared_ptr<Document>> openDocumentsWithUnsavedChanges();
  // Saves every open document that has unsaved changes, each on its file queue, after committing
  // what is being edited in each, and writes again the unsaved changes of a document whose file
  // went that no copy holds; `completion` runs on main once every one of those writes is in and
  // every copy being written has ended, with the documents that could not be written or whose
  // copy failed (at once when there is nothing to save or wait for). Main thread; nothing waits.
  static void saveAllOpenDocuments(std::function<void(std::vector<std::shared_ptr<Document>> unwritten)> completion);
  // commitAllEditing for every open document.
  static void commitEditingOfOpenDocuments();

  // Main thread. What is being edited becomes a change of the document now: the views end their
  // gestures under way (kDocumentWillCommitEditingNotification), the subclass commits what it
  // keeps pending (commitEditing, a text being typed), and the undo step of this same event is
  // counted at once rather than at the event's end.
  void commitAllEditing();

  // Copies written beside the file or into the library while the document is open ("(other
  // version)", a subclass's copy of its unsaved changes): quitting waits for them. Main thread.
  bool isWritingCopy() const { return copiesInFlight_ > 0; }
  // A write of the document is on its way to its file (asked for, not yet reported back). Main
  // thread.
  bool isWriting() const { return writesFinished_ < writesAsked_; }
  // The last copy could not be written: what it was to hold is nowhere but in memory. Cleared by
  // a copy or a save that works. saveError() then says why.
  bool copyFailed() const { return copyFailed_; }

  // The unsaved changes of a document whose file went (deleted, or moved out of reach): editing
  // is disabled, and they are written elsewhere (writeKeptChanges) before anyone is told, again
  // for changes made while that is written. While they cannot be, they are tried again by
  // themselves (after kKeepChangesRetryFirstDelay, then ever less often), at a close (which fails
  // while they stay unkept, so the document stays open with them), by saving everything and by
  // keepChangesAgain; never dropped but by clearing them (updateChangeCount with cleared).
  // Where the latest copy that worked went; none before one has.
  const std::optional<std::filesystem::path>& keptChanges() const { return keptChanges_; }
  // The latest copy failed (saveError() says why): the changes made since the copy keptChanges()
  // holds (all of them without one) are nowhere but in memory.
  bool keptChangesFailed() const { return keptChangesFailed_; }
  // The file went and the document holds changes no copy holds (none is written yet, or the
  // latest failed, or they came after it).
  bool hasUnkeptChanges() const;
  // A copy of them is being written.
  bool isKeepingChanges() const { return keepingChanges_ > 0; }
  // Writes them again now (a person's Try Again); true when a copy began or is already on its way.
  bool keepChangesAgain();
  // The next quitting (a person chose to quit without waiting for this document's save) neither
  // writes the document to its file nor waits for a write on its way there: its unsaved changes
  // go straight to a copy (writeKeptChanges), with the copies' own time limit. Main thread.
  void skipFileWhenQuitting() { skipsFileWhenQuitting_ = true; }

  // The serial queue on which this document's reads and writes run, in the order they were asked
  // for; work put there runs between them (tests hold it to act between a request and its write).
  // Any thread.
  const std::shared_ptr<DispatchQueue>& fileQueue() const { return fileQueue_; }

  // FilePresenter. The callbacks run on the main thread; overrides call the base first.
  std::filesystem::path presentedItemURL() const override { return fileURL(); }
  Executor presentedItemOperationQueue() const override;
  void accommodatePresentedItemDeletion(std::function<void(std::optional<Error>)> done) override;
  void presentedItemDidMove(const std::filesystem::path& newURL) override;
  void presentedItemDidChange() override;

 protected:
  // File queue, after every successful read and before the load on main: a subclass may turn the
  // contents into its own form here, off the main thread, touching nothing the main thread uses.
  // What it returns is handed to the load that follows through decodedContents(). The default
  // decodes nothing.
  virtual std::any decode(const DocumentContents& contents, const std::string& typeName);
  // Main thread. The file's contents in; false with `error` set when they cannot be used.
  virtual bool load(const DocumentContents& contents, const std::string& typeName, Error* error) = 0;
  // Main thread, during load: what decode made of these same contents (empty when load was called
  // otherwise). A load may move from it.
  std::any& decodedContents() { return decoded_; }
  // Main thread. The bytes to write; none with `error` set when there are none.
  virtual std::optional<Data> contents(const std::string& typeName, Error* error) = 0;
  // Main thread, when a save is asked for: what the write is to hold, as it is at this moment;
  // none with `error` set when there is nothing to write. Whatever changes afterwards belongs to
  // the next save. The default takes contents() itself. A subclass whose bytes are costly to
  // make returns a cheap copy of its state here that later changes do not touch, and makes the
  // bytes from it in encode.
  virtual std::optional<std::any> snapshotContents(const std::string& typeName, Error* error);
  // File queue, before the write: the bytes of what snapshotContents took; none with `error` set
  // when they cannot be made, which fails the save. Also on the copy queue, for a copy of the
  // unsaved changes (the default writeKeptChanges), possibly while the file queue encodes another
  // snapshot: touches nothing but its snapshot. The default hands on the bytes the default
  // snapshot holds.
  virtual std::optional<Data> encode(std::any snapshot, const std::string& typeName, Error* error);
  // Main thread, before the last write of a close and of quitting (never before an autosave): a
  // subclass commits what is still being edited and not yet a change (a text being typed), so
  // that the document ends with it. The default commits nothing.
  virtual void commitEditing() {}
  // Main thread: a copy (see isWritingCopy) begins; each is ended once with copyDidEnd, on main,
  // with the error it failed with.
  void copyWillBegin();
  void copyDidEnd(std::optional<Error> failure);
  // Writes the unsaved changes of a document whose file went (see keptChanges): on a queue of the
  // subclass's choosing, makes the bytes of `snapshot` (what snapshotContents took) and writes
  // them over `again` when an earlier copy went there, else where the person finds them, never
  // replacing anything; then calls `landed` once, on that queue, with where they went or why
  // they could not go anywhere (changesNotKept naming each place tried). Must not wait for the
  // main thread: quitting waits for `landed` on it, and must not wait behind the document's own
  // writes: a write stuck on a disk that stopped answering holds the file queue. The default does
  // it on a queue of its own (the copy queue), into the recovery folder (keepInRecoveryFolder),
  // with fileManager().
  using KeptChangesLanded = std::function<void(Result<std::filesystem::path>)>;
  virtual void writeKeptChanges(std::any snapshot, std::optional<std::filesystem::path> again,
                                KeptChangesLanded landed);
  // Main thread, each time the writing of the unsaved changes of a document whose file went has
  // ended (after a copy made for changes that came meanwhile, only once that one has), before
  // kDocumentKeptChangesNotification is posted. The default does nothing.
  virtual void keptChangesDidEnd() {}
  // Any thread: `bytes` as "<stem> (recovered)<extension>" of `fileURL` in the recovery folder
  // (made when missing), under the first free name, through `files`; where they went.
  static Result<std::filesystem::path> keepInRecoveryFolder(const Data& bytes, const std::filesystem::path& fileURL,
                                                            const FileManager& files);
  // The error of changes that could be written nowhere: each place tried with its error, in the
  // order tried; the first error is the underlying one (the reason a person reads).
  static Error changesNotKept(const std::vector<std::pair<std::filesystem::path, Error>>& tried);
  // The file operations of reads, writes and copies. Tests of the window between the document's
  // look at the file and its write override it to act inside that window, or make copies fail.
  virtual const FileManager& fileManager() const { return FileManager::defaultManager(); }

 private:
  // A write as it was asked for: its place among the writes (0: it never reached the file
  // queue), and the state it holds.
  struct WriteMark {
    std::uint64_t sequence = 0;
    std::uint64_t state = 0;
  };

  // What the work of copies of the unsaved changes reports from its own thread (kept by
  // shared_ptr, so that work outliving the document still has it), and what quitting waits for
  // on the main thread, where their reports would come too late (document.cpp).
  struct ChangesCopies;
  // A write's report as it lands on the file queue, for quitting (document.cpp).
  struct WriteLanding;
  // The newest write that landed in the file, as the file queue saw it: what the file holds when
  // quitting, which runs no later main-queue turn, says what became of the changes (document.cpp).
  struct LandedWrites;
  // What quitting knows of one document while it keeps the unsaved changes of all of them
  // (document_quitting.cpp).
  struct Quitting;

  void setState(unsigned state);
  void addState(unsigned bits) { setState(state_ | bits); }
  void removeState(unsigned bits) { setState(state_ & ~bits); }
  // The undo manager's steps: done (a new step, which makes every state undone before it
  // unreachable), undone, redone; also cleared.
  void undoHistoryDidChange(ChangeKind kind);
  // updateChangeCount(done): a new state, and every state undo or redo reaches a new one too.
  void changeOutsideUndoHistory();
  // Starts or cancels the autosave after the unsaved state may have changed.
  void unsavedChangesDidChange(bool hadUnsavedChanges);
  // The current state counts as the file's: writes asked for earlier no longer move the count.
  void markSaved();
  void cancelAutosave();
  // Reads the file on the file queue, then loads it on main, unless `stillWanted` (asked on main
  // once the file is read) says no: then the completion gets false. With `afterWrites`, the read
  // waits for the writes of other documents it names, and is made again when one began while it
  // read.
  void read(std::function<void(bool)> completion, std::function<bool()> stillWanted = nullptr,
            std::shared_ptr<ReadAfterWrites> afterWrites = nullptr);
  // The file read again in place of the document's state, as revertToContentsOfFile.
  void revert(std::function<void(bool)> completion, std::function<bool()> stillWanted);

  // Another program's version of the file (document_outside.cpp).
  // What the file held when the document last read or wrote it: one that differs from it was
  // changed by someone else.
  struct KnownFile {
    FileStamp stamp;
    std::size_t digest = 0;
  };
  static std::size_t digestOf(const Data& bytes);
  // Any thread.
  void rememberFile(const KnownFile& file);
  // File queue, with the file claimed: when another program changed the file since the document
  // last read or wrote it, keeps that version as a new file beside it and tells main. An error
  // when it could not be kept (the file must then not be written over).
  std::optional<Error> keepOtherVersion(const std::filesystem::path& path);
  // Main: keepOtherVersion on the file queue, before any write asked for later.
  void keepOtherVersionSoon();
  // The error of a save or a copy that failed because another program's version could not be
  // kept, wrapping why (kDocumentOtherVersionNotKept).
  static Error otherVersionNotKept(const Error& why);
  // File queue, with the file claimed, right after the write put the document's version in
  // place: what the swap took away from the path (`previous`) is removed when it is the file the
  // document knew, and kept as "(other version)" when another program wrote it meanwhile. An
  // error when it could not be kept; the swap is then undone, so their version is at the path
  // again.
  std::optional<Error> settleReplacedFile(const std::filesystem::path& path, const std::filesystem::path& previous);
  // File queue: keeps another program's version (its bytes read from `from`) as "(other
  // version)" beside `path`, moving `from` there when `move`, copying it otherwise; tells main.
  std::optional<Error> keepAsOtherVersion(const std::filesystem::path& path, const std::filesystem::path& from,
                                          const Data& bytes, bool move);
  // Runs `work` on main once no copy is being written (at once when none is).
  void whenCopiesWritten(std::function<void()> work);
  // Main thread: takes the snapshot, then encodes and writes it on the file queue; the completion
  // runs on main once the write has landed.
  void write(std::function<void(bool)> completion);
  // The write of what is unsaved now: takes the snapshot on main and makes the job that encodes
  // and writes it (run on the file queue, it says why it failed); none when there is nothing to
  // write, and the failure has then gone through didWrite.
  struct PreparedWrite;
  std::optional<PreparedWrite> prepareWrite(const std::function<void(bool)>& completion);
  // Quitting: the write of what is unsaved now, queued like any other, but reporting on the
  // landing's signal (no main-queue turn comes); none when it failed at once (see prepareWrite).
  std::shared_ptr<WriteLanding> startWriteWhileQuitting();
  // Quitting, once it has waited `waited` for the landing: the write's failure, or
  // kDocumentWriteDidNotEnd when it has not landed; through didWrite. Whether it was written.
  bool endWriteWhileQuitting(WriteLanding& landing, Duration waited);
  void didWrite(std::optional<Error> failure, WriteMark mark, const std::function<void(bool)>& completion);
  // File queue, with the file claimed: whether the file the document read or last wrote is no
  // longer at `path` (the name is gone) while its folder is, so that a write would make a new file
  // under the name (never for a document that knew of no file there). An error when the look at
  // `path` failed otherwise: nothing is known of it.
  Result<bool> knownFileWentFrom(const std::filesystem::path& path);
  // Main: a write found its file gone from `path` (kDocumentFileWent) and wrote nothing. When the
  // document has heard meanwhile that its file moved, it writes there instead; otherwise it takes
  // the file as gone, as a deletion, and the completion gets false.
  void writeFoundFileGone(const std::filesystem::path& path, WriteMark mark, const std::function<void(bool)>& completion);
  // Main, once the document is open after a read, then `opened`: the file it read is not at its
  // path any more (the name is gone): taken as gone; another file is there (by its device and
  // inode): read in its place first, once. A look that fails changes nothing.
  void followFileSinceRead(std::function<void()> opened);
  // Main: the file went before the document could hear of it: as a deletion.
  void takeFileAsGone();
  // The close's work: writes until nothing is unsaved, then closes; false when a write fails.
  void closeOnceWritten(std::function<void(bool)> completion);
  // Whether a save has something to write: unsaved changes, open, editing not disabled.
  bool needsSaving() const;
  // Whether quitting must wait for it or ask: a save has something to write, a copy of it is
  // being written, the last copy failed, or its file went and some of its changes are in no copy.
  bool holdsUnsavedWork() const { return needsSaving() || isWritingCopy() || copyFailed() || hasUnkeptChanges(); }
  // For quitting and saving everything: saveAllOpenDocuments(), from the first open document
  // told of the termination (`initiator`; the others, told after it, then do nothing), or from
  // none.
  static void keepOpenDocumentsBeforeQuitting(const Document* initiator);
  // Its work, for these documents (document_quitting.cpp).
  static void keepBeforeQuitting(const std::vector<std::shared_ptr<Document>>& documents);
  // Keeping the unsaved changes of a document whose file went (see keptChanges).
  void keepChanges();
  // Where a copy of the unsaved changes goes: its own place (writeKeptChanges, the subclass's
  // choice), the recovery folder, or the temporary recovery folder. Quitting takes the next one
  // when a copy hangs: the disk under that place stopped answering.
  enum class CopyPlace { own = 0, recoveryFolder = 1, temporaryFolder = 2 };
  static constexpr std::size_t kCopyPlaces = 3;
  // Hands a copy of the current state to `place`, over `again` (its own place only); false when
  // there is no snapshot to copy (the copy then ended at once with that failure). The recovery
  // folder's copy runs on a queue of its own, not behind a copy that hangs, whatever the
  // subclass's own place: quitting's copy of a document whose file or whose copy stopped
  // answering, where the subclass's place (its library, on the same disk as likely as not) would
  // hang as well.
  bool startKeepingChanges(std::optional<std::filesystem::path> again, CopyPlace place = CopyPlace::own);
  // The copies of the recovery folder and of the temporary recovery folder: on their queues,
  // makes the bytes of `snapshot` and writes them there; then `landed`, as writeKeptChanges does.
  void writeIntoRecoveryFolder(std::any snapshot, KeptChangesLanded landed);
  void writeIntoTemporaryFolder(std::any snapshot, KeptChangesLanded landed);
  // What each copy does on its queue: makes the bytes of `snapshot`, hands them to `keep`, and
  // calls `landed` with where they went, or why not (naming `place` when `keep` failed). The
  // queue is held until the block has run.
  void encodeAndKeepOn(const std::shared_ptr<DispatchQueue>& queue, std::any snapshot, std::filesystem::path place,
                       std::function<Result<std::filesystem::path>(const Data& bytes)> keep, KeptChangesLanded landed);
  // Any thread: `bytes` as "<stem> (recovered)<extension>" of `fileURL` in the temporary recovery
  // folder (made when missing), under the first free name; where they went.
  static Result<std::filesystem::path> keepInTemporaryFolder(const Data& bytes,
                                                             const std::filesystem::path& fileURL);
  // The error of changes that could be written neither where `notKept` says nor in `place`.
  Error alsoNotKeptIn(const Error& notKept, const std::filesystem::path& place, const Error& why) const;
  void didKeepChanges(std::uint64_t state, Result<std::filesystem::path> where);
  void scheduleKeepingChangesAgain();
  void cancelKeepingChangesAgain();
  // copyDidEnd in two steps: the state of the copies, then the work waiting for them.
  void noteCopyEnded(std::optional<Error> failure);
  void runAfterCopies();
  // Quitting: says on standard error where the unsaved changes went, or what could not be kept,
  // `copyWaited` being how long quitting waited for a copy still on its way.
  void reportKeptWhileQuitting(const Quitting& quitting, Duration copyWaited);
  void observeApplication();

  mutable std::mutex urlMutex_;  // fileURL_ is read by the coordinator on other threads
  std::filesystem::path fileURL_;
  unsigned state_ = closed;
  std::any decoded_;  // main thread, set only while load runs
  // Every state the undo history can reach has an id of its own, never given twice: a new step
  // after undoing gets a fresh one, so it never passes for the state that was saved. The ids of
  // the states undo and redo go back to mirror the undo manager's steps (oldest first).
  std::uint64_t stateId_ = 0;
  std::uint64_t lastStateId_ = 0;
  std::vector<std::uint64_t> undoStateIds_;
  std::vector<std::uint64_t> redoStateIds_;
  // The state the last write that worked left in the file.
  std::uint64_t writtenStateId_ = 0;
  // The state the latest write asked for holds (it may still be on its way).
  std::uint64_t askedStateId_ = 0;
  // Writes are numbered as they are asked for; a finished write counts only when no later one
  // (nor a clear or a revert) has already been counted, since the file queue writes in order.
  std::uint64_t writesAsked_ = 0;
  std::uint64_t writesCounted_ = 0;
  // The latest write whose report has reached the main thread: those before it are done too.
  std::uint64_t writesFinished_ = 0;
  std::optional<Error> saveError_;
  int failedSavesInARow_ = 0;
  std::optional<Error> readError_;
  std::shared_ptr<UndoManager> undoManager_;
  std::shared_ptr<DispatchQueue> fileQueue_;
  CancelHandle autosaveTimer_;
  ObserverBag observers_;     // of the undo manager, for the document's life
  ObserverBag appObservers_;  // of the application's state, while open
  std::mutex knownFileMutex_;  // the file queue and main
  std::optional<KnownFile> knownFile_;
  // Copies being written (main thread), and what waits for them.
  int copiesInFlight_ = 0;
  bool copyFailed_ = false;
  std::vector<std::function<void()>> afterCopies_;
  // The unsaved changes of a document whose file went (main thread): the copy on its way, the
  // state the latest that worked holds, and when it is tried again.
  // Copies on their way: quitting may have one more going while one hangs.
  int keepingChanges_ = 0;
  std::optional<std::filesystem::path> keptChanges_;
  std::uint64_t keptStateId_ = 0;
  bool keptChangesFailed_ = false;
  CancelHandle keepAgainTimer_;
  Duration keepAgainDelay_{};
  std::shared_ptr<ChangesCopies> changesCopies_;
  std::shared_ptr<LandedWrites> landedWrites_;
  // The default writeKeptChanges' queue, made on first use (main thread).
  std::shared_ptr<DispatchQueue> copyQueue_;
  // Quitting (main thread): a person chose not to wait for the file (skipFileWhenQuitting); this
  // document's changes were kept by the quitting of another open document in the termination
  // being posted, so its own observer has nothing to do.
  bool skipsFileWhenQuitting_ = false;
  bool keptForQuitting_ = false;
};

}  // namespace platform
