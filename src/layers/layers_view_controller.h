#pragma once
// The layer list: the editor's side panel showing its canvas's layers, topmost first, under a
// fixed row that adds layers. Every change goes through the drawing core; the list follows the
// canvas's notifications, so edits made elsewhere (tools, menus, undo and redo) show the same
// way. It registers no undo step of its own. Main thread, except the thumbnail jobs.
#include <QPointer>
#include <QToolButton>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "layers/layer_popover_view_controller.h"
#include "platform/cache.h"
#include "platform/dispatch_queue.h"
#include "platform/notification_center.h"
#include "tessellum/core/canvas.h"
#include "tessellum/ui/ns_image_view.h"
#include "ui/pickers.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

class QAbstractButton;
class QToolButton;

namespace velto {

// The layer index a row of the layer section shows, and back; none outside 0...n-1.
std::optional<std::int64_t> layerIndexForRow(std::int64_t row, std::int64_t n);
std::optional<std::int64_t> rowForLayerIndex(std::int64_t index, std::int64_t n);

class AddLayerTableViewCellDelegate {
 public:
  virtual ~AddLayerTableViewCellDelegate() = default;
  virtual void addEmptyLayer() = 0;
  virtual void addLayerFromPhotosLibrary() = 0;
};

// A layer row: the more button leads in the content view; the thumbnail sits on the cell itself,
// above the content view, beside the reorder handle.
class LayerTableViewCell : public ui::TableViewCell {
  Q_OBJECT
 public:
  static constexpr int kThumbnailTop = 3;
  static constexpr int kThumbnailBottom = 4;
  static constexpr int kThumbnailInset = 52;  // room for the reorder handle
  static constexpr int kThumbnailGap = 4;     // pixels kept between the more button and the thumbnail

  explicit LayerTableViewCell(QWidget* parent = nullptr);
  QToolButton* moreButton() const { return moreButton_; }
  vl::NSImageView* thumbnailView() const { return thumbnailView_; }
  void setSelected(bool selected) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  // The thumbnail follows the more button's moves (the content view narrows for the handle).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutThumbnail();
  QPointer<QToolButton> moreButton_;
  vl::NSImageView* thumbnailView_ = nullptr;
};

class AddLayerTableViewCell : public ui::TableViewCell {
  Q_OBJECT
 public:
  explicit AddLayerTableViewCell(QWidget* parent = nullptr);
  QToolButton* addButton() const { return addButton_; }
  std::weak_ptr<AddLayerTableViewCellDelegate> delegate;
  void add();

 private:
  QPointer<QToolButton> addButton_;
};

class LayersViewController : public ui::ViewController,
                             public ui::CollectionViewDataSource,
                             public ui::CollectionViewDelegate,
                             public AddLayerTableViewCellDelegate,
                             public ui::ImagePickerDelegate,
                             public LayerPopoverViewControllerDelegate {
  Q_OBJECT
 public:
  static constexpr int kAddRowHeight = 50;
  static constexpr int kLayerRowHeight = 73;
  static constexpr std::int32_t kThumbnailMaxSide = 240;
  static constexpr platform::Duration kRefreshDelay = std::chrono::milliseconds(500);
  static constexpr const char* kRightSideKey = "LayersRightSide";
  static constexpr const char* kRightSideChangedNotification = "LayersRightSideChanged";

  LayersViewController();
  ~LayersViewController() override;

  QString typeName() const override { return "velto.LayersViewController"; }

  const std::shared_ptr<vl::Canvas>& canvas() const { return canvas_; }
  void setCanvas(std::shared_ptr<vl::Canvas> canvas);

  ui::TableView* tableView();
  platform::DispatchQueue& thumbnailQueue();
  platform::Cache<std::shared_ptr<vl::Layer>, std::shared_ptr<const vl::Image>>& thumbnailCache();

  // The editor's commands: act on the selected row as the context menu's items do.
  void deleteSelectedLayer();
  void duplicateSelectedLayer();
  void toggleSelectedLayerVisibility();

  // AddLayerTableViewCellDelegate.
  void addEmptyLayer() override;
  void addLayerFromPhotosLibrary() override;

  // ui::ImagePickerDelegate.
  void didFinishPicking(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) override;
  void didCancel(ui::ImagePickerController& picker) override;

  // The more button of a layer row.
  void layerTableViewCellShowMore(QAbstractButton* sender);
  // LayerPopoverViewControllerDelegate.
  void layerPopoverViewControllerDidChangeVisibility(LayerPopoverViewController& popover) override;

  void selectCorrectOrientation();
  // The row's context menu (none for the add row).
  std::shared_ptr<ui::Menu> makeMenu(const ui::IndexPath& indexPath);

  // Thumbnail jobs scheduled so far (for tests and benchmarks).
  int renderCount() const { return renderCount_; }

  // ui::CollectionViewDataSource.
  int numberOfSections(ui::CollectionView& view) override;
  int numberOfItems(ui::CollectionView& view, int section) override;
  ui::CollectionViewCell* cellForItem(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  bool canMoveItem(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  void moveItem(ui::CollectionView& view, const ui::IndexPath& from, const ui::IndexPath& to) override;
  // ui::CollectionViewDelegate.
  bool shouldSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  void didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  std::shared_ptr<ui::Menu> contextMenu(ui::CollectionView& view, const ui::IndexPath& indexPath,
                                        const QPoint& point) override;
  ui::IndexPath targetForMove(ui::CollectionView& view, const ui::IndexPath& from,
                              const ui::IndexPath& proposed) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  std::shared_ptr<LayersViewController> strongSelf();
  std::int64_t layerCount() const;
  std::shared_ptr<vl::Layer> layerForRow(int row) const;
  std::optional<int> rowForLayer(const vl::Layer& layer) const;
  LayerTableViewCell* loadedLayerCell(int row) const;
  void selectActiveLayerRow();
  void configureThumbnail(LayerTableViewCell& cell, int row);
  void scheduleRender(const std::shared_ptr<vl::Layer>& layer);
  void refreshAllThumbnails();
  void toggleVisibility(int row);

  // Notification handlers.
  void reloadLayers(const platform::Notification& note);
  void addedLayer(const platform::Notification& note);
  void removedLayer(const platform::Notification& note);
  void selectionChanged(const platform::Notification& note);
  void updatePreview(const platform::Notification& note);
  // A layer's visibility, opacity, name or blend mode changed: its row's dimming follows.
  void layerPropertiesChanged(const platform::Notification& note);
  void updatePreviewReal(const std::shared_ptr<vl::Layer>& layer);

  QPointer<ui::TableView> tableView_;
  std::shared_ptr<platform::DispatchQueue> thumbnailQueue_;
  std::unique_ptr<platform::Cache<std::shared_ptr<vl::Layer>, std::shared_ptr<const vl::Image>>> thumbnailCache_;
  std::shared_ptr<vl::Canvas> canvas_;
  platform::ObserverBag canvasObservers_;
  platform::ObserverToken sideObserver_;
  // Bumped by every canvas switch; a thumbnail computed for an older one is dropped.
  std::uint64_t canvasGeneration_ = 0;
  int renderCount_ = 0;
};

}  // namespace velto
