/*
 * Builds the form that adds or edits one background: a name field, an editor picked by the
 * background's kind number, and a preview of the background. The kind editor's onChange redraws
 * the preview. Each name edit, and each refresh the view model's notifications schedule,
 * recomputes whether Save is enabled. configure puts Cancel and Add or Save in the navigation bar.
 * willAppear fills in the existing name once when editing. save stores the name, hands the
 * background to the manager (replacing original_ when editing) and then calls close_.
 */
#include "backgrounds/background_editing_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "backgrounds/background_editors.h"
#include "backgrounds/background_views.h"
#include "documents/telemetry.h"
#include "platform/application.h"
#include "tessellum/core/background_manager.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/navigation_item.h"
#include "ui/system_color.h"

namespace velto {

namespace {
// Below this application feature level, image backgrounds get a notice instead of an editor.
constexpr int kImageBackgroundFeatureLevel = 16;
}

BackgroundEditingView::BackgroundEditingView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                                             std::shared_ptr<vl::Background> background,
                                             std::shared_ptr<vl::Background> original, bool isAdding,
                                             std::function<void()> close)
    : viewModel_(std::move(viewModel)),
      background_(std::move(background)),
      original_(std::move(original)),
      isAdding_(isAdding),
      close_(std::move(close)) {}

BackgroundEditingView::~BackgroundEditingView() = default;

QWidget* BackgroundEditingView::build(ui::BindingSet& bindings) {
  auto* form = new QWidget;
  auto* layout = new QVBoxLayout(form);
  layout->setSpacing(20);
  layout->setContentsMargins(20, 20, 20, 20);

  nameField_ = new ui::TextField;
  nameField_->setPlaceholderText(QObject::tr("Enter a Name"));
  // Each keystroke copies the text into name_ and rechecks whether Save may be used.
  QObject::connect(nameField_, &QLineEdit::textChanged, nameField_, [this](const QString& text) {
    name_ = text;
    refreshSaveItem();
  });
  layout->addWidget(nameField_);

  // The editor of the background's kind, chosen by the kind's number.
  auto unsupported = [&](const QString& text) {
    notice_ = new QLabel(text);
    notice_->setWordWrap(true);
    layout->addWidget(notice_);
  };
  // With no background the kind is -1, which matches no branch, so the form ends up showing the
  // unsupported notice.
  const std::int64_t type = background_ ? background_->type() : -1;
  if (type == vl::MonotoneBackground::backgroundType()) {
    // A kind number that does not match the object's class leaves editor_ null, which later brings
    // the unsupported notice.
    if (auto flat = std::dynamic_pointer_cast<vl::MonotoneBackground>(background_))
      editor_ = new MonotoneBackgroundView(viewModel_, flat, isAdding_);
  } else if (type == vl::CheckeredBackground::backgroundType() || type == vl::SlashyBackground::backgroundType()) {
    if (auto duo = std::dynamic_pointer_cast<vl::DuotoneBackground>(background_))
      editor_ = new DuotoneBackgroundView(viewModel_, duo, isAdding_);
  } else if (type == vl::ImageBackground::backgroundType()) {
    // Checked before the cast, so on a lower feature level the notice appears even for a real
    // image background.
    if (platform::Application::shared().featureLevel() < kImageBackgroundFeatureLevel) {
      unsupported(QObject::tr("Please upgrade to iOS 16 to add or edit image backgrounds"));
    } else if (auto picture = std::dynamic_pointer_cast<vl::ImageBackground>(background_)) {
      auto* imageEditor = new ImageBackgroundView(viewModel_, picture, isAdding_);
      imageEditor->setPresenter(host());
      editor_ = imageEditor;
    }
  }
  if (editor_) {
    editor_->onChange = [this] {
      if (preview_) BackgroundView::update(*preview_, background_);
    };
    layout->addWidget(editor_);
  } else if (!notice_) {
    unsupported(QObject::tr("Unsupported background type"));
  }

  // The preview is created only here, after the editor; onChange checks preview_ because it stays
  // null until this line runs.
  preview_ = BackgroundView::make(background_);
  preview_->setFixedSize(kPreviewSide, kPreviewSide);
  layout->addWidget(preview_, 0, Qt::AlignLeft);
  layout->addStretch();

  // Library changes (another manager included) may take or free the typed name: every refresh
  // the model's notifications schedule asks the rule again (the form itself stays enabled).
  bindings.observe(*viewModel_);
  // The enabled rule always returns true; it is used for its side effect, refreshing Save whenever
  // the observed view model changes.
  bindings.enabled(form, [this] {
    refreshSaveItem();
    return true;
  });
  return form;
}

void BackgroundEditingView::configure(ui::NavigationItem& item) {
  item.setTitle(isAdding_ ? QObject::tr("Add Background") : QObject::tr("Edit Background"));
  cancelItem_ = ui::BarButtonItem::titled(QObject::tr("Cancel"), [this] { cancel(); });
  cancelItem_->setTint(QColor(Qt::white));
  saveItem_ = ui::BarButtonItem::titled(isAdding_ ? QObject::tr("Add") : QObject::tr("Save"), [this] { save(); });
  saveItem_->setTint(QColor(Qt::white));
  // Save starts disabled until refreshSaveItem runs canSave.
  saveItem_->setEnabled(false);
  item.setLeftBarButtonItem(cancelItem_);
  item.setRightBarButtonItem(saveItem_);
}

void BackgroundEditingView::willAppear() {
  // Runs only on the first appearance, so a later appearance does not overwrite a name the user
  // has typed.
  if (appeared_) return;
  appeared_ = true;
  // setText fires textChanged, which sets name_ and refreshes Save: a background named "Dots" that
  // is being edited becomes savable at once, because the name is its own.
  if (!isAdding_ && background_ && nameField_) nameField_->setText(QString::fromStdString(background_->name().value_or("")));
  if (editor_) editor_->appear();
  refreshSaveItem();
}

bool BackgroundEditingView::canSave() const {
  if (name_.isEmpty()) return false;
  const std::string name = name_.toStdString();
  // A taken name is allowed only when it is the original's own: editing "Dots" and keeping "Dots"
  // passes, but adding "Dots" fails because original_ is null.
  const bool ownName = original_ && original_->name() && *original_->name() == name;
  return !(viewModel_->manager()->hasBackgroundWithName(name) && !ownName);
}

void BackgroundEditingView::refreshSaveItem() {
  if (saveItem_) saveItem_->setEnabled(canSave());
}

void BackgroundEditingView::save() {
  // The rule is checked again, because the library may have changed since Save was last enabled.
  if (!canSave() || !background_) return;
  background_->setName(name_.toStdString());
  if (isAdding_) {
    // Adding passes nullptr as the background to replace; editing passes original_ so that the
    // edited copy takes its place.
    viewModel_->manager()->addBackground(background_, nullptr);
    Analytics::trackEvent("AddedBackground");
  } else {
    viewModel_->manager()->addBackground(background_, original_);
    Analytics::trackEvent("EditedBackground");
  }
  if (close_) close_();
}

void BackgroundEditingView::cancel() {
  if (close_) close_();
}

}  // namespace velto
