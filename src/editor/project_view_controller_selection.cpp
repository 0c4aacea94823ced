// The editor's selection menu (the select button) and its commands.
#include <QLineEdit>

#include <cstdint>

#include "colors/palettes_manager.h"
#include "documents/telemetry.h"
#include "editor/filter_control_view.h"
#include "editor/project_view_controller.h"
#include "platform/application.h"
#include "platform/pasteboard.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/filters/filters.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/tools/tool.h"
#include "ui/alert_controller.h"

namespace velto {

namespace {

// Event name shared by every filter command's telemetry; only the "kind" property tells the
// commands apart.
constexpr const char* kClickFilterEvent = "ClickFilter";

// Records one "ClickFilter" event per call; the tests count these, so each filter path calls it
// exactly once per use.
void trackFilter(const std::string& kind) { Analytics::trackEvent(kClickFilterEvent, {{"kind", kind}}); }

// The palette chooser: the user's palettes, then the 8-bit and grayscale ones, each mapping the
// active layer of `canvas` onto itself; presented from the select button once the user's palettes
// have loaded, if the editor is still there.
void choosePalette(std::weak_ptr<ProjectViewController> editor, std::weak_ptr<vl::Canvas> canvas) {
  // Tracked before the palettes load, so the event is recorded even if the editor is gone by the
  // time the sheet could show.
  trackFilter("palettize");
  // The completion can run after the editor or canvas is released, which is why both are captured
  // as weak pointers and locked only inside it.
  PalettesManager::shared().loadUserPalettes([editor, canvas](std::vector<std::shared_ptr<vl::Palette>> palettes) {
    // Built-ins follow the user's palettes, so with user palettes "Alpha" and "Beta" the sheet
    // reads "Alpha", "Beta", "8-bit", "Grayscale", "Cancel".
    palettes.push_back(vl::Palette::eightBitPalette());
    palettes.push_back(vl::Palette::grayscalePalette());
    // The sheet is built before the editor is checked; its actions hold only the weak canvas, so
    // picking a palette after the canvas is gone does nothing.
    auto alert = ProjectViewController::makePalettizeSheet(palettes, canvas);
    alert->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
    // If the editor was released while the palettes loaded, the sheet is dropped without being
    // presented.
    auto strong = editor.lock();
    if (strong == nullptr) return;
    // Anchored to the select button, the control the selection menu opens from.
    alert->popoverPresentation().sourceView = strong->selectButton();
    alert->popoverPresentation().sourceRect = strong->selectButton()->rect();
    strong->presentDismissingCurrent(alert);
  });
}

}  // namespace

// Builds an action sheet with one action per non-null palette, in the given order, then a trailing
// Cancel; the caller presents it.
std::shared_ptr<ui::AlertController> ProjectViewController::makePalettizeSheet(
    const std::vector<std::shared_ptr<vl::Palette>>& palettes, std::weak_ptr<vl::Canvas> canvas) {
  auto alert = ui::AlertController::create(
      QStringLiteral("Palettize"),
      QStringLiteral("The Palettize filter maps each pixel value to the closest color in a palette. Select a color "
                     "palette below. You can create or import color palettes in the color picker."),
      ui::AlertStyle::actionSheet);
  for (const auto& palette : palettes) {
    // Null entries are skipped rather than listed, so the sheet can have fewer actions than
    // `palettes` has entries.
    if (palette == nullptr) continue;
    alert->addAction(QString::fromStdString(palette->name()), ui::AlertActionStyle::standard,
                     [canvas, palette](ui::AlertAction&) {
                       // The canvas is locked at tap time; a released canvas makes the action a
                       // no-op.
                       if (auto target = canvas.lock()) target->limitActiveLayerToPalette(*palette);
                     });
  }
  // Cancel has no handler, so choosing it only closes the sheet.
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  return alert;
}

// Returns an inline menu whose items are built only when it opens, so their enabled states follow
// the selection and pasteboard at that moment, not when the menu was made.
std::shared_ptr<ui::Menu> ProjectViewController::makeSelectionMenu() {
  // The editor is captured weakly so a menu outliving the editor yields no items instead of
  // touching a released object.
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  auto deferred = ui::DeferredElement::make([weak](std::function<void(ui::MenuElements)> completion) {
    auto strong = weak.lock();
    // The menu comes up over the canvas: its edits act on what a stroke under way leaves.
    if (strong != nullptr) strong->endStrokeInProgress();
    // The completion is called even without an editor, with an empty list, so the menu always gets
    // an answer.
    completion(strong != nullptr ? strong->selectionMenuElements() : ui::MenuElements{});
  });
  return ui::Menu::make(QString(), {deferred}, ui::kMenuDisplayInline);
}

// Builds the four inline groups fresh from the current canvas; with no canvas it returns an empty
// list.
ui::MenuElements ProjectViewController::selectionMenuElements() {
  if (currentCanvas_ == nullptr) return {};
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  std::weak_ptr<vl::Canvas> canvas = currentCanvas_;
  // Selection and pasteboard state are read once; every item's enabled flag is fixed at build
  // time.
  const bool selection = currentCanvas_->hasSelection();
  const bool images = platform::Pasteboard::general()->hasImages();
  // One attribute value shared by every item that needs a selection: 0 enables it, the disabled
  // flag greys it out.
  const unsigned needsSelection = selection ? 0u : unsigned(ui::kMenuElementDisabled);
  // Turns an editor member function into a menu handler that locks the weak editor at click time
  // and does nothing if it has been released.
  auto onEditor = [weak](void (ProjectViewController::*action)()) {
    return [weak, action](ui::MenuAction&) {
      if (auto strong = weak.lock()) ((*strong).*action)();
    };
  };
  // Same wrapper for canvas commands; it binds the canvas current at build time, so a handler acts
  // on that canvas even if the editor has since switched frames.
  auto onCanvas = [canvas](void (vl::Canvas::*action)()) {
    return [canvas, action](ui::MenuAction&) {
      if (auto strong = canvas.lock()) ((*strong).*action)();
    };
  };
  using ui::MenuAction;
  // Select All and Select None go through the editor, which the tests show also puts up a message;
  // Invert Selection and Reselect go straight to the canvas and are never disabled.
  auto group1 = ui::Menu::make(
      QString(),
      {MenuAction::make("Select All", "square.dashed.inset.filled", onEditor(&ProjectViewController::performSelectAll)),
       MenuAction::make("Select None", "square.dashed", onEditor(&ProjectViewController::performSelectNone)),
       MenuAction::make("Invert Selection", "square.lefthalf.filled", onCanvas(&vl::Canvas::invertSelection)),
       MenuAction::make("Reselect", "arrow.uturn.backward.square", onCanvas(&vl::Canvas::reselect))},
      ui::kMenuDisplayInline);
  // Copy Merged stays enabled without a selection; Paste depends only on whether the pasteboard
  // holds images.
  auto group2 = ui::Menu::make(
      QString(),
      {MenuAction::make("Copy Selection", "arrow.up.doc", onEditor(&ProjectViewController::performCopySelection),
                        needsSelection),
       MenuAction::make("Copy Merged", "arrow.up.doc.fill", onEditor(&ProjectViewController::performCopyMerged)),
       MenuAction::make("Paste", "arrow.down.doc", onEditor(&ProjectViewController::performPasteSelection),
                        images ? 0u : unsigned(ui::kMenuElementDisabled))},
      ui::kMenuDisplayInline);
  // Every item here needs a selection; the crop title names a frame for animations, matching
  // cropToSelection's separate animation route below.
  auto group3 = ui::Menu::make(
      QString(),
      {MenuAction::make("Delete Selection", "delete.backward", onEditor(&ProjectViewController::deleteSelection),
                        needsSelection),
       MenuAction::make("Promote Selection to Layer", "square.on.square.dashed",
                        onCanvas(&vl::Canvas::promoteSelection), needsSelection),
       MenuAction::make(isAnimation() ? "Crop Frame to Selection" : "Crop Canvas to Selection", "crop",
                        onEditor(&ProjectViewController::cropToSelection), needsSelection)},
      ui::kMenuDisplayInline);
  // Fill and stroke need a selection; the filter submenu appended after them does not.
  ui::MenuElements fillAndStroke = {
      MenuAction::make("Fill Selection", "square.fill", onEditor(&ProjectViewController::fillSelection), needsSelection),
      MenuAction::make("Stroke Selection", "square", onEditor(&ProjectViewController::strokeSelection), needsSelection)};
  // The filter submenu is added only at feature level 16 or above; below that the group ends with
  // Stroke Selection.
  if (platform::Application::shared().featureLevel() >= 16) fillAndStroke.push_back(filterMenu());
  auto group4 = ui::Menu::make(QString(), std::move(fillAndStroke), ui::kMenuDisplayInline);
  return {group1, group2, group3, group4};
}

// Builds the "Apply Filter" submenu in three inline sections from two item builders: atOnce
// applies a core filter right away, live opens the preview panel. Every item holds the canvas
// current when the menu was built.
std::shared_ptr<ui::Menu> ProjectViewController::filterMenu() {
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  std::weak_ptr<vl::Canvas> canvas = currentCanvas_;
  using Factory = std::shared_ptr<vl::ImageFilter> (*)();
  using ui::MenuAction;
  // The factory is called at click time, so each click works on a new filter object.
  auto atOnce = [canvas](const char* title, std::string kind, Factory factory) {
    return MenuAction::make(title, QString(), [canvas, kind, factory](MenuAction&) {
      // Recorded first, so the click counts even when the canvas is gone or the factory yields
      // nothing.
      trackFilter(kind);
      auto filter = factory();
      // Grayscale shares its factory with "Show Color Controls…", differing only in saturation 0
      // set here; the kind string is what tells the two apart.
      if (kind == "gray" && filter != nullptr) filter->setValue(0.0, "inputSaturation");
      auto target = canvas.lock();
      if (target != nullptr && filter != nullptr) target->applyFilter(*filter);
    });
  };
  auto live = [weak, canvas](const char* title, std::string kind, Factory factory) {
    return MenuAction::make(title, QString(), [weak, canvas, kind, factory](MenuAction&) {
      // The editor starts the preview and records the event itself, and only once the preview can
      // actually begin.
      if (auto strong = weak.lock()) strong->showFilterPanel(factory(), kind, canvas);
    });
  };
  // 1-bit conversion is a palette limit with the built-in one-bit palette rather than an image
  // filter.
  auto oneBit = MenuAction::make(QStringLiteral("Convert to 1-bit"), QString(), [canvas](MenuAction&) {
    trackFilter("one-bit");
    if (auto target = canvas.lock()) target->limitActiveLayerToPalette(*vl::Palette::oneBitPalette());
  });
  // The palette list loads first, so this only starts choosePalette, which presents its sheet
  // later.
  auto palettize = MenuAction::make(QStringLiteral("Palettize…"), QString(),
                                    [weak, canvas](MenuAction&) { choosePalette(weak, canvas); });
  auto colors = ui::Menu::make(
      QString(),
      {atOnce("Invert Colors", "invert", &vl::ImageFilter::colorInvertFilter), oneBit,
       atOnce("Convert to Grayscale", "gray", &vl::ImageFilter::colorControlsFilter),
       atOnce("Apply Sepia Tone", "sepia", &vl::ImageFilter::sepiaToneFilter), palettize},
      ui::kMenuDisplayInline);
  auto pixels = ui::Menu::make(QString(),
                               {live("Pixellate…", "pixellate", &vl::ImageFilter::pixellateFilter),
                                atOnce("Apply Median Filter", "median", &vl::ImageFilter::medianFilter)},
                               ui::kMenuDisplayInline);
  auto adjustments = ui::Menu::make(QString(),
                                    {live("Adjust Hue…", "hue", &vl::ImageFilter::hueAdjustFilter),
                                     live("Adjust Exposure…", "exposure", &vl::ImageFilter::exposureAdjustFilter),
                                     live("Show Color Controls…", "color", &vl::ImageFilter::colorControlsFilter)},
                                    ui::kMenuDisplayInline);
  // The only menu here not shown inline: it appears as a titled submenu with an icon.
  return ui::Menu::make(QStringLiteral("Apply Filter"), {colors, pixels, adjustments}, 0, QStringLiteral("camera.filters"));
}

// Starts a live preview of `filter` on the active layer and presents the panel that tunes it. It
// returns without presenting or recording anything if the canvas is gone, the filter or layer is
// null, no image can be taken, or the canvas refuses to begin; the tests show a hidden active
// layer refused.
void ProjectViewController::showFilterPanel(std::shared_ptr<vl::ImageFilter> filter, const std::string& kind,
                                            std::weak_ptr<vl::Canvas> weakCanvas) {
  auto canvas = weakCanvas.lock();
  if (canvas == nullptr || filter == nullptr) return;
  // The filter works on what the layer shows, a text being typed on it included.
  vl::endPendingToolState(*canvas);
  auto layer = canvas->activeLayer();
  // This snapshot is the input of every preview, so successive slider moves are each computed from
  // the untouched layer and never pile up on earlier previews.
  std::shared_ptr<const vl::Image> original = layer != nullptr ? layer->createQuickImage() : nullptr;
  if (original == nullptr || !canvas->beginLiveFilteringOriginalImage(original)) return;
  trackFilter(kind);
  // Live states redraw the preview from the snapshot; any other state commits the filter it
  // carries. The weak canvas keeps this on the canvas it began on even after the editor moves to
  // another frame.
  auto panel = std::make_unique<FilterControlView>(filter, [weakCanvas, original](FilterState state) {
    auto target = weakCanvas.lock();
    if (target == nullptr || state.filter == nullptr) return;
    if (state.kind == FilterState::Kind::live) {
      target->applyLiveFilter(*state.filter, *original);
    } else {
      target->endLiveFilteringAndCommit(state.filter.get());
    }
  });
  // Ends the preview on the canvas it began on, whichever way the panel goes without "Apply".
  auto host = std::make_shared<FilterPanelHost>(std::move(panel), [weakCanvas] {
    // Committing a null filter ends the preview without keeping it; the tests check the layer
    // returns to its original pixels with no undo step.
    if (auto target = weakCanvas.lock()) target->endLiveFilteringAndCommit(nullptr);
  });
  host->setModalPresentationStyle(ui::ModalPresentationStyle::popover);
  ui::setBackgroundColor(host->view(), Qt::transparent);
  // The popover is sized from the panel's own size hint.
  host->setPreferredContentSize(host->view()->sizeHint());
  host->popoverPresentation().sourceView = selectButton();
  host->popoverPresentation().sourceRect = selectButton()->rect();
  // Aliasing pointer: it shares ownership of the editor but points at its delegate side, so
  // dismissals of the host reach presentationControllerDidDismiss.
  host->setPresentationDelegate(std::shared_ptr<ui::PresentationDelegate>(shared_from_this(), this));
  // Held weakly, so it resolves to the host only while that host is alive; the tests expect it to
  // read null once the panel has gone.
  filterPanelHost_ = host;
  // The first preview uses the filter's default inputs and is drawn before the panel appears, so
  // for example Pixellate shows its effect at once.
  canvas->applyLiveFilter(*filter, *original);
  presentDismissingCurrent(host);
}

// Only the filter panel's dismissal is acted on; dismissals of any other presented controller pass
// through unhandled.
void ProjectViewController::presentationControllerDidDismiss(ui::ViewController& presented) {
  auto host = filterPanelHost_.lock();
  // The identity check keeps another controller's dismissal from ending the preview; for the
  // panel, a dismissal not through "Apply" discards it.
  if (host != nullptr && host.get() == &presented) host->discardUnlessApplied();
}

// The message shows even when there is no canvas to copy from.
void ProjectViewController::performCopyMerged() {
  if (currentCanvas_ != nullptr) currentCanvas_->copyMergedSelection();
  showMessageHUD(QStringLiteral("Copied Merged"));
}

// An animation document crops through its animation, with the current canvas as the source of the
// selection; any other document crops the canvas itself.
void ProjectViewController::cropToSelection() {
  // Without a loaded model there is nothing to crop.
  if (currentCanvas_ == nullptr || !document_->model()) return;
  if (auto* model = std::get_if<std::shared_ptr<vl::AnimationDocumentModel>>(&*document_->model())) {
    if ((*model)->animation() != nullptr) (*model)->animation()->cropToSelectionFromCanvas(*currentCanvas_);
    // Returns even when the animation is null, so an animation document never falls through to the
    // single-canvas crop.
    return;
  }
  currentCanvas_->cropToSelection();
}

void ProjectViewController::fillSelection() {
  // Fills with the colour wheel's current colour, the same colour the tools draw with.
  if (currentCanvas_ != nullptr) currentCanvas_->fillWithColor(colorWheel()->color());
}

// Asks for a width in an alert; nothing is stroked until "Stroke" is chosen, and Cancel leaves the
// layer untouched.
void ProjectViewController::strokeSelection() {
  if (currentCanvas_ == nullptr) return;
  auto alert = ui::AlertController::create(QStringLiteral("Parameters"), QStringLiteral("Enter a stroke width:"),
                                           ui::AlertStyle::alert);
  alert->addTextField([](QLineEdit& field) {
    // Prefilled with 1, the width also used when the field cannot be read.
    field.setText(QStringLiteral("1"));
    ui::setKeyboardType(field, ui::KeyboardType::numberPad);
    ui::setKeyboardAppearanceDark(field, true);
  });
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  std::weak_ptr<vl::Canvas> canvas = currentCanvas_;
  // The alert is held weakly by its own action so the handler's capture does not make the alert
  // own itself.
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(QStringLiteral("Cancel"), ui::AlertActionStyle::cancel);
  alert->addAction(QStringLiteral("Stroke"), ui::AlertActionStyle::standard, [weak, canvas, weakAlert](ui::AlertAction&) {
    auto strong = weak.lock();
    auto target = canvas.lock();
    auto shown = weakAlert.lock();
    if (strong == nullptr || target == nullptr) return;
    bool ok = false;
    // With no alert or field the width is 1 and `ok` stays false. Examples: "3" gives 3, "abc"
    // fails to parse and "99999999999" parses beyond INT32_MAX, so both end up 1.
    long long width = shown != nullptr && !shown->textFields().empty() ? shown->textFields().front()->text().toLongLong(&ok) : 1;
    // Unparsable or beyond 32 bits: 1. Zero and negatives are the core's to clamp.
    if (!ok || width < INT32_MIN || width > INT32_MAX) width = 1;
    // The range check above makes this narrowing exact.
    target->strokeWithColor(strong->colorWheel()->color(), static_cast<std::int32_t>(width));
  });
  presentDismissingCurrent(alert);
}

}  // namespace velto
