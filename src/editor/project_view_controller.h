#pragma once
// The editor screen of one open document: the toolbar row (projects button, colour wheel, tools
// strip, undo and four menu buttons), the canvas, the host of the current tool's panel over the
// canvas's top, the layer list in regular width and, for animations, the film-strip drawer. It
// keeps the current drawing tool, the canvas being edited and the recently used colours.
// GUI thread only.

#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "colors/color_picker_view_controller.h"
#include "colors/color_wheel_view.h"
#include "documents/velto_document.h"
#include "editor/canvas_view_controller.h"
#include "editor/grid_view_controller.h"
#include "editor/size_hud_view.h"
#include "editor/tool_kind.h"
#include "editor/tool_properties_view_controller.h"
#include "editor/tools_view.h"
#include "platform/notification_center.h"
#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/tools/sampling_tools.h"
#include "tessellum/core/tools/text_tool.h"
#include "ui/animator.h"
#include "ui/menu.h"
#include "ui/pencil_interaction.h"
#include "ui/view_controller.h"

namespace vl {
class ImageFilter;
}

namespace ui {
class AlertController;
}

namespace velto {

class FilmStripViewController;
class FilmStripViewControllerDelegate;
class FilterPanelHost;
class LayersViewController;

class ProjectViewControllerDelegate {
 public:
  virtual ~ProjectViewControllerDelegate() = default;
  virtual void documentDidClose(std::shared_ptr<VeltoDocument> document, bool success) = 0;
};

class ProjectViewController : public ui::ViewController,
                              public ToolsViewDelegate,
                              public CanvasViewControllerDelegate,
                              public vl::TextToolDelegate,
                              public vl::EyedropperToolDelegate,
                              public ColorWheelViewDelegate,
                              public ColorPickerViewControllerDelegate,
                              public GridViewControllerDelegate,
                              public ui::PresentationDelegate {
  Q_OBJECT
 public:
  // A run-time layout value: whether it applies and its constant.
  struct Constraint {
    bool active = false;
    double constant = 0;
  };

  static constexpr double filmStripHeight = 244;
  static constexpr double filmStripDrawerHeight = 44;
  static constexpr double kSizeHUDAnimationDuration = 0.1;
  static constexpr double kSizeHUDMargin = 8;
  static constexpr int toolbarButtonSize = 42;
  static constexpr int kToolbarHeight = 44;
  static constexpr int kLayersWidth = 160;
  static constexpr vl::Color kDefaultColor{20, 180, 40, 255};

  // Null when the document has no model.
  static std::shared_ptr<ProjectViewController> create(std::shared_ptr<VeltoDocument> document,
                                                       std::weak_ptr<ProjectViewControllerDelegate> delegate);
  ~ProjectViewController() override;

  QString typeName() const override { return QStringLiteral("velto.ProjectViewController"); }

  const std::shared_ptr<VeltoDocument>& document() const { return document_; }
  std::shared_ptr<ProjectViewControllerDelegate> delegate() const { return delegate_.lock(); }

  // Tools.
  const std::unordered_map<ToolKind, std::shared_ptr<vl::Tool>>& tools() const { return tools_; }
  std::optional<ToolKind> lastTool() const { return lastTool_; }
  void selectTool(ToolKind kind, bool showsProperties);
  void selectTool(ToolKind kind);
  // The action of the per-tool key commands: an integer 0...13 selects that kind.
  void selectToolFromKeyCommand(const QVariant& propertyList);
  void pencilInteractionDidTap();

  // The canvas being edited.
  std::shared_ptr<vl::Canvas> currentCanvas() const { return currentCanvas_; }
  void propagateCurrentCanvas();
  void reloadCurrentCanvas();

  // The children and toolbar items, made on first use.
  CanvasViewController& canvasViewController();
  ToolPropertiesViewController& toolPropertiesViewController();
  QWidget* toolbarView();
  QPushButton* projectsButton();
  ColorWheelView* colorWheel();
  ToolsView* toolsView() const;
  ToolsView* toolsView();
  QPushButton* undoButton();
  QPushButton* selectButton();
  QPushButton* gridButton();
  QPushButton* documentButton();
  QPushButton* settingsButton();
  // The place the layer list is shown in (regular width), until the layer module is wired in.
  QWidget* layersView();

  std::shared_ptr<vl::RecentsPalette> recentsPalette() const { return recentsPalette_; }
  bool isCompact() const { return compact_; }
  const std::vector<Constraint>& layersViewLeftConstraints() const { return layersViewLeftConstraints_; }
  const std::vector<Constraint>& layersViewRightConstraints() const { return layersViewRightConstraints_; }
  const std::optional<Constraint>& filmStripTopConstraint() const { return filmStripTopConstraint_; }
  const std::optional<Constraint>& filmStripHeightConstraint() const { return filmStripHeightConstraint_; }
  std::optional<double> startY;

  // Members later steps fill in.
  void documentDidReload();
  void registerObservers();
  void updateLayersViewDirection();
  void updatePreviousFrameOverlay();
  void validateUndoButton();
  // The canvas shows the background the document's model holds: after a pick, an undo or a redo.
  void mainBackgroundDidChange(const platform::Notification& notification);
  void layoutEditor();
  void layoutToolbar();

  // Observers' handlers.
  // The file went: "Document Unavailable" says where the unsaved changes are, or that they could
  // not be kept yet; then they stay open here, with Try Again, and are written again by
  // themselves. A later outcome is said when the person asked for it (Try Again says how it went;
  // Dismiss closes the editor once they are kept, and otherwise leaves it open to export them),
  // or when they are kept at last; always once a panel the person opened meanwhile has gone.
  void handleDeletion();
  void keptChangesDidChange();
  void presentUnavailable();
  enum class KeepAsked { none, tryAgain, dismiss };
  KeepAsked keepAsked_ = KeepAsked::none;
  // The message of the "Document Unavailable" alert that is up, empty while none is.
  QString unavailableShown_;
  std::weak_ptr<ui::ViewController> unavailableAlert_;
  // The news of a copy that ended (the alert, or the editor's close after Dismiss), once nothing
  // but that alert is up: what the person opened meanwhile (Export, Share, a dialog) stays until
  // they close it. While it waits, `keptNews_` is the news to say.
  void sayKeptChangesWhenFree(void (ProjectViewController::*news)());
  void (ProjectViewController::*keptNews_)() = nullptr;
  // Dismiss was pressed and the changes are kept: a brief message says where, and the editor goes.
  void closeWithKeptChanges();
  // Another program changed the file while it had unsaved changes; its version is at `kept`.
  // While the alert that says so is up or coming, a later one names every version kept.
  void handleOtherVersionKept(const std::filesystem::path& kept);
  std::vector<std::filesystem::path> keptOtherVersions_;
  std::weak_ptr<ui::ViewController> otherVersionAlert_;
  void defaultsDidChange();
  void switchPencilBlend();
  void transientSelectionDidChange(const platform::Notification& notification);
  void showSizeHUD(vl::Size size);
  void hideSizeHUD();
  SizeHUDView* sizeHUDView() const { return sizeHUDView_; }

  // Presents `controller` after ending a stroke in progress, first dismissing what the editor
  // presents.
  void presentDismissingCurrent(const std::shared_ptr<ui::ViewController>& controller);
  std::shared_ptr<ui::Menu> makeUndoMenu();
  std::shared_ptr<ui::Menu> makeSettingsMenu();
  // Replaces the opening of the product page (tests).
  std::function<void(ProjectViewController&)> showProductPageHook;
  // The colour picker once made (kept and reused with its state), presented anchored at the wheel.
  std::shared_ptr<ColorPickerViewController> colorPickerViewController;
  void openColorPicker();
  void showColorPicker();

  // The grid (one undo step per stored change) and its dialog.
  void applyGrid(const vl::Grid& grid, bool registeringUndo) override;
  void toggleGrid();

  // The film-strip drawer: collapsed at -44, open at -244, snapping at -144. The snap at the end
  // of a drag and the toggle set the constraint's constant at once and spring the drawer there
  // (0.5 s, damping 0.7, initial velocity 4) on the platform clock; `filmStripShownConstant()` is
  // where it stands meanwhile. A drag begun during the spring takes the drawer from there.
  static constexpr double kFilmStripSnapThreshold = -144.0;
  static constexpr double kFilmStripSpringSeconds = 0.5;
  static constexpr ui::Spring kFilmStripSpring{0.7, 4.0};
  double filmStripShownConstant() const { return filmStripShownConstant_; }
  bool isFilmStripSpringing();
  bool filmStripHidden() const { return filmStripHidden_; }
  void toggleFilmStrip();
  void toggleFilmStripDrawer();
  void filmStripDidBeginDragging();
  void filmStripDidDragBy(double dy);
  void filmStripDidEndDragging();
  // The layer list (made on first use, also in compact width where it is not shown) and the film
  // strip (made on first use; animations only). Both are embedded when the view loads.
  LayersViewController& layersViewController();
  FilmStripViewController& filmStripViewController();
  // The animation module's strip reloads its frames here once it is embedded.
  std::function<void(ProjectViewController&)> reloadFilmStripHook;

  // A short message over the editor, in its own text overlay that clicks pass through.
  static constexpr double kMessageHUDSeconds = 2.0;
  void showMessageHUD(const QString& text);

  // The document menu (rebuilt at each opening) and its commands.
  std::shared_ptr<ui::Menu> makeDocumentMenu();
  ui::MenuElements documentMenuElements();
  void share();
  void showPreview();
  void showBackgrounds();
  void pickedBackground(std::shared_ptr<vl::Background> background);
  void showResize();
  void showScale();
  void redo();
  void setCurrentColor(vl::Color color);
  // The hook of the animation preview, which the application wires in.
  std::function<void(ProjectViewController&)> showPreviewHook;

  // The selection menu (the select button, rebuilt at each opening) and its commands.
  std::shared_ptr<ui::Menu> makeSelectionMenu();
  ui::MenuElements selectionMenuElements();
  // "Apply Filter": its three groups, acting on the current canvas as it is now.
  std::shared_ptr<ui::Menu> filterMenu();
  void performCopyMerged();
  void cropToSelection();
  void fillSelection();
  void strokeSelection();
  // The live filter panel for `filter` on `canvas`'s active layer, as a popover from the select
  // button; nothing when live filtering cannot begin there. `kind` names it in "ClickFilter".
  void showFilterPanel(std::shared_ptr<vl::ImageFilter> filter, const std::string& kind,
                       std::weak_ptr<vl::Canvas> canvas);
  // The palette chooser's sheet: one action per palette, in order, mapping `canvas`'s active
  // layer onto it, then "Cancel".
  static std::shared_ptr<ui::AlertController> makePalettizeSheet(
      const std::vector<std::shared_ptr<vl::Palette>>& palettes, std::weak_ptr<vl::Canvas> canvas);
  // The live filter panel's host while it is presented.
  std::shared_ptr<FilterPanelHost> filterPanelHost() const { return filterPanelHost_.lock(); }
  // ui::PresentationDelegate: the user closed the live filter panel.
  void presentationControllerDidDismiss(ui::ViewController& presented) override;

  // Key commands and their actions.
  std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
  void zoomIn();
  void zoomOut();
  void performSelectAll();
  void performSelectNone();
  void performCopySelection();
  void performPasteSelection();
  void deleteSelection();
  void addLayer();
  void deleteLayer();
  void duplicateLayer();
  void selectNextLayerUp();
  void selectNextLayerDown();
  void toggleLayer();
  void addFrame();
  void duplicateFrame();
  void deleteFrame();
  void selectNextFrame();
  void selectPreviousFrame();
  // Hooks of the layer list ("delete", "duplicate", "toggle" its selected row) and the film strip
  // ("add", "duplicate", "delete", "next", "previous"), which the application wires in.
  std::function<void(ProjectViewController&, const char*)> layerCommandHook;
  std::function<void(ProjectViewController&, const char*)> frameCommandHook;

  // Toolbar actions. showProjects dismisses the editor, then closes the document.
  void showProjects();
  // Closes the document and tells the delegate; without a delegate nothing happens and the
  // document stays open.
  void closeDocument();
  // After a closing save failed, with the editor shown again on the still open document: an
  // "Error" alert says why, offering "Try Again" (closes again), "Discard Changes" (closes
  // without saving) and "Keep Editing" ("Keep Open" when its file went: it cannot be edited).
  void presentCloseFailure();
  void undo();
  void showGridOptions();    // the grid dialog

  // ToolsViewDelegate
  void toolsViewDidScroll(ToolsView& toolsView) override;
  void toolsView(ToolsView& toolsView, int didSelectTool, bool showProperties) override;
  void toolsView(ToolsView& toolsView, bool setPropertiesVisible) override;
  std::optional<std::string> currentToolName() override;
  // CanvasViewControllerDelegate
  std::shared_ptr<vl::Tool> currentTool() override { return currentTool_.lock(); }
  void dismissColorPickerIfPresented() override;
  // vl::TextToolDelegate
  void textToolDidClick() override;
  void textToolDidEndEditing() override;
  // vl::EyedropperToolDelegate
  void eyedropperToolDidPickColor(vl::Color color, std::int32_t button) override;
  // ColorWheelViewDelegate
  void colorWheelViewWasTapped(ColorWheelView& wheel) override;
  // ColorPickerViewControllerDelegate
  void colorPickerViewControllerDidPickColor(vl::Color color) override;
  std::shared_ptr<vl::RecentsPalette> recentsPaletteForColorPickerViewController() override;
  std::shared_ptr<vl::Palette> documentPaletteForColorPickerViewController() override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // The film strip's height takes in the bottom inset, so that the open strip reaches the view's
  // bottom edge while its top hangs from the safe area's bottom.
  void viewSafeAreaInsetsDidChange() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ProjectViewController(std::shared_ptr<VeltoDocument> document, std::weak_ptr<ProjectViewControllerDelegate> delegate);
  // This editor as one of its delegate interfaces, sharing its ownership.
  template <typename T>
  std::shared_ptr<T> self() {
    return std::shared_ptr<T>(shared_from_this(), static_cast<T*>(this));
  }
  // Ends a stroke under way as its release would: the tool keeps it, on the canvas and the layer
  // it began on, and the drawing gesture gives up its touch until the next press.
  void endStrokeInProgress();
  std::shared_ptr<vl::Tool> makeTool(ToolKind kind);
  // The kind of the current tool; none before the first is chosen.
  std::optional<ToolKind> currentToolKind() const;
  QPushButton* makeSymbolButton(const char* symbol);
  bool isAnimation() const;

  std::weak_ptr<vl::Tool> currentTool_;
  std::optional<ToolKind> lastTool_;
  std::unordered_map<ToolKind, std::shared_ptr<vl::Tool>> tools_;
  std::shared_ptr<vl::Canvas> currentCanvas_;
  std::shared_ptr<VeltoDocument> document_;
  std::weak_ptr<ProjectViewControllerDelegate> delegate_;
  std::vector<Constraint> layersViewLeftConstraints_;
  std::vector<Constraint> layersViewRightConstraints_;
  std::shared_ptr<vl::RecentsPalette> recentsPalette_;

  QPointer<QWidget> toolbarView_;
  QPointer<QPushButton> projectsButton_;
  QPointer<ColorWheelView> colorWheel_;
  QPointer<ToolsView> toolsView_;
  QPointer<QPushButton> undoButton_;
  QPointer<QPushButton> selectButton_;
  QPointer<QPushButton> gridButton_;
  QPointer<QPushButton> documentButton_;
  QPointer<QPushButton> settingsButton_;
  QPointer<QWidget> layersView_;
  QPointer<SizeHUDView> sizeHUDView_;
  bool sizeHUDFading_ = false;
  bool filmStripHidden_ = true;
  void openFilmStrip(bool reload);
  void showSizeDialog(bool scale);
  void openSizeDialog(bool scale, std::vector<std::shared_ptr<vl::Canvas>> canvases);

  std::optional<Constraint> filmStripHeightConstraint_;
  std::optional<Constraint> filmStripTopConstraint_;
  std::shared_ptr<CanvasViewController> canvasViewController_;
  std::shared_ptr<ToolPropertiesViewController> toolPropertiesViewController_;
  std::shared_ptr<ui::PencilInteraction> pencilInteraction_;
  bool compact_ = false;
  platform::ObserverBag observers_;
  // Saves that fail: said once per cause from the second autosave failure in a row, until a
  // save works again (project_view_controller_saving.cpp).
  void observeSaving();
  void documentSaveDidFail();
  void sayFailingSaves();
  void showCloseFailure();
  std::optional<platform::Error> saidSaveError_;
  // A failure came during a stroke: said once it is over.
  bool saveFailureWaits_ = false;
  // The closing save's alert waits for the editor's own presentation to end.
  bool closeFailurePending_ = false;
  // A close that fails leaves this editor's tools to the editor the browser brings back for the
  // document: it comes back with the tool in use, each tool's settings and the tool before it.
  // The returned block runs with the close's outcome. The new editor takes them when its view
  // loads and answers the tool to start with (the pencil when nothing was left).
  std::function<void(bool closed)> leaveToolsIfCloseFails();
  ToolKind takeToolsLeftByFailedClose();

  // The layer list and the film strip (project_view_controller_layers.cpp).
  void embedLayersAndFilmStrip(QWidget* root);
  void layoutFilmStrip(int width, int height);
  // The strip at filmStripShownConstant_ (and the size badge above it).
  void placeFilmStrip();
  // Inside a run of the animator: springs the shown drawer to the constraint's constant.
  void springFilmStripToConstant();
  double filmStripShownConstant_ = -filmStripDrawerHeight;
  std::shared_ptr<vl::Canvas> selectedFrameCanvas();
  void reloadFilmStripAnimation();
  std::shared_ptr<LayersViewController> layersViewController_;
  std::shared_ptr<FilmStripViewController> filmStripViewController_;
  std::shared_ptr<FilmStripViewControllerDelegate> filmStripDelegate_;
  std::weak_ptr<FilterPanelHost> filterPanelHost_;
};

}  // namespace velto
