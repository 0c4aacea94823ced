#pragma once
// The document picker, the image picker (the photo library's stand-in) and the font picker. Real
// dialogs are non-native file dialogs (or a font list) embedded in the presented panel; tests answer
// them through ui::testing::PickerResponder. GUI thread only.
#include <QImage>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/view_controller.h"

class QFileDialog;
#include <QListWidget>

namespace ui {

// What a file dialog is for. Each purpose opens in the folder last used for it.
enum class FolderPurpose { exports, importPictures, importSpriteSheets, importPalettes, backgroundPicture };

// The folder memory of the file dialogs: per purpose, the folder of the last pick, kept in the user
// defaults so it holds across launches. Before the first pick (or when that folder is gone): the
// user's Pictures folder, where the desktop's user folders put it (made when missing; home if it
// cannot be). GUI thread.
struct PickerFolders {
  static std::filesystem::path folder(FolderPurpose purpose);
  // A pick for that purpose: `pickedFolder` is where the picked file lies, or the folder chosen.
  static void remember(FolderPurpose purpose, const std::filesystem::path& pickedFolder);
  // The user-defaults key of a purpose ("LastFolderExport", ...).
  static std::string defaultsKey(FolderPurpose purpose);

 private:
  static std::filesystem::path firstFolder(FolderPurpose purpose);
};

// A non-native file dialog to embed in a panel (it reports through its signals, never by exec()),
// opening in `folder`: type lists no wider than a small window, columns as wide as their contents,
// and for opening, the files selected in its list taken whatever its name field holds.
QFileDialog* makeEmbeddedFileDialog(const QString& folder);
// Gives the keyboard to a shown embedded dialog's name field, its text selected, as a file dialog
// starts: a name typed at once goes there (the panel's first control is the folder list above it).
void focusFileName(QFileDialog* dialog);

class DocumentPickerController;

class DocumentPickerDelegate {
 public:
  virtual ~DocumentPickerDelegate() = default;
  // By default hands the first URL to didPickDocument.
  virtual void didPickDocuments(DocumentPickerController& picker, const std::vector<std::filesystem::path>& urls);
  virtual void didPickDocument(DocumentPickerController& picker, const std::filesystem::path& url) {
    (void)picker, (void)url;
  }
  virtual void wasCancelled(DocumentPickerController& picker) { (void)picker; }
};

// Picks files (handed over as copies or in place) or a folder. It dismisses itself after a pick or
// a cancel, then tells the delegate. Copies go to tmp/<uuid>/ under their own names. A folder is
// handed over in place; the caller starts and stops its security-scoped access. It opens in the
// folder of its purpose (by default: exports for a folder, picture imports for files).
class DocumentPickerController : public ViewController {
  Q_OBJECT
 public:
  enum class Mode { open, folder };

  DocumentPickerController(std::vector<std::string> contentTypes, bool asCopy, Mode mode = Mode::open);

  const std::vector<std::string>& contentTypes() const { return contentTypes_; }
  bool asCopy() const { return asCopy_; }
  Mode mode() const { return mode_; }
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  FolderPurpose folderPurpose() const { return purpose_; }
  void setFolderPurpose(FolderPurpose purpose) { purpose_ = purpose; }
  void setDelegate(std::weak_ptr<DocumentPickerDelegate> delegate) { delegate_ = std::move(delegate); }

  // As the dialog would: the chosen items, or a cancel.
  void pick(const std::vector<std::filesystem::path>& urls);
  void cancel();

  QString typeName() const override { return "UIDocumentPickerViewController"; }

 protected:
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  std::vector<std::string> contentTypes_;
  bool asCopy_;
  Mode mode_;
  bool allowsMultipleSelection_ = false;
  int tag_ = 0;
  FolderPurpose purpose_;
  bool finished_ = false;
  std::weak_ptr<DocumentPickerDelegate> delegate_;
};

class ImagePickerController;

struct ImagePickerInfo {
  std::filesystem::path imageURL;
  QImage originalImage;  // null when the file could not be decoded
};

class ImagePickerDelegate {
 public:
  virtual ~ImagePickerDelegate() = default;
  // The picker stays presented: the delegate dismisses it.
  virtual void didFinishPicking(ImagePickerController& picker, const ImagePickerInfo& info) {
    (void)picker, (void)info;
  }
  // By default dismisses the picker.
  virtual void didCancel(ImagePickerController& picker);
};

// Opens with the image types in the folder of its purpose (by default picture imports: the
// Pictures folder the first time).
class ImagePickerController : public ViewController {
  Q_OBJECT
 public:
  using Decoder = std::function<QImage(const std::filesystem::path&)>;

  ImagePickerController();
  void setDelegate(std::weak_ptr<ImagePickerDelegate> delegate) { delegate_ = std::move(delegate); }
  FolderPurpose folderPurpose() const { return purpose_; }
  void setFolderPurpose(FolderPurpose purpose) { purpose_ = purpose; }
  // On by default. Off hands over a null originalImage and decodes nothing, for callers that read
  // the file themselves off the GUI thread.
  bool decodesOriginalImage() const { return decodesOriginalImage_; }
  void setDecodesOriginalImage(bool decodes) { decodesOriginalImage_ = decodes; }

  void pick(const std::filesystem::path& url);
  void cancel();

  // How originalImage is decoded, process-wide (the application points it at the drawing core's
  // importers); null restores the default QImageReader.
  static void setDecoder(Decoder decoder);
  static QImage decode(const std::filesystem::path& url);

  QString typeName() const override { return "UIImagePickerController"; }

 protected:
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  std::weak_ptr<ImagePickerDelegate> delegate_;
  bool decodesOriginalImage_ = true;
  FolderPurpose purpose_ = FolderPurpose::importPictures;
};

struct FontDescriptor {
  QString family;
  QString style;
  QString postScriptName;
};

// The installed fonts, from fontconfig, sorted by family and style.
std::vector<FontDescriptor> installedFonts();

class FontPickerController;

class FontPickerDelegate {
 public:
  virtual ~FontPickerDelegate() = default;
  virtual void didPickFont(FontPickerController& picker) { (void)picker; }
  virtual void didCancel(FontPickerController& picker) { (void)picker; }
};

// A popover listing the installed fonts; a pick records the descriptor and tells the delegate.
class FontPickerController : public ViewController {
  Q_OBJECT
 public:
  FontPickerController();
  void setDelegate(std::weak_ptr<FontPickerDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::optional<FontDescriptor>& selectedFontDescriptor() const { return selected_; }

  void pick(const FontDescriptor& font);
  // Picks the installed font of that PostScript name; false when there is none.
  bool pickPostScriptName(const QString& name);
  void cancel();
  QListWidget* list() const { return list_; }

  QString typeName() const override { return "UIFontPickerViewController"; }

 protected:
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  std::weak_ptr<FontPickerDelegate> delegate_;
  std::optional<FontDescriptor> selected_;
  std::vector<FontDescriptor> fonts_;
  QPointer<QListWidget> list_;
};

}  // namespace ui
