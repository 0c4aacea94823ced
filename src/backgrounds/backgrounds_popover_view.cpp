/*
 * Builds the background chooser as a scroll area holding a help label and a flow grid of
 * BackgroundPreviewView tiles. The bindings re-read the view model and the popover state at each
 * refresh: tile keys come from tileIds, new keys get makeTile, and kept tiles receive their
 * current background. The editing sheet is presented while state_->editingState holds a value; the
 * "+" menu and a tile's "Edit" entry set that value, and closing the sheet clears it. Clicks,
 * keyboard picks and "Cancel" all report to the handler. The closures kept by menus and sheets
 * hold weak pointers to the state and the model, so they do nothing once those are gone.
 */
#include "backgrounds/backgrounds_popover_view.h"

#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "backgrounds/background_editing_view.h"
#include "backgrounds/background_share_item.h"
#include "backgrounds/background_transfer.h"
#include "backgrounds/background_views.h"
#include "documents/telemetry.h"
#include "platform/application.h"
#include "tessellum/core/background_manager.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/desktop_scrolling.h"
#include "ui/grid_keyboard.h"
#include "ui/menu.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/presentation.h"
#include "ui/share_sheet.h"

namespace velto {

namespace {

// Both the "Image" entry of the "+" menu and the "Share" entry of the context menu need at least
// this feature level.
constexpr int kFeatureLevelForImagesAndSharing = 16;

// The level is read at every call, so a change shows the next time a menu is built.
bool featureLevelAllows() {
  return platform::Application::shared().featureLevel() >= kFeatureLevelForImagesAndSharing;
}

// A left click (or a tap) released on the tile. A hold that opened the context menu never
// arrives here: the context menu's own filter, installed after this one, takes that release.
class TileTapFilter : public QObject {
 public:
  // The tile is the filter's parent, so the filter is destroyed along with it.
  TileTapFilter(QWidget* tile, std::function<void()> onTap) : QObject(tile), onTap_(std::move(onTap)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* tile = static_cast<QWidget*>(watched);
    // Only records whether the left button went down; returning false lets the press also reach
    // the context menu's filter.
    if (event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      pressed_ = mouse->button() == Qt::LeftButton;
      return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A tap needs both the press and the release on the left button, with the release inside the
      // tile; pressing on the tile and releasing outside it picks nothing.
      const bool tap = pressed_ && mouse->button() == Qt::LeftButton && tile->rect().contains(mouse->position().toPoint());
      // Cleared at every release, so a later release with no press before it is never a tap.
      pressed_ = false;
      if (tap && onTap_) onTap_();
      // The release is consumed only when it was a tap.
      return tap;
    }
    return false;
  }

 private:
  std::function<void()> onTap_;
  bool pressed_ = false;
};

}  // namespace

BackgroundsPopoverView::BackgroundsPopoverView(std::shared_ptr<BackgroundsPopoverViewModel> viewModel,
                                               PickedBackgroundHandler pickedBackgroundHandler)
    : viewModel_(std::move(viewModel)),
      pickedBackgroundHandler_(std::move(pickedBackgroundHandler)),
      state_(std::make_shared<BackgroundsPopoverState>()) {}

BackgroundsPopoverView::~BackgroundsPopoverView() = default;

std::shared_ptr<ui::NavigationController> BackgroundsPopoverView::makePresentedController(
    PickedBackgroundHandler handler) {
  auto model = std::make_shared<BackgroundsPopoverViewModel>();
  auto hosting = std::make_shared<ui::HostingController>(
      std::make_unique<BackgroundsPopoverView>(std::move(model), std::move(handler)));
  auto navigation = std::make_shared<ui::NavigationController>(hosting);
  navigation->setBarStyle(ui::BarStyle::black);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::pageSheet);
  return navigation;
}

QWidget* BackgroundsPopoverView::build(ui::BindingSet& bindings) {
  scroll_ = new QScrollArea;
  ui::enableDesktopScrolling(scroll_);
  // The content takes the viewport's width and horizontal scrolling is off, so the flow wraps
  // tiles into rows instead of widening.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(20);
  column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  help_ = new QLabel(QObject::tr(
      "Select a background to be drawn under the canvas, and it will be visible in the presence of transparent "
      "pixels. Tap the + button to create custom backgrounds. You can even create an image background to use as "
      "a reference image."));
  help_->setWordWrap(true);
  column->addWidget(help_);
  grid_ = new QWidget;
  flow_ = new ui::FlowBox(kTileSide, kTileSide, kTileSpacing, grid_);
  // The keyboard moves over the tiles as over the library's documents: Tab reaches the grid (not
  // the area around it), the arrows ring a tile, Return or Space picks it as a click does.
  ui::GridKeyboard::install(grid_, flow_, [this](QWidget* item) {
    // Items that are not tiles are ignored.
    if (auto* tile = qobject_cast<BackgroundPreviewView*>(item)) pick(tile->background());
  });
  column->addWidget(grid_);
  column->addStretch();
  scroll_->setWidget(content);

  // Watching both objects makes any change to the model or the state rerun the tile list and the
  // sheet predicate.
  bindings.observe(*viewModel_);
  bindings.observe(*state_);
  // tileIds refills entries_ before tiles are made or updated, so makeTile and the updater both
  // look up the current refresh's backgrounds.
  bindings.forEach(
      flow_, [this] { return tileIds(); }, [this](const std::string& id) -> QWidget* { return makeTile(id); },
      [this](QWidget* widget, const std::string& id) {
        auto* tile = static_cast<BackgroundPreviewView*>(widget);
        const auto& background = entries_[id];
        // The manager hands out a new object when a file changed; an unchanged one keeps its tile.
        if (tile->background() != background) tile->setBackground(background);
      });

  // Weak, so the dismissal and close callbacks never keep the state alive.
  std::weak_ptr<BackgroundsPopoverState> weakState = state_;
  bindings.presentWhen(
      host(), [this] { return state_->editingState.get().has_value(); },
      [weakState](bool shown) {
        // When the sheet is dismissed, the state is cleared so the predicate stays false and the
        // sheet is not presented again.
        if (auto state = weakState.lock(); state && !shown) state->editingState = std::nullopt;
      },
      [this, weakState]() -> std::shared_ptr<ui::ViewController> {
        const auto& editing = state_->editingState.get();
        // The state may have been cleared between the predicate and this builder; in that case no
        // sheet is made.
        if (!editing) return nullptr;
        // Given to the editing view: clearing the state makes the predicate false, and that
        // dismisses the sheet.
        auto close = [weakState] {
          if (auto state = weakState.lock()) state->editingState = std::nullopt;
        };
        auto sheet = std::make_shared<ui::HostingController>(std::make_unique<BackgroundEditingView>(
            viewModel_, editing->background, editing->original, editing->isAdding, close));
        auto navigation = std::make_shared<ui::NavigationController>(sheet);
        navigation->setBarStyle(ui::BarStyle::black);
        navigation->setModalPresentationStyle(ui::ModalPresentationStyle::pageSheet);
        return navigation;
      });
  return scroll_;
}

void BackgroundsPopoverView::configure(ui::NavigationItem& item) {
  item.setTitle(QObject::tr("Backgrounds"));
  cancelItem_ = ui::BarButtonItem::titled(QObject::tr("Cancel"), [this] { cancel(); });
  cancelItem_->setTint(QColor(Qt::white));
  addItem_ = ui::BarButtonItem::symbol("plus");
  addItem_->setTint(QColor(Qt::white));
  addItem_->setMenu(addMenu(), true);
  addItem_->setToolTip(QObject::tr("Add"));
  item.setLeftBarButtonItem(cancelItem_);
  item.setRightBarButtonItem(addItem_);
}

void BackgroundsPopoverView::willAppear() {
  // Runs at each appearance of the screen.
  viewModel_->startObserving();
  // The grid has the keyboard as the sheet comes, as the library's has: the first arrow rings a tile.
  if (grid_ != nullptr) grid_->setFocus(Qt::OtherFocusReason);
}

std::vector<std::string> BackgroundsPopoverView::tileIds() {
  // Emptied first, so backgrounds removed from the library leave no stale entries.
  entries_.clear();
  std::vector<std::string> ids;
  std::map<std::string, int> seen;
  for (const auto& background : viewModel_->backgrounds()) {
    std::string id = backgroundId(*background);
    // Two entries of one identity (two user files of one name) each keep a tile.
    if (const int n = seen[id]++; n > 0) id += "#" + std::to_string(n);
    entries_[id] = background;
    ids.push_back(id);
  }
  return ids;
}

BackgroundPreviewView* BackgroundsPopoverView::makeTile(const std::string& id) {
  // Relies on tileIds having filled entries_ in the same refresh.
  auto* tile = new BackgroundPreviewView(entries_[id]);
  tile->setFixedWidth(kTileSide);
  tile->setCursor(Qt::PointingHandCursor);
  // With its children ignoring the mouse, presses on the square or the labels reach the tile
  // itself and therefore its filters.
  for (auto* child : tile->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  // If the tile is deleted before a callback runs, the guard becomes null and the callback does
  // nothing.
  QPointer<BackgroundPreviewView> guard(tile);
  tile->installEventFilter(new TileTapFilter(tile, [this, guard] {
    if (guard) pick(guard->background());
  }));
  // The menu carries the tile's background as its identifier and is built by contextMenu each time
  // it opens; a deleted tile or a null background gives no menu.
  ui::ContextMenuInteraction::install(tile, [this, guard](const QPoint&) -> std::optional<ui::ContextMenuConfiguration> {
    if (!guard || !guard->background()) return std::nullopt;
    ui::ContextMenuConfiguration configuration;
    configuration.identifier = guard->background();
    configuration.actionProvider = [this](const std::any& identifier) {
      return contextMenu(std::any_cast<std::shared_ptr<vl::Background>>(identifier));
    };
    return configuration;
  });
  return tile;
}

std::vector<BackgroundPreviewView*> BackgroundsPopoverView::tiles() const {
  std::vector<BackgroundPreviewView*> shown;
  // Empty until build has made the flow.
  if (!flow_) return shown;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto* tile = qobject_cast<BackgroundPreviewView*>(flow_->itemAt(i)->widget())) shown.push_back(tile);
  return shown;
}

void BackgroundsPopoverView::pick(const std::shared_ptr<vl::Background>& background) {
  // The event is tracked even when the handler is null.
  Analytics::trackEvent("ChangedBackground");
  if (pickedBackgroundHandler_) pickedBackgroundHandler_(background);
}

void BackgroundsPopoverView::cancel() {
  // A null background tells the host that the user cancelled.
  if (pickedBackgroundHandler_) pickedBackgroundHandler_(nullptr);
}

std::shared_ptr<ui::Menu> BackgroundsPopoverView::addMenu() const {
  std::weak_ptr<BackgroundsPopoverState> weakState = state_;
  // Each entry calls make twice, so the editor receives two distinct new objects, one to edit and
  // one as the original, with isAdding set to true.
  auto entry = [weakState](const QString& title, std::function<std::shared_ptr<vl::Background>()> make) {
    return ui::MenuAction::make(title, QString(), [weakState, make](ui::MenuAction&) {
      if (auto state = weakState.lock()) state->editingState = EditingState{make(), make(), true};
    });
  };
  ui::MenuElements entries = {
      entry(QObject::tr("Flat"), [] { return vl::MonotoneBackground::init(); }),
      entry(QObject::tr("Checkerboard"), [] { return vl::CheckeredBackground::init(); }),
      entry(QObject::tr("Slashed"), [] { return vl::SlashyBackground::init(); }),
  };
  // Asked at each opening, so the entries follow the feature level.
  auto image = ui::DeferredElement::make([entry](std::function<void(ui::MenuElements)> completion) {
    ui::MenuElements more;
    if (featureLevelAllows()) more.push_back(entry(QObject::tr("Image"), [] { return vl::ImageBackground::init(); }));
    completion(std::move(more));
  });
  entries.push_back(image);
  return ui::Menu::make(QString(), std::move(entries), ui::kMenuDisplayInline);
}

std::shared_ptr<ui::Menu> BackgroundsPopoverView::contextMenu(const std::shared_ptr<vl::Background>& background) {
  ui::MenuElements entries;
  // With a null background, the menu is empty.
  if (!background) return ui::Menu::make(QString(), entries);
  std::weak_ptr<BackgroundsPopoverState> weakState = state_;
  if (!background->isBuiltIn()) {
    entries.push_back(ui::MenuAction::make(QObject::tr("Edit"), "pencil", [weakState, background](ui::MenuAction&) {
      // The editor changes a copy and keeps the original for comparison; built-in backgrounds get
      // no "Edit" entry.
      if (auto state = weakState.lock()) state->editingState = EditingState{background->copy(), background, false};
    }));
  }
  if (featureLevelAllows()) {
    entries.push_back(ui::MenuAction::make(QObject::tr("Share"), "square.and.arrow.up",
                                           [this, background](ui::MenuAction&) { share(background); }));
  }
  if (!background->isBuiltIn()) {
    std::weak_ptr<BackgroundsPopoverViewModel> weakModel = viewModel_;
    entries.push_back(ui::MenuAction::make(
        QObject::tr("Delete"), "trash",
        [weakModel, background](ui::MenuAction&) {
          // Deletion goes through the manager's recycleBackground, and only while the model still
          // exists.
          if (auto model = weakModel.lock()) model->manager()->recycleBackground(*background);
        },
        ui::kMenuElementDestructive));
  }
  return ui::Menu::make(QString(), std::move(entries));
}

void BackgroundsPopoverView::share(const std::shared_ptr<vl::Background>& background) {
  auto item = backgroundShareItem(background);
  // Nothing is presented when no share item could be made or when the screen has no host.
  if (!item || !host()) return;
  auto sheet = std::make_shared<ui::ShareSheetController>(std::move(*item));
  // A nameless background gives an empty title.
  sheet->setTitle(QString::fromStdString(background->name().value_or("")));
  host()->present(sheet, true);
}

}  // namespace velto
