/*
 * Builds the export sheet, a page of name tiles for an open document with one grid for format
 * exports and one for special exports. ExportView keeps its lists in a shared state that the
 * bindings observe. willAppear refreshes the lists. A format tile's click makes a writer and
 * stores it as the sharing item, which presents a share sheet. A special tile pushes the
 * sprite-sheet or image-sequence page onto the sheet's navigation stack. A review prompt, given a
 * check of whether the sheet is visible, can raise a rating alert that waits for any share to end.
 * ExportCellView draws each tile, shrinking and wrapping its name to fit.
 */
#include "export/export_view.h"

#include <QFontMetrics>

#include <cmath>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "documents/telemetry.h"
#include "export/image_sequence_view.h"
#include "export/share_activity_view.h"
#include "export/share_writers.h"
#include "export/sprite_sheet_view.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/document_model.h"
#include "ui/alert_controller.h"
#include "ui/bar_button_item.h"
#include "ui/controls.h"
#include "ui/grid_keyboard.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/system_color.h"
#include "ui/system_font.h"
#include "ui/window.h"

namespace velto {

namespace {

// Tile text may shrink to 80% of its base size: a 22 px name stops at 18 px and a 16 px one at 13
// px (the ceilings of 17.6 and 12.8).
constexpr double kMinimumScale = 0.8;

// The lines of `text` wrapped to `width` in `font`; `fits` tells whether all of it fits in
// `maxLines` lines without breaking inside a word.
QStringList wrap(const QString& text, const QFont& font, int width, int maxLines, bool* fits) {
  QStringList lines;
  QTextLayout layout(text, font);
  QTextOption option(Qt::AlignCenter);
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  bool ok = true;
  // Each line is laid out to the tile width, and lines keep coming until the text is used up, so
  // the count can exceed maxLines.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // Half a pixel of slack absorbs rounding in the measured width.
    if (line.naturalTextWidth() > width + 0.5) ok = false;  // a word wider than the tile
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  // Too many lines also fails the fit, though all the lines are still returned.
  if (lines.size() > maxLines) ok = false;
  if (fits != nullptr) *fits = ok;
  return lines;
}

std::shared_ptr<ui::BarButtonItem> whiteItem(const QString& title, std::function<void()> action) {
  auto item = ui::BarButtonItem::titled(title, std::move(action));
  item->setTint(QColor(Qt::white));
  return item;
}

}  // namespace

ExportCellView::ExportCellView(QWidget* parent) : QAbstractButton(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::PointingHandCursor);
}

void ExportCellView::setExport(const Export& entry) {
  name_ = QString::fromStdString(entry.displayName);  // verbatim: never translated
  // Special tiles, the only ones with a model, get a proportional 16 px font; format tiles get a
  // 22 px monospaced one.
  font_ = entry.animationModel ? ui::systemFont(16, ui::FontWeight::medium)
                               : ui::monospacedSystemFont(22, ui::FontWeight::medium);
  setAccessibleName(name_);
  setObjectName(name_);
  update();
}

QFont ExportCellView::fittedFont() const {
  // The system fonts are sized in pixels (one point = one pixel here).
  const int width = std::max(1, this->width() - 2 * kInset);
  QFont font = font_;
  const int base = font_.pixelSize();
  const int smallest = std::max(1, static_cast<int>(std::ceil(base * kMinimumScale)));
  // Steps down one pixel at a time from the base and returns the first size at which the name
  // fits; if none fits, the smallest size is used and lines() elides the overflow.
  for (int size = base; size >= smallest; --size) {
    font.setPixelSize(size);
    bool fits = false;
    wrap(name_, font, width, kMaxLines, &fits);
    if (fits) return font;
  }
  font.setPixelSize(smallest);
  return font;
}

QStringList ExportCellView::lines() const {
  const int width = std::max(1, this->width() - 2 * kInset);
  const QFont font = fittedFont();
  QStringList lines = wrap(name_, font, width, kMaxLines, nullptr);
  // On overflow it keeps the first kMaxLines lines and joins everything from the last kept line
  // onward into that line, cut with an ellipsis at the tile width.
  if (lines.size() > kMaxLines) {
    QStringList kept = lines.mid(0, kMaxLines);
    const QString rest = QStringList(lines.mid(kMaxLines - 1)).join(' ');
    kept[kMaxLines - 1] = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    lines = kept;
  }
  return lines;
}

void ExportCellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = ui::SystemColor::systemGray4();
  // A pressed tile is drawn lighter.
  if (isDown()) fill = fill.lighter(130);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  const QFont font = fittedFont();
  const QStringList shown = lines();
  painter.setFont(font);
  painter.setPen(ui::SystemColor::label());
  const QFontMetrics metrics(font);
  const int lineHeight = metrics.lineSpacing();
  // Centres the block of lines: a 100 px tile with two 20 px lines starts drawing at y = 30.
  int y = (height() - lineHeight * static_cast<int>(shown.size())) / 2;
  for (const QString& line : shown) {
    painter.drawText(QRect(kInset, y, width() - 2 * kInset, lineHeight), Qt::AlignCenter, line);
    y += lineHeight;
  }
}

ExportView::ExportView(DocumentModel model, std::filesystem::path originalURL)
    : model_(std::move(model)), originalURL_(std::move(originalURL)) {
  // The prompt's callbacks hold weak pointers: raising the alert does nothing once the state is
  // gone, and the visibility check reads this only while alive_ has not expired, that is, while
  // the view exists.
  std::weak_ptr<ExportState> state = state_;
  std::weak_ptr<bool> alive = alive_;
  reviewPrompt_ = ReviewPrompt::create(
      {[state] {
         if (auto s = state.lock()) s->showRatingAlert.set(true);
       },
       [this, alive] { return !alive.expired() && isShown(); }, &ReviewPrompt::lastInputAtWindow});
}

ExportView::~ExportView() { *alive_ = false; }

std::shared_ptr<ui::ViewController> ExportView::makePresentedController(DocumentModel model,
                                                                        std::filesystem::path originalURL) {
  // The view is hosted inside a navigation controller so that openSpecial can push pages onto the
  // same page sheet.
  auto hosting = std::make_shared<ui::HostingController>(std::make_unique<ExportView>(std::move(model), std::move(originalURL)));
  auto navigation = std::make_shared<ui::NavigationController>(hosting);
  navigation->setModalPresentationStyle(ui::ModalPresentationStyle::pageSheet);
  return navigation;
}

QString ExportView::suggestedName() const {
  // With no file name the suggestion is empty; otherwise it is the stem, so Cat.vli suggests Cat.
  if (originalURL_.filename().empty()) return {};
  return QString::fromStdString(originalURL_.stem().string());
}

void ExportView::configure(ui::NavigationItem& item) {
  item.setTitle(QString());
  // Cancel and Done do the same thing: both dismiss the whole sheet.
  item.setLeftBarButtonItem(whiteItem(QObject::tr("Cancel"), [this] { dismiss(); }));
  item.setRightBarButtonItem(whiteItem(QObject::tr("Done"), [this] { dismiss(); }));
}

QWidget* ExportView::build(ui::BindingSet& bindings) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(20);
  auto* prompt = new QLabel(QObject::tr(kPrompt));
  prompt->setObjectName("prompt");
  column->addWidget(prompt, 0, Qt::AlignLeft);

  auto* grid = new QWidget;
  auto* gridColumn = new QVBoxLayout(grid);
  gridColumn->setContentsMargins(0, 0, 0, 0);
  gridColumn->setSpacing(20);
  auto* formatBox = new QWidget;
  formats_ = new ui::FlowBox(100, 140, 10, formatBox);
  auto* specialBox = new QWidget;
  specials_ = new ui::FlowBox(100, 140, 10, specialBox);
  // Each grid is one Tab stop whose arrows ring a tile; Return or Space takes the ringed tile as
  // a click does.
  auto clickTile = [](QWidget* item) {
    if (auto* tile = qobject_cast<QAbstractButton*>(item)) tile->click();
  };
  ui::GridKeyboard::install(formatBox, formats_, clickTile);
  ui::GridKeyboard::install(specialBox, specials_, clickTile);
  gridColumn->addWidget(formatBox);
  gridColumn->addWidget(specialBox);
  column->addWidget(grid);
  column->addStretch();
  page_ = page;

  auto state = state_;
  bindings.observe(*state);
  // Tiles are keyed by entry id, and ids are fresh uuids on every load, so each reload yields a
  // new set of keys.
  auto idsOf = [](const std::vector<Export>& list, bool special) {
    std::vector<std::string> ids;
    for (const Export& e : list) {
      if (special && (!e.specialExportType || !e.animationModel)) continue;  // nothing to open
      ids.push_back(e.id());
    }
    return ids;
  };
  // Clicks and updates look entries up by id in the current list, so a tile whose id is no longer
  // listed does nothing.
  auto find = [](const std::vector<Export>& list, const std::string& id) -> const Export* {
    for (const Export& e : list)
      if (e.id() == id) return &e;
    return nullptr;
  };
  bindings.forEach(
      formats_, [state, idsOf] { return idsOf(state->exports.get(), false); },
      [this, state, find](const std::string& id) -> QWidget* {
        auto* cell = new ExportCellView;
        QObject::connect(cell, &QAbstractButton::clicked, cell, [this, state, find, id] {
          // The entry is copied before sharing, so the call does not depend on a pointer into the
          // state's list.
          if (const Export* e = find(state->exports.get(), id)) share(Export(*e));
        });
        return cell;
      },
      [state, find](QWidget* widget, const std::string& id) {
        if (const Export* e = find(state->exports.get(), id)) static_cast<ExportCellView*>(widget)->setExport(*e);
      });
  bindings.forEach(
      specials_, [state, idsOf] { return idsOf(state->specialExports.get(), true); },
      [this, state, find](const std::string& id) -> QWidget* {
        auto* cell = new ExportCellView;
        QObject::connect(cell, &QAbstractButton::clicked, cell, [this, state, find, id] {
          if (const Export* e = find(state->specialExports.get(), id)) openSpecial(Export(*e));
        });
        return cell;
      },
      [state, find](QWidget* widget, const std::string& id) {
        if (const Export* e = find(state->specialExports.get(), id)) static_cast<ExportCellView*>(widget)->setExport(*e);
      });

  if (host() != nullptr) {
    std::weak_ptr<ReviewPrompt> prompt = reviewPrompt_;
    // Presents the share sheet while a sharing item is set; when the sheet closes the item is
    // cleared, which also lets a waiting rating alert come up.
    bindings.presentWhen(
        host(), [state] { return state->sharingItem.get() != nullptr; },
        [state](bool on) {
          if (!on) state->sharingItem.set(nullptr);
        },
        [this, state, prompt]() -> std::shared_ptr<ui::ViewController> {
          ShareActivityView view{state->sharingItem.get(),
                                 [prompt] {
                                   // A finished share counts toward the review prompt, if the
                                   // prompt still exists.
                                   if (auto p = prompt.lock()) p->recordProcessCompleted();
                                 },
                                 suggestedName()};
          return view.makeController();
        });
    // The review alert never comes over a share in flight: raised while a tile's share sheet is on
    // its way or up, it waits until that sheet has gone.
    bindings.presentWhen(
        host(), [state] { return state->showRatingAlert.get() && state->sharingItem.get() == nullptr; },
        [state](bool on) { state->showRatingAlert.set(on); },
        [prompt]() -> std::shared_ptr<ui::ViewController> {
          // A destroyed prompt gives no alert controller.
          auto p = prompt.lock();
          return p ? p->makeAlert() : nullptr;
        });
  }
  return page;
}

void ExportView::willAppear() {
  // On coming back from a pushed page, both navigation flags reset and the lists are rebuilt,
  // giving every tile a new id.
  state_->isNavigatingSpriteSheet.set(false);
  state_->isNavigatingImageSequence.set(false);
  loadExports();
}

void ExportView::loadExports() {
  ExportLists lists = buildExports(model_);
  state_->exports.set(std::move(lists.exports));
  // An image document leaves the special list as it was; buildExports gives images none anyway.
  if (std::holds_alternative<std::shared_ptr<vl::AnimationDocumentModel>>(model_))
    state_->specialExports.set(std::move(lists.specialExports));
}

void ExportView::share(const Export& entry) {
  std::shared_ptr<ui::ActivityItemProvider> writer;
  const char* event = "ExportType";
  if (const auto* canvas = std::get_if<std::shared_ptr<vl::CanvasDocumentModel>>(&model_)) {
    writer = std::make_shared<CanvasWriter>(*canvas, entry);
  } else {
    const auto& animation = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(model_);
    writer = std::make_shared<AnimationWriter>(animation, entry);
    // Movies are told apart by their QuickTime or MPEG-4 identifier; every other animation format
    // logs ExportAnimation, and every image format logs ExportType.
    const bool movie = platform::TypeRegistry::equal(entry.type.identifier, platform::types::kQuickTimeMovie) ||
                       platform::TypeRegistry::equal(entry.type.identifier, platform::types::kMPEG4);
    event = movie ? "ExportMovie" : "ExportAnimation";
  }
  Analytics::trackEvent(event, TelemetryProperties{{"format", entry.type.identifier}});
  // Setting the writer as the sharing item is what brings up the share sheet set up in build().
  state_->sharingItem.set(std::move(writer));
}

void ExportView::openSpecial(const Export& entry) {
  ui::NavigationController* navigationController = navigation();
  // Does nothing without a kind, a model or a navigation stack, and there is no stack when the
  // view has no host.
  if (!entry.specialExportType || !entry.animationModel || navigationController == nullptr) return;
  std::shared_ptr<ui::ViewController> page;
  QString title;
  if (*entry.specialExportType == SpecialExportType::imageSequence) {
    // The matching navigation flag is set before the push; willAppear clears both flags on return.
    state_->isNavigatingImageSequence.set(true);
    page = std::make_shared<ui::HostingController>(std::make_unique<ImageSequenceView>(entry.animationModel, originalURL_));
    title = QObject::tr(ImageSequenceView::kTitle);
  } else {
    state_->isNavigatingSpriteSheet.set(true);
    page = SpriteSheetView(entry.animationModel->animation()).controller();
    title = QObject::tr("Export Sprite Sheet");
  }
  page->navigationItem().setTitle(title);
  // Each pushed page gets its own Done button, which closes the whole sheet rather than just the
  // page.
  page->navigationItem().setRightBarButtonItem(whiteItem(QObject::tr("Done"), [this] { dismiss(); }));
  navigationController->push(page, true);
}

void ExportView::dismiss() {
  // The sheet and its navigation stack close as one, from whichever page is shown.
  if (ui::HostingController* sheet = host()) sheet->dismissSelf(true);
}

ui::NavigationController* ExportView::navigation() const {
  return host() != nullptr ? host()->navigationController() : nullptr;
}

bool ExportView::isShown() const {
  ui::NavigationController* navigationController = navigation();
  // When there is a navigation controller, it is the presented one, so it is checked instead of
  // the hosting page.
  ui::ViewController* sheet = navigationController != nullptr ? static_cast<ui::ViewController*>(navigationController)
                                                              : static_cast<ui::ViewController*>(host());
  if (sheet == nullptr || sheet->window() == nullptr) return false;
  if (sheet->presentingViewController() == nullptr) return false;
  // A share asked for but not yet on screen covers the sheet too.
  if (state_->sharingItem.get() != nullptr) return false;
  // Last of all, nothing may be presented on top of the sheet.
  return sheet->presentedViewController() == nullptr;
}

std::vector<ExportCellView*> ExportView::tiles() const {
  std::vector<ExportCellView*> out;
  // Format tiles come first, then special tiles; a box not yet built is skipped.
  for (ui::FlowBox* box : {formats_.data(), specials_.data()}) {
    if (box == nullptr) continue;
    for (int i = 0; i < box->count(); ++i)
      if (auto* cell = qobject_cast<ExportCellView*>(box->itemAt(i)->widget())) out.push_back(cell);
  }
  return out;
}

}  // namespace velto
