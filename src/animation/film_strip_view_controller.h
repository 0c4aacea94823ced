#pragma once
// The film strip: the frames of an animation as a horizontal row of thumbnails under a 44-point
// bar, one frame selected (the one the editor draws on), and the frame operations. The row
// follows the animation's change handlers item by item, so the core's undo and redo show too.
// Everything runs on the main thread.
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/notification_center.h"
#include "tessellum/core/animation.h"
#include "ui/collection_view.h"
#include "ui/gesture_recognizers.h"
#include "ui/menu.h"
#include "ui/view_controller.h"

namespace velto {

class FilmStripViewController;

class FilmStripViewControllerDelegate {
 public:
  virtual ~FilmStripViewControllerDelegate() = default;
  virtual void filmStripViewControllerDidSelectFrame(FilmStripViewController& strip) = 0;
  virtual void filmStripViewControllerDidBeginDragging(FilmStripViewController& strip) = 0;
  virtual void filmStripViewController(FilmStripViewController& strip, double didDragBy) = 0;
  virtual void filmStripViewControllerDidEndDragging(FilmStripViewController& strip) = 0;
  virtual void filmStripViewControllerToggleDrawer(FilmStripViewController& strip) = 0;
  virtual void filmStripViewController(FilmStripViewController& strip, const std::string& showStatus) = 0;
};

// The position selected after frames were deleted: the frame that followed them, else the one
// before them, else none (the selection stays).
std::optional<std::int64_t> selectionAfterDelete(const vl::IndexSet& deleted, std::int64_t newCount);
// Next and previous positions, wrapping; none without frames or a position out of range.
std::optional<std::int64_t> nextFramePosition(std::int64_t position, std::int64_t count);
std::optional<std::int64_t> previousFramePosition(std::int64_t position, std::int64_t count);
// Where a new frame goes: after the selected position, else at the end.
std::int64_t addFramePosition(std::optional<std::int64_t> selected, std::int64_t count);

// The controller whose view is the strip's collection view.
class FrameCollectionController : public ui::ViewController {
  Q_OBJECT
 public:
  ui::CollectionView* collectionView();

 protected:
  void loadView() override;

 private:
  QPointer<ui::CollectionView> collectionView_;
};

class FilmStripViewController : public ui::ViewController,
                                public ui::CollectionViewDataSource,
                                public ui::CollectionViewDelegate {
  Q_OBJECT
 public:
  static constexpr int kBarHeight = 44;
  static constexpr QSize kItemSize{160, 180};
  static constexpr int kSpacing = 10;
  static constexpr platform::Duration kRefreshDelay = std::chrono::milliseconds(500);

  static std::shared_ptr<FilmStripViewController> create(std::shared_ptr<vl::Animation> animation);
  explicit FilmStripViewController(std::shared_ptr<vl::Animation> animation);  // use create()
  ~FilmStripViewController() override;

  QString typeName() const override { return "velto.FilmStripViewController"; }

  const std::shared_ptr<vl::Animation>& animation() const { return animation_; }
  void setAnimation(std::shared_ptr<vl::Animation> animation);
  std::shared_ptr<FilmStripViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<FilmStripViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<vl::Cel> selectedFrame() const { return selectedFrame_.lock(); }
  bool isHidden() const { return hidden_; }
  void setIsHidden(bool hidden) { hidden_ = hidden; }
  FrameCollectionController& collectionController();
  ui::CollectionView* collectionView() { return collectionController().collectionView(); }

  // Bar outlets (made with the view).
  QPointer<QLabel> dragArea;
  QPointer<QToolButton> backButton;
  QPointer<QToolButton> forwardButton;
  QPointer<QToolButton> addButton;
  QPointer<QToolButton> settingsButton;

  // The handle's gestures: the strip only reports them; the owner moves the drawer.
  void dragAround(ui::GestureRecognizer& recognizer);
  void toggleDrawer();
  const std::shared_ptr<ui::PanGestureRecognizer>& panRecognizer() const { return pan_; }
  // The animation settings in a popover at the sender.
  void showSettings(QWidget* sender);
  // The frame's menu, built anew at each opening.
  std::shared_ptr<ui::Menu> makeFrameMenu(ui::IndexPath indexPath);
  // The add button's menu: "Add Frame", "Duplicate Frame".
  std::shared_ptr<ui::Menu> makeAddMenu();
  // The duration dialog of a frame; its value is read leniently and clamped to 0.001...100 s.
  void showDurationAlert(ui::IndexPath indexPath);

  // Frame commands.
  void selectNextFrame();
  void selectPreviousFrame();
  void addFrame();
  void selectFirstFrameIfNeeded();
  void duplicateSelectedFrame();
  void duplicateFrame(ui::IndexPath indexPath);
  void deleteSelectedFrame();
  void deleteFrame(ui::IndexPath indexPath);
  void setSkipped(bool skipped, ui::IndexPath indexPath);
  void copyFrame(ui::IndexPath indexPath);
  void pasteFrame(ui::IndexPath after);
  void selectFrame(ui::IndexPath indexPath, bool scroll);

  // Thumbnails asked for (tests, benchmarks), and how many of them were composited.
  int renderCount() const { return renderCount_; }
  int compositedCount() const { return compositedCount_; }
  // Thumbnails kept for frames shown again, in bytes of pixels at most.
  static constexpr std::size_t kThumbnailCacheBytes = std::size_t{64} << 20;
  // Canvases of visible cells observed for refreshes.
  std::size_t observedCanvasCount() const { return observed_.size(); }

  // ui::CollectionViewDataSource.
  int numberOfItems(ui::CollectionView& view, int section) override;
  ui::CollectionViewCell* cellForItem(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  bool canMoveItem(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  void moveItem(ui::CollectionView& view, const ui::IndexPath& from, const ui::IndexPath& to) override;
  // ui::CollectionViewDelegate.
  void didSelect(ui::CollectionView& view, const ui::IndexPath& indexPath) override;
  void willDisplay(ui::CollectionView& view, ui::CollectionViewCell& cell, const ui::IndexPath& indexPath) override;
  void didEndDisplaying(ui::CollectionView& view, ui::CollectionViewCell& cell,
                        const ui::IndexPath& indexPath) override;
  std::shared_ptr<ui::Menu> contextMenu(ui::CollectionView& view, const ui::IndexPath& indexPath,
                                        const QPoint& point) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  struct Observed {
    const vl::Canvas* canvas = nullptr;
    platform::ObserverToken token;
  };

  void installHandlers();
  void clearHandlers();
  std::optional<std::int64_t> selectedPosition() const;
  bool validIndex(const ui::IndexPath& indexPath) const;
  void mark(bool selected);
  void updateNavigationButtons();
  void scrollTo(std::int64_t position);
  void stopObserving(const vl::Canvas* canvas);
  void canvasDidUpdate(const platform::Notification& note);
  void reallyUpdatedCanvas(const vl::Canvas* canvas);
  std::shared_ptr<const vl::Image> render(const vl::Canvas& canvas);

  // Handlers.
  void framesDeleted(const vl::IndexSet& indices, bool didDelete);
  void frameMoved(const vl::IndexSet& source, const vl::IndexSet& destination);
  void framesInserted(const vl::IndexSet& indices);
  void durationChanged(std::int64_t index);
  void skipChanged(std::int64_t index);

  std::shared_ptr<vl::Animation> animation_;
  std::weak_ptr<FilmStripViewControllerDelegate> delegate_;
  std::weak_ptr<vl::Cel> selectedFrame_;
  bool hidden_ = true;
  std::shared_ptr<FrameCollectionController> collectionController_;
  // The canvas each visible cell shows, recorded when it is displayed.
  std::map<const ui::CollectionViewCell*, Observed> observed_;
  int renderCount_ = 0;
  int compositedCount_ = 0;
  // The last thumbnail of each canvas with the drawing snapshot it was made from: a frame shown
  // anew (a reload, a scroll back) whose canvas has not changed since is not composited again.
  // The least recently used go first beyond kThumbnailCacheBytes.
  struct Thumbnail {
    std::weak_ptr<const vl::Canvas> snapshot;
    std::shared_ptr<const vl::Image> image;
    std::uint64_t used = 0;
  };
  std::unordered_map<const vl::Canvas*, Thumbnail> thumbnails_;
  std::size_t thumbnailBytes_ = 0;  // pixels kept in thumbnails_, summed as entries change
  std::uint64_t thumbnailUses_ = 0;
  std::shared_ptr<ui::PanGestureRecognizer> pan_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
};

}  // namespace velto
