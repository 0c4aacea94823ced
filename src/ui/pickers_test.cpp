// The share sheet and the pickers, answered through the test responder: what reaches the file
// system, the pasteboard and the delegates, and when the panels go.
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <fstream>
#include <functional>

#include "platform/container.h"
#include "platform/file_manager.h"
#include "platform/pasteboard.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "platform/user_defaults.h"
#include "ui/alert_controller.h"
#include "ui/brief_message.h"
#include "ui/pickers.h"
#include "ui/share_sheet.h"
#include "ui/testing/picker_responder.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

platform::Data readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return platform::Data(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& path, const platform::Data& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class PickerTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    root_ = std::make_shared<ViewController>();
    window().setRootViewController(root_);
    drain();
  }

  struct ShareResult {
    bool called = false;
    QString activity;
    bool completed = false;
  };

  std::shared_ptr<ShareSheetController> share(ShareItem item, ShareResult& result) {
    auto sheet = std::make_shared<ShareSheetController>(std::move(item));
    sheet->setCompletion([&result](const QString& activity, bool completed) {
      result = {true, activity, completed};
    });
    root_->present(sheet, true);
    return sheet;
  }

  static ShareItem pngItem(platform::Data bytes) {
    return ShareItem{platform::types::kPNG, "Sprite", [bytes] { return std::optional<platform::Data>(bytes); }};
  }

  std::shared_ptr<ViewController> root_;
  testing::PickerResponder responder_;
};

// "Save to File…": the file is written (with the type's extension added) before the completion
// reports success; a destination that cannot be written reports failure and shows the error.
TEST_F(PickerTest, ConcurrentShareSaveCompletesOnlyAfterTheFileIsWritten) {
  const platform::Data bytes = testing::pngBytes(QImage(4, 3, QImage::Format_ARGB32));
  ShareResult result;
  responder_.chooseActivity(ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(dataRoot() / "out");
  auto sheet = share(pngItem(bytes), result);
  EXPECT_EQ(sheet->proposedFileName(), "Sprite.png");
  ASSERT_TRUE(pumpUntil([&] { return result.called; }));
  drain();
  EXPECT_EQ(result.activity, ShareSheetController::kSaveToFileActivity);
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(readAll(dataRoot() / "out.png"), bytes);
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));

  ShareResult failed;
  responder_.chooseActivity(ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(dataRoot() / "missing" / "folder" / "out.png");
  share(pngItem(bytes), failed);
  ASSERT_TRUE(pumpUntil([&] { return failed.called; }));
  drain();
  EXPECT_FALSE(failed.completed);
  EXPECT_FALSE(fs::exists(dataRoot() / "missing"));
  EXPECT_TRUE(alertAction(kShareErrorDismiss));
}

// The keyboard starts on the sheet's first row, "Save to File…", and Return chooses it as a click
// would; Tab goes down the rows and round.
// A save says briefly where it wrote, over the screen the sheet came from, once the sheet has gone:
// the home folder as "~", any other folder in full. A save that fails, a copy and a cancel say
// nothing of the kind.
TEST_F(PickerTest, ASaveSaysBrieflyWhereItWrote) {
  struct Said {
    QWidget* over;
    QString title, details;
    QStringList presentedThen;
  };
  std::vector<Said> said;
  setBriefMessagePresenter([&](QWidget* over, const QString& title, const QString& details) {
    said.push_back({over, title, details, presented()});
  });
  const QByteArray previousHome = qgetenv("HOME");
  const fs::path home = dataRoot() / "home";
  fs::create_directories(home / "Pictures");
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  const fs::path elsewhere = dataRoot() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    QString activity;
    std::optional<fs::path> destination;  // none: the save dialog is cancelled
    std::optional<QString> details;       // none: nothing said
  };
  const Case cases[] = {
      {"under home", ShareSheetController::kSaveToFileActivity, home / "Pictures" / "Walk", "~/Pictures/Walk.png"},
      {"elsewhere", ShareSheetController::kSaveToFileActivity, elsewhere / "walk.png",
       QString::fromStdString((elsewhere / "walk.png").string())},
      {"a save that fails", ShareSheetController::kSaveToFileActivity, dataRoot() / "missing" / "out.png", std::nullopt},
      {"a cancelled save", ShareSheetController::kSaveToFileActivity, std::nullopt, std::nullopt},
      {"a copy", ShareSheetController::kCopyActivity, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    said.clear();
    ShareResult result;
    responder_.chooseActivity(c.activity);
    if (c.activity == ShareSheetController::kSaveToFileActivity) {
      c.destination ? responder_.chooseDestination(*c.destination) : responder_.cancel(PickerKind::saveDestination);
    }
    share(pngItem(testing::pngBytes(QImage(2, 2, QImage::Format_ARGB32))), result);
    ASSERT_TRUE(pumpUntil([&] { return result.called; }));
    drain();
    if (!c.details) {
      EXPECT_TRUE(said.empty());
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].over, root_->view());
      EXPECT_EQ(said[0].title, "Saved");
      EXPECT_EQ(said[0].details, *c.details);
      EXPECT_EQ(said[0].presentedThen, QStringList({"UIViewController"})) << "said once the sheet has gone";
    }
    alertAction(kShareErrorDismiss);
    drain();
  }
  qputenv("HOME", previousHome);
  setBriefMessagePresenter(nullptr);
}

TEST_F(PickerTest, ReturnChoosesTheFocusedShareRow) {
  const platform::Data bytes = testing::pngBytes(QImage(4, 3, QImage::Format_ARGB32));
  ShareResult result;
  responder_.chooseDestination(dataRoot() / "keyed");
  auto sheet = share(pngItem(bytes), result);
  drain();
  // A choice of equal rows: the keyboard is on none of them until Tab takes it to the first.
  EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
  pressKey(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), sheet->buttonFor(QString::fromUtf8("Save to File\u2026")));
  pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), sheet->buttonFor("Copy"));
  pressKey(Qt::Key_Backtab);
  pressKey(Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return result.called; }));
  drain();
  EXPECT_EQ(result.activity, ShareSheetController::kSaveToFileActivity);
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(readAll(dataRoot() / "keyed.png"), bytes);
}

// An item that produces nothing or zero bytes is refused: no file, no pasteboard change, the
// error alert, and completed false.
TEST_F(PickerTest, ShareRefusesAnEmptyItem) {
  struct Case {
    const char* name;
    std::function<std::optional<platform::Data>()> produce;
    QString activity;
  };
  const Case cases[] = {
      {"nothing, save", [] { return std::optional<platform::Data>(); }, ShareSheetController::kSaveToFileActivity},
      {"zero bytes, save", [] { return std::optional<platform::Data>(platform::Data{}); }, ShareSheetController::kSaveToFileActivity},
      {"zero bytes, copy", [] { return std::optional<platform::Data>(platform::Data{}); }, ShareSheetController::kCopyActivity},
      {"no producer, copy", {}, ShareSheetController::kCopyActivity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long changes = platform::Pasteboard::general()->changeCount();
    ShareResult result;
    responder_.chooseActivity(c.activity);
    responder_.chooseDestination(dataRoot() / "empty.png");
    share(ShareItem{platform::types::kPNG, {}, c.produce}, result);
    ASSERT_TRUE(pumpUntil([&] { return result.called; }));
    drain();
    EXPECT_FALSE(result.completed);
    EXPECT_FALSE(fs::exists(dataRoot() / "empty.png"));
    EXPECT_EQ(platform::Pasteboard::general()->changeCount(), changes);
    auto* alert = dynamic_cast<AlertController*>(window().topmostViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), kShareErrorTitle);
    EXPECT_EQ(alert->message(), kShareErrorMessage);
    EXPECT_TRUE(alertAction(kShareErrorDismiss));
    EXPECT_EQ(presented(), QStringList({"UIViewController"}));
  }
}

// "Copy" puts the item under its own type on the general pasteboard; cancelling completes with
// false and changes nothing.
TEST_F(PickerTest, ShareCopyAndCancel) {
  const platform::Data palette = {'G', 'I', 'M', 'P'};
  ShareResult result;
  responder_.chooseActivity(ShareSheetController::kCopyActivity);
  share(ShareItem{platform::types::kGimpPalette, "Colours", [palette] { return std::optional<platform::Data>(palette); }},
        result);
  ASSERT_TRUE(pumpUntil([&] { return result.called; }));
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.activity, ShareSheetController::kCopyActivity);
  EXPECT_EQ(platform::Pasteboard::general()->data(platform::types::kGimpPalette), palette);

  const platform::Data png = testing::pngBytes(QImage(2, 2, QImage::Format_ARGB32));
  ShareResult image;
  responder_.chooseActivity(ShareSheetController::kCopyActivity);
  share(pngItem(png), image);
  ASSERT_TRUE(pumpUntil([&] { return image.called; }));
  EXPECT_TRUE(platform::Pasteboard::general()->hasImages());
  EXPECT_EQ(platform::Pasteboard::general()->imagePNG(), png);

  const long changes = platform::Pasteboard::general()->changeCount();
  ShareResult cancelled;
  responder_.cancel(PickerKind::shareActivity);
  share(pngItem(png), cancelled);
  drain();
  EXPECT_TRUE(cancelled.called);
  EXPECT_FALSE(cancelled.completed);
  EXPECT_EQ(platform::Pasteboard::general()->changeCount(), changes);
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));

  // Saving, then cancelling the save dialog, is a cancel too.
  ShareResult saveCancelled;
  responder_.chooseActivity(ShareSheetController::kSaveToFileActivity);
  responder_.cancel(PickerKind::saveDestination);
  share(pngItem(png), saveCancelled);
  drain();
  EXPECT_TRUE(saveCancelled.called);
  EXPECT_FALSE(saveCancelled.completed);
}

// File dialogs open where the last pick of the same purpose was, kept in the user defaults; the
// first time (or when that folder is gone), the user's Pictures folder (made for it; home when it
// cannot be). Never the program's own data folder.
TEST_F(PickerTest, FileDialogsOpenInTheFolderOfTheirPurpose) {
  const QByteArray previousHome = qgetenv("HOME");
  const QByteArray previousDirs = qgetenv("XDG_CONFIG_HOME");
  const fs::path home = dataRoot() / "picker_home";  // the test's own, also when copies run at once
  fs::remove_all(home);
  fs::create_directories(home);
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / ".config").string()));
  const auto folderOf = [](ViewController& picker) {
    auto* dialog = picker.view()->findChild<QFileDialog*>();
    return dialog != nullptr ? fs::path(dialog->directory().absolutePath().toStdString()) : fs::path();
  };
  const auto saveFolder = [&] {
    ShareResult result;
    auto sheet = share(pngItem(testing::pngBytes(QImage(2, 2, QImage::Format_ARGB32))), result);
    drain();
    tap(sheet->buttonFor(QString::fromUtf8("Save to File…")));
    const fs::path folder = folderOf(*sheet);
    sheet->cancel();
    drain();
    return folder;
  };
  const auto openFolder = [&](FolderPurpose purpose) {
    DocumentPickerController picker({platform::types::kImage}, true);
    picker.setFolderPurpose(purpose);
    return folderOf(picker);
  };
  const auto imageFolder = [&](FolderPurpose purpose) {
    ImagePickerController picker;
    picker.setFolderPurpose(purpose);
    return folderOf(picker);
  };

  // A Pictures folder that cannot be made (a file lies in its place): home.
  writeAll(home / "Pictures", {1});
  EXPECT_EQ(imageFolder(FolderPurpose::importPictures), home);
  EXPECT_EQ(saveFolder(), home);
  fs::remove(home / "Pictures");
  EXPECT_EQ(imageFolder(FolderPurpose::importPictures), home / "Pictures");
  EXPECT_TRUE(fs::is_directory(home / "Pictures"));
  fs::remove(home / "Pictures");
  EXPECT_EQ(saveFolder(), home / "Pictures");
  EXPECT_TRUE(fs::is_directory(home / "Pictures"));
  for (FolderPurpose purpose : {FolderPurpose::importPictures, FolderPurpose::importSpriteSheets,
                                FolderPurpose::importPalettes, FolderPurpose::backgroundPicture}) {
    EXPECT_EQ(openFolder(purpose), home / "Pictures");
  }
  EXPECT_EQ(DocumentPickerController({platform::types::kImage}, true).folderPurpose(), FolderPurpose::importPictures);
  EXPECT_EQ(DocumentPickerController({platform::types::kFolder}, false, DocumentPickerController::Mode::folder).folderPurpose(),
            FolderPurpose::exports);

  // Picks, each through its own path, are remembered for their purpose only.
  fs::create_directories(home / "exports");
  fs::create_directories(home / "sheets");
  fs::create_directories(home / "art");
  ShareResult saved;
  responder_.chooseActivity(ShareSheetController::kSaveToFileActivity);
  responder_.chooseDestination(home / "exports" / "out.png");
  share(pngItem(testing::pngBytes(QImage(2, 2, QImage::Format_ARGB32))), saved);
  ASSERT_TRUE(pumpUntil([&] { return saved.called; }));
  drain();
  writeAll(home / "sheets" / "walk.png", {1});
  auto sheets = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kImage}, true);
  sheets->setFolderPurpose(FolderPurpose::importSpriteSheets);
  sheets->pick({home / "sheets" / "walk.png"});
  drain();
  ImagePickerController backgroundPicker;
  backgroundPicker.setFolderPurpose(FolderPurpose::backgroundPicture);
  backgroundPicker.pick(home / "art" / "sky.png");

  EXPECT_EQ(saveFolder(), home / "exports");
  EXPECT_EQ(openFolder(FolderPurpose::importSpriteSheets), home / "sheets");
  EXPECT_EQ(imageFolder(FolderPurpose::backgroundPicture), home / "art");
  EXPECT_EQ(openFolder(FolderPurpose::importPictures), home / "Pictures");
  EXPECT_EQ(platform::UserDefaults::standard().string(PickerFolders::defaultsKey(FolderPurpose::exports)),
            (home / "exports").string());
  // Copies the picker handed over from its temporary folder leave the memory alone.
  sheets = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kImage}, true);
  sheets->setFolderPurpose(FolderPurpose::importSpriteSheets);
  writeAll(platform::Container::tmp() / "copy" / "run.png", {1});
  sheets->pick({platform::Container::tmp() / "copy" / "run.png"});
  drain();
  EXPECT_EQ(openFolder(FolderPurpose::importSpriteSheets), home / "sheets");
  // A folder beside it whose name only starts the same is the user's.
  const fs::path besideTmp = platform::Container::tmp().string() + "-mine";
  writeAll(besideTmp / "run.png", {1});
  sheets = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kImage}, false);
  sheets->setFolderPurpose(FolderPurpose::importSpriteSheets);
  sheets->pick({besideTmp / "run.png"});
  drain();
  EXPECT_EQ(openFolder(FolderPurpose::importSpriteSheets), besideTmp);
  PickerFolders::remember(FolderPurpose::importSpriteSheets, home / "sheets");

  // A remembered folder that is gone: the first folder again.
  fs::remove_all(home / "sheets");
  EXPECT_EQ(openFolder(FolderPurpose::importSpriteSheets), home / "Pictures");
  qputenv("HOME", previousHome);
  if (previousDirs.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", previousDirs);
}

class RecordingDocumentDelegate : public DocumentPickerDelegate {
 public:
  std::vector<fs::path> picked;
  int cancels = 0;
  QStringList presentedWhenTold;
  Window* window = nullptr;
  bool useDefault = true;
  void didPickDocuments(DocumentPickerController& picker, const std::vector<fs::path>& urls) override {
    presentedWhenTold = testing::presented(*window);
    if (useDefault) {
      DocumentPickerDelegate::didPickDocuments(picker, urls);
    } else {
      picked = urls;
    }
  }
  void didPickDocument(DocumentPickerController&, const fs::path& url) override { picked = {url}; }
  void wasCancelled(DocumentPickerController&) override {
    presentedWhenTold = testing::presented(*window);
    ++cancels;
  }
};

// As copies: each file is copied into tmp/<uuid>/ under its own name, the original stays, and the
// picker is gone before the delegate hears. In place: the chosen paths themselves.
TEST_F(PickerTest, DocumentPickerCopiesOrHandsOverInPlace) {
  const fs::path a = dataRoot() / "outside" / "a.vlim";
  const fs::path b = dataRoot() / "outside" / "b.vlim";
  writeAll(a, {1, 2, 3});
  writeAll(b, {4, 5});
  auto delegate = std::make_shared<RecordingDocumentDelegate>();
  delegate->window = &window();

  auto picker = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kVeltoImage}, true);
  picker->setDelegate(delegate);
  responder_.chooseURLs(PickerKind::documents, {a});
  root_->present(picker, true);
  drain();
  ASSERT_EQ(delegate->picked.size(), 1u);
  const fs::path copy = delegate->picked.front();
  EXPECT_EQ(copy.filename(), "a.vlim");
  EXPECT_EQ(copy.parent_path().parent_path(), platform::Container::tmp());
  EXPECT_EQ(readAll(copy), platform::Data({1, 2, 3}));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(delegate->presentedWhenTold, QStringList({"UIViewController"}));

  // Several at once, in place.
  delegate->useDefault = false;
  auto inPlace = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kVeltoImage}, false);
  inPlace->setAllowsMultipleSelection(true);
  inPlace->setDelegate(delegate);
  responder_.chooseURLs(PickerKind::documents, {a, b});
  root_->present(inPlace, true);
  drain();
  EXPECT_EQ(delegate->picked, std::vector<fs::path>({a, b}));

  // Cancel: dismissed, then told.
  auto cancelled = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kImage}, true);
  cancelled->setDelegate(delegate);
  responder_.cancel(PickerKind::documents);
  root_->present(cancelled, true);
  drain();
  EXPECT_EQ(delegate->cancels, 1);
  EXPECT_EQ(delegate->presentedWhenTold, QStringList({"UIViewController"}));
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));
}

// Folder mode hands over the folder itself; the caller's start/stop pair balances the count.
TEST_F(PickerTest, FolderPickerHandsOverTheFolder) {
  const fs::path folder = dataRoot() / "Exports";
  fs::create_directories(folder);
  class FolderDelegate : public DocumentPickerDelegate {
   public:
    fs::path got;
    void didPickDocument(DocumentPickerController&, const fs::path& url) override {
      got = url;
      if (platform::SecurityScopedAccess::start(url)) platform::SecurityScopedAccess::stop(url);
    }
  };
  auto delegate = std::make_shared<FolderDelegate>();
  const long before = platform::SecurityScopedAccess::outstanding();
  auto picker = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kFolder}, false,
                                                           DocumentPickerController::Mode::folder);
  picker->setTag(7);
  picker->setDelegate(delegate);
  responder_.chooseURLs(PickerKind::documents, {folder});
  root_->present(picker, true);
  drain();
  EXPECT_EQ(delegate->got, folder);
  EXPECT_EQ(platform::SecurityScopedAccess::outstanding(), before);
  EXPECT_EQ(picker->tag(), 7);
}

class RecordingImageDelegate : public ImagePickerDelegate {
 public:
  std::optional<ImagePickerInfo> info;
  int cancels = 0;
  void didFinishPicking(ImagePickerController&, const ImagePickerInfo& picked) override { info = picked; }
  void didCancel(ImagePickerController& picker) override {
    ++cancels;
    ImagePickerDelegate::didCancel(picker);
  }
};

// The image picker hands over the URL and the decoded image and stays until the delegate dismisses
// it; the decoder hook replaces the default reader; cancel reaches the delegate and dismisses.
TEST_F(PickerTest, ImagePickerStaysUntilDismissed) {
  const fs::path file = dataRoot() / "Pictures" / "photo.png";
  fs::create_directories(file.parent_path());
  QImage image(5, 7, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
  auto delegate = std::make_shared<RecordingImageDelegate>();

  auto picker = std::make_shared<ImagePickerController>();
  picker->setDelegate(delegate);
  responder_.chooseURLs(PickerKind::image, {file});
  root_->present(picker, true);
  drain();
  ASSERT_TRUE(delegate->info.has_value());
  EXPECT_EQ(delegate->info->imageURL, file);
  EXPECT_EQ(delegate->info->originalImage.size(), QSize(5, 7));
  EXPECT_EQ(presented(), QStringList({"UIViewController", "UIImagePickerController"}));
  picker->dismiss(true);
  drain();
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));

  int decoded = 0;
  ImagePickerController::setDecoder([&](const fs::path&) {
    ++decoded;
    return QImage(1, 1, QImage::Format_ARGB32);
  });
  picker->pick(file);
  ImagePickerController::setDecoder({});
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(delegate->info->originalImage.size(), QSize(1, 1));
  // Turned off, nothing is decoded and the image is null; the URL still comes.
  ImagePickerController::setDecoder([&](const fs::path&) {
    ++decoded;
    return QImage(1, 1, QImage::Format_ARGB32);
  });
  picker->setDecodesOriginalImage(false);
  picker->pick(file);
  ImagePickerController::setDecoder({});
  EXPECT_EQ(decoded, 1);
  EXPECT_TRUE(delegate->info->originalImage.isNull());
  EXPECT_EQ(delegate->info->imageURL, file);

  auto cancelled = std::make_shared<ImagePickerController>();
  cancelled->setDelegate(delegate);
  responder_.cancel(PickerKind::image);
  root_->present(cancelled, true);
  drain();
  EXPECT_EQ(delegate->cancels, 1);
  EXPECT_EQ(presented(), QStringList({"UIViewController"}));
}

class RecordingFontDelegate : public FontPickerDelegate {
 public:
  QString picked;
  int cancels = 0;
  void didPickFont(FontPickerController& picker) override {
    if (picker.selectedFontDescriptor()) picked = picker.selectedFontDescriptor()->postScriptName;
  }
  void didCancel(FontPickerController&) override { ++cancels; }
};

// The font picker lists the installed fonts and hands over the chosen one's PostScript name.
TEST_F(PickerTest, FontPickerGivesThePostScriptName) {
  const std::vector<FontDescriptor> fonts = installedFonts();
  ASSERT_FALSE(fonts.empty());
  const FontDescriptor& first = fonts.front();
  EXPECT_FALSE(first.family.isEmpty());
  auto delegate = std::make_shared<RecordingFontDelegate>();
  auto picker = std::make_shared<FontPickerController>();
  picker->setDelegate(delegate);
  responder_.chooseFont(first.postScriptName);
  root_->present(picker, true);
  drain();
  EXPECT_EQ(delegate->picked, first.postScriptName);
  EXPECT_EQ(picker->list()->count(), static_cast<int>(fonts.size()));
  EXPECT_EQ(picker->effectivePresentationStyle(), ModalPresentationStyle::popover);
  EXPECT_FALSE(picker->pickPostScriptName("No-Such-Font"));
  picker->dismiss(true);
  drain();

  auto unknown = std::make_shared<FontPickerController>();
  unknown->setDelegate(delegate);
  responder_.chooseFont("No-Such-Font");
  root_->present(unknown, true);
  drain();
  EXPECT_EQ(delegate->cancels, 1);
}

// Name filters come from the type registry; abstract types gather the types that conform to them.
TEST(PickerFilters, NameFiltersFromTypes) {
  const QStringList png = nameFiltersForTypes({platform::types::kPNG});
  ASSERT_EQ(png.size(), 1);
  EXPECT_TRUE(png.front().contains("*.png"));
  const QStringList images = nameFiltersForTypes({platform::types::kImage});
  ASSERT_EQ(images.size(), 1);
  EXPECT_TRUE(images.front().contains("*.png"));
  EXPECT_TRUE(images.front().contains("*.jpg") || images.front().contains("*.jpeg"));
  EXPECT_FALSE(images.front().contains("*.json"));

  // Several types: the first filter, the dialog's default, shows them all together.
  const QStringList imports = nameFiltersForTypes(
      {platform::types::kVeltoImage, platform::types::kPNG, platform::types::kGIF, platform::types::kPhotoshop});
  ASSERT_EQ(imports.size(), 5);
  EXPECT_TRUE(imports.front().startsWith(kAllSupportedFilter));
  for (const char* pattern : {"*.vli", "*.png", "*.gif", "*.psd"}) EXPECT_TRUE(imports.front().contains(pattern)) << pattern;
  EXPECT_TRUE(imports[1].contains("*.vli"));
  EXPECT_FALSE(imports[1].contains("*.png"));
}

// The real dialog, no responder: several files selected in its list come in with Open whatever
// closed the name field's completion list, and whatever that list left typed in the field.
class EmbeddedFileDialogTest : public testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    folder_ = dataRoot() / "pictures";
    delegate_->window = &window();
    delegate_->useDefault = false;
    for (const char* name : {"blue.png", "green.png", "red.png"}) writeAll(folder_ / name, {1});
    writeAll(folder_ / "sub" / "inside.png", {1});
    writeAll(dataRoot() / "elsewhere" / "far.png", {1});
    PickerFolders::remember(FolderPurpose::importPictures, folder_);
    root_ = std::make_shared<ViewController>();
    window().setRootViewController(root_);
    drain();
  }
  void TearDown() override {
    // The dialog writes its columns to Qt's settings, in the data root, as it goes: it goes before
    // the data root does, or the data root comes back after the test.
    picker_.reset();
    root_.reset();
    UiFixture::TearDown();
  }

  // A multiple-file picker up, its list showing the folder.
  QFileDialog* presentPicker() {
    picker_ = std::make_shared<DocumentPickerController>(std::vector<std::string>{platform::types::kImage}, true);
    picker_->setAllowsMultipleSelection(true);
    picker_->setDelegate(delegate_);
    root_->present(picker_, true);
    drain();
    auto* dialog = picker_->view()->findChild<QFileDialog*>();
    if (dialog == nullptr) return nullptr;
    // The folder is listed by the dialog's own thread, which hands its entries over in more than
    // one batch when the listing takes long (a busy machine): every entry the tests use.
    const auto listed = [&] {
      for (const char* name : {"blue.png", "green.png", "red.png", "sub"}) {
        if (!row(name).isValid()) return false;
      }
      return true;
    };
    if (!pumpUntil(listed)) return nullptr;
    return dialog;
  }
  QTreeView* list() const { return picker_->view()->findChild<QTreeView*>("treeView"); }
  QLineEdit* nameField() const { return picker_->view()->findChild<QLineEdit*>("fileNameEdit"); }
  QModelIndex row(const QString& name) const {
    QTreeView* view = list();
    if (view == nullptr) return {};
    for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
      const QModelIndex index = view->model()->index(r, 0, view->rootIndex());
      if (index.data().toString() == name) return index;
    }
    return {};
  }
  // Types into the name field until its completion list offers something.
  bool typeForCompletion(const QString& text) {
    nameField()->setFocus();
    QTest::keyClicks(nameField(), text);
    return pumpUntil([&] { return nameField()->completer()->popup()->isVisible(); });
  }
  void clickCompletion(const QString& entry) {
    QAbstractItemView* popup = nameField()->completer()->popup();
    for (int r = 0; r < popup->model()->rowCount(); ++r) {
      const QModelIndex index = popup->model()->index(r, 0);
      if (index.data().toString() != entry) continue;
      QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, popup->visualRect(index).center());
      drain();
      return;
    }
    ADD_FAILURE() << "no completion " << entry.toStdString();
  }
  void ctrlClick(const QString& name) {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, list()->visualRect(row(name)).center());
    drain();
  }
  void clickOpen(QFileDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open), Qt::LeftButton);
    drain();
  }
  std::vector<std::string> pickedNames() const {
    std::vector<std::string> names;
    for (const fs::path& url : delegate_->picked) names.push_back(url.filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;  // the data root exists from SetUp on
  std::shared_ptr<ViewController> root_;
  std::shared_ptr<DocumentPickerController> picker_;
  std::shared_ptr<RecordingDocumentDelegate> delegate_ = std::make_shared<RecordingDocumentDelegate>();
};

TEST_F(EmbeddedFileDialogTest, SelectedFilesComeInWhateverClosedTheCompletionList) {
  struct Case {
    const char* name;
    QString typed;
    QString completion;  // the entry clicked; none: a click beside the list
    std::vector<std::string> expected;
  };
  const QString folder = QString::fromStdString(folder_.string());
  const QString far = QString::fromStdString((dataRoot() / "elsewhere").string());
  const Case cases[] = {
      {"a click on a folder it offered", folder + "/su", "sub", {"blue.png", "red.png"}},
      {"a click on a file elsewhere it offered", far + "/fa", "far.png", {"blue.png", "red.png"}},
      {"a click on a file it offered here", "gr", "green.png", {"blue.png", "green.png", "red.png"}},
      {"a click beside it", "gr", QString(), {"blue.png", "red.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->picked.clear();
    QFileDialog* dialog = presentPicker();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(typeForCompletion(c.typed));
    if (c.completion.isEmpty()) {
      // Through the window, as the platform delivers a press, so that the list sees it land outside.
      QWidget* beside = list()->viewport();
      QTest::mouseClick(window().windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        beside->mapTo(&window(), QPoint(beside->width() / 2, beside->height() - 4)));
      drain();
    } else {
      clickCompletion(c.completion);
    }
    EXPECT_FALSE(nameField()->completer()->popup()->isVisible());
    ctrlClick("blue.png");
    ctrlClick("red.png");
    clickOpen(dialog);
    EXPECT_EQ(pickedNames(), c.expected) << "the dialog shows " << dialog->directory().absolutePath().toStdString();
    EXPECT_EQ(presented(), QStringList({"UIViewController"}));
    if (delegate_->picked.empty()) {
      picker_->cancel();
      drain();
    }
  }
}

// A file dialog starts with the keyboard in its name field (the folder list is the panel's first
// control): a name typed at once goes there; a save's proposed name comes selected, to type over.
TEST_F(EmbeddedFileDialogTest, TheNameFieldTakesTheKeyboard) {
  QFileDialog* dialog = presentPicker();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), nameField());
  QTest::keyClicks(QApplication::focusWidget(), "red.png");
  EXPECT_EQ(nameField()->text(), "red.png");
  picker_->cancel();
  drain();

  auto sheet = std::make_shared<ShareSheetController>(
      ShareItem{platform::types::kPNG, "Sprite", [] { return std::optional<platform::Data>(platform::Data{1}); }});
  root_->present(sheet, true);
  drain();
  tap(sheet->buttonFor(QString::fromUtf8("Save to File…")));
  auto* save = sheet->view()->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), save);
  EXPECT_EQ(save->selectedText(), "Sprite.png");
  sheet->cancel();
  drain();
}

// The list's columns (name, size, kind, date) and the places beside it show their texts whole.
TEST_F(EmbeddedFileDialogTest, ColumnsAreAsWideAsWhatTheyShow) {
  writeAll(folder_ / "a rather long file name for a small sprite of a walking knight.png", {1});
  // The places name the home folder.
  const QByteArray previousHome = qgetenv("HOME");
  const fs::path home = dataRoot() / "pixel-artist-home";
  fs::create_directories(home);
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  QFileDialog* dialog = presentPicker();
  qputenv("HOME", previousHome);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return row("a rather long file name for a small sprite of a walking knight.png").isValid(); }));
  drain();
  QTreeView* view = list();
  const int columns = view->model()->columnCount(view->rootIndex());
  ASSERT_GE(columns, 4);
  for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
    for (int c = 0; c < columns; ++c) {
      const QModelIndex index = view->model()->index(r, c, view->rootIndex());
      SCOPED_TRACE(index.data().toString().toStdString());
      EXPECT_GE(view->visualRect(index).width(), view->sizeHintForIndex(index).width());
    }
  }
  auto* places = dialog->findChild<QListView*>("sidebar");
  ASSERT_NE(places, nullptr);
  for (int r = 0; r < places->model()->rowCount(); ++r) {
    const QModelIndex index = places->model()->index(r, 0);
    SCOPED_TRACE(index.data().toString().toStdString());
    EXPECT_GE(places->viewport()->width(), places->sizeHintForIndex(index).width());
  }
}

}  // namespace
}  // namespace ui
