#pragma once
// The palette library of the colour picker's palettes mode: the user's palettes and the system
// palettes in two sections. It creates, renames, duplicates, deletes and imports palettes, always
// through the palette store, and opens a palette's colour grid (compact) in its navigation stack.
// Colours picked in a grid go to the library's delegate. Main thread.
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colors/palette_collection_view_controller.h"
#include "platform/notification_center.h"
#include "ui/collection_view.h"
#include "ui/pickers.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

namespace vl {
class Palette;
class RecentsPalette;
}  // namespace vl

namespace ui {
struct Menu;
struct MenuAction;
}  // namespace ui

namespace velto {

// What the library's owner (the colour picker) does for it. The optional operations answer
// "not offered" by default.
class PalettesTableViewControllerDelegate {
 public:
  virtual ~PalettesTableViewControllerDelegate() = default;
  virtual void palettesTableViewControllerDidPickColor(vl::Color color) = 0;
  // The open document's Recents palette; null: no Recents row.
  virtual std::shared_ptr<vl::RecentsPalette> recentsPaletteForPalettesTableViewController() { return nullptr; }
  // None: the delegate offers no document palette (no Document row). Any answer, null included,
  // lists the Document row; the palette itself is asked for again when the row is used.
  virtual std::optional<std::shared_ptr<vl::Palette>> documentPaletteForPalettesTableViewController() {
    return std::nullopt;
  }
};

// A row of the system section.
struct SystemPalette {
  enum class Kind { palette, recents, document };
  Kind kind = Kind::palette;
  std::shared_ptr<vl::Palette> palette;  // the palette kind only
};

class PalettesTableViewController : public ui::ViewController,
                                    public PaletteCollectionViewControllerDelegate,
                                    public ui::DocumentPickerDelegate,
                                    private ui::CollectionViewDataSource,
                                    private ui::CollectionViewDelegate {
  Q_OBJECT
 public:
  static constexpr const char* kReuseIdentifier = "reuseIdentifier";
  static constexpr const char* kSystemFallbackName = "System";
  static constexpr double kOpenFadeSeconds = 0.3;

  static std::shared_ptr<PalettesTableViewController> create();
  PalettesTableViewController();
  ~PalettesTableViewController() override;

  std::shared_ptr<PalettesTableViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PalettesTableViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Asks for a name, then adds an empty user palette of it.
  void newPalette();
  // The document picker for palette files, several at a time: each palette read is installed
  // through the store, and the files that could not be read are reported together.
  void showPaletteImportPicker();
  // The picker's content types, in order.
  static std::vector<std::string> importContentTypes();

  // Rows.
  const std::vector<std::shared_ptr<vl::Palette>>& userPalettes() const { return userPalettes_; }
  const std::vector<SystemPalette>& systemPalettes() const { return systemPalettes_; }
  const std::shared_ptr<vl::RecentsPalette>& recentsPalette() const { return recentsPalette_; }
  QString paletteTitle(const ui::IndexPath& indexPath) const;
  std::shared_ptr<vl::Palette> palette(const ui::IndexPath& indexPath) const;
  ui::TableView* tableView() const { return table_; }

  // The row flows, as the swipe actions and context menu start them.
  void reloadUserPalettes();
  void openPalette(const ui::IndexPath& indexPath);
  void renamePalette(const ui::IndexPath& indexPath);
  void duplicatePalette(const ui::IndexPath& indexPath);
  void deletePalette(const ui::IndexPath& indexPath);
  void installPickedPalettes(const std::vector<std::filesystem::path>& urls);
  // A row's context menu and swipe actions.
  std::shared_ptr<ui::Menu> contextMenuFor(const ui::IndexPath& indexPath);
  std::vector<std::shared_ptr<ui::MenuAction>> trailingActions(const ui::IndexPath& indexPath);

  // PaletteCollectionViewControllerDelegate.
  void updateRecentsPalette(PaletteCollectionViewController& controller) override;
  void forwardPickedColor(vl::Color color) override;
  // DocumentPickerDelegate.
  void didPickDocuments(ui::DocumentPickerController& picker, const std::vector<std::filesystem::path>& urls) override;

  QString typeName() const override { return "velto.PalettesTableViewController"; }

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  int numberOfSections(ui::CollectionView& view) override;
  int numberOfItems(ui::CollectionView& view, int section) override;
  ui::CollectionViewCell* cellForItem(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  void didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  std::shared_ptr<ui::Menu> contextMenu(ui::CollectionView& view, const ui::IndexPath& indexPath,
                                        const QPoint& point) override;

  std::shared_ptr<PalettesTableViewController> self();
  // The row of that object in the current list.
  std::optional<int> rowOf(const std::shared_ptr<vl::Palette>& palette) const;

  std::vector<std::shared_ptr<vl::Palette>> userPalettes_;
  std::vector<SystemPalette> systemPalettes_;
  std::shared_ptr<vl::RecentsPalette> recentsPalette_;
  std::weak_ptr<PalettesTableViewControllerDelegate> delegate_;
  QPointer<ui::TableView> table_;
  platform::ObserverToken palettesChanged_;
};

}  // namespace velto
