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
// handed over in place; the caller starts and stops its security-scoped access.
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

// Opens on the Pictures folder with the image types.
class ImagePickerController : public ViewController {
  Q_OBJECT
 public:
  using Decoder = std::function<QImage(const std::filesystem::path&)>;

  ImagePickerController();
  void setDelegate(std::weak_ptr<ImagePickerDelegate> delegate) { delegate_ = std::move(delegate); }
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
  static std::filesystem::path startFolder();

  QString typeName() const override { return "UIImagePickerController"; }

 protected:
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  std::weak_ptr<ImagePickerDelegate> delegate_;
  bool decodesOriginalImage_ = true;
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
