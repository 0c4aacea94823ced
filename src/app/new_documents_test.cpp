// The browser's "+" menu: its items, the clipboard import, the file, photo and sprite-sheet pickers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/document_size_view_controller.h"
#include "app/documents_view_controller.h"
#include "app/import_failure_presenter.h"
#include "colors/color_picker_view_controller.h"
#include "colors/color_wheel_view.h"
#include "colors/palette_collection_view_controller.h"
#include "colors/palettes_table_view_controller.h"
#include "backgrounds/background_editors.h"
#include "backgrounds/backgrounds_popover_view_model.h"
#include "documents/document_manager.h"
#include "export/import_sprite_sheet_view.h"
#include "app/testing/browser_fixture.h"
#include "app/testing/file_claimed_elsewhere.h"
#include "documents/document_queue.h"
#include "documents/testing/pictures.h"
#include "documents/testing/recording_telemetry.h"
#include "documents/velto_document.h"
#include "documents/cloud_manager.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/dispatch_semaphore.h"
#include "platform/file_coordinator.h"
#include "platform/pasteboard.h"
#include "platform/testing/build_path.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"
#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/bar_button_item.h"
#include "ui/binding.h"
#include "ui/table_view.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/pickers.h"
#include "ui/system_color.h"
#include "ui/controls.h"
#include "ui/testing/picker_responder.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
namespace types = platform::types;

class NewDocumentsTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    vl::installCodecs();
    telemetry_.emplace();
    browser_ = DocumentsViewController::create();
    navigation_ = std::make_shared<ui::NavigationController>(browser_);
    navigation_->setToolbarHidden(false);
    window().setRootViewController(navigation_);
    settle();
  }
  void TearDown() override {
    closePopups();
    if (auto editor = browser_->presentedEditor()) {
      auto document = editor->document();
      browser_->dismiss(false);
      document->close(nullptr);
      editor.reset();
    }
    settle();
    platform::Pasteboard::general()->setItems({});
    telemetry_.reset();
    BrowserFixture::TearDown();
  }
  static void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    ui::testing::drain();
  }
  // Opens the "+" menu by a click; its entries as "title".
  QMenu* openAddMenu() {
    QToolButton* add = browser_->addButton()->button();
    EXPECT_NE(add, nullptr);
    if (add == nullptr) return nullptr;
    QTest::mouseClick(add, Qt::LeftButton);
    drain();
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  static QStringList titles(QMenu* menu) {
    QStringList out;
    if (menu == nullptr) return out;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) out << action->text();
    }
    return out;
  }
  bool chooseFromAddMenu(const QString& title) {
    QMenu* menu = openAddMenu();
    if (menu == nullptr) return false;
    for (QAction* action : menu->actions()) {
      if (action->text() == title) {
        action->trigger();
        closePopups();
        drain();
        return true;
      }
    }
    closePopups();
    return false;
  }
  // The frames (size and duration) of an animation document, read back from its file.
  std::vector<std::pair<vl::Size, double>> framesOf(const fs::path& file) {
    auto document = std::make_shared<VeltoDocument>(file);
    bool done = false;
    document->open([&](bool) { done = true; });
    settleUntil([&] { return done; });
    std::vector<std::pair<vl::Size, double>> out;
    if (document->model()) {
      if (auto* model = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document->model())) {
        for (const auto& cel : (*model)->animation()->frames()) out.emplace_back(cel->canvas()->size(), cel->duration());
      }
    }
    document->close(nullptr);
    settle();
    return out;
  }

  std::optional<velto::testing::RecordingTelemetry> telemetry_;
};

TEST_F(NewDocumentsTest, AddMenuListsItsItemsAndThePasteboardOnlyWhileItHoldsAnImage) {
  platform::Pasteboard::general()->setImagePNG(velto::testing::stillPictureData(types::kPNG));
  QStringList symbols;
  for (const auto& element : browser_->makeAddMenuElements()) {
    const auto& action = std::get<std::shared_ptr<ui::MenuAction>>(element);
    symbols << action->symbol;
  }
  EXPECT_EQ(symbols, QStringList({"photo", "film", "clipboard", "folder", "photo.on.rectangle.angled",
                                  "square.grid.3x1.below.line.grid.1x2.fill"}));
  QMenu* menu = openAddMenu();
  ASSERT_NE(menu, nullptr);
  const QStringList all{"New Image",         "New Animation",          "Import from Pasteboard",
                        "Import from Files", "Import from Photos Library", "Import Sprite Sheet"};
  EXPECT_EQ(titles(menu), all);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  const QImage image = ui::testing::grab(menu);
  EXPECT_TRUE(image.save(folder.filePath("browser_add_menu.png")));
  const QRect area(QPoint(0, 0), image.size() / image.devicePixelRatio());
  for (QAction* action : menu->actions()) EXPECT_TRUE(area.contains(menu->actionGeometry(action)));
  closePopups();

  // Text only: no pasteboard item at the next opening.
  platform::Pasteboard::general()->setString("words");
  QStringList five = all;
  five.removeAll("Import from Pasteboard");
  EXPECT_EQ(titles(openAddMenu()), five);
}

TEST_F(NewDocumentsTest, PasteboardImportsAnAnimatedGIFOrElseTheImage) {
  const platform::Data animated = velto::testing::animatedPictureData(types::kGIF, {0.1, 0.2, 0.3});
  const platform::Data still = velto::testing::stillPictureData(types::kGIF);
  const platform::Data png = velto::testing::stillPictureData(types::kPNG, {5, 7}, 2);
  platform::Data truncated(animated.begin(), animated.begin() + std::ptrdiff_t(animated.size() * 2 / 3));
  struct Case {
    const char* name;
    std::vector<platform::PasteboardItem> items;
    std::string expectedFile;
  };
  const Case cases[] = {
      {"animated GIF", {{{types::kGIF, animated}}}, "Untitled.vla"},
      {"still GIF and a PNG", {{{types::kGIF, still}, {types::kPNG, png}}}, "Untitled.vli"},
      {"truncated animated GIF and a PNG", {{{types::kGIF, truncated}, {types::kPNG, png}}}, "Untitled.vli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Pasteboard::general()->setItems(c.items);
    ASSERT_TRUE(chooseFromAddMenu("Import from Pasteboard"));
    settleUntil([&] { return browser_->presentedEditor() != nullptr; });
    auto editor = browser_->presentedEditor();
    ASSERT_NE(editor, nullptr);
    const fs::path file = editor->document()->fileURL();
    EXPECT_EQ(file.filename(), c.expectedFile);
    if (c.expectedFile == "Untitled.vli") {
      const auto& model = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*editor->document()->model());
      EXPECT_EQ(model->canvas()->size(), (vl::Size{5, 7}));
    }
    auto document = editor->document();
    browser_->dismiss(false);
    document->close(nullptr);
    editor.reset();
    settle();
    if (c.expectedFile == "Untitled.vla") {
      const auto frames = framesOf(file);
      ASSERT_EQ(frames.size(), 3u);
      EXPECT_DOUBLE_EQ(frames[0].second, 0.1);
      EXPECT_DOUBLE_EQ(frames[1].second, 0.2);
      EXPECT_DOUBLE_EQ(frames[2].second, 0.3);
    }
    // Exactly one document was written: no 0-frame animation beside the image.
    EXPECT_EQ(documentNames(), std::set<std::string>{c.expectedFile});
    fs::remove(file);
    settle();
  }
}

TEST_F(NewDocumentsTest, FilesPickerOffersItsTypesAndImportsThePickedFilesWithoutOpening) {
  ui::testing::PickerResponder responder;
  const fs::path outside = platform::Container::root() / "elsewhere";
  const fs::path png = velto::testing::writeBytes(outside / "Leaf.png", velto::testing::stillPictureData(types::kPNG));
  std::vector<std::string> offered;
  {
    auto picker = std::make_shared<ui::DocumentPickerController>(DocumentsViewController::pickerTypes(true), true);
    offered = picker->contentTypes();
  }
  EXPECT_EQ(offered, (std::vector<std::string>{types::kVeltoImage, types::kVeltoAnimation, types::kPNG, types::kGIF,
                                               types::kTIFF, types::kICO, types::kJPEG, types::kBMP, types::kHEIC,
                                               types::kPhotoshop}));
  responder.chooseURLs(ui::PickerKind::documents, {png});
  ASSERT_TRUE(chooseFromAddMenu("Import from Files"));
  settleUntil([&] { return documentNames().count("Leaf.vli") == 1; });
  EXPECT_EQ(browser_->presentedViewController(), nullptr);
  EXPECT_EQ(browser_->presentedEditor(), nullptr);
  EXPECT_TRUE(fs::exists(png));

  // A native document is copied into the storage, not opened; the original stays as it was.
  const fs::path made = platform::Container::documents() / "Leaf.vli";
  const fs::path native = outside / "Copy Me.vli";
  fs::copy_file(made, native);
  responder.chooseURLs(ui::PickerKind::documents, {native});
  ASSERT_TRUE(chooseFromAddMenu("Import from Files"));
  settleUntil([&] { return documentNames().count("Copy Me.vli") == 1; });
  EXPECT_TRUE(fs::exists(native));
  EXPECT_EQ(browser_->presentedEditor(), nullptr);

  // Without the layered-picture type: nine types, and the gap is recorded once.
  const auto photoshop = platform::TypeRegistry::shared().type(types::kPhotoshop);
  ASSERT_TRUE(photoshop.has_value());
  platform::TypeRegistry::shared().removeForTesting(types::kPhotoshop);
  const auto without = DocumentsViewController::pickerTypes(true);
  platform::TypeRegistry::shared().declare(*photoshop);
  EXPECT_EQ(without.size(), 9u);
  EXPECT_EQ(std::count(without.begin(), without.end(), std::string(types::kPhotoshop)), 0);
  const auto events = telemetry_->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "NoPhotoshopType"), 1);
}

TEST_F(NewDocumentsTest, SpriteSheetPickerShowsTheFormAndItsFramesBecomeAnUnopenedAnimation) {
  ui::testing::PickerResponder responder;
  const fs::path sheet = velto::testing::writeBytes(platform::Container::root() / "elsewhere" / "Sheet.png",
                                                    velto::testing::stillPictureData(types::kPNG, {48, 32}));
  const auto types = DocumentsViewController::pickerTypes(false);
  EXPECT_EQ(std::count(types.begin(), types.end(), std::string(types::kVeltoImage)), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), std::string(types::kVeltoAnimation)), 0);
  EXPECT_EQ(types.size(), 8u);

  responder.chooseURLs(ui::PickerKind::documents, {sheet});
  ASSERT_TRUE(chooseFromAddMenu("Import Sprite Sheet"));
  settle();
  auto* form = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->modalPresentationStyle(), ui::ModalPresentationStyle::formSheet);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(ui::testing::grab(&window()).save(folder.filePath("browser_sprite_sheet_form.png")));
  browser_->dismiss(false);
  settle();

  std::vector<std::shared_ptr<vl::Cel>> cels;
  for (int i = 0; i < 12; ++i) {
    cels.push_back(vl::Cel::initWithSize({4 + i, 4}, {std::uint8_t(i * 20), 0, 0, 255}, 1.0));
  }
  browser_->importSpriteSheetFrames(cels);
  settle();
  const fs::path file = platform::Container::documents() / "Sprite Sheet.vla";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(browser_->presentedEditor(), nullptr);
  const auto frames = framesOf(file);
  ASSERT_EQ(frames.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(frames[std::size_t(i)].first, (vl::Size{4 + i, 4})) << i;
  const auto events = telemetry_->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "ImportSpriteSheet"), 1);
}

TEST_F(NewDocumentsTest, PhotosPickerImportsAPickedFileAndStaysForAnEmptyPick) {
  ui::testing::PickerResponder responder;
  const fs::path picture = velto::testing::writeBytes(platform::Container::root() / "Pictures" / "Cat.png",
                                                      velto::testing::stillPictureData(types::kPNG));
  ASSERT_TRUE(chooseFromAddMenu("Import from Photos Library"));
  settle();
  auto* picker = dynamic_cast<ui::ImagePickerController*>(browser_->presentedViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
  EXPECT_EQ(picker->popoverPresentation().barButtonItem.lock(), browser_->addButton());
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(ui::testing::grab(&window()).save(folder.filePath("browser_photos_picker.png")));

  // A pick without a file leaves it up.
  browser_->didFinishPicking(*picker, ui::ImagePickerInfo{});
  settle();
  EXPECT_EQ(browser_->presentedViewController(), picker);
  // A pick imports the file and dismisses the picker; the document is not opened.
  picker->pick(picture);
  settleUntil([&] { return documentNames().count("Cat.vli") == 1; });
  EXPECT_EQ(browser_->presentedViewController(), nullptr);
  EXPECT_EQ(browser_->presentedEditor(), nullptr);

  // Cancel dismisses it.
  ASSERT_TRUE(chooseFromAddMenu("Import from Photos Library"));
  settle();
  picker = dynamic_cast<ui::ImagePickerController*>(browser_->presentedViewController());
  ASSERT_NE(picker, nullptr);
  picker->cancel();
  settle();
  EXPECT_EQ(browser_->presentedViewController(), nullptr);
}


// ---- Imports that fail are said, one alert per pick -------------------------------------------

// What a person may pick that cannot come in: a picture cut short, bytes of no picture, native
// documents the document decoder refuses. Name, bytes, the reason the alert gives.
struct DamagedFile {
  std::string name;
  platform::Data bytes;
  const char* reason;
};

std::vector<DamagedFile> damagedFiles() {
  const platform::Data png = velto::testing::stillPictureData(types::kPNG, {32, 24}, 5);
  platform::Data noise(2000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 9);
  const platform::Data document = *vl::NSerializer::archivedDataWithCanvasModel(
      *DocumentManager::makeDocumentModel(vl::Canvas::initWithSize({8, 8}, {5, 6, 7, 255})));
  return {
      {"trunc.png", platform::Data(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), "damaged"},
      {"noise.png", noise, "not a picture Velto can read"},
      {"x.vli", noise, "damaged"},
      {"half.vli", platform::Data(document.begin(), document.begin() + std::ptrdiff_t(document.size() / 2)), "damaged"},
  };
}

// Every "+" import and the in-program picks below the browser (a palette, a background's picture)
// say what failed in the words files from outside get; a pick with successes brings them in; a
// refused file adds nothing to the list.
TEST_F(NewDocumentsTest, ImportsThatFailAreSaidOneAlertPerPickAndTheRestComesIn) {
  ui::testing::PickerResponder responder;
  const fs::path outside = platform::Container::root() / "elsewhere";
  const auto damaged = damagedFiles();
  std::vector<fs::path> files;
  for (const auto& file : damaged) files.push_back(velto::testing::writeBytes(outside / file.name, file.bytes));
  const fs::path leaf = velto::testing::writeBytes(outside / "Leaf.png", velto::testing::stillPictureData(types::kPNG));
  // The alert over the browser as "title|message|actions"; its OK taken.
  auto takeAlert = [&]() -> QString {
    auto* alert = dynamic_cast<ui::AlertController*>(window().topmostViewController());
    if (alert == nullptr) return QString();
    QStringList actions;
    for (const auto& action : alert->actions()) actions << action->title();
    const QString shown = alert->alertTitle() + "|" + alert->message() + "|" + actions.join(",");
    EXPECT_TRUE(alertAction("OK"));
    settle();
    return shown;
  };
  // An alert waits while a sheet is still going away (the sprite-sheet form after its import).
  auto alertUp = [&] {
    clock().advance(ImportFailurePresenter::kTransitionRetry);
    return dynamic_cast<ui::AlertController*>(window().topmostViewController()) != nullptr;
  };

  // Import from Files: one pick of all of them and a good picture: one alert naming each, by name;
  // the picture comes in, nothing else does.
  std::vector<fs::path> pick = files;
  pick.push_back(leaf);
  responder.chooseURLs(ui::PickerKind::documents, pick);
  ASSERT_TRUE(chooseFromAddMenu("Import from Files"));
  settleUntil(alertUp);
  QStringList lines;
  for (const auto& file : damaged) lines << QString::fromStdString(file.name) + ": " + file.reason;
  lines.sort(Qt::CaseInsensitive);
  EXPECT_EQ(takeAlert().toStdString(), ("Could Not Import 4 Files|" + lines.join("\n") + "|OK").toStdString());
  EXPECT_EQ(documentNames(), std::set<std::string>{"Leaf.vli"});
  ASSERT_EQ(browser_->localDocuments().size(), 1u);

  // Each path on its own, with each file it takes: an alert of one row, nothing added.
  enum class Path { files, pictures, spriteSheet, palette, backgroundPicture };
  struct Case {
    Path path;
    std::string file;  // one of damagedFiles(), or another name written here
    QString row;
  };
  const fs::path palette = velto::testing::writeBytes(outside / "Notes.gpl", {'w', 'o', 'r', 'd', 's'});
  const Case cases[] = {
      {Path::files, "x.vli", "x.vli: damaged"},
      {Path::files, "trunc.png", "trunc.png: damaged"},
      {Path::pictures, "trunc.png", "trunc.png: damaged"},
      {Path::pictures, "noise.png", "noise.png: not a picture Velto can read"},
      {Path::spriteSheet, "trunc.png", "trunc.png: damaged"},
      {Path::spriteSheet, "noise.png", "noise.png: not a picture Velto can read"},
      {Path::palette, "Notes.gpl", "Notes.gpl: damaged"},
      {Path::backgroundPicture, "trunc.png", "trunc.png: damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.path)) + " " + c.row.toStdString());
    const fs::path file = outside / c.file;
    std::shared_ptr<ui::ViewController> shown;  // a screen shown over the browser for the pick
    switch (c.path) {
      case Path::files:
        responder.chooseURLs(ui::PickerKind::documents, {file});
        ASSERT_TRUE(chooseFromAddMenu("Import from Files"));
        break;
      case Path::pictures:
        responder.chooseURLs(ui::PickerKind::image, {file});
        ASSERT_TRUE(chooseFromAddMenu("Import from Photos Library"));
        break;
      case Path::spriteSheet: {
        responder.chooseURLs(ui::PickerKind::documents, {file});
        ASSERT_TRUE(chooseFromAddMenu("Import Sprite Sheet"));
        settle();
        auto* navigation = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
        ASSERT_NE(navigation, nullptr);
        auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
        ASSERT_NE(hosting, nullptr);
        auto& form = static_cast<ImportSpriteSheetView&>(hosting->screen());
        form.widthField()->setText("4");
        emit form.widthField()->textEdited("4");
        form.heightField()->setText("4");
        emit form.heightField()->textEdited("4");
        drain();
        form.importItem()->trigger();
        break;
      }
      case Path::palette: {
        auto library = PalettesTableViewController::create();
        shown = std::make_shared<ui::NavigationController>(library);
        browser_->present(shown, false);
        settle();
        responder.chooseURLs(ui::PickerKind::documents, {file});
        library->showPaletteImportPicker();
        break;
      }
      case Path::backgroundPicture: {
        shown = std::make_shared<ui::ViewController>();
        browser_->present(shown, false);
        settle();
        auto* editor = new ImageBackgroundView(std::make_shared<BackgroundsPopoverViewModel>(),
                                               vl::ImageBackground::init(), true, shown->view());
        editor->setPresenter(shown.get());
        editor->show();
        responder.chooseURLs(ui::PickerKind::image, {file});
        editor->selectImage();
        break;
      }
    }
    settleUntil(alertUp);
    EXPECT_EQ(takeAlert().toStdString(), ("Could Not Import a File|" + c.row + "|OK").toStdString());
    EXPECT_EQ(documentNames(), std::set<std::string>{"Leaf.vli"});
    EXPECT_EQ(browser_->localDocuments().size(), 1u);
    if (shown != nullptr) {
      browser_->dismiss(false);
      settle();
    }
    EXPECT_EQ(browser_->presentedViewController(), nullptr);
  }
  EXPECT_TRUE(fs::exists(palette));
}

// "+" → "New Image": the sheet as a popover at "+"; 32 × 32 filled red through the wheel's picker;
// Create writes "Untitled.vli" and opens it; again "Untitled 2.vli"; an animation gets one frame
// of 1.0 s; with cloud storage on the file lands in the cloud folder.
TEST_F(NewDocumentsTest, TheSheetCreatesUntitledDocumentsAndOpensThem) {
  const vl::Color red{255, 0, 0, 255};
  {
    const auto bytes = *vl::NSerializer::archivedDataWithPalette(*vl::Palette::initWithColorArray({red}, "Reds", false));
    velto::testing::writeBytes(platform::Container::palettes() / "Reds.vlpalette", bytes);
  }
  auto closeEditor = [&] {
    auto editor = browser_->presentedEditor();
    ASSERT_NE(editor, nullptr);
    auto document = editor->document();
    editor.reset();
    browser_->dismiss(false);
    document->close(nullptr);
    settle();
  };
  auto createFromSheet = [&](const QString& item, bool fillRed) {
    ASSERT_TRUE(chooseFromAddMenu(item));
    settle();
    auto* sheet = dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::popover);
    EXPECT_EQ(sheet->popoverPresentation().barButtonItem.lock(), browser_->addButton());
    for (ui::TextField* field : {sheet->widthField(), sheet->heightField()}) {
      field->selectAll();
      QTest::keyClicks(field, "32");
    }
    drain();
    if (fillRed) {
      // The wheel's picker: "Palettes", the palette "Reds", its swatch; Escape closes the picker.
      tap(sheet->colorWheel());
      settle();
      auto* picker = dynamic_cast<ColorPickerViewController*>(sheet->presentedViewController());
      ASSERT_NE(picker, nullptr);
      QTest::mouseClick(picker->segmentedControl()->segment(1), Qt::LeftButton);
      settle();
      ui::TableView& library = *picker->palettesViewController()->tableView();
      int row = -1;
      for (int i = 0; i < library.numberOfItems(0); ++i) {
        if (picker->palettesViewController()->paletteTitle({0, i}) == "Reds") row = i;
      }
      ASSERT_GE(row, 0);
      library.scrollToItem({0, row});
      drain();
      tap(library.cellForRow({0, row}));
      settle();
      auto* grid = dynamic_cast<PaletteCollectionViewController*>(picker->palettesNavController()->topViewController());
      ASSERT_NE(grid, nullptr);
      tap(grid->screen()->collectionView()->cellForItem({0, 0}));
      settle();
      pressEscape();
      settle();
      EXPECT_EQ(sheet->presentedViewController(), nullptr);
      EXPECT_EQ(sheet->colorWheel()->color(), red);
    }
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    settleUntil([&] { return browser_->presentedEditor() != nullptr; });
  };

  createFromSheet("New Image", true);
  auto editor = browser_->presentedEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->document()->fileURL(), platform::Container::documents() / "Untitled.vli");
  const auto canvas = std::get<std::shared_ptr<vl::CanvasDocumentModel>>(*editor->document()->model())->canvas();
  EXPECT_EQ(canvas->size(), (vl::Size{32, 32}));
  const auto picture = canvas->createImageRep();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) ASSERT_EQ(picture->pixel(x, y), red) << x << "," << y;
  }
  editor.reset();
  closeEditor();

  createFromSheet("New Image", false);
  EXPECT_EQ(browser_->presentedEditor()->document()->fileURL().filename(), "Untitled 2.vli");
  closeEditor();

  createFromSheet("New Animation", false);
  const fs::path animation = browser_->presentedEditor()->document()->fileURL();
  EXPECT_EQ(animation.filename(), "Untitled.vla");
  closeEditor();
  const auto frames = framesOf(animation);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_DOUBLE_EQ(frames[0].second, 1.0);

  ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
  CloudManager::shared().enable();
  settle();
  createFromSheet("New Image", false);
  EXPECT_EQ(browser_->presentedEditor()->document()->fileURL(),
            platform::cloud::Account::shared().containerURL().value() / "Documents" / "Untitled.vli");
  closeEditor();
  if (browser_->browserQuery() != nullptr) browser_->browserQuery()->stopQuery();
}

using testing::FileClaimedElsewhere;

// A tool's key typed right after Create, while the sheet closes and the document is written and
// opened, chooses that tool in the new document's editor; so does one typed after a click on a
// document while its file is read. Transitions take their time (the platform clock moves only when
// the test says).
TEST_F(NewDocumentsTest, AToolKeyTypedRightAfterCreateOrAClickReachesTheNewEditor) {
  struct Case {
    const char* name;
    int createKey;  // Create by this key, else by a click; none: a click on the document made before
    bool fromSheet;
  };
  const Case cases[] = {{"Create clicked", 0, true}, {"Create by Return", Qt::Key_Return, true},
                        {"a document clicked", 0, false}};
  ui::Animator::setEnabledForTesting(true);
  auto finishTransitions = [&] {
    clock().advance(std::chrono::seconds(1));
    settle();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FileClaimedElsewhere> claim;
    if (c.fromSheet) {
      ASSERT_TRUE(chooseFromAddMenu("New Image"));
      finishTransitions();
      auto* sheet = dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController());
      ASSERT_NE(sheet, nullptr);
      if (c.createKey != 0) {
        pressKey(c.createKey);
      } else {
        QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
        drain();
      }
      ASSERT_TRUE(sheet->isBeingDismissed());
    } else {
      ASSERT_NE(browser_->collectionView()->cellForItem({1, 0}), nullptr);
      // The key comes while the file is being read: the click's block starts the open, whose
      // read waits on its file queue for a write of another thread until the key is in.
      claim.emplace(browser_->document({1, 0})->url());
      browser_->collectionView()->tapItem({1, 0});
      drain();
    }
    // No editor yet: the key comes while the browser has the keyboard.
    ASSERT_EQ(browser_->presentedEditor(), nullptr);
    pressKey(Qt::Key_R);
    claim.reset();
    // The clock moves only while a screen comes or goes, so that the transitions end.
    settleUntil([&] {
      const auto* shown = browser_->presentedViewController();
      if (shown != nullptr && (shown->isBeingPresented() || shown->isBeingDismissed())) {
        clock().advance(std::chrono::milliseconds(500));
      }
      return browser_->presentedEditor() != nullptr && !browser_->presentedViewController()->isBeingPresented();
    });
    finishTransitions();
    auto editor = browser_->presentedEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->currentTool(), nullptr);
    EXPECT_EQ(editor->currentTool()->name(), "Rectangle");
    editor.reset();
    leaveEditor();
  }
  ui::Animator::setEnabledForTesting(false);
}

// A key typed right after a click on a document whose reading takes long (a large picture, a busy
// machine: here its file is held by another writer while the platform clock moves on by minutes)
// waits for the document's editor however long that takes, and is typed there: never into the
// browser, whose Ctrl+N would open the new-document sheet (and let the document go), whose Ctrl+E
// would start its edit mode, whose Ctrl+Y would share. It is typed once the editor is in: Ctrl+Y's
// export sheet could not come over an editor still coming in. Transitions take their time (the
// platform clock moves only when the test says).
TEST_F(NewDocumentsTest, AKeyTypedWhileAClickedDocumentIsReadWaitsForItsEditorHoweverLong) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
  };
  const Case cases[] = {{"Ctrl+N: a new layer", Qt::Key_N, Qt::ControlModifier},
                        {"Ctrl+E: nothing in the editor", Qt::Key_E, Qt::ControlModifier},
                        {"Ctrl+Y: the export sheet", Qt::Key_Y, Qt::ControlModifier},
                        {"r: the rectangle tool", Qt::Key_R, Qt::NoModifier}};
  ui::Animator::setEnabledForTesting(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A document of one layer each time.
    std::optional<fs::path> made;
    DocumentManager::shared().createImageDocument(
        c.name, [] { return vl::Canvas::initWithSize({16, 16}, vl::Color{200, 10, 10, 255}); },
        [&made](std::optional<fs::path> url) { made = url; });
    settle();
    ASSERT_TRUE(made);
    const std::set<std::string> names = documentNames();
    const auto path = browser_->indexPath(*made);
    ASSERT_TRUE(path);
    ASSERT_NE(browser_->collectionView()->cellForItem(*path), nullptr);
    std::optional<FileClaimedElsewhere> claim(std::in_place, *made);
    browser_->collectionView()->tapItem(*path);
    drain();
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window();
    QTest::keyClick(target, Qt::Key(c.key), c.modifiers);
    clock().advance(std::chrono::minutes(10));
    drain();
    // Still reading: the browser has heard nothing.
    ASSERT_EQ(browser_->presentedViewController(), nullptr);
    EXPECT_FALSE(browser_->isEditing());
    claim.reset();
    settleUntil([&] {
      const auto* shown = browser_->presentedViewController();
      if (shown != nullptr && shown->isBeingPresented()) clock().advance(std::chrono::milliseconds(500));
      return browser_->presentedEditor() != nullptr && !browser_->presentedViewController()->isBeingPresented();
    });
    clock().advance(std::chrono::seconds(1));
    settle();
    auto editor = browser_->presentedEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->currentCanvas()->countOfLayers(), c.key == Qt::Key_N ? 2 : 1);
    EXPECT_EQ(editor->presentedViewController() != nullptr, c.key == Qt::Key_Y);
    ASSERT_NE(editor->currentTool(), nullptr);
    EXPECT_EQ(editor->currentTool()->name() == "Rectangle", c.key == Qt::Key_R);
    EXPECT_FALSE(browser_->isEditing());
    EXPECT_EQ(documentNames(), names);
    if (editor->presentedViewController() != nullptr) editor->dismiss(false);
    editor.reset();
    leaveEditor();
  }
  ui::Animator::setEnabledForTesting(false);
}

TEST_F(NewDocumentsTest, CompactWidthShowsTheSheetInANavigationControllerAndCtrlNWorksInEditMode) {
  window().resize(480, 768);
  settle();
  browser_->presentNewDocumentSheet(DocumentFormat::animation);
  settle();
  auto* navigation = dynamic_cast<ui::NavigationController*>(browser_->presentedViewController());
  ASSERT_NE(navigation, nullptr);
  ASSERT_EQ(navigation->viewControllers().size(), 1u);
  auto* sheet = dynamic_cast<DocumentSizeViewController*>(navigation->viewControllers().front().get());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->type(), DocumentFormat::animation);
  EXPECT_EQ(sheet->view()->palette().color(sheet->view()->backgroundRole()), ui::SystemColor::systemBackground());
  browser_->dismiss(false);
  settle();
  window().resize(kWindowWidth, kWindowHeight);
  settle();

  // Ctrl+N in edit mode: the image sheet.
  browser_->setEditing(true, false);
  settle();
  QTest::keyClick(&window(), Qt::Key_N, Qt::ControlModifier);
  settle();
  auto* image = dynamic_cast<DocumentSizeViewController*>(browser_->presentedViewController());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type(), DocumentFormat::image);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  EXPECT_TRUE(ui::testing::grab(&window()).save(folder.filePath("browser_new_image_popover.png")));
}

}  // namespace
}  // namespace velto
