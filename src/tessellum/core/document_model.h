#pragma once
// The two document models: a canvas or an animation with its backgrounds, grid and export
// info. Changed on the main thread; a save on another thread reads them under the model's lock.
#include <cstdint>
#include <memory>
#include <mutex>

#include "tessellum/core/animation.h"
#include "tessellum/core/background.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/grid.h"

namespace vl {

// Posted on platform::NotificationCenter::defaultCenter() with the model (a DocumentModelBase) as
// object after its main background changed, whoever changed it: a pick, an undo or a redo. The
// views that show the background follow it. Main thread, synchronously, after the lock is released.
inline constexpr const char* DocumentModelMainBackgroundChangedNotificationName =
    "VLDocumentModelMainBackgroundChangedNotificationName";

// A versioned value nothing reads yet, kept so that archives stay compatible.
struct ImageExportInfo {
  std::uint32_t version = 1;
  bool operator==(const ImageExportInfo&) const = default;
};

class DocumentModelBase : public std::enable_shared_from_this<DocumentModelBase> {
 public:
  virtual ~DocumentModelBase() = default;

  ImageExportInfo exportInfo() const;
  std::shared_ptr<Background> mainBackground() const;
  // Registers one undo step "Change Background" when an undo manager is set and posts
  // DocumentModelMainBackgroundChangedNotificationName. Null is ignored.
  void setMainBackground(std::shared_ptr<Background> background);
  std::shared_ptr<Background> alternateBackground() const;  // may be null
  std::shared_ptr<Background> previewBackground() const;
  // No undo step. Null is ignored.
  void setPreviewBackground(std::shared_ptr<Background> background);
  std::shared_ptr<Background> windowBackground() const;  // may be null
  Grid grid() const;
  // No undo step: the editor registers its own.
  void setGrid(Grid grid);

  std::shared_ptr<platform::UndoManager> undoManager() const;
  // Stores it and passes it to the canvas or animation.
  void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager);

  // The action name of the main-background undo step.
  static constexpr const char* kChangeBackgroundActionName = "Change Background";

 public:
  // Everything a model holds besides its canvas or animation.
  struct Parts {
    ImageExportInfo exportInfo;
    std::shared_ptr<Background> main, alternate, preview, window;
    Grid grid;
  };

 protected:
  explicit DocumentModelBase(Parts parts) : parts_(std::move(parts)) {}
  virtual void passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) = 0;

 private:
  // A copy of one field, read under the lock (saves may read on another thread).
  template <typename T>
  T locked(T Parts::*field) const {
    std::lock_guard lock(mutex_);
    return parts_.*field;
  }

  mutable std::mutex mutex_;
  Parts parts_;
  std::shared_ptr<platform::UndoManager> undoManager_;
};

class CanvasDocumentModel : public DocumentModelBase {
 public:
  // Null when main, preview or canvas is null.
  static std::shared_ptr<CanvasDocumentModel> initWithExportInfo(
      ImageExportInfo exportInfo, std::shared_ptr<Background> main, std::shared_ptr<Background> alternate,
      std::shared_ptr<Background> preview, std::shared_ptr<Background> window, Grid grid, std::shared_ptr<Canvas> canvas);

  const std::shared_ptr<Canvas>& canvas() const { return canvas_; }

  CanvasDocumentModel(Parts parts, std::shared_ptr<Canvas> canvas)
      : DocumentModelBase(std::move(parts)), canvas_(std::move(canvas)) {}

 private:
  void passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) override;
  const std::shared_ptr<Canvas> canvas_;
};

class AnimationDocumentModel : public DocumentModelBase {
 public:
  // Null when main, preview or animation is null.
  static std::shared_ptr<AnimationDocumentModel> initWithExportInfo(
      ImageExportInfo exportInfo, std::shared_ptr<Background> main, std::shared_ptr<Background> alternate,
      std::shared_ptr<Background> preview, std::shared_ptr<Background> window, Grid grid,
      std::shared_ptr<Animation> animation);

  const std::shared_ptr<Animation>& animation() const { return animation_; }

  AnimationDocumentModel(Parts parts, std::shared_ptr<Animation> animation)
      : DocumentModelBase(std::move(parts)), animation_(std::move(animation)) {}

 private:
  void passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) override;
  const std::shared_ptr<Animation> animation_;
};

}  // namespace vl
