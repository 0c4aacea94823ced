// The browser's thumbnails and lists follow the files: after the editor's closing save, for every
// new document (also at a path another document had before), for cloud documents replaced from
// outside, and for whatever other programs do in the local folder. The application delegate runs the window, so the shortcut closes the editor as it does
// in the program; the pictures are read from the grabbed cells.
#include <gtest/gtest.h>

#include <QUrl>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/documents_view_controller.h"
#include "app/testing/browser_fixture.h"
#include "documents/cloud_manager.h"
#include "documents/document_manager.h"
#include "documents/document_queue.h"
#include "documents/testing/pictures.h"
#include "documents/velto_document.h"
#include "editor/project_view_controller.h"
#include "platform/cloud_account.h"
#include "platform/container.h"
#include "platform/file_watcher.h"
#include "platform/metadata_query.h"
#include "platform/pasteboard.h"
#include "platform/testing/wait.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/testing/fixtures.h"
#include "ui/alert_controller.h"
#include "ui/pickers.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

constexpr vl::Color kRed{220, 30, 30, 255};
constexpr vl::Color kBlue{30, 60, 220, 255};
constexpr vl::Size kSide{8, 8};

class BrowserThumbnailsTest : public testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    vl::installCodecs();
    platform::Pasteboard::general()->setItems({});
    delegate_ = std::make_shared<AppDelegate>();
  }
  void TearDown() override {
    if (browser_ != nullptr) {
      if (auto editor = browser_->presentedEditor()) editor->closeDocument();
    }
    settle();
    vl::RegisterAlertHandler(nullptr);
    platform::Pasteboard::general()->setItems({});
    browser_.reset();
    delegate_.reset();
    drain();
    BrowserFixture::TearDown();
  }

  // The delegate's window with the browser; with `cloud`, cloud storage is on and listed first.
  void launch(bool cloud = false) {
    if (cloud) {
      ASSERT_TRUE(platform::cloud::Account::shared().signIn("me@example.org").ok());
      CloudManager::shared().enable();
    }
    ASSERT_TRUE(delegate_->didFinishLaunching(platform::Application::shared(), {}));
    browser_ = delegate_->documentsViewController();
    settle();
  }
  // Lets the lists catch up: the cloud list rescans, and the folders' watchers hand over what they
  // saw (their timers run on the virtual clock).
  void settleLists() {
    if (browser_ != nullptr && browser_->browserQuery() != nullptr) {
      browser_->browserQuery()->metadataQuery()->rescanNow();
    }
    clock().advance(platform::FileWatcher::kCoalescingDelay);
    settle();
  }
  void waitFor(const std::function<bool()>& condition) {
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      settleLists();
      return condition();
    }));
  }
  ThumbnailManager& thumbnails() { return browser_->thumbnailManager(); }

  // A one-colour document written by the manager in the storage that is on.
  fs::path write(const std::string& name, vl::Color color, DocumentFormat format = DocumentFormat::image) {
    std::optional<fs::path> made;
    DocumentQueue::shared().addOperation([&made, name, color, format] {
      auto done = [&made](std::optional<fs::path> url) { made = url; };
      if (format == DocumentFormat::animation) {
        DocumentManager::shared().createAnimationDocument(
            name,
            [color] { return vl::Animation::initWithFrames({vl::Cel::initWithSize(kSide, color, 1.0)}); },
            done);
      } else {
        DocumentManager::shared().createImageDocument(
            name, [color] { return vl::Canvas::initWithSize(kSide, color); }, done);
      }
    });
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      settle();
      return made.has_value();
    }));
    waitFor([&] { return made && browser_->indexPath(*made).has_value(); });
    return made.value_or(fs::path());
  }
  static fs::path writePNG(const fs::path& path, vl::Color color) {
    return velto::testing::writeBytes(path, *vl::encodePNGData(*vl::testing::solidImage(kSide, color)));
  }

  DocumentCell* cellOf(const fs::path& url) {
    const auto path = browser_->indexPath(url);
    return path ? qobject_cast<DocumentCell*>(browser_->collectionView()->cellForItem(*path)) : nullptr;
  }
  // The colour in the middle of the picture the cell shows, read from the grabbed cell.
  std::optional<vl::Color> shownColor(const fs::path& url) {
    DocumentCell* cell = cellOf(url);
    if (cell == nullptr || cell->imageView() == nullptr) return std::nullopt;
    const QImage image = ui::testing::grab(cell);
    const QPoint middle = cell->imageView()->mapTo(cell, cell->imageView()->rect().center());
    const QColor color = image.pixelColor(middle * image.devicePixelRatio());
    return vl::Color{std::uint8_t(color.red()), std::uint8_t(color.green()), std::uint8_t(color.blue()),
                     std::uint8_t(color.alpha())};
  }
  bool shows(const fs::path& url, vl::Color color) { return shownColor(url) == color; }
  // The shown names of the local section, in order, joined by "|".
  std::string localTitles() {
    std::string text;
    for (const auto& document : browser_->localDocuments()) text += (text.empty() ? "" : "|") + document->displayName();
    return text;
  }
  // Waits until the local folder's watcher has seen something, then lets it report.
  void waitForLocalWatcher() {
    const auto watcher = browser_->localQuery()->folderQuery()->watcher();
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return watcher->pendingEventCount() > 0; }));
    settleLists();
  }

  // Selects `url` in edit mode, then triggers the edit toolbar's `button` on it.
  void triggerOn(const fs::path& url, std::shared_ptr<ui::BarButtonItem> (DocumentsViewController::*button)()) {
    browser_->setEditing(true, false);
    browser_->collectionView()->tapItem(*browser_->indexPath(url));
    drain();
    ((*browser_).*button)()->trigger();
  }

  ProjectViewController* openInEditor(const fs::path& url) {
    browser_->collectionView()->tapItem(*browser_->indexPath(url));
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      settle();
      return browser_->presentedEditor() != nullptr;
    }));
    return browser_->presentedEditor().get();
  }
  // Leaves the editor by "Projects" and waits until its document has closed.
  void leaveEditor() {
    auto editor = browser_->presentedEditor();
    ASSERT_NE(editor, nullptr);
    auto document = editor->document();
    editor->showProjects();
    editor.reset();
    waitFor([&] { return (document->documentState() & platform::Document::closed) != 0; });
  }

  std::shared_ptr<AppDelegate> delegate_;
};

std::string colorText(std::optional<vl::Color> color) {
  if (!color) return "no cell";
  return std::to_string(color->r) + "," + std::to_string(color->g) + "," + std::to_string(color->b) + "," +
         std::to_string(color->a);
}

// ---- The editor's close ----------------------------------------------------------------------------

TEST_F(BrowserThumbnailsTest, LeavingTheEditorShowsTheSavedPictureOnEveryClosingPath) {
  struct Path {
    const char* what;
    std::function<void(ProjectViewController&)> close;
  };
  const Path paths[] = {
      {"Projects", [](ProjectViewController& editor) { editor.showProjects(); }},
      {"the image shortcut",
       [this](ProjectViewController&) {
         EXPECT_TRUE(delegate_->performActionForShortcutItem(platform::Application::shared(), "ImageAction"));
       }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    launch();
    const fs::path url = write("Drawn", kRed);
    ASSERT_TRUE(shows(url, kRed)) << colorText(shownColor(url));
    DocumentCell* cell = cellOf(url);
    const int reuses = cell->reuseCount();

    ProjectViewController* editor = openInEditor(url);
    ASSERT_NE(editor, nullptr);
    auto document = editor->document();
    auto canvas = editor->currentCanvas();
    canvas->selectAll();
    canvas->fillWithColor(kBlue);
    drain();
    ASSERT_TRUE(document->hasUnsavedChanges());

    // The closing save completes while the loads are held: the cell keeps its old picture (no
    // placeholder), and a load of the saved file waits.
    thumbnails().queue()->setSuspended(true);
    path.close(*editor);
    editor = nullptr;
    waitFor([&] { return (document->documentState() & platform::Document::closed) != 0; });
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_EQ(cellOf(url), cell);
    EXPECT_TRUE(shows(url, kRed)) << colorText(shownColor(url));
    EXPECT_GE(thumbnails().queue()->operationCount(), 1u);

    // The saved picture arrives in the same cell, without reloading it.
    thumbnails().queue()->setSuspended(false);
    settle();
    EXPECT_EQ(cellOf(url), cell);
    EXPECT_EQ(cell->reuseCount(), reuses);
    EXPECT_TRUE(shows(url, kBlue)) << colorText(shownColor(url));

    if (browser_->presentedViewController() != nullptr) browser_->dismiss(false);  // the shortcut's sheet
    settle();
    TearDown();
    SetUp();
  }
}

// ---- New documents, also where another one was ----------------------------------------------------

// Every way a document comes in, in both storages. The path each new document takes was another
// document's a moment before (renamed away, its picture still in mind): the new cell shows the
// new file, and the renamed one keeps its own.
TEST_F(BrowserThumbnailsTest, EveryNewDocumentShowsItsOwnPictureAlsoWhereAnotherOneWas) {
  struct Way {
    const char* what;
    std::string taken;  // the name the new document gets, held before by a red one
    DocumentFormat format;
    // Brings in a blue document named `taken`; `outside` is a folder for picked files.
    std::function<void(const fs::path& outside)> bringIn;
  };
  const Way ways[] = {
      {"a new image from the sheet", "Untitled", DocumentFormat::image,
       [this](const fs::path&) { browser_->createDocument(kSide, kBlue, DocumentFormat::image); }},
      {"a new animation from the sheet", "Untitled", DocumentFormat::animation,
       [this](const fs::path&) { browser_->createDocument(kSide, kBlue, DocumentFormat::animation); }},
      {"the pasteboard", "Untitled", DocumentFormat::image,
       [this](const fs::path&) {
         platform::Pasteboard::general()->setImagePNG(
             *vl::encodePNGData(*vl::testing::solidImage(kSide, kBlue)));
         browser_->importFromPasteboard();
       }},
      {"the files picker", "trunk", DocumentFormat::image,
       [this](const fs::path& outside) {
         ui::DocumentPickerController picker(DocumentsViewController::pickerTypes(true), true);
         picker.setTag(DocumentsViewController::kFilesPickerTag);
         browser_->didPickDocuments(picker, {writePNG(outside / "trunk.png", kBlue)});
       }},
      {"the photo picker", "trunk", DocumentFormat::image,
       [this](const fs::path& outside) {
         ui::ImagePickerController picker;
         browser_->didFinishPicking(picker, {writePNG(outside / "trunk.png", kBlue), QImage()});
       }},
      {"a file handed over", "trunk", DocumentFormat::image,
       [this](const fs::path& outside) {
         const fs::path png = writePNG(outside / "trunk.png", kBlue);
         const std::string url =
             QUrl::fromLocalFile(QString::fromStdString(png.string())).toString().toStdString();
         EXPECT_TRUE(delegate_->openURL(platform::Application::shared(), url, {}));
       }},
      {"a sprite sheet", "Sprite Sheet", DocumentFormat::animation,
       [this](const fs::path&) {
         browser_->importSpriteSheetFrames({vl::Cel::initWithSize(kSide, kBlue, 1.0)});
       }},
      {"a duplicate", "Source 2", DocumentFormat::image,
       [this](const fs::path&) { triggerOn(write("Source", kBlue), &DocumentsViewController::duplicateButton); }},
      {"a conversion", "trunk", DocumentFormat::animation,
       [this](const fs::path&) { triggerOn(write("trunk", kBlue), &DocumentsViewController::convertToAnimationButton); }},
  };
  for (const bool cloud : {false, true}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.what) + (cloud ? " in the cloud folder" : " in the local folder"));
      launch(cloud);
      const fs::path old = write(way.taken, kRed, way.format);
      ASSERT_TRUE(shows(old, kRed)) << colorText(shownColor(old));
      browser_->renameDocument(old, way.taken + " old");
      const fs::path renamed = old.parent_path() / (way.taken + " old" + old.extension().string());
      waitFor(
          [&] { return browser_->indexPath(renamed).has_value() && !browser_->indexPath(old).has_value(); });
      waitFor([&] { return shows(renamed, kRed); });

      way.bringIn(platform::Container::root() / "elsewhere");
      waitFor([&] { return shows(old, kBlue); });
      EXPECT_TRUE(shows(old, kBlue)) << colorText(shownColor(old));
      EXPECT_TRUE(shows(renamed, kRed)) << colorText(shownColor(renamed));
      TearDown();
      SetUp();
    }
  }
}

// ---- Cloud documents changed from outside ----------------------------------------------------------

TEST_F(BrowserThumbnailsTest, ACloudDocumentChangedFromOutsideShowsTheNewPictureInItsCell) {
  struct Change {
    const char* what;
    std::function<void(const fs::path& listed, const fs::path& replacement)> apply;
  };
  const Change changes[] = {
      // As sync tools do: written beside it, given its date, renamed over it.
      {"replaced by a rename over it",
       [](const fs::path& listed, const fs::path& replacement) {
         const fs::path beside = listed.parent_path() / ("." + listed.filename().string() + ".sync");
         fs::copy_file(replacement, beside);
         fs::last_write_time(beside, fs::last_write_time(listed));
         fs::rename(beside, listed);
       }},
      {"written in place",
       [](const fs::path& listed, const fs::path& replacement) {
         fs::copy_file(replacement, listed, fs::copy_options::overwrite_existing);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    launch(true);
    const fs::path url = write("Synced", kRed);
    ASSERT_NE(url.parent_path(), platform::Container::documents());
    const fs::path replacement = write("Elsewhere", kBlue);
    ASSERT_TRUE(shows(url, kRed)) << colorText(shownColor(url));
    DocumentCell* cell = cellOf(url);
    const int reuses = cell->reuseCount();

    // The list's update drops the cached picture while the loads are held: the cell keeps its own.
    thumbnails().queue()->setSuspended(true);
    change.apply(url, replacement);
    waitFor([&] { return !thumbnails().cache().object(url).has_value(); });
    EXPECT_EQ(cellOf(url), cell);
    EXPECT_TRUE(shows(url, kRed)) << colorText(shownColor(url));

    thumbnails().queue()->setSuspended(false);
    waitFor([&] { return shows(url, kBlue); });
    EXPECT_EQ(cellOf(url), cell);
    EXPECT_EQ(cell->reuseCount(), reuses);
    TearDown();
    SetUp();
  }
}

// ---- Damaged documents -----------------------------------------------------------------------------

// Files copied into the folders that hold no readable document show as damaged in either section,
// before and after the browser is up: a red mark in place of the placeholder and "Damaged" under
// the name. Opening one says it cannot be opened. No file is changed by any of it.
TEST_F(BrowserThumbnailsTest, DamagedDocumentsShowAMarkAndOpeningOneSaysSoAndLeavesItsBytes) {
  const auto bytesOf = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto put = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::string random(4096, '\0');
  std::uint32_t seed = 11;
  for (char& byte : random) byte = char((seed = seed * 1664525u + 1013904223u) >> 24);
  const fs::path local = platform::Container::documents();
  fs::create_directories(local);
  const fs::path early = put(local / "Early noise.vli", random);  // there before the launch

  launch(true);
  const fs::path good = write("Good", kRed);  // in the cloud folder: cloud storage is on
  const fs::path cloud = good.parent_path();
  ASSERT_NE(cloud, local);
  const std::string document = bytesOf(good);
  const std::string half = document.substr(0, document.size() / 2);
  struct Damage {
    const char* what;
    fs::path path;
    const char* kind;
  };
  const Damage damages[] = {
      {"random bytes, there before the launch", early, "Image"},
      {"half a document", put(local / "Half.vli", half), "Image"},
      {"an empty image", put(local / "Empty.vli", ""), "Image"},
      {"an empty animation", put(local / "Empty.vla", ""), "Animation"},
      {"half a document in the cloud folder", put(cloud / "Torn.vli", half), "Image"},
  };
  std::map<fs::path, std::string> before;
  for (const Damage& damage : damages) before[damage.path] = bytesOf(damage.path);
  const auto damagedCell = [&](const fs::path& url) -> DocumentCell* {
    const auto path = browser_->indexPath(url);
    if (!path) return nullptr;
    browser_->collectionView()->scrollToItem(*path);
    DocumentCell* shown = cellOf(url);
    return shown != nullptr && shown->pictureKind() == DocumentCell::PictureKind::damaged ? shown : nullptr;
  };
  waitFor([&] {
    return std::all_of(std::begin(damages), std::end(damages),
                       [&](const Damage& damage) { return damagedCell(damage.path) != nullptr; });
  });
  // The red of the mark, counted in the cell's picture.
  const auto redPixels = [](DocumentCell* shown) {
    const QImage image = ui::testing::grab(shown);
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) red += QColor(image.pixel(x, y)) == ui::SystemColor::systemRed();
    }
    return red;
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    DocumentCell* shown = damagedCell(damage.path);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->thumbnail(), nullptr);  // not the loading placeholder
    EXPECT_EQ(shown->subtitleLabel()->text(), "Damaged");
    EXPECT_EQ(shown->subtitle(), damage.kind);
    EXPECT_EQ(shown->imageView()->toolTip(), DocumentCell::kDamagedTip);
    EXPECT_GT(redPixels(shown), 1000);
  }
  browser_->collectionView()->scrollToItem(*browser_->indexPath(good));
  ASSERT_TRUE(shows(good, kRed));
  EXPECT_EQ(cellOf(good)->pictureKind(), DocumentCell::PictureKind::document);
  EXPECT_EQ(cellOf(good)->subtitleLabel()->text(), "Image");
  EXPECT_EQ(redPixels(cellOf(good)), 0);

  // Selected in edit mode, its frame goes round the mark.
  browser_->setEditing(true, false);
  browser_->collectionView()->tapItem(*browser_->indexPath(early));
  drain();
  EXPECT_EQ(cellOf(early)->selectionLayer()->geometry(), DocumentCell::damagedMarkRect());
  browser_->setEditing(false, false);

  // Opened: the "Error" alert, and the browser as it was.
  for (const fs::path& url : {early, local / "Empty.vla"}) {
    SCOPED_TRACE(url.filename().string());
    browser_->collectionView()->tapItem(*browser_->indexPath(url));
    ui::AlertController* alert = nullptr;
    EXPECT_TRUE(platform::testing::waitUntil([&] {
      settle();
      alert = dynamic_cast<ui::AlertController*>(browser_->presentedViewController());
      return alert != nullptr;
    }));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "Error");
    alert->perform(alert->actions().at(0));
    settle();
    EXPECT_EQ(browser_->presentedEditor(), nullptr);
    EXPECT_NE(damagedCell(url), nullptr);
  }
  settleLists();
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    EXPECT_EQ(bytesOf(damage.path), before[damage.path]);
  }
}

// ---- Local documents changed from outside ----------------------------------------------------------

// Another program (a file manager, a sync tool) acts in the local folder while the browser shows it.
TEST_F(BrowserThumbnailsTest, TheLocalListFollowsWhatOtherProgramsDoInTheFolder) {
  // Every case has a data root of its own.
  const auto folder = [] { return platform::Container::documents(); };
  struct Change {
    const char* what;
    std::function<void(const fs::path& blueImage, const fs::path& blueFilm)> apply;
    const char* titles;    // the local section afterwards
    const char* blueFile;  // the file that shows blue afterwards; "Keep" stays red throughout
  };
  const Change changes[] = {
      {"an image copied in", [&](const fs::path& image, const fs::path&) { fs::copy_file(image, folder() / "New.vli"); },
       "Keep|New|Old", "New.vli"},
      {"an animation copied in", [&](const fs::path&, const fs::path& film) { fs::copy_file(film, folder() / "Film.vla"); },
       "Film|Keep|Old", "Film.vla"},
      {"a document removed", [&](const fs::path&, const fs::path&) { fs::remove(folder() / "Old.vli"); }, "Keep", nullptr},
      {"a document renamed", [&](const fs::path&, const fs::path&) { fs::rename(folder() / "Old.vli", folder() / "Aged.vli"); },
       "Aged|Keep", nullptr},
      {"a document written in place",
       [&](const fs::path& image, const fs::path&) {
         fs::copy_file(image, folder() / "Old.vli", fs::copy_options::overwrite_existing);
       },
       "Keep|Old", "Old.vli"},
      // As sync tools do: written beside it, given its date, renamed over it.
      {"a document replaced by a rename over it",
       [&](const fs::path& image, const fs::path&) {
         const fs::path beside = folder() / ".Old.vli.sync";
         fs::copy_file(image, beside);
         fs::last_write_time(beside, fs::last_write_time(folder() / "Old.vli"));
         fs::rename(beside, folder() / "Old.vli");
       },
       "Keep|Old", "Old.vli"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // The blue documents are made by the manager and moved out before the browser is up.
    const fs::path outside = platform::Container::root() / "outside";
    fs::create_directories(outside);
    for (const auto& [name, format] : {std::pair{"Blue", DocumentFormat::image}, {"Blue", DocumentFormat::animation}}) {
      DocumentQueue::shared().addOperation([name, format] {
        if (format == DocumentFormat::animation) {
          DocumentManager::shared().createAnimationDocument(
              name, [] { return vl::Animation::initWithFrames({vl::Cel::initWithSize(kSide, kBlue, 1.0)}); }, {});
        } else {
          DocumentManager::shared().createImageDocument(name, [] { return vl::Canvas::initWithSize(kSide, kBlue); }, {});
        }
      });
    }
    settle();
    fs::rename(folder() / "Blue.vli", outside / "Blue.vli");
    fs::rename(folder() / "Blue.vla", outside / "Blue.vla");
    launch();
    const fs::path keep = write("Keep", kRed);
    const fs::path old = write("Old", kRed);
    ASSERT_TRUE(shows(keep, kRed) && shows(old, kRed));
    DocumentCell* keepCell = cellOf(keep);
    DocumentCell* oldCell = cellOf(old);

    change.apply(outside / "Blue.vli", outside / "Blue.vla");
    waitForLocalWatcher();
    waitFor([&] { return localTitles() == change.titles; });
    EXPECT_EQ(localTitles(), change.titles);
    EXPECT_EQ(cellOf(keep), keepCell);  // the others keep their cells
    if (change.blueFile != nullptr) {
      const fs::path blue = folder() / change.blueFile;
      waitFor([&] { return shows(blue, kBlue); });
      EXPECT_TRUE(shows(blue, kBlue)) << colorText(shownColor(blue));
      if (blue == old) EXPECT_EQ(cellOf(old), oldCell);  // replaced: the same cell, a new picture
    }
    if (std::string(change.titles).find("Aged") != std::string::npos) {
      waitFor([&] { return shows(folder() / "Aged.vli", kRed); });
      EXPECT_TRUE(shows(folder() / "Aged.vli", kRed));
    }
    EXPECT_TRUE(shows(keep, kRed));
    TearDown();
    SetUp();
  }
}

// Another program takes the documents folder away while the browser shows it and brings it back
// (moved away and back, or deleted and made again): the list follows the folder again, a document
// copied in afterwards included, without a restart.
TEST_F(BrowserThumbnailsTest, TheLocalListFollowsTheFolderTakenAwayAndBroughtBack) {
  const auto folder = [] { return platform::Container::documents(); };
  struct Case {
    const char* what;
    bool moved;  // else deleted and made again
    const char* titlesBack;
    const char* titlesWithTheCopy;
  };
  for (const Case& c : {Case{"moved away and back", true, "Keep", "Keep|New"},
                        Case{"deleted and made again", false, "", "New"}}) {
    SCOPED_TRACE(c.what);
    // A blue document made by the manager and moved out before the browser is up.
    const fs::path outside = platform::Container::root() / "outside";
    fs::create_directories(outside);
    DocumentQueue::shared().addOperation([] {
      DocumentManager::shared().createImageDocument("Blue", [] { return vl::Canvas::initWithSize(kSide, kBlue); }, {});
    });
    settle();
    fs::rename(folder() / "Blue.vli", outside / "Blue.vli");
    launch();
    const fs::path keep = write("Keep", kRed);
    ASSERT_TRUE(shows(keep, kRed));

    const fs::path away = platform::Container::root() / "Documents away";
    if (c.moved) {
      fs::rename(folder(), away);
    } else {
      fs::remove_all(folder());
    }
    waitForLocalWatcher();
    waitFor([&] { return localTitles().empty(); });
    ASSERT_EQ(localTitles(), "");
    if (c.moved) {
      fs::rename(away, folder());
    } else {
      fs::create_directory(folder());
    }
    // Seen from the folder above it.
    waitForLocalWatcher();
    waitFor([&] { return localTitles() == c.titlesBack; });
    EXPECT_EQ(localTitles(), c.titlesBack);

    fs::copy_file(outside / "Blue.vli", folder() / "New.vli");
    waitFor([&] { return localTitles() == c.titlesWithTheCopy; });
    EXPECT_EQ(localTitles(), c.titlesWithTheCopy);
    waitFor([&] { return shows(folder() / "New.vli", kBlue); });
    EXPECT_TRUE(shows(folder() / "New.vli", kBlue)) << colorText(shownColor(folder() / "New.vli"));
    if (c.moved) EXPECT_TRUE(shows(keep, kRed));
    TearDown();
    SetUp();
  }
}

TEST_F(BrowserThumbnailsTest, TheLocalListIsInNameOrderAtLaunchAndAfterEveryChange) {
  const std::string locale = collationLocaleName();
  for (const char* other : {"sv", "fi", "da", "nb", "nn", "et", "hu", "tr", "is", "cs", "sk", "pl", "lt", "lv"}) {
    if (locale.rfind(other, 0) == 0) GTEST_SKIP() << "names here are ordered for another locale: " << locale;
  }
  const auto folder = [] { return platform::Container::documents(); };
  // As a file manager orders them: digits as numbers, letter case only between otherwise equal
  // names, accented letters among their base letters. Made in a shuffled order; "a b" sorts after
  // "a" by name, though "a b.vli" sorts first by file.
  const std::string epee = "\xc3\x89p\xc3\xa9" "e", uber = "\xc3\xbc" "ber";
  for (const std::string& name : {std::string("beta"), std::string("a b"), std::string("Zed"), uber,
                                  std::string("alpha"), std::string("a"), std::string("10"), epee, std::string("9")}) {
    DocumentManager::shared().createImageDocument(name, [] { return vl::Canvas::initWithSize(kSide, kRed); }, {});
  }
  settle();
  launch();
  EXPECT_EQ(localTitles(), "9|10|a|a b|alpha|beta|" + epee + "|" + uber + "|Zed");

  // Outside and inside changes, shuffled too: each takes its place by name.
  fs::copy_file(folder() / "a.vli", folder() / "b.vli");
  waitForLocalWatcher();
  waitFor([&] { return localTitles() == "9|10|a|a b|alpha|b|beta|" + epee + "|" + uber + "|Zed"; });
  write("A", kBlue);
  EXPECT_EQ(localTitles(), "9|10|a|A|a b|alpha|b|beta|" + epee + "|" + uber + "|Zed");
  fs::rename(folder() / "Zed.vli", folder() / "0.vli");
  waitForLocalWatcher();
  waitFor([&] { return localTitles() == "0|9|10|a|A|a b|alpha|b|beta|" + epee + "|" + uber; });
  browser_->renameDocument(folder() / "beta.vli", "1");
  const std::string renamed = "0|1|9|10|a|A|a b|alpha|b|" + epee + "|" + uber;
  waitFor([&] { return localTitles() == renamed; });
  EXPECT_EQ(localTitles(), renamed);

  // The same order at the next launch.
  browser_.reset();
  delegate_ = std::make_shared<AppDelegate>();
  drain();
  launch();
  EXPECT_EQ(localTitles(), renamed);
}

// The folder's watcher may see a document the program announced only after another program wrote
// over it: its first report is an addition of a file the list already shows.
TEST_F(BrowserThumbnailsTest, AFileTheWatcherFirstSeesAfterAnotherProgramWroteItGetsItsNewPicture) {
  launch();
  const fs::path old = write("Old", kRed);
  ASSERT_TRUE(shows(old, kRed));
  DocumentCell* cell = cellOf(old);
  browser_->localQuery()->folderQuery()->stop();  // this test brings the watcher's report itself
  const fs::path outside = platform::Container::root() / "Blue.vli";
  DocumentQueue::shared().addOperation([] {
    DocumentManager::shared().createImageDocument("Blue", [] { return vl::Canvas::initWithSize(kSide, kBlue); }, {});
  });
  settle();
  fs::rename(platform::Container::documents() / "Blue.vli", outside);
  settle();
  fs::copy_file(outside, old, fs::copy_options::overwrite_existing);
  LocalDocumentChanges changes;
  changes.added.push_back(std::make_shared<LocalDocument>(old));
  browser_->localDocumentsDidChange(changes);
  waitFor([&] { return shows(old, kBlue); });
  EXPECT_TRUE(shows(old, kBlue)) << colorText(shownColor(old));
  EXPECT_EQ(cellOf(old), cell);  // the same tile
}

TEST_F(BrowserThumbnailsTest, AnOpenDocumentWhoseFileGoesAwayClosesAndItsTileGoes) {
  launch();
  const fs::path kept = write("Kept", kRed);
  const fs::path url = write("Open", kRed);
  ProjectViewController* editor = openInEditor(url);
  ASSERT_NE(editor, nullptr);
  auto document = editor->document();
  editor = nullptr;
  fs::rename(url, platform::Container::root() / "Moved away.vli");
  // The editor says so; its tile goes meanwhile, under it.
  waitFor([&] { return ui::testing::alertAction(delegate_->mainWindow(), "Dismiss"); });
  waitFor([&] {
    return browser_->presentedEditor() == nullptr && (document->documentState() & platform::Document::closed) != 0 &&
           !browser_->indexPath(url).has_value();
  });
  EXPECT_EQ(browser_->presentedEditor(), nullptr);
  EXPECT_NE(document->documentState() & platform::Document::closed, 0u);
  EXPECT_FALSE(browser_->indexPath(url).has_value());
  EXPECT_EQ(localTitles(), "Kept");
  EXPECT_TRUE(browser_->indexPath(kept).has_value());
}

}  // namespace
}  // namespace velto
