/*
 * Drives a real PalettesTableViewController inside a bar-less navigation controller shown in the
 * fixture's window, with palette files written straight into the container's Palettes folder, and
 * checks the rows, files, telemetry events and log lines that result. Every test starts with
 * showLibrary, which builds the library, attaches the delegate and settles the event loop. The
 * helpers then open context menus with right clicks, answer alerts by typing into their first text
 * field, and inspect the grid on top of the navigation stack. TearDown closes menus and dismisses
 * any presented controller before it clears the store's file manager override, so a test that
 * stops midway leaves no open alert or failing file manager for the next one.
 */
#include "colors/palettes_table_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "colors/testing/colors_fixture.h"
#include "documents/failed_imports.h"
#include "platform/container.h"
#include "platform/file_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"
#include "ui/alert_controller.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/table_view.h"
#include "ui/testing/picker_responder.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Palette contents: red is writePalette's default, so blue marks a colour added later or a second
// colour.
constexpr vl::Color kTableRed{255, 0, 0, 255};
constexpr vl::Color kTableBlue{0, 0, 255, 255};

// Records each colour the library forwards, in order. It answers neither optional operation, so
// the library shows no Recents or Document row.
class RecordingLibraryDelegate : public PalettesTableViewControllerDelegate {
 public:
  void palettesTableViewControllerDidPickColor(vl::Color color) override { picked.push_back(color); }
  std::vector<vl::Color> picked;
};

// Offers both optional operations.
class FullDelegate : public RecordingLibraryDelegate {
 public:
  std::shared_ptr<vl::RecentsPalette> recentsPaletteForPalettesTableViewController() override { return recents; }
  // The optional is always engaged, even when `document` is null, so the library always lists a
  // Document row; the first test relies on this when it opens that row with no palette.
  std::optional<std::shared_ptr<vl::Palette>> documentPaletteForPalettesTableViewController() override {
    return document;
  }
  std::shared_ptr<vl::RecentsPalette> recents;
  std::shared_ptr<vl::Palette> document;
};

class PalettesTableViewControllerTest : public velto::testing::ColorsFixture {
 protected:
  void SetUp() override {
    ColorsFixture::SetUp();
    // writePalette's ofstream does not create folders, so the Palettes folder must exist before
    // any file is written.
    fs::create_directories(palettes());
  }
  void TearDown() override {
    closeMenus();
    if (navigation_ && navigation_->presentedViewController()) navigation_->dismiss(false);
    drain();
    // Clears the override in case the delete test stopped between setting and resetting it.
    PalettesManager::shared().setFileManagerForTesting(nullptr);
    ColorsFixture::TearDown();
  }

  fs::path palettes() const { return platform::Container::palettes(); }
  // The file the store is expected to use for a name, e.g. "Bar 2" maps to "Bar 2.vlpalette" in
  // the Palettes folder.
  fs::path fileOf(const std::string& name) const { return palettes() / (name + ".vlpalette"); }
  void writePalette(const std::string& name, std::vector<vl::Color> colors = {kTableRed}) {
    // Serializes the palette the same way the store reads it back, so the library lists the file
    // as a user palette.
    const auto bytes = *vl::NSerializer::archivedDataWithPalette(*vl::Palette::initWithColorArray(colors, name, false));
    std::ofstream(fileOf(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string bytesOf(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    // The whole file as raw bytes, so a before/after comparison can show that a file was not
    // rewritten.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The library in a navigation controller without bar, as the picker holds it.
  void showLibrary(std::shared_ptr<PalettesTableViewControllerDelegate> delegate = nullptr) {
    // The library holds its delegate only weakly, so the fixture keeps the strong reference;
    // otherwise the delegate would be freed when this call returns.
    delegate_ = std::move(delegate);
    library_ = PalettesTableViewController::create();
    library_->setDelegate(delegate_);
    navigation_ = std::make_shared<ui::NavigationController>(library_);
    navigation_->setNavigationBarHidden(true);
    window().setRootViewController(navigation_);
    // Lets the view load and the table lay out before any rows or cells are read.
    settle();
  }
  ui::TableView& table() { return *library_->tableView(); }
  QStringList rows(int section) {
    QStringList titles;
    for (int i = 0; i < table().numberOfItems(section); ++i) {
      auto* cell = static_cast<ui::DefaultCell*>(table().cellForRow({section, i}));
      // Rows without a created cell fall back to paletteTitle, so every item in the section is
      // counted, not only the visible ones.
      titles << (cell ? cell->textLabel()->text() : library_->paletteTitle({section, i}));
    }
    return titles;
  }
  ui::AlertController* alert() {
    return dynamic_cast<ui::AlertController*>(library_->presentedViewController());
  }
  // Types `text` into the open alert's field and taps `button`.
  void answerAlert(const QString& text, const QString& button) {
    ASSERT_TRUE(alert());
    QLineEdit* field = alert()->textFields().front();
    field->selectAll();
    // Selecting all and deleting clears prefilled text, such as the current name in a rename
    // alert, before the new text goes in.
    QTest::keyClick(field, Qt::Key_Backspace);
    if (text.contains('\n')) {
      field->insert(text);  // a pasted line break; keys cannot type one into a line edit
    } else {
      QTest::keyClicks(field, text);
    }
    // Fails the test when the alert has no button of that title; settle lets the action's
    // completion run.
    ASSERT_TRUE(alertAction(button));
    settle();
  }
  // Opens a row's context menu with a right click and runs its item.
  QStringList contextTitles(int section, int row) {
    QTest::mouseClick(table().cellForRow({section, row}), Qt::RightButton);
    drain();
    // The right click opens the row's context menu as the active popup; drain delivers the click
    // first.
    QStringList titles = this->titles(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    return titles;
  }
  void contextChoose(int section, int row, const QString& title) {
    QTest::mouseClick(table().cellForRow({section, row}), Qt::RightButton);
    drain();
    ASSERT_TRUE(choose(qobject_cast<QMenu*>(QApplication::activePopupWidget()), title));
    settle();
  }
  PaletteCollectionViewController* topGrid() {
    // Null while the library itself is on top, so ASSERT_TRUE(topGrid()) checks that a grid was
    // pushed.
    return dynamic_cast<PaletteCollectionViewController*>(navigation_->topViewController());
  }

  std::shared_ptr<PalettesTableViewControllerDelegate> delegate_;
  std::shared_ptr<PalettesTableViewController> library_;
  std::shared_ptr<ui::NavigationController> navigation_;
};

TEST_F(PalettesTableViewControllerTest, SectionsAndSystemRowsFollowTheDelegate) {
  auto recents = vl::RecentsPalette::initWithObservationHandler([](const vl::Canvas&) { return true; });
  struct Case {
    const char* what;
    std::function<std::shared_ptr<PalettesTableViewControllerDelegate>()> make;
    QStringList system;
  };
  // The system rows depend only on the delegate: with none, or with neither operation offered,
  // only 8-bit and Grayscale appear; a Recents palette comes first, then Document.
  const std::vector<Case> cases = {
      {"none", [] { return nullptr; }, {"8-bit", "Grayscale"}},
      {"neither", [] { return std::make_shared<RecordingLibraryDelegate>(); }, {"8-bit", "Grayscale"}},
      {"both with recents",
       [&] {
         auto d = std::make_shared<FullDelegate>();
         d->recents = recents;
         return d;
       },
       {"Recents", "Document", "8-bit", "Grayscale"}},
      {"both without recents", [] { return std::make_shared<FullDelegate>(); }, {"Document", "8-bit", "Grayscale"}},
  };
  writePalette("Alpha");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showLibrary(c.make());
    EXPECT_EQ(table().headerRect(0).isEmpty(), false);
    EXPECT_EQ(rows(1), c.system);
    // Each case builds a new library over the same folder, so Alpha is listed every time.
    EXPECT_TRUE(rows(0).contains("Alpha"));
  }
  // The headers.
  const auto header0 = table().findChildren<QLabel*>();
  QStringList texts;
  for (auto* label : header0) texts << label->text();
  // Grouped tables show their section titles in capitals.
  EXPECT_TRUE(texts.contains("User Palettes", Qt::CaseInsensitive));
  EXPECT_TRUE(texts.contains("System Palettes", Qt::CaseInsensitive));

  // Document without a palette opens the empty system palette "System".
  tap(table().cellForRow({1, 0}));
  settle();
  // The last case's row (1, 0) is Document with a null document palette, so the grid opens an
  // empty system palette named from kSystemFallbackName.
  ASSERT_TRUE(topGrid());
  EXPECT_EQ(topGrid()->viewModel().palette.get()->name(), "System");
  EXPECT_TRUE(topGrid()->viewModel().palette.get()->isSystemPalette());
  EXPECT_EQ(topGrid()->viewModel().palette.get()->colorCount(), 0);
}

TEST_F(PalettesTableViewControllerTest, NewPaletteNamesAndEvents) {
  writePalette("Foo");
  showLibrary();
  library_->newPalette();
  drain();
  // A name that is blank after trimming adds no palette and sends no event.
  answerAlert("   ", "Add");
  EXPECT_EQ(rows(0), QStringList({"Foo"}));
  EXPECT_TRUE(telemetry().events().empty());

  library_->newPalette();
  drain();
  // Leading spaces and the pasted line break are trimmed to "Foo", which is taken, so the store
  // saves the new palette as "Foo 2".
  answerAlert("  Foo\n", "Add");
  EXPECT_EQ(rows(0), QStringList({"Foo", "Foo 2"}));
  EXPECT_EQ(telemetry().events(), std::vector<std::string>({"CreatePalette"}));

  // A Palettes folder that is a regular file: nothing written, the event still sent.
  fs::remove_all(palettes());
  std::ofstream(palettes()) << "x";
  library_->newPalette();
  drain();
  answerAlert("Bar", "Add");
  EXPECT_EQ(telemetry().eventCount("CreatePalette"), 2u);
  // Listing a Palettes path that is a regular file yields no palettes at all, not even the earlier
  // "Foo".
  EXPECT_TRUE(rows(0).isEmpty());
}

TEST_F(PalettesTableViewControllerTest, RenameKeepsOnePaletteToOneFile) {
  writePalette("Alpha");
  writePalette("Bar", {kTableBlue});
  writePalette("Foo");
  showLibrary();
  ASSERT_EQ(rows(0), QStringList({"Alpha", "Bar", "Foo"}));

  // To a free name: the row keeps its place.
  contextChoose(0, 0, "Rename");
  answerAlert("Zed", "Rename");
  // A rename does not re-sort: "Zed" stays in row 0 although it now sorts last.
  EXPECT_EQ(rows(0), QStringList({"Zed", "Bar", "Foo"}));
  EXPECT_FALSE(fs::exists(fileOf("Alpha")));
  EXPECT_TRUE(fs::exists(fileOf("Zed")));

  // To a taken name: stored as "Bar 2", shown so, and the grid's saves reach that file only.
  const std::string bar = bytesOf(fileOf("Bar"));
  contextChoose(0, 2, "Rename");
  answerAlert("Bar", "Rename");
  EXPECT_EQ(rows(0), QStringList({"Zed", "Bar", "Bar 2"}));
  EXPECT_FALSE(fs::exists(fileOf("Foo")));
  tap(table().cellForRow({0, 2}));
  settle();
  ASSERT_TRUE(topGrid());
  topGrid()->viewModel().addColor(kTableBlue);
  settle();
  // Reads at most 1 << 20 = 1048576 bytes, far more than a two-colour palette needs.
  auto back = vl::NSerializer::unarchivePaletteFromData(
      *platform::FileManager::defaultManager().readFile(fileOf("Bar 2"), 1 << 20), true);
  // Foo was written with red only; the grid's added blue must be saved under the new name.
  EXPECT_EQ(back->colors().colors(), (std::vector<vl::Color>{kTableRed, kTableBlue}));
  EXPECT_EQ(bytesOf(fileOf("Bar")), bar);
  navigation_->pop(false);
  settle();

  // Blank, unchanged and failing names change nothing.
  for (const QString& name : {QString("  "), QString("Zed"), QString(300, 'x')}) {
    contextChoose(0, 0, "Rename");
    answerAlert(name, "Rename");
    EXPECT_EQ(rows(0), QStringList({"Zed", "Bar", "Bar 2"}));
    EXPECT_TRUE(fs::exists(fileOf("Zed")));
  }
  // Blank and unchanged names send no RenamePalette event.
  EXPECT_EQ(telemetry().eventCount("RenamePalette"), 3u);  // the two renames and the failed one
}

TEST_F(PalettesTableViewControllerTest, DuplicateUserAndSystemRows) {
  writePalette("Alpha");
  showLibrary();
  contextChoose(0, 0, "Duplicate");
  contextChoose(1, 0, "Duplicate");
  // Row (1, 0) with no delegate is 8-bit; after both copies the user section is in name order.
  EXPECT_EQ(rows(0), QStringList({"8-bit Copy", "Alpha", "Alpha Copy"}));
  EXPECT_EQ(telemetry().events(), std::vector<std::string>({"DuplicatePalette", "DuplicatePalette"}));
}

TEST_F(PalettesTableViewControllerTest, DeleteDropsTheRowOnlyWhenTheFileWent) {
  writePalette("Alpha");
  writePalette("Beta");
  writePalette("Gamma");
  showLibrary();
  contextChoose(0, 1, "Delete");
  EXPECT_EQ(rows(0), QStringList({"Alpha", "Gamma"}));
  EXPECT_FALSE(fs::exists(fileOf("Beta")));

  // A removal that fails keeps the row and the file.
  auto calls = platform::FileSystemCalls::system();
  // Fails the way the C remove call does, returning -1 with errno set.
  calls.remove = [](const char*) {
    errno = EBUSY;
    return -1;
  };
  platform::FileManager failing(std::move(calls));
  PalettesManager::shared().setFileManagerForTesting(&failing);
  contextChoose(0, 0, "Delete");
  // Reset right after, so the notification checks below use the real file system.
  PalettesManager::shared().setFileManagerForTesting(nullptr);
  EXPECT_EQ(rows(0), QStringList({"Alpha", "Gamma"}));
  EXPECT_TRUE(fs::exists(fileOf("Alpha")));
  // One event for the removal that worked and one for the removal that failed.
  EXPECT_EQ(telemetry().eventCount("DeletePalette"), 2u);

  // The store's notification between the start and the completion, before and after the removal
  // is queued: the list ends without the deleted palette and with every other one.
  writePalette("Delta");
  writePalette("Omega");
  // Picks up the two files written behind the library's back.
  library_->reloadUserPalettes();
  settle();
  ASSERT_EQ(rows(0), QStringList({"Alpha", "Delta", "Gamma", "Omega"}));
  platform::NotificationCenter::defaultCenter().post(kPalettesDidChangeNotification);
  // Row 3 is Omega; the notification was posted before the deletion starts.
  library_->deletePalette({0, 3});
  settle();
  EXPECT_EQ(rows(0), QStringList({"Alpha", "Delta", "Gamma"}));
  // Row 0 is Alpha; this time the notification is posted after the deletion starts.
  library_->deletePalette({0, 0});
  platform::NotificationCenter::defaultCenter().post(kPalettesDidChangeNotification);
  settle();
  EXPECT_EQ(rows(0), QStringList({"Delta", "Gamma"}));
}

TEST_F(PalettesTableViewControllerTest, ImportInstallsThroughTheNotification) {
  showLibrary();
  EXPECT_EQ(PalettesTableViewController::importContentTypes(),
            std::vector<std::string>({"com.Velto.palette", "com.gimp.palette", "com.riff.pal", "com.adobe.act"}));
  const fs::path gimp = dataRoot() / "Sunset.gpl";
  std::ofstream(gimp) << "GIMP Palette\nName: Sunset\nColumns: 0\n#\n255 0 0\tred\n0 0 255\tblue\n";
  const fs::path text = dataRoot() / "Notes.gpl";
  std::ofstream(text) << "just some words\n";
  ui::testing::PickerResponder responder;
  // Answers are queued in order: the first picker shown gets Notes.gpl, the second Sunset.gpl.
  responder.chooseURLs(ui::PickerKind::documents, {text});
  responder.chooseURLs(ui::PickerKind::documents, {gimp});

  // A palette that cannot be read is said to the application while the file is still there.
  std::vector<fs::path> reported;
  bool existedWhenReported = false;
  setFailedImportsHandler([&](const std::vector<fs::path>& files) {
    reported.insert(reported.end(), files.begin(), files.end());
    // Checks the first reported file while the handler runs, to show the report comes before the
    // picker's copies are removed.
    existedWhenReported = fs::exists(files.front());
  });
  library_->showPaletteImportPicker();
  settle();
  EXPECT_TRUE(rows(0).isEmpty() || !rows(0).contains("Notes"));
  // A file that cannot be read sends no install event.
  EXPECT_EQ(telemetry().eventCount("InstallPaletteFromFile"), 0u);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.front().filename(), "Notes.gpl");
  EXPECT_TRUE(existedWhenReported);

  const int before = table().numberOfItems(0);
  library_->showPaletteImportPicker();
  settle();
  // Exactly one row is added for the one palette read.
  EXPECT_EQ(table().numberOfItems(0), before + 1);
  EXPECT_TRUE(rows(0).contains("Sunset"));
  EXPECT_EQ(telemetry().eventCount("InstallPaletteFromFile"), 1u);
  EXPECT_TRUE(fs::exists(gimp));  // the original stays
  EXPECT_EQ(reported.size(), 1u) << "a palette that came in is no failure";
  setFailedImportsHandler(nullptr);
}

// Several palette files picked together: each one that reads comes in, and the ones that do not
// are said together, once, while they are still there; the picker's copies go afterwards.
TEST_F(PalettesTableViewControllerTest, SeveralPalettesComeInAtOnceAndTheRestAreSaidTogether) {
  showLibrary();
  const fs::path sunset = dataRoot() / "picked" / "Sunset.gpl";
  const fs::path notes = dataRoot() / "picked" / "Notes.gpl";
  const fs::path ocean = dataRoot() / "picked" / "Ocean.gpl";
  const fs::path empty = dataRoot() / "picked" / "Empty.pal";
  fs::create_directories(sunset.parent_path());
  std::ofstream(sunset) << "GIMP Palette\nName: Sunset\n#\n255 0 0\tred\n0 0 255\tblue\n";
  std::ofstream(notes) << "just some words\n";
  std::ofstream(ocean) << "GIMP Palette\nName: Ocean\n#\n0 0 128\tnavy\n";
  std::ofstream(empty) << "";
  ui::testing::PickerResponder responder;
  // Sunset and Ocean are readable GIMP palettes; the text file and the empty .pal are not.
  responder.chooseURLs(ui::PickerKind::documents, {sunset, notes, ocean, empty});
  std::vector<std::vector<std::string>> reports;
  bool allExisted = true;
  setFailedImportsHandler([&](const std::vector<fs::path>& files) {
    std::vector<std::string> names;
    for (const fs::path& file : files) {
      names.push_back(file.filename().string());
      allExisted = allExisted && fs::exists(file);
    }
    reports.push_back(names);
  });
  library_->showPaletteImportPicker();
  auto* picker = dynamic_cast<ui::DocumentPickerController*>(window().topmostViewController());
  ASSERT_NE(picker, nullptr);
  // Checked before settle, while the picker is still presented.
  EXPECT_TRUE(picker->allowsMultipleSelection());
  settle();
  EXPECT_TRUE(rows(0).contains("Sunset"));
  EXPECT_TRUE(rows(0).contains("Ocean"));
  EXPECT_EQ(telemetry().eventCount("InstallPaletteFromFile"), 2u);
  ASSERT_EQ(reports.size(), 1u) << "one report for the pick";
  // Failed files are reported in the order they were picked.
  EXPECT_EQ(reports.front(), (std::vector<std::string>{"Notes.gpl", "Empty.pal"}));
  // Every failed file still existed when the single report ran.
  EXPECT_TRUE(allExisted);
  // The copies in the program's temporary folder are gone; the originals stay.
  std::error_code error;
  EXPECT_TRUE(fs::is_empty(platform::Container::tmp(), error) || !fs::exists(platform::Container::tmp()));
  EXPECT_TRUE(fs::exists(sunset) && fs::exists(notes));
  setFailedImportsHandler(nullptr);
}

TEST_F(PalettesTableViewControllerTest, AClickOpensACompactGridThatReportsPicks) {
  writePalette("Alpha", {kTableRed, kTableBlue});
  auto delegate = std::make_shared<RecordingLibraryDelegate>();
  showLibrary(delegate);
  tap(table().cellForRow({0, 0}));
  settle();
  auto* grid = topGrid();
  ASSERT_TRUE(grid);
  EXPECT_TRUE(grid->isCompact());
  // The grid reports picks to the library, which passes them on to its own delegate.
  EXPECT_EQ(grid->delegate().get(), library_.get());
  EXPECT_EQ(grid->viewModel().delegate().get(), library_.get());
  // Item 1 holds the palette's second colour, kTableBlue.
  auto* cell = grid->screen()->collectionView()->cellForItem({0, 1});
  ASSERT_TRUE(cell);
  tap(cell);
  EXPECT_EQ(delegate->picked, std::vector<vl::Color>({kTableBlue}));
}

TEST_F(PalettesTableViewControllerTest, SwipeAndContextMenusPerSection) {
  writePalette("Alpha");
  showLibrary();
  EXPECT_EQ(contextTitles(0, 0), QStringList({"Duplicate", "Rename", "Delete"}));
  closeMenus();
  // System rows can only be copied; renaming and deleting are offered on user rows only.
  EXPECT_EQ(contextTitles(1, 0), QStringList({"Duplicate"}));
  closeMenus();
  auto titlesOf = [](const std::vector<std::shared_ptr<ui::MenuAction>>& actions) {
    QStringList t;
    for (const auto& a : actions) t << a->title;
    return t;
  };
  EXPECT_EQ(titlesOf(library_->trailingActions({0, 0})), QStringList({"Delete", "Rename"}));
  EXPECT_TRUE(library_->trailingActions({1, 0}).empty());

  // A leftward swipe on a user row reveals the two buttons.
  auto* row = table().cellForRow({0, 0});
  // A 200-pixel drag from x 300 to x 100, with a one-pixel vertical drift, counts as a leftward
  // swipe.
  QTest::mousePress(row, Qt::LeftButton, {}, QPoint(300, 20));
  QTest::mouseMove(row, QPoint(100, 21));
  QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(100, 21));
  drain();
  ASSERT_TRUE(row->swipeActionsView());
  QStringList buttons;
  for (auto* button : row->swipeActionsView()->findChildren<QPushButton*>()) buttons << button->text();
  EXPECT_EQ(buttons, QStringList({"Delete", "Rename"}));
}

TEST_F(PalettesTableViewControllerTest, RecentsRefresh) {
  auto canvas = vl::Canvas::initWithSize({4, 4}, {0, 0, 0, 0});
  auto recents = vl::RecentsPalette::initWithObservationHandler([](const vl::Canvas&) { return true; });
  recents->colorWasUsed(*canvas, kTableRed);
  auto delegate = std::make_shared<FullDelegate>();
  delegate->recents = recents;
  showLibrary(delegate);
  struct Case {
    const char* what;
    std::shared_ptr<vl::Palette> shown;
    bool withRecents;
    bool replaced;
  };
  // The Recents palette's current object, which the grid is compared against.
  auto first = recents->palette();
  for (const auto& c : {Case{"another name", vl::Palette::initWithColorArray({}, "Other", true), true, false},
                        Case{"same object", first, true, false},
                        Case{"no recents palette", vl::Palette::initWithColorArray({}, "Recents", true), false, false},
                        Case{"a newer object", first, true, true}}) {
    SCOPED_TRACE(c.what);
    // Using a new colour makes recents->palette() return a different object than `first`.
    if (c.replaced) recents->colorWasUsed(*canvas, kTableBlue);
    // A library with no delegate has no Recents palette, so it never replaces the grid's palette.
    auto library = c.withRecents ? library_ : PalettesTableViewController::create();
    library->view();
    PaletteCollectionViewController grid(c.shown, true);
    const auto lines = logLines().size();
    library->updateRecentsPalette(grid);
    EXPECT_EQ(grid.viewModel().palette.get() != c.shown, c.replaced);
    // Exactly one log line when the palette is replaced and none otherwise.
    EXPECT_EQ(logLines().size() - lines, c.replaced ? 1 : 0);
    if (c.replaced) {
      EXPECT_EQ(grid.viewModel().palette.get(), recents->palette());
      EXPECT_TRUE(logLines().back().contains("Updating recents palette"));
    }
  }
}

TEST_F(PalettesTableViewControllerTest, Screenshot) {
  writePalette("PICO-8");
  writePalette("Sunset");
  writePalette("Forest");
  auto canvas = vl::Canvas::initWithSize({4, 4}, {0, 0, 0, 0});
  auto delegate = std::make_shared<FullDelegate>();
  delegate->recents = vl::RecentsPalette::initWithObservationHandler([](const vl::Canvas&) { return true; });
  showLibrary(delegate);
  ui::setBackgroundColor(navigation_->view(), QColor(28, 28, 30));
  navigation_->view()->setAutoFillBackground(true);
  window().resize(320, 480);
  settle();
  QImage image = grab(navigation_->view());
  ASSERT_TRUE(image.save(QString::fromStdString((outputFolder() / "palette_library.png").string())));
  // Maps widget coordinates to image pixels; at ratio 2, a 40 by 16 label covers 80 by 32 pixels.
  const qreal ratio = image.devicePixelRatio();
  for (const QString text : {"User Palettes", "System Palettes", "Recents", "Document", "8-bit", "Grayscale", "PICO-8",
                              "Sunset", "Forest"}) {
    SCOPED_TRACE(text.toStdString());
    QLabel* found = nullptr;
    for (auto* label : navigation_->view()->findChildren<QLabel*>())
      if (label->text().compare(text, Qt::CaseInsensitive) == 0 && label->isVisible()) found = label;
    ASSERT_TRUE(found);
    // The table's top inset hides the top of the first header.
    const QRect area = QRect(found->mapTo(navigation_->view(), QPoint(0, 0)) * ratio, found->size() * ratio)
                           .intersected(QRect(QPoint(0, 0), image.size()));
    // Over 10 pixel rows must remain after clipping, or the label was mostly off the image.
    ASSERT_GT(area.height(), 10);
    QSet<QRgb> seen;
    for (int y = area.top(); y < area.bottom(); ++y)
      for (int x = area.left(); x < area.right(); ++x) seen.insert(image.pixel(x, y));
    // More than two distinct colours: background alone, or background plus one flat fill, would
    // give at most two, so drawn text is expected to add more.
    EXPECT_GT(seen.size(), 2);
  }
}

}  // namespace
}  // namespace velto
