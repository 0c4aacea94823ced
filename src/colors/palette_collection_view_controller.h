#pragma once
// A palette's colours as a grid of 34-point swatches, with a menu below it that sorts the
// colours, removes duplicates and shares the palette in one of five palette formats. A click on a
// swatch picks its colour (through the delegate the palette library sets); a right click or a
// hold offers "Delete" on a user palette. Shown by the library in the colour picker (compact) and
// as the preview of a palette file opened from outside (not compact, without delegate). Main
// thread.
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colors/palette_color_collection_view_model.h"
#include "export/share_writers.h"
#include "ui/activity_item_provider.h"
#include "ui/binding.h"
#include "ui/collection_view.h"




namespace vl {
class Palette;
}

namespace ui {
struct Menu;
}

namespace velto {

class ReviewPrompt;

// A swatch: the colour, and a white 1-point border inside its edge.
class PaletteSwatchCell : public ui::CollectionViewCell {
  Q_OBJECT
 public:
  explicit PaletteSwatchCell(QWidget* parent = nullptr);
  void setWrapper(const ColorWrapper& wrapper);
  const ColorWrapper& wrapper() const { return wrapper_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorWrapper wrapper_;
};

// The screen's own state.
class PaletteColorCollectionState : public platform::Observable {
 public:
  PaletteColorCollectionState()
      : showRatingAlert(*this, false),
        showDuplicateColorsAlert(*this, false),
        duplicateColorCount(*this, 0),
        sharingItem(*this, nullptr) {}
  platform::Published<bool> showRatingAlert;
  platform::Published<bool> showDuplicateColorsAlert;
  platform::Published<std::int64_t> duplicateColorCount;
  // The palette writer being shared; the share sheet shows while it is set.
  platform::Published<std::shared_ptr<ui::ActivityItemProvider>> sharingItem;
};

class PaletteColorCollectionView : public ui::Screen, private ui::CollectionViewDelegate {
 public:
  static constexpr int kSwatchSide = 34;
  static constexpr int kSwatchSpacing = 4;
  static constexpr int kGridPadding = 8;
  static constexpr int kButtonPadding = 10;
  static constexpr const char* kEmptyText = "This palette is empty. Tap + to add the current color.";

  PaletteColorCollectionView(std::shared_ptr<PaletteColorCollectionViewModel> viewModel, bool isCompact);
  ~PaletteColorCollectionView() override;

  QWidget* build(ui::BindingSet& bindings) override;

  const std::shared_ptr<PaletteColorCollectionViewModel>& viewModel() const { return viewModel_; }
  PaletteColorCollectionState& state() { return *state_; }
  bool isCompact() const { return isCompact_; }
  // Counts completed shares and raises this screen's "Feedback" alert when due (made by build()).
  const std::shared_ptr<ReviewPrompt>& reviewPrompt() const { return reviewPrompt_; }

  // The menu button's menu, read anew at each opening.
  std::shared_ptr<ui::Menu> menu();
  // The user's actions, as the controls run them.
  void pick(const ColorWrapper& wrapper);
  void removeDuplicates();
  void share(PaletteWriterFormat format);

  // What is shown.
  ui::CollectionView* collectionView() const { return grid_; }
  QLabel* emptyLabel() const { return empty_; }
  QToolButton* menuButton() const { return button_; }
  QWidget* menuRow() const { return row_; }
  // The shown swatches, in palette order.
  std::vector<PaletteSwatchCell*> swatches() const;

 private:
  void didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  std::shared_ptr<ui::Menu> contextMenu(ui::CollectionView& view, const ui::IndexPath& indexPath,
                                        const QPoint& point) override;
  std::vector<std::string> swatchIds();
  std::optional<ColorWrapper> wrapperAt(const ui::IndexPath& indexPath) const;

  std::shared_ptr<PaletteColorCollectionViewModel> viewModel_;
  std::shared_ptr<PaletteColorCollectionState> state_;
  std::shared_ptr<ReviewPrompt> reviewPrompt_;
  bool isCompact_;
  // The wrappers of the last refresh, in order, and by id.
  std::vector<std::string> ids_;
  std::unordered_map<std::string, ColorWrapper> entries_;
  QPointer<ui::CollectionView> grid_;
  QPointer<QLabel> empty_;
  QPointer<QToolButton> button_;
  QPointer<QWidget> row_;
};

class PaletteCollectionViewController : public ui::ViewController {
  Q_OBJECT
 public:
  PaletteCollectionViewController(std::shared_ptr<vl::Palette> palette, bool isCompact);
  ~PaletteCollectionViewController() override;

  // Made by the constructor, never replaced.
  PaletteColorCollectionViewModel& viewModel() const { return *viewModel_; }
  const std::shared_ptr<PaletteColorCollectionViewModel>& sharedViewModel() const { return viewModel_; }
  std::shared_ptr<PaletteCollectionViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PaletteCollectionViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  bool isCompact() const { return isCompact_; }

  // The hosted screen (made by loadView).
  ui::HostingController* hostingController() const { return hosting_.get(); }
  PaletteColorCollectionView* screen() const;

  QString typeName() const override { return "velto.PaletteCollectionViewController"; }

 protected:
  void loadView() override;
  void viewWillAppear(bool animated) override;

 private:
  std::shared_ptr<PaletteColorCollectionViewModel> viewModel_;
  std::weak_ptr<PaletteCollectionViewControllerDelegate> delegate_;
  bool isCompact_;
  std::shared_ptr<ui::HostingController> hosting_;
};

}  // namespace velto
