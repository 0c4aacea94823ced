/*
 * Lists palettes in a two-section table and opens the chosen one in a palette grid. Section 0
 * holds the user palettes loaded from the shared PalettesManager, and section 1 holds fixed system
 * rows. Duplicate, rename and delete run from context menus and swipe actions, and each store
 * callback either patches the affected row or reloads the whole list. Every asynchronous callback
 * captures a weak pointer to the controller and does nothing once it is gone. Because self()
 * relies on shared_from_this, the controller must be owned by a shared_ptr (see create) before
 * viewDidLoad or any flow runs.
 */
#include "colors/palettes_table_view_controller.h"

#include <QLineEdit>

#include "colors/palette_import.h"
#include "documents/document_queue.h"
#include "documents/failed_imports.h"
#include "colors/palettes_manager.h"
#include "documents/telemetry.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/type_registry.h"
#include "tessellum/core/palettes/palette.h"
#include "ui/alert_controller.h"
#include "ui/animator.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"
#include "ui/table_view.h"

namespace velto {

namespace {

// The titles go through QObject::tr when the section title provider asks for them, so these
// constants are the untranslated source strings.
constexpr const char* kUserPalettesTitle = "User Palettes";
constexpr const char* kSystemPalettesTitle = "System Palettes";

// The grouped list: the first section's header keeps room above its title for the 20 points the
// top content inset hides, so the title stays whole.
class PalettesTableView : public ui::TableView {
 protected:
  // Only section 0 gets the extra room, and only when the base height is nonzero, so a hidden
  // header stays hidden: a 28-point header becomes 48, and 0 stays 0.
  int headerHeightIn(int section) const override {
    const int height = ui::TableView::headerHeightIn(section);
    return section == 0 && height > 0 ? height + kHiddenTop : height;
  }
  // Only a QLabel header is tinted; any other widget the base class returns is passed through
  // unchanged.
  QWidget* makeHeader(int section) override {
    QWidget* header = ui::TableView::makeHeader(section);
    if (auto* label = qobject_cast<QLabel*>(header)) {
      const QColor color = ui::SystemColor::secondaryLabel();
      // The secondary label colour is written out as an rgba() style sheet from its four 0–255
      // components.
      label->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue())
                               .arg(color.alpha()));
    }
    return header;
  }

 public:
  // loadView also uses this value, as a negative top content inset, so the header padding and the
  // hidden strip must stay equal.
  static constexpr int kHiddenTop = 20;
};

// Unicode white space and line breaks off both ends.
std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

// Callers should construct the controller through this factory, because self() calls
// shared_from_this, which throws std::bad_weak_ptr on an object not owned by a shared_ptr.
std::shared_ptr<PalettesTableViewController> PalettesTableViewController::create() {
  return std::make_shared<PalettesTableViewController>();
}

PalettesTableViewController::PalettesTableViewController() = default;

PalettesTableViewController::~PalettesTableViewController() {
  // The notification observer is removed first, and then the table's data source and delegate are
  // cleared, so the table keeps no pointer back to this controller.
  palettesChanged_.remove();
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

std::shared_ptr<PalettesTableViewController> PalettesTableViewController::self() {
  return std::static_pointer_cast<PalettesTableViewController>(shared_from_this());
}

void PalettesTableViewController::loadView() {
  auto* table = new PalettesTableView;
  // table_ is a plain pointer to the view that setView takes over; later code checks it for null
  // before use.
  table_ = table;
  table->setObjectName("palettesTable");
  table->setFrameShape(QFrame::NoFrame);
  table->viewport()->setAutoFillBackground(false);
  table->setAutoFillBackground(false);
  // cellForItem dequeues cells with this same identifier, so the two must match.
  table->registerCell(kReuseIdentifier, [] { return new ui::DefaultCell; });
  // The negative inset moves content up by kHiddenTop points, and PalettesTableView adds the same
  // amount back to the first header.
  table->setContentInset(QMargins(0, -PalettesTableView::kHiddenTop, 0, 0));
  // White scroll indicators.
  table->setStyleSheet("QScrollBar:vertical { background: transparent; width: 6px; }"
                       "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 128); border-radius: 3px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }");
  // Any section other than 0 gets the system title, which matches numberOfItems treating every
  // nonzero section as the system section.
  table->setSectionTitleProvider([](int section) {
    return section == 0 ? QObject::tr(kUserPalettesTitle) : QObject::tr(kSystemPalettesTitle);
  });
  table->setTrailingActionsProvider([this](const ui::IndexPath& indexPath) { return trailingActions(indexPath); });
  table->setDataSource(this);
  table->setDelegate(this);
  setView(table);
}

void PalettesTableViewController::viewDidLoad() {
  // The store exists, and its first-run installation is queued, before the first load.
  PalettesManager::shared();
  // Each insert below goes at the front, document first and recents second, so the final order is
  // recents, document, eight-bit, grayscale when both optional rows are present.
  systemPalettes_ = {SystemPalette{SystemPalette::Kind::palette, vl::Palette::eightBitPalette()},
                     SystemPalette{SystemPalette::Kind::palette, vl::Palette::grayscalePalette()}};
  auto delegate = delegate_.lock();
  if (delegate && delegate->documentPaletteForPalettesTableViewController().has_value()) {
    // The document row is added only if the delegate offers a palette at load time. Its palette
    // pointer stays null, and palette() asks the delegate again each time the row is opened.
    systemPalettes_.insert(systemPalettes_.begin(), SystemPalette{SystemPalette::Kind::document, nullptr});
  }
  recentsPalette_ = delegate ? delegate->recentsPaletteForPalettesTableViewController() : nullptr;
  if (recentsPalette_) {
    systemPalettes_.insert(systemPalettes_.begin(), SystemPalette{SystemPalette::Kind::recents, nullptr});
  }
  // The first load runs before the observer is added; after that, every
  // kPalettesDidChangeNotification triggers a full reload through a weak pointer.
  reloadUserPalettes();
  std::weak_ptr<PalettesTableViewController> weak = self();
  palettesChanged_ = platform::NotificationCenter::defaultCenter().addObserver(
      kPalettesDidChangeNotification, nullptr, [weak](const platform::Notification&) {
        if (auto library = weak.lock()) library->reloadUserPalettes();
      });
}

// Rows.

int PalettesTableViewController::numberOfSections(ui::CollectionView&) { return 2; }

int PalettesTableViewController::numberOfItems(ui::CollectionView&, int section) {
  // Section 0 counts user palettes, and any other section counts system rows.
  return static_cast<int>(section == 0 ? userPalettes_.size() : systemPalettes_.size());
}

ui::CollectionViewCell* PalettesTableViewController::cellForItem(ui::CollectionView& view,
                                                                 const ui::IndexPath& indexPath) {
  auto* cell = static_cast<ui::DefaultCell*>(view.dequeueCell(kReuseIdentifier, indexPath));
  // If no cell can be dequeued, null is passed back to the table unchanged.
  if (cell == nullptr) return nullptr;
  cell->setShowsDisclosure(true);
  cell->setAutoFillBackground(false);
  // A style sheet, as the presentation panels around it use one.
  cell->textLabel()->setStyleSheet(QStringLiteral("color: white;"));
  cell->textLabel()->setText(paletteTitle(indexPath));
  return cell;
}

QString PalettesTableViewController::paletteTitle(const ui::IndexPath& indexPath) const {
  if (indexPath.section == 0) {
    // An out-of-range item gives an empty title instead of indexing past the end.
    if (indexPath.item < 0 || indexPath.item >= static_cast<int>(userPalettes_.size())) return {};
    return QString::fromStdString(userPalettes_[indexPath.item]->name());
  }
  if (indexPath.item < 0 || indexPath.item >= static_cast<int>(systemPalettes_.size())) return {};
  const auto& row = systemPalettes_[indexPath.item];
  switch (row.kind) {
    case SystemPalette::Kind::recents:
      return QObject::tr("Recents");
    case SystemPalette::Kind::document:
      return QObject::tr("Document");
    case SystemPalette::Kind::palette:
      // A palette row with no palette object shows an empty title.
      return row.palette ? QString::fromStdString(row.palette->name()) : QString();
  }
  return {};
}

// Resolves the row's palette, asking the delegate at call time for the document and recents rows
// so they reflect the current state. A bad index, a missing delegate or an empty result falls
// through to the empty fallback palette below.
std::shared_ptr<vl::Palette> PalettesTableViewController::palette(const ui::IndexPath& indexPath) const {
  std::shared_ptr<vl::Palette> found;
  if (indexPath.section == 0) {
    if (indexPath.item >= 0 && indexPath.item < static_cast<int>(userPalettes_.size()))
      found = userPalettes_[indexPath.item];
  } else if (indexPath.item >= 0 && indexPath.item < static_cast<int>(systemPalettes_.size())) {
    const auto& row = systemPalettes_[indexPath.item];
    auto delegate = delegate_.lock();
    switch (row.kind) {
      case SystemPalette::Kind::palette:
        found = row.palette;
        break;
      case SystemPalette::Kind::document:
        if (delegate) found = delegate->documentPaletteForPalettesTableViewController().value_or(nullptr);
        break;
      case SystemPalette::Kind::recents:
        if (delegate) {
          if (auto recents = delegate->recentsPaletteForPalettesTableViewController()) found = recents->palette();
        }
        break;
    }
  }
  if (!found) found = vl::Palette::initWithColorArray({}, kSystemFallbackName, true);
  return found;
}

// Matches by pointer identity, not by name, so after a reload replaces the objects it finds
// nothing and callers fall back to reloadUserPalettes.
std::optional<int> PalettesTableViewController::rowOf(const std::shared_ptr<vl::Palette>& palette) const {
  for (std::size_t i = 0; i < userPalettes_.size(); ++i)
    if (userPalettes_[i] == palette) return static_cast<int>(i);
  return std::nullopt;
}

void PalettesTableViewController::reloadUserPalettes() {
  std::weak_ptr<PalettesTableViewController> weak = self();
  PalettesManager::shared().loadUserPalettes([weak](std::vector<std::shared_ptr<vl::Palette>> palettes) {
    auto library = weak.lock();
    if (!library) return;
    // The callback replaces the whole user list and reloads only section 0; the system rows are
    // left untouched.
    library->userPalettes_ = std::move(palettes);
    if (library->table_) library->table_->reloadSections({0});
  });
}

// Selection and menus.

void PalettesTableViewController::didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) {
  // The selection is cleared before the grid is pushed, so the row is not left highlighted when
  // the user navigates back.
  view.deselectItem(indexPath);
  openPalette(indexPath);
}

void PalettesTableViewController::openPalette(const ui::IndexPath& indexPath) {
  // The grid and both of its delegates are set up before the navigation check; without a
  // navigation controller the grid is simply dropped.
  auto grid = std::make_shared<PaletteCollectionViewController>(palette(indexPath), true);
  auto library = self();
  grid->setDelegate(library);
  grid->viewModel().setDelegate(library);
  ui::NavigationController* navigation = navigationController();
  if (navigation == nullptr) return;
  // The fade runs on the navigation view and the push is unanimated, so the fade is the only
  // visible transition.
  ui::fadeTransition(navigation->view(), ui::Seconds(kOpenFadeSeconds));
  navigation->push(grid, false);
}

std::shared_ptr<ui::Menu> PalettesTableViewController::contextMenu(ui::CollectionView&, const ui::IndexPath& indexPath,
                                                                  const QPoint&) {
  return contextMenuFor(indexPath);
}

std::shared_ptr<ui::Menu> PalettesTableViewController::contextMenuFor(const ui::IndexPath& indexPath) {
  std::weak_ptr<PalettesTableViewController> weak = self();
  // run wraps a member flow in a menu handler that calls it on the locked controller with the
  // captured index path. Each flow checks that path against the current list when it runs.
  auto run = [weak, indexPath](void (PalettesTableViewController::*flow)(const ui::IndexPath&)) {
    return [weak, indexPath, flow](ui::MenuAction&) {
      if (auto library = weak.lock()) (library.get()->*flow)(indexPath);
    };
  };
  // Duplicate is offered on every row, including system rows; Rename and Delete are offered only
  // on user rows.
  ui::MenuElements items = {ui::MenuAction::make(QObject::tr("Duplicate"), "plus.square.on.square",
                                                 run(&PalettesTableViewController::duplicatePalette))};
  if (indexPath.section == 0) {
    items.push_back(ui::MenuAction::make(QObject::tr("Rename"), "pencil", run(&PalettesTableViewController::renamePalette)));
    items.push_back(ui::MenuAction::make(QObject::tr("Delete"), "trash", run(&PalettesTableViewController::deletePalette),
                                         ui::kMenuElementDestructive));
  }
  return ui::Menu::make(QString(), std::move(items), ui::kMenuDisplayInline);
}

std::vector<std::shared_ptr<ui::MenuAction>> PalettesTableViewController::trailingActions(
    const ui::IndexPath& indexPath) {
  // Swipe actions exist only for user rows, with Delete listed before Rename.
  if (indexPath.section != 0) return {};
  std::weak_ptr<PalettesTableViewController> weak = self();
  return {ui::MenuAction::make(
              QObject::tr("Delete"), QString(),
              [weak, indexPath](ui::MenuAction&) {
                if (auto library = weak.lock()) library->deletePalette(indexPath);
              },
              ui::kMenuElementDestructive),
          ui::MenuAction::make(QObject::tr("Rename"), QString(), [weak, indexPath](ui::MenuAction&) {
            if (auto library = weak.lock()) library->renamePalette(indexPath);
          })};
}

// The flows. Each captures the palette object it started with; when its store operation completes
// it changes that object's row if the row is still there, else reloads the list.

void PalettesTableViewController::newPalette() {
  auto alert = ui::AlertController::create(QObject::tr("New Palette"), QObject::tr("Enter a name for the palette:"),
                                           ui::AlertStyle::alert);
  alert->addTextField([](QLineEdit& field) { ui::setKeyboardAppearanceDark(field, true); });
  alert->addAction(QObject::tr("Cancel"), ui::AlertActionStyle::cancel);
  std::weak_ptr<PalettesTableViewController> weak = self();
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(QObject::tr("Add"), ui::AlertActionStyle::standard, [weak, weakAlert](ui::AlertAction&) {
    auto shown = weakAlert.lock();
    if (!shown || shown->textFields().empty()) return;
    // The name is trimmed of Unicode white space, and a blank name closes the alert without
    // creating anything.
    const std::string name = trimmed(shown->textFields().front()->text());
    if (name.empty() || weak.expired()) return;
    auto palette = vl::Palette::initWithColorArray({}, name, false);
    // The new row's position is unknown here, so the whole list is reloaded. The event is tracked
    // whether or not the store returned a file and whether or not the controller still exists.
    PalettesManager::shared().addPalette(palette, false, [weak](std::optional<std::filesystem::path>) {
      if (auto library = weak.lock()) library->reloadUserPalettes();
      Analytics::trackEvent("CreatePalette");
    });
  });
  present(alert, true);
}

void PalettesTableViewController::renamePalette(const ui::IndexPath& indexPath) {
  if (indexPath.section != 0 || indexPath.item < 0 || indexPath.item >= static_cast<int>(userPalettes_.size())) return;
  // The palette object is captured strongly, so the rename applies to this object even if the list
  // is reloaded while the alert is open.
  auto palette = userPalettes_[indexPath.item];
  auto alert = ui::AlertController::create(QObject::tr("Rename"), QObject::tr("Enter a new name for the palette:"),
                                           ui::AlertStyle::alert);
  const QString current = QString::fromStdString(palette->name());
  alert->addTextField([current](QLineEdit& field) {
    field.setText(current);
    ui::setKeyboardAppearanceDark(field, true);
  });
  alert->addAction(QObject::tr("Cancel"), ui::AlertActionStyle::cancel);
  std::weak_ptr<PalettesTableViewController> weak = self();
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(QObject::tr("Rename"), ui::AlertActionStyle::standard, [weak, weakAlert, palette](ui::AlertAction&) {
    auto shown = weakAlert.lock();
    if (!shown || shown->textFields().empty()) return;
    const std::string name = trimmed(shown->textFields().front()->text());
    // A trimmed name equal to the current one is ignored, so a rename the user did not change
    // never reaches the store.
    if (name.empty() || name == palette->name()) return;
    // The store writes the new file before it removes the old one; a failure keeps both the file
    // and the row. The object takes the stored name, so its later saves reach its own file.
    PalettesManager::shared().renamePalette(palette, name, [weak, palette](std::optional<std::string> stored) {
      // The event is counted before the result is checked, so failed renames are counted too.
      Analytics::trackEvent("RenamePalette");
      auto library = weak.lock();
      if (!library || !stored) return;
      // The store may return a name that differs from the one typed, and the object takes the
      // returned name.
      palette->setName(*stored);
      const auto row = library->rowOf(palette);
      if (!row) return library->reloadUserPalettes();
      if (library->table_) {
        // The single-row reload is wrapped in begin/end updates so the table applies it as one
        // batch.
        library->table_->beginUpdates();
        library->table_->reloadItems({{0, *row}});
        library->table_->endUpdates();
      }
    });
  });
  present(alert, true);
}

void PalettesTableViewController::duplicatePalette(const ui::IndexPath& indexPath) {
  std::weak_ptr<PalettesTableViewController> weak = self();
  // This works for system rows too, since palette() resolves them or returns the empty fallback;
  // the whole list is then reloaded.
  PalettesManager::shared().duplicatePalette(palette(indexPath), [weak] {
    if (auto library = weak.lock()) library->reloadUserPalettes();
    Analytics::trackEvent("DuplicatePalette");
  });
}

void PalettesTableViewController::deletePalette(const ui::IndexPath& indexPath) {
  if (indexPath.section != 0 || indexPath.item < 0 || indexPath.item >= static_cast<int>(userPalettes_.size())) return;
  // The object is captured instead of the index, because the row may move before the store
  // answers.
  auto palette = userPalettes_[indexPath.item];
  std::weak_ptr<PalettesTableViewController> weak = self();
  PalettesManager::shared().removePalette(palette, [weak, palette](bool removed) {
    auto library = weak.lock();
    if (library) {
      // A failed removal keeps the row: the file is still there.
      if (removed) {
        if (const auto row = library->rowOf(palette)) {
          // The model entry is erased before deleteItems, so the table's item count already
          // matches when it removes the row.
          library->userPalettes_.erase(library->userPalettes_.begin() + *row);
          if (library->table_) library->table_->deleteItems({{0, *row}});
        } else {
          library->reloadUserPalettes();
        }
      }
    }
    // The event is tracked even when removal failed or the controller is gone.
    Analytics::trackEvent("DeletePalette");
  });
}

// Import.

std::vector<std::string> PalettesTableViewController::importContentTypes() {
  std::vector<std::string> types;
  for (const char* identifier : {platform::types::kVeltoPalette, platform::types::kGimpPalette,
                                 platform::types::kRiffPalette, platform::types::kAdobeColorTable}) {
    // Only identifiers the type registry recognises are offered to the picker, in the order
    // listed.
    if (platform::TypeRegistry::shared().type(identifier)) types.emplace_back(identifier);
  }
  return types;
}

void PalettesTableViewController::showPaletteImportPicker() {
  auto picker = std::make_shared<ui::DocumentPickerController>(importContentTypes(), true);
  picker->setAllowsMultipleSelection(true);
  picker->setFolderPurpose(ui::FolderPurpose::importPalettes);
  // The picker delegate is this controller, so the shared_ptr precondition of self() applies here.
  picker->setDelegate(std::static_pointer_cast<ui::DocumentPickerDelegate>(self()));
  present(picker, true);
}

void PalettesTableViewController::didPickDocuments(ui::DocumentPickerController&,
                                                   const std::vector<std::filesystem::path>& urls) {
  installPickedPalettes(urls);
}

void PalettesTableViewController::installPickedPalettes(const std::vector<std::filesystem::path>& urls) {
  // An empty pick queues nothing.
  if (urls.empty()) return;
  // The files are read on the document queue, in the order picked.
  DocumentQueue::shared().addOperation([urls] {
    std::vector<std::shared_ptr<vl::Palette>> palettes;
    std::vector<std::filesystem::path> failed;
    for (const std::filesystem::path& url : urls) {
      if (auto palette = importPalette(url)) {
        palettes.push_back(std::move(palette));
      } else {
        failed.push_back(url);
      }
    }
    // urls, palettes and failed are captured by copy, since the worker's locals end with this
    // operation.
    platform::MainQueue::shared()->async([urls, palettes, failed] {
      // What could not be read is said for the whole pick, while the files are still there to be
      // judged; the picker's copies (tmp/<uuid>/<name>) are ours to remove after that, files
      // elsewhere stay.
      if (!failed.empty()) reportFailedImports(failed);
      DocumentQueue::shared().addOperation([urls] {
        std::error_code ignored;
        for (const std::filesystem::path& url : urls) {
          // For example, tmp/abc/red.gpl has tmp as its grandparent, so tmp/abc is removed
          // entirely, while a picked file elsewhere is left in place. Removal errors are ignored.
          if (url.parent_path().parent_path() == platform::Container::tmp()) std::filesystem::remove_all(url.parent_path(), ignored);
        }
      });
      for (const auto& palette : palettes) {
        // Palettes are added in pick order with the flag set to true, and the event counts only
        // adds that returned a file.
        PalettesManager::shared().addPalette(palette, true, [](std::optional<std::filesystem::path> file) {
          if (file) Analytics::trackEvent("InstallPaletteFromFile");
        });
      }
    });
  });
}

// The grids.

void PalettesTableViewController::updateRecentsPalette(PaletteCollectionViewController& controller) {
  auto& model = controller.viewModel();
  const auto& shown = model.palette.get();
  // The grid is matched by the palette name "Recents", not by row, and nothing happens when no
  // recents source was provided.
  if (!shown || shown->name() != "Recents") return;
  if (!recentsPalette_) return;
  auto current = recentsPalette_->palette();
  // The model is reassigned only when the recents source now holds a different object, which
  // avoids a redundant update.
  if (current == shown) return;
  platform::log::system("Updating recents palette");
  model.palette = current;
}

void PalettesTableViewController::forwardPickedColor(vl::Color color) {
  // A picked colour is dropped if the delegate is gone.
  if (auto delegate = delegate_.lock()) delegate->palettesTableViewControllerDidPickColor(color);
}

}  // namespace velto
