/*
 * Presents the sprite-sheet import form inside its own navigation controller, keeps tile width,
 * height and spacing in an ImportSpriteSheetState, and slices the chosen file on a background
 * queue. Width and height are read from user defaults whenever the form appears and written back
 * as the user types, while spacing starts at 0 and is not stored. Import sets isImporting, which
 * disables both bar buttons and blocks Escape. The result then comes back to main, where it closes
 * the form and hands the frames to onImport, closes it and reports the file, or shows an alert. A
 * shared pointer owned by the view lets that completion tell whether the form still exists.
 */
#include "export/import_sprite_sheet_view.h"

#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "documents/failed_imports.h"
#include "platform/dispatch_queue.h"
#include "platform/user_defaults.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/cel.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"

namespace velto {

namespace {

// The form's container: a form sheet whose Escape does nothing while an import runs.
class ImportNavigationController : public ui::NavigationController {
 public:
  // Holds the state so Escape can be checked against isImporting. The sheet is presented as a form
  // sheet.
  ImportNavigationController(std::shared_ptr<ui::ViewController> root, std::shared_ptr<ImportSpriteSheetState> state)
      : NavigationController(std::move(root)), state_(std::move(state)) {
    setModalPresentationStyle(ui::ModalPresentationStyle::formSheet);
  }
  bool handlePresentedKey(int key) override {
    // Swallows Escape while an import runs, so the sheet stays up. Other keys, and Escape when
    // idle, go to the base class.
    if (key == Qt::Key_Escape && state_->isImporting.get()) return true;
    return NavigationController::handlePresentedKey(key);
  }

 private:
  std::shared_ptr<ImportSpriteSheetState> state_;
};

// Restores the form's value in the field when it loses focus.
class RestoreOnFocusOut : public QObject {
 public:
  // Parented to the field, so Qt deletes the filter together with the field.
  RestoreOnFocusOut(QLineEdit* field, std::function<QString()> value) : QObject(field), value_(std::move(value)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      // Puts the state's value back into the field, so text that didn't parse, and was ignored by
      // the binding, is visibly undone when focus leaves.
      if (auto* field = qobject_cast<QLineEdit*>(watched)) field->setText(value_());
    }
    // Returning false lets the field handle the focus-out as usual.
    return false;
  }

 private:
  std::function<QString()> value_;
};

// Falls back to 256 when the key is absent. A stored value of 1 or less is overwritten with 256,
// which is also returned, so a stored 0 appears as 256 in the form.
std::int64_t storedSide(const char* key) {
  auto& defaults = platform::UserDefaults::standard();
  const std::int64_t side = defaults.object(key) ? defaults.integer(key) : ImportSpriteSheetState::kDefaultTileSide;
  if (side > 1) return side;
  defaults.set(key, platform::plist::Value(ImportSpriteSheetState::kDefaultTileSide));
  return ImportSpriteSheetState::kDefaultTileSide;
}

}  // namespace

ImportSpriteSheetView::ImportSpriteSheetView(std::filesystem::path url, OnImport onImport)
    : url_(std::move(url)), onImport_(std::move(onImport)) {}

// Imports keep a weak_ptr to alive_, and it expires once this object and its shared pointer are
// gone, which the completion checks.
ImportSpriteSheetView::~ImportSpriteSheetView() { *alive_ = false; }

std::shared_ptr<ui::ViewController> ImportSpriteSheetView::makePresentedController(std::filesystem::path url,
                                                                                   OnImport onImport) {
  auto screen = std::make_unique<ImportSpriteSheetView>(std::move(url), std::move(onImport));
  // The state is taken before the screen is moved into the hosting controller, so the navigation
  // controller can share it.
  auto state = screen->sharedState();
  auto hosting = std::make_shared<ui::HostingController>(std::move(screen));
  return std::make_shared<ImportNavigationController>(hosting, state);
}

void ImportSpriteSheetView::appear() {
  // Reread from defaults each time the form appears, so a size typed earlier is offered again.
  // Spacing goes back to 0.
  state_->tileWidth.set(storedSide(ImportSpriteSheetState::kWidthKey));
  state_->tileHeight.set(storedSide(ImportSpriteSheetState::kHeightKey));
  state_->spacing.set(0);
}

void ImportSpriteSheetView::configure(ui::NavigationItem& item) {
  item.setTitle(QObject::tr(kTitle));
  // Taps recheck the state as well as relying on the disabled buttons, so a tap during an import
  // does nothing.
  cancelItem_ = ui::BarButtonItem::titled(QObject::tr("Cancel"), [this] {
    if (canCancel()) close();
  });
  importItem_ = ui::BarButtonItem::titled(QObject::tr("Import"), [this] {
    if (canImport()) importSpriteSheet();
  });
  cancelItem_->setTint(QColor(Qt::white));
  importItem_->setTint(QColor(Qt::white));
  item.setLeftBarButtonItem(cancelItem_);
  item.setRightBarButtonItem(importItem_);
}

QWidget* ImportSpriteSheetView::build(ui::BindingSet& bindings) {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* text = new QLabel(QObject::tr(kText));
  text->setWordWrap(true);
  text->setContentsMargins(20, 20, 20, 20);
  column->addWidget(text);

  auto state = state_;
  // Builds one labelled number field bound to a Published value. When storeKey is not null, each
  // parsed value is also saved to user defaults.
  auto numberField = [&](const char* title, platform::Published<std::int64_t>& value, const char* storeKey) {
    auto* section = new QWidget;
    auto* box = new QVBoxLayout(section);
    box->setContentsMargins(20, 6, 20, 6);
    auto* header = new QLabel(QObject::tr(title));
    box->addWidget(header);
    auto* field = new ui::TextField;
    field->setObjectName(title);
    field->setPlaceholderText(QObject::tr(title));
    field->setKeyboardType(ui::KeyboardType::numberPad);
    box->addWidget(field);
    column->addWidget(section);
    auto* published = &value;
    bindings.textField(
        field, [published] { return QLocale().toString(static_cast<qlonglong>(published->get())); },
        [published, storeKey](const QString& typed) {
          // Text that does not parse as an integer in the current locale is ignored. The state
          // keeps its last value, and the focus-out filter restores it in the field.
          bool ok = false;
          const qlonglong number = QLocale().toLongLong(typed, &ok);
          if (!ok) return;
          // Every parsed number is stored, including ones canImport rejects, such as 1 or values
          // beyond 32 bits. canImport then keeps Import disabled.
          published->set(number);
          if (storeKey != nullptr) platform::UserDefaults::standard().set(storeKey, platform::plist::Value(std::int64_t{number}));
        });
    field->installEventFilter(
        new RestoreOnFocusOut(field, [published] { return QLocale().toString(static_cast<qlonglong>(published->get())); }));
    return field;
  };
  widthField_ = numberField("Tile Width", state->tileWidth, ImportSpriteSheetState::kWidthKey);
  heightField_ = numberField("Tile Height", state->tileHeight, ImportSpriteSheetState::kHeightKey);
  // Spacing has no key, so it is never saved.
  spacingField_ = numberField("Spacing", state->spacing, nullptr);
  column->addStretch();

  auto* spinnerRow = new QWidget;
  auto* spinnerBox = new QVBoxLayout(spinnerRow);
  spinnerBox->setContentsMargins(0, 0, 0, 20);
  auto* spinner = new ui::ActivityIndicator;
  spinner->setFixedSize(40, 40);
  spinnerBox->addWidget(spinner, 0, Qt::AlignCenter);
  column->addWidget(spinnerRow);
  spinner_ = spinner;
  spinnerRow_ = spinnerRow;

  bindings.observe(*state);
  bindings.visible(spinnerRow, [state] { return state->isImporting.get(); });
  // The enabled getter serves as a hook: each time the bindings re-evaluate it, it refreshes the
  // bar buttons and spinner, and it always keeps the form enabled.
  bindings.enabled(form, [this] {
    refreshControls();
    return true;
  });
  if (host() != nullptr) {
    // The alert is built from errorMessage when it is presented, and its setter lets showError go
    // back to false once the alert ends.
    bindings.presentWhen(
        host(), [state] { return state->showError.get(); }, [state](bool on) { state->showError.set(on); },
        [state]() -> std::shared_ptr<ui::ViewController> {
          // The message is the slicer's text as it stands.
          auto alert = ui::AlertController::create(QObject::tr(kErrorTitle),
                                                   QString::fromStdString(state->errorMessage.get()), ui::AlertStyle::alert);
          alert->addAction(QObject::tr("OK"), ui::AlertActionStyle::cancel);
          return alert;
        });
  }
  return form;
}

void ImportSpriteSheetView::refreshControls() {
  if (cancelItem_) cancelItem_->setEnabled(state_->canCancel());
  if (importItem_) importItem_->setEnabled(state_->canImport());
  if (spinnerRow_ != nullptr) spinnerRow_->setVisible(state_->isImporting.get());
  if (spinner_ != nullptr) state_->isImporting.get() ? spinner_->startAnimating() : spinner_->stopAnimating();
}

void ImportSpriteSheetView::importSpriteSheet() {
  // The flag is set and the controls refreshed before any work starts, so a second tap finds
  // Import disabled and Cancel and Escape blocked.
  state_->isImporting.set(true);
  refreshControls();
  // Everything the background block needs is copied out here, so the block reads only these copies
  // and not the state.
  const std::filesystem::path url = url_;
  const std::int64_t width = state_->tileWidth.get();
  const std::int64_t height = state_->tileHeight.get();
  const std::int64_t spacing = state_->spacing.get();
  std::weak_ptr<bool> alive = alive_;
  ImportSpriteSheetView* self = this;
  // The sides and spacing are narrowed to 32 bits, which canImport has already required them to
  // fit.
  platform::DispatchQueue::global(platform::QoS::userInitiated)->async([=] {
    platform::Error error;
    auto frames = vl::Animation::animationFramesFromSpriteSheetAtURL(
        url, vl::Size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
        static_cast<std::int32_t>(spacing), kFrameDuration, &error);
    // The frames move into a shared_ptr, so the main-queue block can copy its capture and still
    // move the frames out once.
    auto result = std::make_shared<decltype(frames)>(std::move(frames));
    platform::DispatchQueue::main()->async([alive, self, result, error, url] {
      // If the view was destroyed, the weak_ptr has expired and self is not touched.
      if (alive.expired()) return;  // the form went: the frames are released here
      self->state_->isImporting.set(false);
      self->refreshControls();
      // Four outcomes: an unreadable picture closes the form and reports the file, any other error
      // shows its description, an empty frame list shows kEmptyMessage, and otherwise the frames
      // go to onImport and the form closes.
      if (!*result && error.domain == vl::kErrorDomain && error.code == vl::Animation::kSpriteSheetUnreadable) {
        // No tile size helps a picture that cannot be read: the form goes, and the file is said
        // like every import that fails.
        self->close();
        reportFailedImports({url});
      } else if (!*result) {
        self->state_->errorMessage.set(error.description);
        self->state_->showError.set(true);
      } else if ((*result)->empty()) {
        self->state_->errorMessage.set(kEmptyMessage);
        self->state_->showError.set(true);
      } else {
        // onImport runs before close, while the view still exists.
        if (self->onImport_) self->onImport_(std::move(**result));
        self->close();
      }
    });
  });
}

void ImportSpriteSheetView::close() {
  // With no host there is nothing to dismiss, so close does nothing.
  if (ui::HostingController* hosting = host()) hosting->dismissSelf(true);
}

}  // namespace velto
