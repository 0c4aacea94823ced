/*
 * Shows a palette as a grid of swatches, with an empty-palette text over it, a divider and a row
 * holding a menu button. The screen builds its widgets once in build and ties them to the view
 * model and a shared state object through bindings. swatchIds refills the ordered id list and the
 * id-to-wrapper map whenever the bindings ask, and cell set-up, selection and context menus look
 * colours up there. Alerts, the share sheet and the review prompt appear when their state flags
 * are set; each dismissal clears its flag through a weak pointer. The controller hosts the screen
 * in a hosting controller and asks its delegate to refresh recents before appearing.
 */
#include "colors/palette_collection_view_controller.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "documents/telemetry.h"
#include "export/review_prompt.h"
#include "export/share_activity_view.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/alert_controller.h"
#include "ui/controls.h"
#include "ui/menu.h"
#include "ui/symbol_image.h"
#include "ui/system_color.h"
#include "ui/system_font.h"

namespace velto {

namespace {

// A count of 1 gets the singular sentence; any other count is formatted with the locale's digit
// grouping, e.g. 3 gives "3 duplicate colors were removed."
QString duplicateMessage(std::int64_t count) {
  if (count == 1) return QObject::tr("1 duplicate color was removed.");
  return QLocale().toString(static_cast<qlonglong>(count)) + QObject::tr(" duplicate colors were removed.");
}

}  // namespace

// The swatch.

PaletteSwatchCell::PaletteSwatchCell(QWidget* parent) : ui::CollectionViewCell(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PaletteSwatchCell::setWrapper(const ColorWrapper& wrapper) {
  // An equal wrapper skips both the accessible-name update and the repaint, so rebinding an
  // unchanged cell costs nothing.
  if (wrapper_ == wrapper) return;
  wrapper_ = wrapper;
  setAccessibleName(QString::fromStdString(wrapper.id()));
  update();
}

void PaletteSwatchCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), vl::toQColor(wrapper_.color));
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(Qt::NoBrush);
  // Shrinking by one pixel on the right and bottom keeps the 1-pixel outline inside the widget; a
  // 30×30 cell is outlined on pixels 0 to 29.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The screen.

PaletteColorCollectionView::PaletteColorCollectionView(std::shared_ptr<PaletteColorCollectionViewModel> viewModel,
                                                       bool isCompact)
    : viewModel_(std::move(viewModel)), state_(std::make_shared<PaletteColorCollectionState>()), isCompact_(isCompact) {}

PaletteColorCollectionView::~PaletteColorCollectionView() {
  // The grid was given this screen as its delegate; clearing it means a grid that outlives the
  // screen never calls back into it.
  if (grid_) grid_->setDelegate(nullptr);
}

QWidget* PaletteColorCollectionView::build(ui::BindingSet& bindings) {
  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The grid, with the empty-palette text over it.
  auto* area = new QWidget;
  auto* layers = new QGridLayout(area);
  layers->setContentsMargins(0, 0, 0, 0);
  grid_ = new ui::CollectionView;
  grid_->setObjectName("paletteGrid");
  grid_->setFrameShape(QFrame::NoFrame);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  grid_->viewport()->setAutoFillBackground(false);
  grid_->setAutoFillBackground(false);
  ui::FlowLayout layout;
  layout.itemSize = QSize(kSwatchSide, kSwatchSide);
  layout.minimumInteritemSpacing = kSwatchSpacing;
  layout.minimumLineSpacing = kSwatchSpacing;
  // Compact screens drop the left and right padding but keep it above and below; the same value
  // sets the menu row's margins so the button lines up with the swatches.
  const int side = isCompact_ ? 0 : kGridPadding;
  layout.sectionInset = QMargins(side, kGridPadding, side, kGridPadding);
  layout.spreadsSpareWidth = false;
  grid_->setLayout(layout);
  grid_->setDelegate(this);
  // The grid and the empty text share cell (0,0), so the text is drawn over the grid rather than
  // beside it.
  layers->addWidget(grid_, 0, 0);

  empty_ = new QLabel(QObject::tr(kEmptyText));
  empty_->setObjectName("emptyPaletteText");
  empty_->setWordWrap(true);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setFont(ui::systemFont(12));
  empty_->setContentsMargins(16, 16, 16, 16);
  const QColor secondary = ui::SystemColor::secondaryLabel();
  empty_->setStyleSheet(QStringLiteral("color: rgba(%1, %2, %3, %4);")
                            .arg(secondary.red())
                            .arg(secondary.green())
                            .arg(secondary.blue())
                            .arg(secondary.alpha()));
  // Clicks pass through the text to the grid beneath.
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layers->addWidget(empty_, 0, 0, Qt::AlignCenter);
  column->addWidget(area, 1);

  auto* divider = new QFrame;
  divider->setObjectName("divider");
  divider->setFixedHeight(1);
  ui::setBackgroundColor(divider, ui::SystemColor::separator());
  column->addWidget(divider);

  row_ = new QWidget;
  row_->setObjectName("menuRow");
  auto* rowLayout = new QHBoxLayout(row_);
  rowLayout->setContentsMargins(side, 0, side, 0);
  button_ = new QToolButton;
  button_->setObjectName("paletteMenuButton");
  button_->setAccessibleName(QObject::tr("More"));
  QIcon icon = ui::SymbolImage::icon("ellipsis.circle", 22, ui::SymbolWeight::regular, QColor(Qt::white));
  button_->setIcon(icon);
  button_->setIconSize(QSize(22, 22));
  button_->setAutoRaise(true);
  auto* buttonBox = new QWidget;
  auto* buttonLayout = new QHBoxLayout(buttonBox);
  // Compact screens also drop the padding under the button.
  buttonLayout->setContentsMargins(0, kButtonPadding, kButtonPadding, isCompact_ ? 0 : kButtonPadding);
  buttonLayout->addWidget(button_);
  rowLayout->addWidget(buttonBox);
  rowLayout->addStretch(1);
  column->addWidget(row_);

  // The menu is built once; its deferred content re-reads the palette at each opening.
  ui::attachMenu(button_, menu(), true);
  // Callbacks hold the state weakly: they do nothing once the screen's state is gone and do not
  // keep it alive.
  std::weak_ptr<PaletteColorCollectionState> weakState = state_;

  bindings.observe(*viewModel_);
  bindings.observe(*state_);
  // Shown only for an existing, non-system palette with no colours; a missing palette hides the
  // text.
  bindings.visible(empty_, [this] {
    const auto& palette = viewModel_->palette.get();
    return palette && palette->colorCount() == 0 && !palette->isSystemPalette();
  });
  bindings.forEach(
      grid_.data(), [this] { return swatchIds(); }, [] { return new PaletteSwatchCell; },
      [this](ui::CollectionViewCell* cell, const std::string& id) {
        // The map is the one filled by the latest swatchIds call; an unknown id or a null cell
        // leaves the cell as it was.
        auto found = entries_.find(id);
        if (found != entries_.end() && cell != nullptr) static_cast<PaletteSwatchCell*>(cell)->setWrapper(found->second);
      });

  bindings.presentWhen(
      host(), [this] { return state_->showDuplicateColorsAlert.get(); },
      [weakState](bool shown) {
        // However the alert goes away, the flag is cleared so the binding does not raise it again;
        // the OK action below clears it as well.
        if (auto state = weakState.lock(); state && !shown) state->showDuplicateColorsAlert = false;
      },
      [this, weakState]() -> std::shared_ptr<ui::ViewController> {
        // The count is read when the alert is made; removeDuplicates stores it before raising the
        // flag, so this sees the new value.
        auto alert = ui::AlertController::create(QObject::tr("Color Palette"),
                                                 duplicateMessage(state_->duplicateColorCount.get()),
                                                 ui::AlertStyle::alert);
        alert->addAction(QObject::tr("OK"), ui::AlertActionStyle::cancel, [weakState](ui::AlertAction&) {
          if (auto state = weakState.lock()) state->showDuplicateColorsAlert = false;
        });
        return alert;
      });
  bindings.presentWhen(
      host(), [this] { return state_->sharingItem.get() != nullptr; },
      [weakState](bool shown) {
        if (auto state = weakState.lock(); state && !shown) state->sharingItem = nullptr;
      },
      [this]() -> std::shared_ptr<ui::ViewController> {
        const auto& item = state_->sharingItem.get();
        // The item may have been cleared between the check and this call; no controller is
        // presented then.
        if (!item) return nullptr;
        // reviewPrompt_ is read when the sheet is made, not when this binding is set up, so it
        // sees the prompt created further down; the weak copy lets a finished share count only
        // while the prompt still exists.
        std::weak_ptr<ReviewPrompt> weakPrompt = reviewPrompt_;
        const auto& palette = viewModel_->palette.get();
        return ShareActivityView{item,
                                 [weakPrompt] {
                                   if (auto prompt = weakPrompt.lock()) prompt->recordProcessCompleted();
                                 },
                                 palette ? QString::fromStdString(palette->name()) : QString()}
            .makeController();
      });

  // The review prompt hangs on this screen's own flag, and only while the screen is shown.
  QPointer<ui::HostingController> shownHost(host());
  // The prompt raises this screen's flag and may ask only while the host still exists, has
  // appeared, presents nothing, and no share is pending.
  reviewPrompt_ = ReviewPrompt::create(ReviewPrompt::Host{
      [weakState] {
        if (auto state = weakState.lock()) state->showRatingAlert = true;
      },
      [shownHost, weakState] {
        // shownHost is a QPointer, so a destroyed host reads as null and the prompt is held back.
        auto state = weakState.lock();
        return shownHost != nullptr && shownHost->hasAppeared() && shownHost->presentedViewController() == nullptr &&
               state && !state->sharingItem.get();
      },
      &ReviewPrompt::lastInputAtWindow});
  // Never over a share in flight: raised as a share sheet is on its way, it waits until it has gone.
  bindings.presentWhen(
      host(), [this] { return state_->showRatingAlert.get() && !state_->sharingItem.get(); },
      [weakState](bool shown) {
        // Dismissal clears the flag so the prompt is not raised again by the same flag.
        if (auto state = weakState.lock(); state && !shown) state->showRatingAlert = false;
      },
      [this]() -> std::shared_ptr<ui::ViewController> { return reviewPrompt_->makeAlert(); });
  return root;
}

std::vector<std::string> PaletteColorCollectionView::swatchIds() {
  // Both containers are rebuilt from scratch on each call, so deleted colours never linger; ids_
  // keeps the grid order and entries_ maps each id to its wrapper.
  entries_.clear();
  ids_.clear();
  for (const auto& wrapper : viewModel_->wrappedColors()) {
    std::string id = wrapper.id();
    ids_.push_back(id);
    entries_.emplace(std::move(id), wrapper);
  }
  return ids_;
}

std::optional<ColorWrapper> PaletteColorCollectionView::wrapperAt(const ui::IndexPath& indexPath) const {
  // An index outside the current list, e.g. one left over after the list shrank, gives no wrapper
  // rather than reading past the end.
  if (indexPath.item < 0 || indexPath.item >= static_cast<int>(ids_.size())) return std::nullopt;
  auto found = entries_.find(ids_[indexPath.item]);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::vector<PaletteSwatchCell*> PaletteColorCollectionView::swatches() const {
  std::vector<PaletteSwatchCell*> shown;
  if (!grid_) return shown;
  // Only visible items are asked for, and cells that are not swatch cells are skipped.
  for (const auto& ip : grid_->indexPathsForVisibleItems())
    if (auto* cell = qobject_cast<PaletteSwatchCell*>(grid_->cellForItem(ip))) shown.push_back(cell);
  return shown;
}

void PaletteColorCollectionView::didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) {
  // The selection is cleared at once, so a swatch acts like a button and the same swatch can be
  // picked again.
  view.deselectItem(indexPath);
  if (auto wrapper = wrapperAt(indexPath)) pick(*wrapper);
}

void PaletteColorCollectionView::pick(const ColorWrapper& wrapper) {
  // Without a delegate, picking a colour does nothing.
  if (auto delegate = viewModel_->delegate()) delegate->forwardPickedColor(wrapper.color);
}

std::shared_ptr<ui::Menu> PaletteColorCollectionView::contextMenu(ui::CollectionView&, const ui::IndexPath& indexPath,
                                                                  const QPoint&) {
  const auto& palette = viewModel_->palette.get();
  auto wrapper = wrapperAt(indexPath);
  // No context menu for a missing palette, a system palette or an index with no swatch.
  if (!palette || palette->isSystemPalette() || !wrapper) return nullptr;
  std::weak_ptr<PaletteColorCollectionViewModel> weakModel = viewModel_;
  // The action captures the colour's index and a weak model, so it does nothing once the model is
  // gone.
  const std::int64_t index = wrapper->index;
  return ui::Menu::make(QString(), {ui::MenuAction::make(
                                       QObject::tr("Delete"), "trash",
                                       [weakModel, index](ui::MenuAction&) {
                                         if (auto model = weakModel.lock()) model->deleteColor(index);
                                       },
                                       ui::kMenuElementDestructive)});
}

void PaletteColorCollectionView::removeDuplicates() {
  // The count is stored before the flag is raised, because raising the flag leads the binding to
  // build the alert, which reads the count.
  const auto removed = viewModel_->removeDuplicates();
  state_->duplicateColorCount = removed;
  state_->showDuplicateColorsAlert = true;
}

void PaletteColorCollectionView::share(PaletteWriterFormat format) {
  Analytics::trackEvent("SelectedPaletteExport",
                        TelemetryProperties{{"format", std::string(paletteWriterFormatName(format))}});
  // The writer holds the palette shown (the same object) and encodes it only when the user picks
  // an activity.
  state_->sharingItem = std::make_shared<PaletteWriter>(viewModel_->palette.get(), format);
}

std::shared_ptr<ui::Menu> PaletteColorCollectionView::menu() {
  std::weak_ptr<PaletteColorCollectionViewModel> weakModel = viewModel_;
  // Every opening reads the palette shown then (the library may have replaced it).
  auto items = ui::DeferredElement::make([this, weakModel](std::function<void(ui::MenuElements)> completion) {
    auto model = weakModel.lock();
    // With the model gone, the menu opens empty.
    if (!model) return completion({});
    auto sortItem = [weakModel](const QString& title, std::int64_t order) {
      return ui::MenuAction::make(title, QString(), [weakModel, order](ui::MenuAction&) {
        if (auto model = weakModel.lock()) model->sortColors(order);
      });
    };
    auto shareItem = [this](const QString& title, PaletteWriterFormat format) {
      return ui::MenuAction::make(title, QString(), [this, format](ui::MenuAction&) { share(format); });
    };
    auto share = ui::Menu::make(QObject::tr("Share"),
                                {shareItem(QObject::tr("Adobe Color Table"), PaletteWriterFormat::adobe),
                                 shareItem(QObject::tr("GIMP Palette"), PaletteWriterFormat::gimp),
                                 shareItem(QObject::tr("JASC Palette"), PaletteWriterFormat::jasc),
                                 shareItem(QObject::tr("RIFF Palette"), PaletteWriterFormat::riff),
                                 shareItem(QObject::tr("Velto Palette"), PaletteWriterFormat::velto)});
    const auto& palette = model->palette.get();
    // A system palette can only be shared: no sorting and no duplicate removal, as the context
    // menu allows no deletion.
    if (palette && palette->isSystemPalette()) return completion({share});
    auto sortBy = ui::Menu::make(
        QObject::tr("Sort By"),
        {ui::Menu::make(QString(),
                        {sortItem(QObject::tr("Hue Ascending"), kSortHueAscending),
                         sortItem(QObject::tr("Hue Descending"), kSortHueDescending)},
                        ui::kMenuDisplayInline),
         ui::Menu::make(QString(),
                        {sortItem(QObject::tr("Saturation Ascending"), kSortSaturationAscending),
                         sortItem(QObject::tr("Saturation Descending"), kSortSaturationDescending)},
                        ui::kMenuDisplayInline),
         ui::Menu::make(QString(),
                        {sortItem(QObject::tr("Brightness Ascending"), kSortBrightnessAscending),
                         sortItem(QObject::tr("Brightness Descending"), kSortBrightnessDescending)},
                        ui::kMenuDisplayInline)});
    auto removeDuplicates = ui::MenuAction::make(QObject::tr("Remove Duplicate Colors"), QString(),
                                                 [this](ui::MenuAction&) { this->removeDuplicates(); });
    // Two inline groups: editing actions first, then sharing.
    completion({ui::Menu::make(QString(), {sortBy, removeDuplicates}, ui::kMenuDisplayInline),
                ui::Menu::make(QString(), {share}, ui::kMenuDisplayInline)});
  });
  return ui::Menu::make(QString(), {items});
}

// The host.

PaletteCollectionViewController::PaletteCollectionViewController(std::shared_ptr<vl::Palette> palette, bool isCompact)
    : viewModel_(std::make_shared<PaletteColorCollectionViewModel>(std::move(palette))), isCompact_(isCompact) {}

PaletteCollectionViewController::~PaletteCollectionViewController() = default;

PaletteColorCollectionView* PaletteCollectionViewController::screen() const {
  // Null before loadView; the cast relies on loadView having hosted a PaletteColorCollectionView.
  return hosting_ ? static_cast<PaletteColorCollectionView*>(&hosting_->screen()) : nullptr;
}

void PaletteCollectionViewController::loadView() {
  // The hosted screen shares this controller's view model, so both see the same palette.
  hosting_ = std::make_shared<ui::HostingController>(std::make_unique<PaletteColorCollectionView>(viewModel_, isCompact_));
  QWidget* hosted = hosting_->view();
  hosted->setAutoFillBackground(false);
  auto* container = new QWidget;
  hosted->setParent(container);
  // The hosted view is moved into a plain container and pinned to its edges, so it fills whatever
  // space the container is given.
  ui::pinEdges(hosted, container);
  addChild(hosting_);
  setView(container);
}

void PaletteCollectionViewController::viewWillAppear(bool animated) {
  // Recents are refreshed through the delegate before the base appearance handling runs.
  if (auto delegate = delegate_.lock()) delegate->updateRecentsPalette(*this);
  ui::ViewController::viewWillAppear(animated);
}

}  // namespace velto
