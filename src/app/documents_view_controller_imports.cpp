// The browser's new documents and imports: the "+" menu, the new-document sheet, the pasteboard,
// the files and picture dialogs and the sprite-sheet form.
#include "app/documents_view_controller.h"
#include "documents/document_format.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/telemetry.h"
#include "export/import_sprite_sheet_view.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/animated_importers.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"

namespace velto {

// The shortcut always asks for a new image, never an animation.
void DocumentsViewController::newDocumentFromShortcut() { presentNewDocumentSheet(DocumentFormat::image); }

// In regular width the sheet is a popover from the add button and sized to fit its content;
// otherwise it is wrapped in a navigation controller on the system background.
void DocumentsViewController::presentNewDocumentSheet(DocumentFormat format) {
  auto sheet = DocumentSizeViewController::create(weakAs<DocumentSizeViewControllerDelegate>(), format);
  sheet->setPreferredContentSize(ui::compressedFittingSize(sheet->view()));
  if (traitCollection().horizontalSizeClass == ui::SizeClass::regular) {
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    sheet->popoverPresentation().barButtonItem = addButton();
    present(sheet, true);
    return;
  }
  ui::setBackgroundColor(sheet->view(), ui::SystemColor::systemBackground());
  present(std::make_shared<ui::NavigationController>(sheet), true);
}

// The handover begins on the main thread before any queue work, so keys typed while the file is
// made are held for the editor.
void DocumentsViewController::createDocument(vl::Size size, vl::Color color, DocumentFormat type) {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  // What the person types from here on is for the new document's editor.
  std::shared_ptr<ui::KeyHandover> keys = ui::beginKeyHandover(*this);
  auto completion = [weak, keys](std::optional<std::filesystem::path> url) {
    // If the browser is gone by the time creation finishes, nothing opens.
    if (auto strong = weak.lock()) strong->openCreatedDocument(std::move(url), keys);
  };
  // The document is built on the document queue; an animation starts with a single cel of the
  // chosen size and color.
  DocumentQueue::shared().addOperation([size, color, type, completion] {
    if (type == DocumentFormat::animation) {
      DocumentManager::shared().createAnimationDocument(
          "Untitled", [size, color] { return vl::Animation::initWithFrames({vl::Cel::initWithSize(size, color, 1.0)}); },
          completion);
    } else {
      DocumentManager::shared().createImageDocument(
          "Untitled", [size, color] { return vl::Canvas::initWithSize(size, color); }, completion);
    }
  });
}

ui::MenuElements DocumentsViewController::makeAddMenuElements() {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  // Each action holds the browser weakly, so a menu that is kept does not keep the browser alive.
  // Captureless lambdas convert to the plain function pointer that run takes.
  auto item = [weak](const QString& title, const char* symbol, void (*run)(DocumentsViewController&)) {
    return ui::MenuAction::make(title, QString::fromUtf8(symbol), [weak, run](ui::MenuAction&) {
      if (auto strong = weak.lock()) run(*strong);
    });
  };
  ui::MenuElements elements;
  elements.push_back(item(QStringLiteral("New Image"), "photo",
                          [](DocumentsViewController& self) { self.presentNewDocumentSheet(DocumentFormat::image); }));
  elements.push_back(item(QStringLiteral("New Animation"), "film", [](DocumentsViewController& self) {
    self.presentNewDocumentSheet(DocumentFormat::animation);
  }));
  // The pasteboard entry appears only if images are there when the menu is built.
  if (platform::Pasteboard::general()->hasImages()) {
    elements.push_back(item(QStringLiteral("Import from Pasteboard"), "clipboard",
                            [](DocumentsViewController& self) { self.importFromPasteboard(); }));
  }
  elements.push_back(
      item(QStringLiteral("Import from Files"), "folder", [](DocumentsViewController& self) { self.importFromFiles(); }));
  elements.push_back(item(QStringLiteral("Import from Photos Library"), "photo.on.rectangle.angled",
                          [](DocumentsViewController& self) { self.importFromPhotos(); }));
  elements.push_back(item(QStringLiteral("Import Sprite Sheet"), "square.grid.3x1.below.line.grid.1x2.fill",
                          [](DocumentsViewController& self) { self.importSpriteSheet(); }));
  return elements;
}

void DocumentsViewController::importFromPasteboard() {
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  std::shared_ptr<ui::KeyHandover> keys = ui::beginKeyHandover(*this);
  auto completion = [weak, keys](std::optional<std::filesystem::path> url) {
    if (auto strong = weak.lock()) strong->openCreatedDocument(std::move(url), keys);
  };
  auto pasteboard = platform::Pasteboard::general();
  // An animated GIF on the pasteboard comes first; anything else falls through to the still PNG.
  if (auto gif = pasteboard->data(platform::types::kGIF); gif && vl::GifImporter::isFileAnimatedWithData(*gif)) {
    auto animation = vl::Animation::initWithFrames({});
    // Damaged data gives no frames: then the clipboard's still image is taken, as for a still GIF.
    if (animation != nullptr && animation->importFramesFromAnimatedGIFData(*gif) && animation->countOfFrames() > 0) {
      DocumentQueue::shared().addOperation([animation, completion] {
        DocumentManager::shared().createAnimationDocument("Untitled", [animation] { return animation; }, completion);
      });
      return;
    }
  }
  const auto png = pasteboard->imagePNG();
  // Nothing on the pasteboard decodes to an image: no document is made.
  if (!png) return;
  auto image = vl::decodeImageData(*png);
  if (image == nullptr) return;  // no bitmap, or a side above the core's largest
  DocumentQueue::shared().addOperation([image, completion] {
    DocumentManager::shared().createImageDocument(
        "Untitled", [image] { return vl::Canvas::initWithBitmapImage(*image); }, completion);
  });
}

// Velto's own document types are offered only when includingDocuments is true; the picture formats
// are always offered.
std::vector<std::string> DocumentsViewController::pickerTypes(bool includingDocuments) {
  namespace types = platform::types;
  std::vector<std::string> list;
  if (includingDocuments) list = {types::kVeltoImage, types::kVeltoAnimation};
  for (const char* type : {types::kPNG, types::kGIF, types::kTIFF, types::kICO, types::kJPEG, types::kBMP, types::kHEIC}) {
    list.emplace_back(type);
  }
  // Photoshop is listed only if the type registry knows the type; if not, an event is recorded.
  if (platform::TypeRegistry::shared().type(types::kPhotoshop)) {
    list.emplace_back(types::kPhotoshop);
  } else {
    Analytics::trackEvent("NoPhotoshopType");
  }
  return list;
}

void DocumentsViewController::presentDocumentPicker(int tag) {
  // The files picker also offers Velto documents and allows several files; the other pickers take
  // one.
  auto picker = std::make_shared<ui::DocumentPickerController>(pickerTypes(tag == kFilesPickerTag), true);
  picker->setTag(tag);
  picker->setAllowsMultipleSelection(tag == kFilesPickerTag);
  picker->setFolderPurpose(tag == kSpriteSheetPickerTag ? ui::FolderPurpose::importSpriteSheets
                                                         : ui::FolderPurpose::importPictures);
  picker->setDelegate(weakAs<ui::DocumentPickerDelegate>());
  present(picker, true);
}

void DocumentsViewController::importFromFiles() { presentDocumentPicker(kFilesPickerTag); }

void DocumentsViewController::importSpriteSheet() { presentDocumentPicker(kSpriteSheetPickerTag); }

void DocumentsViewController::importFromPhotos() {
  // The photo library here is a picture dialog on the user's Pictures folder.
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setDelegate(weakAs<ui::ImagePickerDelegate>());
  picker->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  picker->popoverPresentation().barButtonItem = addButton();
  present(picker, true);
}

void DocumentsViewController::didPickDocuments(ui::DocumentPickerController& picker,
                                               const std::vector<std::filesystem::path>& urls) {
  // The files picker imports through a batch; any other tag is taken as the sprite-sheet picker.
  if (picker.tag() == kFilesPickerTag) {
    // The new documents only appear in the grid, through the lists; what fails is said once for
    // the whole pick.
    auto batch = ImportBatch::create(importFailures_);
    for (const std::filesystem::path& url : urls) batch->import(url);
    // Closed only after every URL has been handed in, so the batch covers the whole pick.
    batch->close();
    return;
  }
  // Only the first URL is used for a sprite sheet; an empty pick does nothing.
  if (urls.empty()) return;
  const std::weak_ptr<DocumentsViewController> weak = weakAs<DocumentsViewController>();
  const std::filesystem::path url = urls.front();
  // The picker is on its way out; the form comes once it is gone.
  platform::MainQueue::shared()->async([weak, url] {
    auto strong = weak.lock();
    if (strong == nullptr) return;
    // The form holds the browser weakly, so frames that arrive after it is gone are dropped.
    auto onImport = [weak](std::vector<std::shared_ptr<vl::Cel>> frames) {
      if (auto browser = weak.lock()) browser->importSpriteSheetFrames(std::move(frames));
    };
    strong->present(ImportSpriteSheetView::makePresentedController(url, onImport), true);
  });
}

void DocumentsViewController::importSpriteSheetFrames(std::vector<std::shared_ptr<vl::Cel>> frames) {
  // It has no completion: no editor opens, and the document shows up through the lists.
  Analytics::trackEvent("ImportSpriteSheet");
  DocumentQueue::shared().addOperation([frames = std::move(frames)] {
    DocumentManager::shared().createAnimationDocument(
        "Sprite Sheet", [frames] { return vl::Animation::initWithFrames(frames); }, {});
  });
}

void DocumentsViewController::didFinishPicking(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) {
  // With no file URL the method returns before the dismiss below, so the picker stays up.
  if (info.imageURL.empty()) return;
  // A single picture goes through the same batch as a Files import, so a failure is reported the
  // same way.
  auto batch = ImportBatch::create(importFailures_);
  batch->import(info.imageURL);
  batch->close();
  picker.dismiss(true);
}

}  // namespace velto
