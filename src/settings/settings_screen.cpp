/*
 * Builds the settings form as a scroll area of titled sections, each made of a header label, a
 * filled frame of rows and an optional footer. Every control is bound to the screen's SettingsView
 * through the BindingSet passed to build. Getters set the controls and setters run on user
 * changes, and the bindings re-read them when the model, the cloud manager or any of the six shown
 * defaults keys changes. The two cloud alerts are presented whenever showEnableAlert or
 * showDisableAlert is true, and their buttons clear those flags through a weak model pointer.
 * configure installs the Done item, which dismisses the host.
 */
#include "settings/settings_screen.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "documents/cloud_manager.h"
#include "platform/application.h"
#include "platform/cloud_account.h"
#include "settings/app_icon_picker_screen.h"
#include "settings/settings_keys.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/desktop_scrolling.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {

namespace {

// The outer widget holds the whole section; rows is the layout of the inner filled frame, and
// controls go there.
struct Section {
  QWidget* widget;
  QVBoxLayout* rows;
};

// Appends one section to column: a header, the framed box for rows, and a footer only when the
// footer text is non-empty. Header and footer share one palette in the secondary label colour, and
// the box is filled with the secondary background. Each widget gets its parent through the layout
// it is added to.
Section addSection(QVBoxLayout* column, const QString& header, const QString& footer = {}) {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* title = new QLabel(header);
  title->setObjectName("sectionHeader");
  QPalette headerPalette = title->palette();
  headerPalette.setColor(QPalette::WindowText, ui::SystemColor::secondaryLabel());
  title->setPalette(headerPalette);
  // The header is inset 16 to line up with the box's 16-point row margins.
  title->setContentsMargins(16, 0, 16, 0);
  layout->addWidget(title);
  auto* box = new QFrame;
  box->setAutoFillBackground(true);
  QPalette boxPalette = box->palette();
  boxPalette.setColor(QPalette::Window, ui::SystemColor::secondarySystemBackground());
  box->setPalette(boxPalette);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(16, 4, 16, 4);
  // No spacing between rows; each row supplies its own height.
  rows->setSpacing(0);
  layout->addWidget(box);
  if (!footer.isEmpty()) {
    auto* note = new QLabel(footer);
    note->setObjectName("sectionFooter");
    note->setWordWrap(true);
    note->setPalette(headerPalette);
    note->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(note);
  }
  column->addWidget(section);
  return {section, rows};
}

// The row's title greys out with its control (the storage switch while no account is signed in).
QWidget* makeRow(const QString& text, QWidget* control) { return new ui::FormRow(text, control); }

// The accessible name is the row title, so accessibility tools and tests can find the switch by
// it.
ui::Switch* makeSwitch(const QString& name) {
  auto* toggle = new ui::Switch;
  toggle->setAccessibleName(name);
  toggle->setOnTint(ui::SystemColor::systemBlue());
  return toggle;
}

// Gives the picker's titles, which are translated at the call site.
const char* doubleTapTitle(ApplePencilDoubleTap value) {
  switch (value) {
    case ApplePencilDoubleTap::systemSetting: return "System Setting";
    case ApplePencilDoubleTap::ignore: return "Off";
    case ApplePencilDoubleTap::switchEraser: return "Switch to Eraser";
    case ApplePencilDoubleTap::switchPrevious: return "Switch to Last Used Tool";
    case ApplePencilDoubleTap::showColorPalette: return "Show Color Palette";
  }
  // Reached only for a value outside the listed cases, which gets an empty title.
  return "";
}

// Builds one of the two cloud alerts. With withMove it has Move, the preferred action, and Not
// Now; both clear showEnableAlert, and Move then moves the local documents. Without withMove it
// has a single OK that clears showDisableAlert. Through the weak model, a tap after the model is
// gone does nothing.
std::shared_ptr<ui::ViewController> makeAlert(const QString& title, const QString& message,
                                              const std::weak_ptr<SettingsView>& model, bool withMove) {
  auto alert = ui::AlertController::create(title, message, ui::AlertStyle::alert);
  if (withMove) {
    auto move = alert->addAction(QObject::tr("Move"), ui::AlertActionStyle::standard, [model](ui::AlertAction&) {
      if (auto view = model.lock()) {
        // The flag is already false when the move begins.
        view->showEnableAlert = false;
        view->moveLocalDocumentsToCloud();
      }
    });
    alert->setPreferredAction(move);
    alert->addAction(QObject::tr("Not Now"), ui::AlertActionStyle::cancel, [model](ui::AlertAction&) {
      if (auto view = model.lock()) view->showEnableAlert = false;
    });
  } else {
    alert->addAction(QObject::tr("OK"), ui::AlertActionStyle::cancel, [model](ui::AlertAction&) {
      if (auto view = model.lock()) view->showDisableAlert = false;
    });
  }
  return alert;
}

}  // namespace

// Each screen makes and owns its own SettingsView.
SettingsScreen::SettingsScreen() : model_(std::make_shared<SettingsView>()) {}
SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::configure(ui::NavigationItem& item) {
  item.setTitle(QObject::tr("Settings"));
  // The action captures this; the item is kept in done_ for tests to trigger.
  done_ = ui::BarButtonItem::titled(QObject::tr("Done"), [this] { done(); });
  done_->setTint(QColor(Qt::white));
  item.setRightBarButtonItem(done_);
}

QWidget* SettingsScreen::build(ui::BindingSet& bindings) {
  // The widgets are kept in QPointer fields, which read null once Qt has deleted them.
  scroll_ = new QScrollArea;
  ui::enableDesktopScrolling(scroll_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 20, 16, 20);
  column->setSpacing(24);

  // Greyed when no account was signed in as the screen was built.
  const bool hasAccount = platform::cloud::Account::shared().identityToken() != nullptr;

  auto storage = addSection(column, QObject::tr("Document Storage"),
                            QObject::tr("Sync your documents with Velto for Mac over iCloud."));
  cloud_ = makeSwitch(QObject::tr("Enable iCloud"));
  // The enabled state is read only here, so a sign-in after the screen is built does not enable
  // the switch; CloudSwitchFollowsTheAccount checks exactly this.
  cloud_->setEnabled(hasAccount);
  storage.rows->addWidget(makeRow(QObject::tr("Enable iCloud"), cloud_));

  auto interface = addSection(column, QObject::tr("Interface"));
  layersRight_ = makeSwitch(QObject::tr("Display Layers on Right Side"));
  interface.rows->addWidget(makeRow(QObject::tr("Display Layers on Right Side"), layersRight_));
  auto services = platform::Application::shared().services();
  // The App Icon row exists only when services are present and report alternate-icon support;
  // otherwise appIcon_ stays null.
  if (services != nullptr && services->supportsAlternateIcons()) {
    appIcon_ = new QPushButton(QObject::tr("App Icon"));
    appIcon_->setFlat(true);
    appIcon_->setMinimumHeight(44);
    appIcon_->setStyleSheet("text-align: left; padding: 0;");
    auto* chevron = new QLabel;
    chevron->setPixmap(ui::SymbolImage::icon("chevron.right", 13).pixmap(13, 13));
    // A layout inside the button pushes the chevron to the right edge. The chevron ignores mouse
    // events, so clicks on it reach the button.
    auto* rowLayout = new QHBoxLayout(appIcon_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch();
    rowLayout->addWidget(chevron);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With appIcon_ as the connection's context, the connection ends when the button is destroyed.
    QObject::connect(appIcon_, &QPushButton::clicked, appIcon_, [this] { showAppIconPicker(); });
    interface.rows->addWidget(appIcon_);
  }

  auto drawing = addSection(column, QObject::tr("Drawing"));
  blend_ = makeSwitch(QObject::tr("Blend Transparent Pixels While Drawing"));
  drawing.rows->addWidget(makeRow(QObject::tr("Blend Transparent Pixels While Drawing"), blend_));
  toolPreview_ = makeSwitch(QObject::tr("Show Tool Preview on Hover"));
  drawing.rows->addWidget(makeRow(QObject::tr("Show Tool Preview on Hover"), toolPreview_));
  oneFingerScroll_ = makeSwitch(QObject::tr("Scroll Canvas With One Finger While Using Apple Pencil"));
  drawing.rows->addWidget(
      makeRow(QObject::tr("Scroll Canvas With One Finger While Using Apple Pencil"), oneFingerScroll_));
  doubleTap_ = new QComboBox;
  doubleTap_->setAccessibleName(QObject::tr("Apple Pencil Double-Tap"));
  // Each item's data is the case's raw integer, and the items follow the order of
  // allApplePencilDoubleTapCases.
  for (ApplePencilDoubleTap value : allApplePencilDoubleTapCases()) {
    doubleTap_->addItem(QObject::tr(doubleTapTitle(value)), static_cast<int>(value));
  }
  drawing.rows->addWidget(makeRow(QObject::tr("Apple Pencil Double-Tap"), doubleTap_));

  auto animation = addSection(column, QObject::tr("Animation"));
  previousFrameOverlay_ = makeSwitch(QObject::tr("Show Previous Frame Overlay"));
  animation.rows->addWidget(makeRow(QObject::tr("Show Previous Frame Overlay"), previousFrameOverlay_));

  auto social = addSection(column, QObject::tr("Social"));
  social_ = new QPushButton(QObject::tr("Follow on Twitter"));
  social_->setFlat(true);
  social_->setMinimumHeight(44);
  social_->setStyleSheet(QString("text-align: left; padding: 0; color: %1;").arg(ui::SystemColor::systemBlue().name()));
  // The link is opened by the model, which goes through the application services.
  QObject::connect(social_, &QPushButton::clicked, social_, [this] { model_->followOnSocial(); });
  social.rows->addWidget(social_);
  // A trailing stretch keeps the sections at the top when the content is shorter than the
  // viewport.
  column->addStretch();
  scroll_->setWidget(content);

  // Bindings: the model, the storage switch and every key the screen shows.
  SettingsView* model = model_.get();
  // Observing the model and the cloud manager makes the bindings re-read the getters when either
  // of them publishes a change.
  bindings.observe(*model);
  bindings.observe(CloudManager::shared());
  // Each shown defaults key is observed, so a value written elsewhere while the screen is open
  // shows after one drain, as the double-tap test checks.
  for (const char* key : {kPencilBlendKey, kShowPreviousFrameOverlayKey, kLayersRightSideKey,
                          kShowToolPreviewOnHoverKey, kAllowScrollingCanvasWithOneFingerKey, kApplePencilDoubleTapKey}) {
    bindings.observeDefaults(key);
  }
  // The binding lambdas capture the raw model pointer, which model_ owns.
  bindings.toggle(cloud_, [model] { return model->isCloudEnabled(); }, [model](bool on) { model->setCloudEnabled(on); });
  bindings.toggle(layersRight_, [model] { return model->displayLayersOnRightSide(); },
                  [model](bool on) { model->setDisplayLayersOnRightSide(on); });
  bindings.toggle(blend_, [model] { return model->blendTransparentPixels(); },
                  [model](bool on) { model->setBlendTransparentPixels(on); });
  bindings.toggle(toolPreview_, [model] { return model->showToolPreviewOnHover(); },
                  [model](bool on) { model->setShowToolPreviewOnHover(on); });
  bindings.toggle(oneFingerScroll_, [model] { return model->allowScrollingCanvasWithOneFinger(); },
                  [model](bool on) { model->setAllowScrollingCanvasWithOneFinger(on); });
  bindings.toggle(previousFrameOverlay_, [model] { return model->previousFrameOverlay(); },
                  [model](bool on) { model->setPreviousFrameOverlay(on); });
  // The getter gives the raw value. The setter's argument goes through
  // applePencilDoubleTapFromRaw, and a value it rejects is ignored, so nothing is stored for it.
  bindings.picker(doubleTap_, [model] { return static_cast<int>(model->applePencilDoubleTap()); },
                  [model](int index) {
                    if (auto value = applePencilDoubleTapFromRaw(index)) model->setApplePencilDoubleTap(*value);
                  });

  // The alert builders and setters hold only a weak model pointer, so a presented alert does not
  // keep the model alive.
  std::weak_ptr<SettingsView> weak = model_;
  // Presents the Note alert over the host whenever showEnableAlert is true, and the setter writes
  // the shown state back into the model.
  bindings.presentWhen(
      host(), [model] { return model->showEnableAlert.get(); },
      [weak](bool shown) {
        if (auto view = weak.lock()) view->showEnableAlert = shown;
      },
      [weak] {
        return makeAlert(QObject::tr("Note"),
                         QObject::tr("Would you like to move all of your locally-stored Velto documents to iCloud?"),
                         weak, true);
      });
  // The same mechanism presents the Info alert for showDisableAlert; its only button is OK.
  bindings.presentWhen(
      host(), [model] { return model->showDisableAlert.get(); },
      [weak](bool shown) {
        if (auto view = weak.lock()) view->showDisableAlert = shown;
      },
      [weak] {
        return makeAlert(QObject::tr("Info"),
                         QObject::tr("Any documents stored in iCloud will no longer be accessible. You can access "
                                     "them again at any time by re-enabling iCloud support."),
                         weak, false);
      });
  return scroll_;
}

// Does nothing when the screen is not hosted or the host has no navigation controller.
void SettingsScreen::showAppIconPicker() {
  if (host() == nullptr) return;
  if (auto* navigation = host()->navigationController()) navigation->push(makeAppIconPickerController(), true);
}

// Dismisses the host, animated; the Done item calls this.
void SettingsScreen::done() {
  if (host() != nullptr) host()->dismiss(true);
}

// Wraps the screen in a hosting controller inside a navigation controller with a black bar, in
// page-sheet style; the caller presents it.
std::shared_ptr<ui::NavigationController> makeSettingsController() {
  auto hosting = std::make_shared<ui::HostingController>(std::make_unique<SettingsScreen>());
  auto navigation = std::make_shared<ui::NavigationController>(hosting);
  navigation->setBarStyle(ui::BarStyle::black);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::pageSheet);
  return navigation;
}

void presentSettingsScreen(ui::ViewController& presenter) { presenter.present(makeSettingsController(), true); }

}  // namespace velto
