#pragma once
// The "Import Sprite Sheet" form: the tile width and height (kept in user defaults across forms
// and launches) and the spacing, then "Import", which cuts the picked picture into frames of 1.0 s
// on a worker while a spinner shows. The frames go to onImport once, on main, and the form closes;
// a picture that cannot be read closes the form and is reported (reportFailedImports); a tile size
// that cuts no frame or too many shows "Import Failed" and keeps the form open. Main thread.
#include "ui/controls.h"
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "export/import_sprite_sheet_state.h"
#include "ui/bar_button_item.h"
#include "ui/binding.h"

class QLabel;


namespace vl {
class Cel;
}

namespace velto {

class ImportSpriteSheetView : public ui::Screen {
 public:
  using OnImport = std::function<void(std::vector<std::shared_ptr<vl::Cel>>)>;
  static constexpr const char* kTitle = "Import Sprite Sheet";
  static constexpr const char* kText = "Please enter the size of each tile and any spacing between frames.";
  static constexpr const char* kErrorTitle = "Import Failed";
  static constexpr const char* kEmptyMessage = "An animation must contain at least one frame.";
  static constexpr double kFrameDuration = 1.0;

  ImportSpriteSheetView(std::filesystem::path url, OnImport onImport);
  ~ImportSpriteSheetView() override;

  // The form sheet #60 presents: a navigation container (Escape is swallowed while importing)
  // around the form.
  static std::shared_ptr<ui::ViewController> makePresentedController(std::filesystem::path url, OnImport onImport);

  QWidget* build(ui::BindingSet& bindings) override;
  void configure(ui::NavigationItem& item) override;
  void willAppear() override { appear(); }

  ImportSpriteSheetState& state() { return *state_; }
  const std::shared_ptr<ImportSpriteSheetState>& sharedState() const { return state_; }
  void appear();
  void importSpriteSheet();
  bool canImport() const { return state_->canImport(); }
  bool canCancel() const { return state_->canCancel(); }

  ui::TextField* widthField() const { return widthField_; }
  ui::TextField* heightField() const { return heightField_; }
  ui::TextField* spacingField() const { return spacingField_; }
  ui::ActivityIndicator* spinner() const { return spinner_; }
  const std::shared_ptr<ui::BarButtonItem>& cancelItem() const { return cancelItem_; }
  const std::shared_ptr<ui::BarButtonItem>& importItem() const { return importItem_; }

 private:
  void close();
  // The bar items' enabled states and the spinner, from the state.
  void refreshControls();

  std::filesystem::path url_;
  OnImport onImport_;
  std::shared_ptr<ImportSpriteSheetState> state_ = std::make_shared<ImportSpriteSheetState>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QPointer<ui::TextField> widthField_;
  QPointer<ui::TextField> heightField_;
  QPointer<ui::TextField> spacingField_;
  QPointer<ui::ActivityIndicator> spinner_;
  QPointer<QWidget> spinnerRow_;
  std::shared_ptr<ui::BarButtonItem> cancelItem_;
  std::shared_ptr<ui::BarButtonItem> importItem_;
};

}  // namespace velto
