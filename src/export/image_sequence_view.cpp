/*
 * Builds the image-sequence page's widgets and binds them to an ImageSequenceState held in a
 * shared_ptr. The combo box follows selectedFormat by its index into sequenceFormats, the text
 * field follows nameTemplate, and Export is enabled only while the template holds "%f". Pressing
 * Export only sets showFilePicker. When a host exists, the bindings present the document picker
 * while that flag is true, and the folder the picker returns goes to exportSequence. Each binding
 * lambda captures the state pointer itself rather than reaching it through the view.
 */
#include "export/image_sequence_view.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/system_color.h"

namespace velto {

// originalURL_ is declared before state_, so it is already initialised when state_'s initialiser
// reads it.
ImageSequenceView::ImageSequenceView(std::shared_ptr<vl::AnimationDocumentModel> animationModel,
                                     std::filesystem::path originalURL)
    : animationModel_(std::move(animationModel)),
      originalURL_(std::move(originalURL)),
      state_(std::make_shared<ImageSequenceState>(originalURL_)) {}

QWidget* ImageSequenceView::build(ui::BindingSet& bindings) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(8);

  // First section: format and template, with the footer under it.
  auto* section = new QWidget;
  auto* form = new QFormLayout(section);
  form->setContentsMargins(0, 0, 0, 0);
  // Items are added in sequenceFormats order, so a combo index is also an index into that list.
  // Both picker lambdas below rely on this.
  formatPicker_ = new QComboBox;
  formatPicker_->setObjectName("Format");
  for (const SequenceFormat& format : sequenceFormats()) formatPicker_->addItem(QString::fromStdString(format.displayName));
  form->addRow(QObject::tr("Format"), formatPicker_);
  templateField_ = new ui::TextField;
  templateField_->setPlaceholderText(QObject::tr("Name Template"));
  form->addRow(templateField_);
  column->addWidget(section);
  footer_ = new QLabel(QString::fromUtf8(kFooter));
  footer_->setObjectName("footer");
  QPalette muted = footer_->palette();
  muted.setColor(QPalette::WindowText, ui::SystemColor::secondaryLabel());
  footer_->setPalette(muted);
  column->addWidget(footer_);
  column->addSpacing(16);

  // Second section: the button.
  exportButton_ = new QPushButton(QObject::tr("Export"));
  exportButton_->setObjectName("Export");
  column->addWidget(exportButton_, 0, Qt::AlignLeft);
  column->addStretch();

  auto state = state_;
  bindings.observe(*state);
  bindings.picker(
      formatPicker_,
      [state] {
        const auto& formats = sequenceFormats();
        for (std::size_t i = 0; i < formats.size(); ++i)
          if (formats[i] == state->selectedFormat.get()) return static_cast<int>(i);
        return -1;
      },
      [state](int index) {
        const auto& formats = sequenceFormats();
        // Indices out of range, such as the -1 of a cleared combo, are ignored and leave the
        // selection unchanged.
        if (index >= 0 && static_cast<std::size_t>(index) < formats.size()) state->selectedFormat.set(formats[index]);
      });
  bindings.textField(
      templateField_, [state] { return QString::fromStdString(state->nameTemplate.get()); },
      [state](const QString& text) { state->nameTemplate.set(text.toStdString()); });
  // Re-evaluated as nameTemplate changes: "a%" keeps Export disabled, and typing "f" after it
  // enables the button.
  bindings.enabled(exportButton_, [state] { return isNameTemplateValid(state->nameTemplate.get()); });
  // The click only raises the flag. Presenting the picker is left to the presentWhen binding.
  QObject::connect(exportButton_, &QPushButton::clicked, exportButton_, [state] { state->showFilePicker.set(true); });

  // The picker is a member of this view, and its callback passes the chosen folder back into this
  // view's exportSequence.
  picker_.emplace([this](const std::filesystem::path& folder) { exportSequence(folder); });
  // Without a hosting controller nothing can be presented, so the picker binding is skipped and
  // Export only sets the flag.
  if (host() != nullptr) {
    // Presents the picker's controller while showFilePicker is true, and its setter lets the flag
    // go back to false once the picker ends, whether a folder was chosen or the picker was
    // cancelled.
    bindings.presentWhen(
        host(), [state] { return state->showFilePicker.get(); }, [state](bool on) { state->showFilePicker.set(on); },
        [this]() -> std::shared_ptr<ui::ViewController> { return picker_->makeController(); });
  }
  return page;
}

void ImageSequenceView::exportSequence(const std::filesystem::path& folder) {
  // Template and format are read at call time, so each export uses the values current when the
  // folder arrives. The model pointer is shared with the running export.
  exportImageSequence(animationModel_, folder, state_->nameTemplate.get(), state_->selectedFormat.get());
}

}  // namespace velto
