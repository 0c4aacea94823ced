/*
 * Builds the pickers' panels from embedded non-native file dialogs or a font list, remembers a
 * folder per purpose in the user defaults, and turns dialog signals or injected answers into
 * delegate calls. Each controller makes its dialog in loadView and wires its signals to pick and
 * cancel. In viewDidAppear it focuses the name field and asks deliverPickerAnswer for an injected
 * answer. The document picker copies the files into a fresh temporary folder when asked to,
 * dismisses itself, then tells its delegate; the image picker tells its delegate and leaves
 * dismissal to it. PickerFolders supplies each dialog's starting folder and records where each
 * pick lay.
 */
#include "ui/pickers.h"

#include <QDir>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>
#include <QTreeView>
#include <QImageReader>
#include <QListWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/log.h"
#include "platform/type_registry.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "ui/main_thread.h"
#include "ui/picker_answers.h"

namespace ui {

namespace {

// The preferred size of the file panels; fitColumns also uses its width as a floor before the
// splitter has its real width.
constexpr QSize kDialogSize(640, 420);
constexpr QSize kFontListSize(320, 400);

// One decoder for all image pickers, process-wide; while it is empty, decode falls back to
// QImageReader.
ImagePickerController::Decoder& decoderHook() {
  static ImagePickerController::Decoder decoder;
  return decoder;
}

// The embedded dialog. The files selected in the folder it shows are the pick. A completion chosen
// from the name field's list stays selected as well, unseen when it lies in another folder, and
// the dialog's own accept would open that folder or take that file instead of, or beside, the
// files picked since.
class EmbeddedFileDialog : public QFileDialog {
 public:
  explicit EmbeddedFileDialog(const QString& folder) : QFileDialog(nullptr, QString(), folder) {}

  void accept() override {
    // Only opening one or more existing files takes the list's selection; save and folder modes
    // always go to the base accept.
    const QStringList files = acceptMode() == AcceptOpen && (fileMode() == ExistingFiles || fileMode() == ExistingFile)
                                  ? shownSelectedFiles()
                                  : QStringList();
    // With no file selected in the list, the base accept handles the typed name, including opening
    // a folder.
    if (files.isEmpty()) {
      QFileDialog::accept();
      return;
    }
    // The signals are emitted as the base class would, then QDialog::accept closes the dialog
    // without QFileDialog's own reading of the name field, so a completion left there is not
    // added.
    emit filesSelected(files);
    if (files.size() == 1) emit fileSelected(files.front());
    QDialog::accept();
  }

 private:
  // The files selected among those shown (the list's two views share one selection); folders left
  // out, which the dialog's own accept opens when nothing else is selected.
  QStringList shownSelectedFiles() const {
    // Looks the view up by its object name in Qt's widget dialog; if none is found the result is
    // empty and accept falls back to the base behaviour.
    auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (list == nullptr || list->selectionModel() == nullptr) return {};
    QStringList files;
    for (const QModelIndex& row : list->selectionModel()->selectedRows()) {
      // Only rows directly under the shown folder count; a completion from another folder stays
      // selected under a different parent and is skipped here.
      if (row.parent() != list->rootIndex()) continue;
      const QString path = row.data(QFileSystemModel::FilePathRole).toString();
      // Folders, and paths that no longer exist, are dropped.
      if (!path.isEmpty() && QFileInfo(path).isFile()) files << path;
    }
    return files;
  }
};

// The detail view's columns as wide as what they show (names, sizes, kinds, dates; a stretched
// last column could end up narrower); the places beside it as wide as their names, up to a third
// of the dialog.
void fitColumns(QFileDialog* dialog) {
  if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    details->header()->setStretchLastSection(false);
  }
  auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
  // The places width is set only when both widgets exist and the splitter holds exactly its two
  // panes.
  if (places == nullptr || splitter == nullptr || splitter->count() != 2) return;
  // The widest place name, plus the frame on both sides, twice the spacing and 8 pixels to spare.
  const int wanted = places->sizeHintForColumn(0) + 2 * places->frameWidth() + places->spacing() * 2 + 8;
  const int total = std::max(splitter->width(), kDialogSize.width());
  // For example, wanting 250 pixels in a 640-pixel dialog gives min(250, 213) = 213 for the places
  // and 427 for the list.
  const int side = std::min(wanted, total / 3);
  splitter->setSizes({side, total - side});
}

}  // namespace

QFileDialog* makeEmbeddedFileDialog(const QString& folder) {
  auto* dialog = new EmbeddedFileDialog(folder);
  // Qt::Widget lets the dialog live inside the presenting panel instead of opening a window of its
  // own.
  dialog->setWindowFlags(Qt::Widget);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // The type list names every extension: it would make the dialog wider than a small window.
  for (auto* combo : dialog->findChildren<QComboBox*>()) {
    // The combo is sized for 12 characters plus its icon instead of its longest entry.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
  }
  fitColumns(dialog);
  return dialog;
}

void focusFileName(QFileDialog* dialog) {
  auto* field = dialog != nullptr ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
  // A hidden field, or a dialog of the wrong mode, is left alone.
  if (field == nullptr || !field->isVisible()) return;
  field->setFocus(Qt::TabFocusReason);
  field->selectAll();
}

namespace {

// A folder that can be opened now.
bool isFolder(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path yield false instead of throwing.
  return !path.empty() && std::filesystem::is_directory(path, error);
}

std::filesystem::path homeFolder() { return std::filesystem::path(QDir::homePath().toStdString()); }

QWidget* wrap(QWidget* inner) {
  auto* root = new QWidget();
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(inner);
  return root;
}

std::vector<std::filesystem::path> toPaths(const QStringList& files) {
  std::vector<std::filesystem::path> paths;
  for (const QString& file : files) paths.emplace_back(file.toStdString());
  return paths;
}

}  // namespace

// --- folder memory --------------------------------------------------------------------------

std::string PickerFolders::defaultsKey(FolderPurpose purpose) {
  switch (purpose) {
    case FolderPurpose::exports: return "LastFolderExport";
    case FolderPurpose::importPictures: return "LastFolderImportPictures";
    case FolderPurpose::importSpriteSheets: return "LastFolderImportSpriteSheets";
    case FolderPurpose::importPalettes: return "LastFolderImportPalettes";
    case FolderPurpose::backgroundPicture: return "LastFolderBackgroundPicture";
  }
  // Reached only for a value outside the enumerators listed above.
  return "LastFolder";
}

std::filesystem::path PickerFolders::firstFolder(FolderPurpose) {
  // Pixel art comes from and goes to the user's Pictures folder (under home unless the desktop's
  // user folders say otherwise), made the first time: without it the dialog would open on its
  // parent with "Pictures" typed in as a file name.
  const QString location = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const std::filesystem::path pictures =
      location.isEmpty() ? homeFolder() / "Pictures" : std::filesystem::path(location.toStdString());
  std::error_code error;
  // The error is ignored because the check below decides: if a file sits at that path, creation
  // fails and home is used instead.
  std::filesystem::create_directories(pictures, error);
  return isFolder(pictures) ? pictures : homeFolder();
}

std::filesystem::path PickerFolders::folder(FolderPurpose purpose) {
  // A stored folder is used only while it still exists; a deleted one falls back to the first
  // folder.
  if (auto last = platform::UserDefaults::standard().string(defaultsKey(purpose)); last && isFolder(*last)) {
    return std::filesystem::path(*last);
  }
  return firstFolder(purpose);
}

void PickerFolders::remember(FolderPurpose purpose, const std::filesystem::path& pickedFolder) {
  // Anything that is not an existing folder is ignored, so a pick whose folder has since gone is
  // not recorded.
  if (!isFolder(pickedFolder)) return;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(pickedFolder, error);
  // Copies handed over from the program's own temporary folder say nothing about the user's.
  const auto normal = (error ? pickedFolder : absolute).lexically_normal();
  // Compared by path elements: a sibling whose name merely starts like "tmp" is the user's.
  const auto underTmp = normal.lexically_relative(platform::Container::tmp().lexically_normal());
  // For example, with tmp at /c/tmp, the folder /c/tmp/copy gives "copy" and is skipped, while
  // /c/tmp-mine gives "../tmp-mine" and is stored. An empty relative path, when the two share no
  // base, is stored too.
  if (!underTmp.empty() && *underTmp.begin() != "..") return;
  platform::UserDefaults::standard().set(defaultsKey(purpose), normal.string());
}

// --- documents ------------------------------------------------------------------------------

void DocumentPickerDelegate::didPickDocuments(DocumentPickerController& picker,
                                              const std::vector<std::filesystem::path>& urls) {
  // An empty list calls nothing.
  if (!urls.empty()) didPickDocument(picker, urls.front());
}

DocumentPickerController::DocumentPickerController(std::vector<std::string> contentTypes, bool asCopy, Mode mode)
    : contentTypes_(std::move(contentTypes)),
      asCopy_(asCopy),
      mode_(mode),
      purpose_(mode == Mode::folder ? FolderPurpose::exports : FolderPurpose::importPictures) {
  setModalPresentationStyle(ModalPresentationStyle::formSheet);
  setPreferredContentSize(kDialogSize);
}

void DocumentPickerController::loadView() {
  // The folder, like the selection mode below, is read once here, so setters called after the view
  // has loaded have no effect on the dialog.
  auto* dialog = makeEmbeddedFileDialog(QString::fromStdString(PickerFolders::folder(purpose_).string()));
  if (mode_ == Mode::folder) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog->setFileMode(allowsMultipleSelection_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFiltersForTypes(contentTypes_));
  }
  // filesSelected comes from EmbeddedFileDialog::accept or the base accept; a rejection of the
  // dialog becomes cancel.
  QObject::connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) { pick(toPaths(files)); });
  QObject::connect(dialog, &QFileDialog::rejected, this, [this] { cancel(); });
  setView(wrap(dialog));
}

void DocumentPickerController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  focusFileName(view()->findChild<QFileDialog*>());
  deliverPickerAnswer(*this, PickerKind::documents, [this](const PickerAnswer& answer) {
    // The dialog may already have finished the picker before the queued answer runs.
    if (finished_) return;
    answer.cancelled ? cancel() : pick(answer.urls);
  });
}

void DocumentPickerController::pick(const std::vector<std::filesystem::path>& urls) {
  // finished_ makes pick and cancel one-shot, whichever of the dialog, the answer or a direct call
  // comes first.
  if (finished_) return;
  finished_ = true;
  // In folder mode the chosen folder itself is remembered; otherwise the parent of the first file.
  if (!urls.empty()) PickerFolders::remember(purpose_, mode_ == Mode::folder ? urls.front() : urls.front().parent_path());
  std::vector<std::filesystem::path> handed;
  if (asCopy_ && mode_ == Mode::open) {
    // Each pick gets its own folder, so names never clash with earlier copies.
    const std::filesystem::path folder = platform::Container::tmp() / platform::Uuid::random().string();
    const auto& files = platform::FileManager::defaultManager();
    // If the folder cannot be made, nothing is handed over and the delegate hears wasCancelled; a
    // file that fails to copy is logged and left out.
    if (files.createDirectory(folder, true).ok()) {
      for (const auto& url : urls) {
        const std::filesystem::path copy = folder / url.filename();
        if (files.copyItem(url, copy).ok()) {
          handed.push_back(copy);
        } else {
          platform::log::system("Document picker could not copy " + url.filename().string());
        }
      }
    }
  } else {
    handed = urls;
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  std::weak_ptr<DocumentPickerDelegate> delegateRef = delegate_;
  // The picker dismisses itself first and tells the delegate in the completion, so the delegate
  // sees the picker gone. Weak references mean that a picker or delegate freed by then gets no
  // call.
  dismiss(true, [weak, delegateRef, handed] {
    auto self = std::static_pointer_cast<DocumentPickerController>(weak.lock());
    auto delegate = delegateRef.lock();
    if (!self || !delegate) return;
    // An empty result, whether from no selection or from every copy failing, reaches the delegate
    // as a cancel.
    if (handed.empty()) {
      delegate->wasCancelled(*self);
    } else {
      delegate->didPickDocuments(*self, handed);
    }
  });
}

void DocumentPickerController::cancel() {
  if (finished_) return;
  finished_ = true;
  std::weak_ptr<ViewController> weak = weak_from_this();
  std::weak_ptr<DocumentPickerDelegate> delegateRef = delegate_;
  // As in pick: dismissed first, then told, and only if both picker and delegate still exist.
  dismiss(true, [weak, delegateRef] {
    auto self = std::static_pointer_cast<DocumentPickerController>(weak.lock());
    auto delegate = delegateRef.lock();
    if (self && delegate) delegate->wasCancelled(*self);
  });
}

// --- images ---------------------------------------------------------------------------------

void ImagePickerDelegate::didCancel(ImagePickerController& picker) { picker.dismiss(true); }

ImagePickerController::ImagePickerController() {
  setModalPresentationStyle(ModalPresentationStyle::formSheet);
  setPreferredContentSize(kDialogSize);
}

void ImagePickerController::setDecoder(Decoder decoder) { decoderHook() = std::move(decoder); }

QImage ImagePickerController::decode(const std::filesystem::path& url) {
  // An installed hook always takes precedence over the default reader.
  if (decoderHook()) return decoderHook()(url);
  QImageReader reader(QString::fromStdString(url.string()));
  // The image is rotated according to its orientation metadata; a file that cannot be read gives a
  // null QImage.
  reader.setAutoTransform(true);
  return reader.read();
}

void ImagePickerController::loadView() {
  auto* dialog = makeEmbeddedFileDialog(QString::fromStdString(PickerFolders::folder(purpose_).string()));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters(nameFiltersForTypes({platform::types::kImage}));
  QObject::connect(dialog, &QFileDialog::fileSelected, this,
                   [this](const QString& file) { pick(std::filesystem::path(file.toStdString())); });
  QObject::connect(dialog, &QFileDialog::rejected, this, [this] { cancel(); });
  setView(wrap(dialog));
}

void ImagePickerController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  focusFileName(view()->findChild<QFileDialog*>());
  deliverPickerAnswer(*this, PickerKind::image, [this](const PickerAnswer& answer) {
    // An answer with no URLs is treated as a cancel.
    answer.cancelled || answer.urls.empty() ? cancel() : pick(answer.urls.front());
  });
}

void ImagePickerController::pick(const std::filesystem::path& url) {
  // The folder is remembered even when there is no delegate. With no finished flag, the picker can
  // pick again and stays presented.
  PickerFolders::remember(purpose_, url.parent_path());
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // Decoding runs synchronously on the calling thread, before the delegate is called.
  delegate->didFinishPicking(*this, ImagePickerInfo{url, decodesOriginalImage_ ? decode(url) : QImage()});
}

void ImagePickerController::cancel() {
  // Without a delegate, the picker dismisses itself so that it does not stay up.
  if (auto delegate = delegate_.lock()) {
    delegate->didCancel(*this);
  } else {
    dismiss(true);
  }
}

// --- fonts ----------------------------------------------------------------------------------

std::vector<FontDescriptor> installedFonts() {
  std::vector<FontDescriptor> fonts;
  // Builds a fresh fontconfig configuration, destroyed below; a failure yields an empty list.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return fonts;
  // An empty pattern matches every installed font.
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      FcChar8* style = nullptr;
      FcChar8* postScript = nullptr;
      // Fonts without a PostScript name are skipped, since that name is the key the picker selects
      // by.
      if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &postScript) != FcResultMatch) continue;
      FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family);
      FcPatternGetString(set->fonts[i], FC_STYLE, 0, &style);
      // A missing family or style becomes an empty QString.
      auto text = [](FcChar8* value) { return value != nullptr ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString(); };
      fonts.push_back({text(family), text(style), text(postScript)});
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  std::sort(fonts.begin(), fonts.end(), [](const FontDescriptor& a, const FontDescriptor& b) {
    return std::tie(a.family, a.style, a.postScriptName) < std::tie(b.family, b.style, b.postScriptName);
  });
  // Drops an entry whose PostScript name equals its neighbour's, keeping the first; sorting places
  // entries with the same family, style and name side by side.
  fonts.erase(std::unique(fonts.begin(), fonts.end(),
                          [](const FontDescriptor& a, const FontDescriptor& b) { return a.postScriptName == b.postScriptName; }),
              fonts.end());
  return fonts;
}

FontPickerController::FontPickerController() {
  setModalPresentationStyle(ModalPresentationStyle::popover);
  setPreferredContentSize(kFontListSize);
}

void FontPickerController::loadView() {
  // Also fills fonts_ for later lookups by pickPostScriptName.
  fonts_ = installedFonts();
  auto* list = new QListWidget();
  for (const FontDescriptor& font : fonts_) {
    // For example, family "Sans" with style "Bold" shows as "Sans Bold"; with no style, the family
    // alone.
    auto* row = new QListWidgetItem(font.style.isEmpty() ? font.family : font.family + " " + font.style, list);
    // The row keeps its PostScript name, which both handlers below pass to pickPostScriptName.
    row->setData(Qt::UserRole, font.postScriptName);
  }
  QObject::connect(list, &QListWidget::itemActivated, this,
                   [this](QListWidgetItem* row) { pickPostScriptName(row->data(Qt::UserRole).toString()); });
  QObject::connect(list, &QListWidget::itemClicked, this,
                   [this](QListWidgetItem* row) { pickPostScriptName(row->data(Qt::UserRole).toString()); });
  list_ = list;
  setView(wrap(list));
}

void FontPickerController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  deliverPickerAnswer(*this, PickerKind::font, [this](const PickerAnswer& answer) {
    // An unknown name is handled as a cancel.
    if (answer.cancelled || !pickPostScriptName(answer.fontPostScriptName)) cancel();
  });
}

void FontPickerController::pick(const FontDescriptor& font) {
  // selected_ is set before the delegate is called, so didPickFont can read it through
  // selectedFontDescriptor.
  selected_ = font;
  if (auto delegate = delegate_.lock()) delegate->didPickFont(*this);
}

bool FontPickerController::pickPostScriptName(const QString& name) {
  // Loads the font list here when the view has not been loaded yet.
  if (fonts_.empty()) fonts_ = installedFonts();
  auto found = std::find_if(fonts_.begin(), fonts_.end(), [&](const FontDescriptor& font) { return font.postScriptName == name; });
  // An unknown name changes nothing and tells no delegate.
  if (found == fonts_.end()) return false;
  pick(*found);
  return true;
}

void FontPickerController::cancel() {
  // Without a delegate a cancel does nothing; the popover stays up.
  if (auto delegate = delegate_.lock()) delegate->didCancel(*this);
}

}  // namespace ui
