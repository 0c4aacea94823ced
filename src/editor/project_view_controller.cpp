/*
 * Runs the editor screen for one document. It lazily creates the toolbar buttons, tool strip,
 * colour wheel, layer area and the canvas and tool-properties child controllers, assembles them in
 * viewDidLoad, and positions each by hand in layoutEditor. Resize events of the root view trigger
 * layoutEditor through eventFilter. Tools are made on first selection and cached by kind in
 * tools_; currentTool_ points weakly at the active one, and lastTool_ keeps the kind selected
 * before it. Notification, main-queue, pen and close callbacks hold weak references, so the
 * controller must live in the shared_ptr that create returns.
 */
#include "editor/project_view_controller.h"

#include "layers/layers_view_controller.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "documents/telemetry.h"
#include "editor/pencil_double_tap.h"
#include "editor/properties_panels.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/undo_manager.h"
#include "tessellum/core/undo.h"
#include "ui/key_command.h"
#include "ui/navigation_controller.h"
#include "platform/user_defaults.h"
#include "settings/settings_keys.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/tools/pencil_tools.h"
#include "tessellum/core/tools/selection_tools.h"
#include "ui/symbol_image.h"
#include "ui/system_font.h"
#include "ui/trait_collection.h"

namespace velto {

// Returns nullptr for a missing document or one without a model. The reload observer listens only
// to this document and captures a weak pointer, so it does not keep the controller alive; its
// registration is kept in observers_.
std::shared_ptr<ProjectViewController> ProjectViewController::create(std::shared_ptr<VeltoDocument> document,
                                                                     std::weak_ptr<ProjectViewControllerDelegate> delegate) {
  if (document == nullptr || !document->model()) return nullptr;
  auto controller = std::shared_ptr<ProjectViewController>(new ProjectViewController(document, std::move(delegate)));
  std::weak_ptr<ProjectViewController> weak = controller;
  controller->observers_ += platform::NotificationCenter::defaultCenter().addObserver(
      kDidReloadNotification, document.get(), [weak](const platform::Notification&) {
        if (auto strong = weak.lock()) strong->documentDidReload();
      });
  return controller;
}

ProjectViewController::ProjectViewController(std::shared_ptr<VeltoDocument> document,
                                             std::weak_ptr<ProjectViewControllerDelegate> delegate)
    : document_(std::move(document)), delegate_(std::move(delegate)) {}

ProjectViewController::~ProjectViewController() = default;

bool ProjectViewController::isAnimation() const {
  // False when there is no model; true only for the animation alternative of the model variant.
  return document_->model() && std::holds_alternative<std::shared_ptr<vl::AnimationDocumentModel>>(*document_->model());
}

// ---- children and toolbar items, made on first use ------------------------------------------

CanvasViewController& ProjectViewController::canvasViewController() {
  if (canvasViewController_ == nullptr) canvasViewController_ = CanvasViewController::create(self<CanvasViewControllerDelegate>());
  return *canvasViewController_;
}

ToolPropertiesViewController& ProjectViewController::toolPropertiesViewController() {
  if (toolPropertiesViewController_ == nullptr) toolPropertiesViewController_ = std::make_shared<ToolPropertiesViewController>();
  return *toolPropertiesViewController_;
}

QWidget* ProjectViewController::toolbarView() {
  if (toolbarView_ == nullptr) {
    toolbarView_ = new QWidget();
    toolbarView_->setObjectName("toolbarView");
    ui::setBackgroundColor(toolbarView_, Qt::black);
  }
  return toolbarView_;
}

namespace {

void styleToolbarButton(QPushButton* button) {
  button->setFlat(true);
  // Tab reaches the toolbar's buttons; a click leaves the keyboard with the editor.
  button->setFocusPolicy(Qt::TabFocus);
  button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; background: transparent; }"
                                       "QPushButton:pressed { background: #3A3A3C; border-radius: 6px; }"
                                       "QPushButton:disabled { color: gray; }"));
}

}  // namespace

QPushButton* ProjectViewController::makeSymbolButton(const char* symbol) {
  auto* button = new QPushButton();
  styleToolbarButton(button);
  button->setIcon(ui::SymbolImage::icon(QString::fromLatin1(symbol), 24, ui::SymbolWeight::light));
  button->setIconSize(QSize(24, 24));
  // Buttons are square, toolbarButtonSize on a side; layoutToolbar places the right-hand ones edge
  // to edge by that width.
  button->setFixedSize(toolbarButtonSize, toolbarButtonSize);
  return button;
}

QPushButton* ProjectViewController::projectsButton() {
  if (projectsButton_ == nullptr) {
    projectsButton_ = new QPushButton();
    styleToolbarButton(projectsButton_);
    // compact_ is read only when the button is first made, so the first call must come after
    // viewDidLoad sets it; the icon or text is not changed later.
    if (compact_) {
      projectsButton_->setIcon(ui::SymbolImage::icon(QStringLiteral("chevron.left"), 24, ui::SymbolWeight::light));
    } else {
      projectsButton_->setText(QStringLiteral("Projects"));
      projectsButton_->setFont(ui::systemFont(17));
    }
    projectsButton_->setMinimumWidth(44);
    projectsButton_->setFixedHeight(toolbarButtonSize);
    projectsButton_->setToolTip(QStringLiteral("Projects"));
    connect(projectsButton_, &QPushButton::clicked, this, [this] { showProjects(); });
  }
  return projectsButton_;
}

ColorWheelView* ProjectViewController::colorWheel() {
  if (colorWheel_ == nullptr) {
    colorWheel_ = CommonView::make<ColorWheelView>();
    colorWheel_->setInset(4);
    colorWheel_->setFixedSize(32, 32);
    colorWheel_->setToolTip(QStringLiteral("Color"));
    colorWheel_->setDelegate(self<ColorWheelViewDelegate>());
  }
  return colorWheel_;
}

// The const overload only reports the strip and returns null before the strip is made.
ToolsView* ProjectViewController::toolsView() const { return toolsView_; }

ToolsView* ProjectViewController::toolsView() {
  if (toolsView_ == nullptr) {
    toolsView_ = new ToolsView();
    toolsView_->setDelegate(self<ToolsViewDelegate>());
    toolsView_->setFixedHeight(ToolsView::kHeight);
    makeToolItems(*toolsView_);
  }
  return toolsView_;
}

QPushButton* ProjectViewController::undoButton() {
  if (undoButton_ == nullptr) {
    undoButton_ = new QPushButton(QStringLiteral("Undo"));
    styleToolbarButton(undoButton_);
    undoButton_->setFont(ui::systemFont(17));
    undoButton_->setFixedHeight(toolbarButtonSize);
    undoButton_->setToolTip(QStringLiteral("Undo"));
    connect(undoButton_, &QPushButton::clicked, this, [this] { undo(); });
    ui::attachMenu(undoButton_, makeUndoMenu(), false);
  }
  return undoButton_;
}

QPushButton* ProjectViewController::selectButton() {
  if (selectButton_ == nullptr) {
    selectButton_ = makeSymbolButton("square.dashed.inset.filled");
    selectButton_->setObjectName("selectButton");
    selectButton_->setToolTip(QStringLiteral("Selection"));
    ui::attachMenu(selectButton_, makeSelectionMenu(), true);
  }
  return selectButton_;
}

QPushButton* ProjectViewController::gridButton() {
  if (gridButton_ == nullptr) {
    gridButton_ = makeSymbolButton("squareshape.split.3x3");
    gridButton_->setObjectName("gridButton");
    gridButton_->setToolTip(QStringLiteral("Grid"));
    connect(gridButton_, &QPushButton::clicked, this, [this] { showGridOptions(); });
  }
  return gridButton_;
}

QPushButton* ProjectViewController::documentButton() {
  if (documentButton_ == nullptr) {
    documentButton_ = makeSymbolButton("photo");
    documentButton_->setObjectName("documentButton");
    documentButton_->setToolTip(QStringLiteral("Document"));
    ui::attachMenu(documentButton_, makeDocumentMenu(), true);
  }
  return documentButton_;
}

QPushButton* ProjectViewController::settingsButton() {
  if (settingsButton_ == nullptr) {
    settingsButton_ = makeSymbolButton("gear");
    settingsButton_->setObjectName("settingsButton");
    settingsButton_->setToolTip(QStringLiteral("Settings"));
    ui::attachMenu(settingsButton_, makeSettingsMenu(), true);
  }
  return settingsButton_;
}

QWidget* ProjectViewController::layersView() {
  if (layersView_ == nullptr) {
    // The place of the layer list, which fills it (embedLayersAndFilmStrip).
    layersView_ = new QWidget();
    layersView_->setObjectName("layersView");
    ui::setBackgroundColor(layersView_, QColor(0x1C, 0x1C, 0x1E));
  }
  return layersView_;
}

// ---- view loading ---------------------------------------------------------------------------

void ProjectViewController::loadView() {
  auto* root = new QWidget();
  // The editor's view keeps the keyboard focus, so that its key commands are installed.
  root->setFocusPolicy(Qt::StrongFocus);
  ui::setBackgroundColor(root, QColor(0x2C, 0x2C, 0x2E));
  // Resize events of the root reach eventFilter, which lays the editor out again.
  root->installEventFilter(this);
  setView(root);
}

void ProjectViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  QWidget* focus = QApplication::focusWidget();
  // Focus moves to the root only when it lies outside the editor, so a control inside that already
  // has focus keeps it.
  if (focus == nullptr || !view()->isAncestorOf(focus)) view()->setFocus(Qt::OtherFocusReason);
  ui::setNeedsKeyCommandsUpdate();
  // std::exchange reads and clears the flag, so each setting of it shows the failure once.
  if (std::exchange(closeFailurePending_, false)) {
    // At the next turn: the presentation that made the editor appear has ended by then.
    std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
    platform::MainQueue::shared()->async([weak] {
      if (auto strong = weak.lock()) strong->showCloseFailure();
    });
  }
}

bool ProjectViewController::eventFilter(QObject* watched, QEvent* event) {
  // Only the root's resize triggers layout; every event still goes on to the base class.
  if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize) layoutEditor();
  return ui::ViewController::eventFilter(watched, event);
}

void ProjectViewController::viewDidLoad() {
  QWidget* root = view();
  // compact_ is fixed here: a later size-class change does not rebuild the toolbar or the layer
  // area.
  compact_ = traitCollection().horizontalSizeClass == ui::SizeClass::compact;

  // Step 2: the drawing colour.
  vl::Color color = kDefaultColor;
  // Only a stored value of exactly four bytes is used, taken in order as the colour's four
  // components; anything else keeps kDefaultColor.
  if (auto data = platform::UserDefaults::standard().data("lastColor"); data && data->size() == 4) {
    color = vl::Color{(*data)[0], (*data)[1], (*data)[2], (*data)[3]};
  }
  colorWheel()->setColor(color);

  // Step 4: the toolbar row and its items.
  toolbarView()->setParent(root);
  // Each getter creates its item on first call, and reparenting places all eight under the
  // toolbar.
  for (QWidget* item : std::initializer_list<QWidget*>{projectsButton(), colorWheel(), toolsView(), undoButton(),
                                                       selectButton(), gridButton(), documentButton(), settingsButton()}) {
    item->setParent(toolbarView());
  }

  // Step 5: the canvas.
  canvasViewController();
  addChild(canvasViewController_);
  canvasViewController().view()->setParent(root);

  // Step 6: the pen's barrel button stands in for the double tap.
  pencilInteraction_ = ui::PencilInteraction::create(canvasViewController().canvasView());
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  pencilInteraction_->onTap = [weak](ui::PencilInteraction&) {
    if (auto strong = weak.lock()) strong->pencilInteractionDidTap();
  };

  // Step 7: the panel host, over the canvas's top.
  toolPropertiesViewController();
  addChild(toolPropertiesViewController_);
  toolPropertiesViewController().view()->setParent(root);

  // Step 8: the layer list in regular width.
  if (!compact_) layersView()->setParent(root);

  // Steps 10 to 12 are computed by layoutEditor(); here the run-time values.
  if (!compact_) {
    // The layer list starts on the left, with left constraints active and right ones inactive;
    // layoutEditor reads only the first right constraint's active flag.
    layersViewLeftConstraints_ = {Constraint{true, 0}, Constraint{true, 0}, Constraint{true, 0}};
    layersViewRightConstraints_ = {Constraint{false, 0}, Constraint{false, 0}, Constraint{false, 0}};
  }
  if (isAnimation()) {
    // The strip starts collapsed, its top filmStripDrawerHeight above the anchor that layoutEditor
    // reserves room for.
    filmStripTopConstraint_ = Constraint{true, -filmStripDrawerHeight};
    filmStripHeightConstraint_ = Constraint{true, filmStripHeight};
  }
  embedLayersAndFilmStrip(root);
  // Widgets reparented into an already visible parent stay hidden until shown.
  for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->show();
  // The panel host overlaps the canvas, so it is raised above it.
  toolPropertiesViewController().view()->raise();

  // Step 13.
  reloadCurrentCanvas();
  validateUndoButton();
  updateLayersViewDirection();
  toolsView()->setSelectedToolTag(0);
  // Step 14.
  registerObservers();

  // Step 15: the recents palette reads the document's current model each time a colour is used,
  // so canvases of a reloaded model still count.
  std::weak_ptr<ProjectViewController> weakSelf = weak;
  // The handler returns false once the controller or the model is gone. For an image model the
  // canvas must be the model's own canvas; for an animation it may be any canvas the animation
  // contains.
  recentsPalette_ = vl::RecentsPalette::initWithObservationHandler([weakSelf](const vl::Canvas& canvas) {
    auto strong = weakSelf.lock();
    if (strong == nullptr || !strong->document_->model()) return false;
    const auto& model = *strong->document_->model();
    if (auto* image = std::get_if<std::shared_ptr<vl::CanvasDocumentModel>>(&model)) {
      return (*image)->canvas().get() == &canvas;
    }
    const auto& animation = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(model)->animation();
    return animation != nullptr && animation->containsCanvas(&canvas);
  });

  // Step 16: the pencil, or the tool in use when this document's close failed.
  const ToolKind firstTool = takeToolsLeftByFailedClose();
  platform::MainQueue::shared()->async([weak, firstTool] {
    if (auto strong = weak.lock()) strong->selectTool(firstTool);
  });
  // The first layout uses the root's current size; later sizes arrive through eventFilter.
  layoutEditor();
  ui::setNeedsKeyCommandsUpdate();
}

void ProjectViewController::layoutEditor() {
  if (!isViewLoaded()) return;
  QWidget* root = view();
  const int w = root->width(), h = root->height();

  layoutToolbar();
  // The tool strip and panel host start 6 past the wheel's right edge, which is 76 in compact
  // width and 154 in regular width, giving 82 or 160.
  const int stripX = (compact_ ? 76 : 154) + 6;

  // The canvas area and the layer list.
  const int top = kToolbarHeight;
  int bottom = h;
  // The collapsed strip's bar sits on the safe area's bottom; the strip itself hangs at that
  // bottom + filmStripTopConstraint_->constant (placeFilmStrip).
  if (filmStripTopConstraint_) bottom = h - safeAreaInsets().bottom() - int(filmStripDrawerHeight);
  int canvasLeft = 0, canvasRight = w;
  if (!compact_ && layersView_ != nullptr) {
    // The list sits on the right only when the first right constraint is active, and the canvas is
    // then narrowed on that side; otherwise the list takes the left kLayersWidth.
    const bool right = !layersViewRightConstraints_.empty() && layersViewRightConstraints_.front().active;
    if (right) {
      canvasRight = w - kLayersWidth;
      layersView_->setGeometry(canvasRight, top, kLayersWidth, bottom - top);
    } else {
      canvasLeft = kLayersWidth;
      layersView_->setGeometry(0, top, kLayersWidth, bottom - top);
    }
  }
  if (canvasViewController_) canvasViewController_->view()->setGeometry(canvasLeft, top, canvasRight - canvasLeft, bottom - top);

  // The size badge at the canvas's left + 8, 8 above the view's bottom or the strip's top.
  if (sizeHUDView_ != nullptr) {
    const QSize size = sizeHUDView_->sizeHint();
    // The badge takes its size from sizeHint and sits at the canvas area's bottom-left,
    // kSizeHUDMargin in from both edges, raised over the canvas.
    sizeHUDView_->setGeometry(canvasLeft + int(kSizeHUDMargin), bottom - int(kSizeHUDMargin) - size.height(),
                              size.width(), size.height());
    sizeHUDView_->raise();
  }

  // The panel host over the canvas's top, from 6 after the wheel to the view's trailing edge.
  if (toolPropertiesViewController_) {
    // Width is clamped at 0 for a view narrower than stripX; height is the panel height plus 8.
    toolPropertiesViewController_->view()->setGeometry(stripX, kToolbarHeight, std::max(0, w - stripX),
                                                       ToolPropertiesViewController::kPanelHeight + 8);
    toolPropertiesViewController_->view()->raise();
  }
  layoutFilmStrip(w, h);
}

void ProjectViewController::layoutToolbar() {
  const int w = view()->width();
  // The toolbar row.
  toolbarView()->setGeometry(0, 0, w, kToolbarHeight);
  // Buttons centre on the row's middle, at y = centreY - toolbarButtonSize / 2.
  const int centreY = kToolbarHeight / 2;
  auto* projects = projectsButton();
  const int projectsWidth = std::max(44, projects->sizeHint().width());
  projects->setGeometry(compact_ ? 0 : 12, centreY - toolbarButtonSize / 2, projectsWidth, toolbarButtonSize);
  const int wheelRight = compact_ ? 76 : 154;
  // The 32-wide wheel ends at wheelRight, so it starts at 44 in compact width and at 122 in
  // regular width.
  colorWheel()->setGeometry(wheelRight - 32, centreY - 16, 32, 32);
  // Starting 2 in from the right edge come settings, then document, grid and select, each one
  // button width further left with no gap between them.
  const int settingsX = w - 2 - toolbarButtonSize;
  settingsButton()->move(settingsX, centreY - toolbarButtonSize / 2);
  documentButton()->move(settingsX - toolbarButtonSize, centreY - toolbarButtonSize / 2);
  gridButton()->move(settingsX - 2 * toolbarButtonSize, centreY - toolbarButtonSize / 2);
  selectButton()->move(settingsX - 3 * toolbarButtonSize, centreY - toolbarButtonSize / 2);
  auto* undo = undoButton();
  const int undoWidth = undo->sizeHint().width();
  // Undo takes its width from sizeHint and ends 8 before the select button.
  const int undoX = selectButton()->x() - 8 - undoWidth;
  undo->setGeometry(undoX, centreY - toolbarButtonSize / 2, undoWidth, toolbarButtonSize);
  const int stripX = wheelRight + 6;
  // The tool strip fills from stripX to 8 before Undo and sits on the toolbar's bottom edge; its
  // width drops to 0 when there is no room.
  toolsView()->setGeometry(stripX, kToolbarHeight - ToolsView::kHeight, std::max(0, undoX - 8 - stripX), ToolsView::kHeight);

}

// ---- the canvas -----------------------------------------------------------------------------

void ProjectViewController::propagateCurrentCanvas() {
  // The canvas view and the layer list are handed the same canvas, in this order.
  canvasViewController().setCanvas(currentCanvas_);
  layersViewController().setCanvas(currentCanvas_);
}

// Without a model nothing changes. An image model gives its single canvas; any other model is read
// as the animation alternative and gives the selected frame's canvas. Grid and background come
// from the shared base before the canvas is passed on, and then the previous-frame overlay is
// refreshed.
void ProjectViewController::reloadCurrentCanvas() {
  if (!document_->model()) return;
  const auto& model = *document_->model();
  std::shared_ptr<vl::DocumentModelBase> base;
  if (auto* image = std::get_if<std::shared_ptr<vl::CanvasDocumentModel>>(&model)) {
    currentCanvas_ = (*image)->canvas();
    base = *image;
  } else {
    const auto& animationModel = std::get<std::shared_ptr<vl::AnimationDocumentModel>>(model);
    base = animationModel;
    currentCanvas_ = selectedFrameCanvas();
  }
  canvasViewController().setGrid(base->grid());
  canvasViewController().setBackground(base->mainBackground());
  propagateCurrentCanvas();
  updatePreviousFrameOverlay();
}

// ---- tool switching -------------------------------------------------------------------------

std::shared_ptr<vl::Tool> ProjectViewController::makeTool(ToolKind kind) {
  auto weakSelf = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  switch (kind) {
    case ToolKind::Pencil: return std::make_shared<vl::PencilTool>();
    case ToolKind::Eraser: return std::make_shared<vl::EraserTool>();
    case ToolKind::Eyedropper: {
      auto tool = std::make_shared<vl::EyedropperTool>();
      tool->setDelegate(self<vl::EyedropperToolDelegate>());
      return tool;
    }
    case ToolKind::Rectangle: return std::make_shared<vl::RectangleTool>();
    case ToolKind::Ellipse: return std::make_shared<vl::EllipseTool>();
    case ToolKind::Line: return std::make_shared<vl::LineTool>();
    case ToolKind::Text: {
      auto tool = std::make_shared<vl::TextTool>();
      tool->setDelegate(self<vl::TextToolDelegate>());
      return tool;
    }
    case ToolKind::Lighten: return vl::BrightnessTool::initWithMode(vl::BrightnessTool::kLighten, true);
    case ToolKind::Darken: return vl::BrightnessTool::initWithMode(vl::BrightnessTool::kDarken, true);
    case ToolKind::FloodFill: return std::make_shared<vl::FillTool>();
    case ToolKind::RectangularSelection: return std::make_shared<vl::RectangularSelectionTool>();
    case ToolKind::MagicWand: return std::make_shared<vl::MagicWandTool>();
    case ToolKind::Lasso: return std::make_shared<vl::LassoTool>();
    case ToolKind::Move: return std::make_shared<vl::MoveTool>();
  }
  // Reached only for a value outside the listed kinds.
  return nullptr;
}

void ProjectViewController::endStrokeInProgress() {
  if (canvasViewController_) canvasViewController_->endStrokeInProgress();
}

// Finds the kind by comparing the live current tool with each cached tool; returns none when there
// is no current tool or it is not in the cache.
std::optional<ToolKind> ProjectViewController::currentToolKind() const {
  const auto current = currentTool_.lock();
  if (current == nullptr) return std::nullopt;
  for (const auto& [kind, tool] : tools_) {
    if (tool == current) return kind;
  }
  return std::nullopt;
}

void ProjectViewController::selectTool(ToolKind kind, bool showsProperties) {
  // The open stroke is ended before the tool changes, so the tool that began it also finishes it.
  endStrokeInProgress();
  // Another tool ends the typing of the text tool, applied, and the keyboard is the editor's.
  if (kind != ToolKind::Text && canvasViewController_ &&
      dynamic_cast<vl::TextTool*>(currentTool_.lock().get()) != nullptr) {
    canvasViewController_->canvasView()->endToolState();
  }
  // The old tool's panel is cleared before the new one is shown.
  toolPropertiesViewController().clear();
  std::shared_ptr<vl::Tool> tool;
  // A cached tool is reused as the same object; a new one is made only on a kind's first
  // selection.
  if (auto found = tools_.find(kind); found != tools_.end()) tool = found->second;
  if (tool == nullptr) tool = makeTool(kind);
  // Each selection gives the tool the wheel's current colour.
  tool->setColor(colorWheel()->color());
  // emplace leaves an existing entry as it is, so only a newly made tool is stored.
  tools_.emplace(kind, tool);
  // This is read before currentTool_ changes, so lastTool_ becomes the kind being left;
  // reselecting the current kind sets lastTool_ to that same kind.
  if (const auto previous = currentToolKind()) lastTool_ = *previous;
  currentTool_ = tool;
  if (auto* pencil = dynamic_cast<vl::PencilTool*>(tool.get())) {
    // The blend setting is read on each pencil selection, so a change takes effect the next time
    // the pencil is chosen.
    pencil->setBlendsPixelsWhileDrawing(platform::UserDefaults::standard().boolean(kPencilBlendKey));
  }
  toolPropertiesViewController().view()->setVisible(showsProperties);
  canvasViewController().updateHoverPreview();
  if (auto panel = createPropertiesViewController(tool)) {
    // The kind's raw value indexes the strip's tool views, and at() throws if it is out of range.
    const auto raw = static_cast<std::size_t>(kind);
    toolPropertiesViewController().show(panel, toolsView()->toolViews().at(raw));
  }
}

void ProjectViewController::selectTool(ToolKind kind) {
  const int raw = static_cast<int>(kind);
  toolsView()->setSelectedToolTag(raw);
  // Keeps the strip's highlight in step, and shows the panel only if that tool view has its
  // properties visible.
  selectTool(kind, toolsView()->toolViews().at(std::size_t(raw))->propertiesVisible());
}

void ProjectViewController::selectToolFromKeyCommand(const QVariant& propertyList) {
  if (!propertyList.isValid()) return;
  const int type = propertyList.typeId();
  // Only integer variants count, so a string "3" or a double is ignored; toolKindFromRaw then
  // rejects numbers that name no kind.
  if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt && type != QMetaType::ULongLong) return;
  if (auto kind = toolKindFromRaw(propertyList.toLongLong())) selectTool(*kind);
}

void ProjectViewController::pencilInteractionDidTap() {
  switch (effectiveTapAction()) {
    case ui::PencilPreferredAction::switchEraser:
      // Toggles between the eraser and the tool used before it: from the eraser back to lastTool_,
      // and from anything else (or with no earlier tool) to the eraser. With the pencil active,
      // one tap gives the eraser and a second tap gives the pencil again.
      if (lastTool_ && dynamic_cast<vl::EraserTool*>(currentTool_.lock().get()) != nullptr) {
        selectTool(*lastTool_);
      } else {
        selectTool(ToolKind::Eraser);
      }
      break;
    case ui::PencilPreferredAction::switchPrevious:
      // Nothing happens until a second tool has been selected.
      if (lastTool_) selectTool(*lastTool_);
      break;
    case ui::PencilPreferredAction::showColorPalette:
      // A tap while this picker is presented dismisses it.
      if (colorPickerViewController != nullptr && presentedViewController() == colorPickerViewController.get()) {
        dismiss(true);
      } else {
        showColorPicker();
      }
      break;
    case ui::PencilPreferredAction::ignore:
      break;
  }
}

// ---- delegate answers -----------------------------------------------------------------------

void ProjectViewController::toolsViewDidScroll(ToolsView&) {
  // Keeps the open panel next to its tool's button as the strip scrolls.
  if (toolPropertiesViewController_) toolPropertiesViewController_->followAnchor();
}

void ProjectViewController::toolsView(ToolsView&, int didSelectTool, bool showProperties) {
  // Raw tags that name no kind are ignored.
  if (auto kind = toolKindFromRaw(didSelectTool)) selectTool(*kind, showProperties);
}

void ProjectViewController::toolsView(ToolsView&, bool setPropertiesVisible) {
  toolPropertiesViewController().view()->setVisible(setPropertiesVisible);
}

std::optional<std::string> ProjectViewController::currentToolName() {
  if (auto tool = currentTool_.lock()) return tool->name();
  return std::nullopt;
}

void ProjectViewController::textToolDidClick() {
  if (canvasViewController_) canvasViewController_->canvasView()->becomeFirstResponder();
}

void ProjectViewController::textToolDidEndEditing() {
  // Also when the text is applied after the editor's views are gone (a close, quitting).
  if (canvasViewController_ && canvasViewController_->isViewLoaded()) {
    canvasViewController_->canvasView()->resignFirstResponder();
  }
}


// ---- members later steps fill in ------------------------------------------------------------

// ---- toolbar actions ------------------------------------------------------------------------

void ProjectViewController::showProjects() {
  // The editor goes with whatever it presents: dismissing through its presenter.
  ViewController* presented = navigationController() != nullptr ? static_cast<ViewController*>(navigationController()) : this;
  auto* presenter = presented->presentingViewController();
  // With no presenter the document closes at once. Otherwise closing waits for the dismissal's
  // completion, through a weak pointer that does not keep the editor alive.
  if (presenter == nullptr) {
    closeDocument();
    return;
  }
  std::weak_ptr<ProjectViewController> weak = std::static_pointer_cast<ProjectViewController>(shared_from_this());
  presenter->dismiss(true, [weak] {
    if (auto strong = weak.lock()) strong->closeDocument();
  });
}

void ProjectViewController::closeDocument() {
  // Only the owner that opened the document closes it: without one it stays open.
  if (delegate_.lock() == nullptr) return;
  endStrokeInProgress();
  // The local copy keeps the document alive in the completion after the editor is gone.
  auto document = document_;
  // The editor is usually gone by the time the closing save has finished (it was dismissed first),
  // so the report goes to the delegate directly: the browser refreshes the thumbnail from it.
  document->close([delegate = delegate_, document, leaveTools = leaveToolsIfCloseFails()](bool success) {
    // The fallback from leaveToolsIfCloseFails runs first with the close result; then the
    // delegate, if it still exists, is told.
    leaveTools(success);
    if (auto strong = delegate.lock()) strong->documentDidClose(document, success);
  });
}

void ProjectViewController::undo() {
  endStrokeInProgress();
  auto manager = document_->undoManager();
  // Without an undo manager there is nothing to undo.
  if (manager == nullptr) return;
  // Text being typed is the newest edit: it is applied and then taken back as one step (Redo
  // brings it back), never an older step while it stays on screen. Applied first, it is also
  // what there is to undo when nothing else is.
  vl::endPendingToolStates(*manager);
  if (!manager->canUndo()) return;
  // When undo fails, the undo button is revalidated, the stroke state is ended again and the
  // failure is sent as an analytics event.
  if (!vl::undoAndSucceed(*manager)) {
    validateUndoButton();
    endStrokeInProgress();
    Analytics::trackEvent("DidFailToUndo");
  }
}


}  // namespace velto
