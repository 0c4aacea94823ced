#pragma once
// The editors of the background editing sheet, one form section per kind: a flat colour, the two
// colours of a checkerboard or slashed pattern, and an image background's picture, colour, resize
// mode and smoothing. Each writes every change into the background it was given at once and then
// calls onChange; nothing goes to the library here (the sheet saves). Main thread.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "tessellum/core/background.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ui {
class ColorWell;
class Switch;
class ViewController;
}  // namespace ui

namespace velto {

class BackgroundsPopoverViewModel;

// Picked image files larger than this are not read.
inline constexpr std::size_t kMaxBackgroundImageBytes = std::size_t(256) << 20;

// What the editors share: the chooser's model and the adding flag (held for the sheet, not used),
// the change callback and the first appearance.
class BackgroundEditorSection : public QWidget {
  Q_OBJECT

 public:
  // Called after every write into the background.
  std::function<void()> onChange;
  // Loads the background's values into the controls, without writing anything back. The sheet
  // calls it when the section comes on screen.
  virtual void appear() = 0;

  const std::shared_ptr<BackgroundsPopoverViewModel>& viewModel() const { return viewModel_; }
  bool isAdding() const { return isAdding_; }
  // The title label of a row ("Background Color"), or null.
  QLabel* titleLabel(const QString& title) const;

 protected:
  BackgroundEditorSection(std::shared_ptr<BackgroundsPopoverViewModel> viewModel, bool isAdding, QWidget* parent);
  // A row: the title on the leading side, the control on the trailing side.
  void addRow(const QString& title, QWidget* control);
  void changed();

 private:
  std::shared_ptr<BackgroundsPopoverViewModel> viewModel_;
  bool isAdding_;
};

// One colour well, "Background Color", bound to the background's colour.
class MonotoneBackgroundView : public BackgroundEditorSection {
  Q_OBJECT

 public:
  MonotoneBackgroundView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                         std::shared_ptr<vl::MonotoneBackground> background, bool isAdding, QWidget* parent = nullptr);
  void appear() override;

  const std::shared_ptr<vl::MonotoneBackground>& background() const { return background_; }
  ui::ColorWell* colorWell() const { return colorWell_; }

 private:
  std::shared_ptr<vl::MonotoneBackground> background_;
  ui::ColorWell* colorWell_;
};

// "Foreground Color" bound to the pattern's colour and "Background Color" to its back colour, for
// checkerboard and slashed backgrounds alike.
class DuotoneBackgroundView : public BackgroundEditorSection {
  Q_OBJECT

 public:
  DuotoneBackgroundView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                        std::shared_ptr<vl::DuotoneBackground> background, bool isAdding, QWidget* parent = nullptr);
  void appear() override;

  const std::shared_ptr<vl::DuotoneBackground>& background() const { return background_; }
  ui::ColorWell* foregroundWell() const { return foregroundWell_; }
  ui::ColorWell* backgroundWell() const { return backgroundWell_; }

 private:
  std::shared_ptr<vl::DuotoneBackground> background_;
  ui::ColorWell* foregroundWell_;
  ui::ColorWell* backgroundWell_;
};

// "Select Image", "Color", "Resize Mode" (Stretch, Fit, Cover) and "Allow Smoothing". A picked file
// is read and decoded on a worker and set as the background's image on the main thread; when
// picks overlap, only the latest one's image is kept.
class ImageBackgroundView : public BackgroundEditorSection {
  Q_OBJECT

 public:
  ImageBackgroundView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                      std::shared_ptr<vl::ImageBackground> background, bool isAdding, QWidget* parent = nullptr);
  ~ImageBackgroundView() override;
  void appear() override;

  const std::shared_ptr<vl::ImageBackground>& background() const { return background_; }
  QPushButton* selectImageButton() const { return selectImage_; }
  ui::ColorWell* colorWell() const { return colorWell_; }
  QComboBox* resizeModePicker() const { return resizeMode_; }
  ui::Switch* smoothingSwitch() const { return smoothing_; }

  // Where the image picker is presented from: this controller, else the topmost one of the
  // window showing the section.
  void setPresenter(ui::ViewController* presenter);
  // "Select Image": presents the picker.
  void selectImage();
  // Starts loading `file` as the background's image, as a pick does.
  void loadImage(const std::filesystem::path& file);

  // Test seam: runs on the worker at the end of every load, with the step that applies the
  // result on the main queue: the picture, or the report of a file that could not be read
  // (reportFailedImports). The default applies at once.
  using LoadHook = std::function<void(const std::filesystem::path& file, std::function<void()> apply)>;
  static void setLoadHookForTesting(LoadHook hook);

 private:
  class PickerDelegate;

  std::shared_ptr<vl::ImageBackground> background_;
  QPushButton* selectImage_;
  ui::ColorWell* colorWell_;
  QComboBox* resizeMode_;
  ui::Switch* smoothing_;
  QPointer<ui::ViewController> presenter_;
  std::shared_ptr<PickerDelegate> pickerDelegate_;
  // The pick whose result may still be applied; earlier ones are dropped when they finish.
  std::uint64_t generation_ = 0;
};

}  // namespace velto
