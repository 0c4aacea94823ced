#pragma once
// The export sheet's "Export Image Sequence" page: a form with the format picker, the name
// template field (footer "%f = frame number") and "Export", which asks for a folder and writes
// every non-skipped frame there. The page stays as it is after an export and shows no progress.
// Main thread.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include "ui/controls.h"
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>

#include "export/document_picker_view.h"
#include "export/image_sequence_model.h"
#include "ui/binding.h"



namespace velto {

class ImageSequenceView : public ui::Screen {
 public:
  static constexpr const char* kTitle = "Export Image Sequence";
  static constexpr const char* kFooter = "%f = frame number";

  ImageSequenceView(std::shared_ptr<vl::AnimationDocumentModel> animationModel, std::filesystem::path originalURL);

  QWidget* build(ui::BindingSet& bindings) override;

  ImageSequenceState& state() { return *state_; }
  bool isTemplateValid() const { return isNameTemplateValid(state_->nameTemplate.get()); }
  // Starts an export of the current template and format into `folder`.
  void exportSequence(const std::filesystem::path& folder);

  QComboBox* formatPicker() const { return formatPicker_; }
  ui::TextField* templateField() const { return templateField_; }
  QLabel* footer() const { return footer_; }
  QPushButton* exportButton() const { return exportButton_; }

 private:
  std::shared_ptr<vl::AnimationDocumentModel> animationModel_;
  std::filesystem::path originalURL_;
  std::shared_ptr<ImageSequenceState> state_;
  std::optional<DocumentPickerView> picker_;
  QPointer<QComboBox> formatPicker_;
  QPointer<ui::TextField> templateField_;
  QPointer<QLabel> footer_;
  QPointer<QPushButton> exportButton_;
};

}  // namespace velto
