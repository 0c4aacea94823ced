/*
 * Implements the document models' accessors and construction. Every getter copies one Parts field
 * under mutex_, and setters replace fields under the same lock. setMainBackground alone registers
 * an undo step and posts a change notification, and it does both after releasing the lock.
 * setUndoManager stores the manager and then forwards it through passUndoManager to the canvas or
 * animation. makeModel refuses a null main background, preview or content, and turns an allocation
 * failure into a null result.
 */
#include "tessellum/core/document_model.h"

#include <utility>

#include "platform/notification_center.h"
#include "platform/undo_manager.h"

namespace vl {

ImageExportInfo DocumentModelBase::exportInfo() const { return locked(&Parts::exportInfo); }

std::shared_ptr<Background> DocumentModelBase::mainBackground() const { return locked(&Parts::main); }

void DocumentModelBase::setMainBackground(std::shared_ptr<Background> background) {
  // Ignoring null keeps main non-null, as the factory requires.
  if (!background) return;
  std::shared_ptr<Background> previous;
  std::shared_ptr<platform::UndoManager> undoManager;
  {
    std::lock_guard lock(mutex_);
    // The swap and the copy of the manager happen under one lock. Registration and posting come
    // after it, so undo actions and observers can call back into the model (an observer reading
    // mainBackground) without blocking on the non-recursive mutex.
    previous = std::exchange(parts_.main, std::move(background));
    undoManager = undoManager_;
  }
  if (undoManager) {
    // Undoing sets the previous background back, which registers the redo step the same way.
    // The step holds the model weakly: a closed document's steps do nothing.
    std::weak_ptr<DocumentModelBase> weak = weak_from_this();
    // The step keeps the previous background alive through its captured shared_ptr for as long as
    // the step exists.
    undoManager->registerUndo(this, [weak, previous] {
      if (auto model = weak.lock()) model->setMainBackground(previous);
    });
    undoManager->setActionName(kChangeBackgroundActionName);
  }
  // Told for undo and redo as for the pick: the editor's canvas shows what the model holds.
  platform::NotificationCenter::defaultCenter().post(DocumentModelMainBackgroundChangedNotificationName, this);
}

std::shared_ptr<Background> DocumentModelBase::alternateBackground() const { return locked(&Parts::alternate); }

std::shared_ptr<Background> DocumentModelBase::previewBackground() const { return locked(&Parts::preview); }

void DocumentModelBase::setPreviewBackground(std::shared_ptr<Background> background) {
  // Same null rule as the main background, but no undo step and no notification.
  if (!background) return;
  std::lock_guard lock(mutex_);
  parts_.preview = std::move(background);
}

std::shared_ptr<Background> DocumentModelBase::windowBackground() const { return locked(&Parts::window); }

Grid DocumentModelBase::grid() const { return locked(&Parts::grid); }

void DocumentModelBase::setGrid(Grid grid) {
  std::lock_guard lock(mutex_);
  parts_.grid = grid;
}

std::shared_ptr<platform::UndoManager> DocumentModelBase::undoManager() const {
  std::lock_guard lock(mutex_);
  return undoManager_;
}

void DocumentModelBase::setUndoManager(std::shared_ptr<platform::UndoManager> undoManager) {
  {
    std::lock_guard lock(mutex_);
    undoManager_ = undoManager;
  }
  // Forwarded outside the lock, using the parameter rather than re-reading undoManager_.
  passUndoManager(undoManager);
}

namespace {

template <typename Model, typename Content>
std::shared_ptr<Model> makeModel(ImageExportInfo exportInfo, std::shared_ptr<Background> main,
                                 std::shared_ptr<Background> alternate, std::shared_ptr<Background> preview,
                                 std::shared_ptr<Background> window, Grid grid, std::shared_ptr<Content> content) {
  // The alternate and window backgrounds may be null.
  if (!main || !preview || !content) return nullptr;
  try {
    return std::make_shared<Model>(
        typename Model::Parts{exportInfo, std::move(main), std::move(alternate), std::move(preview), std::move(window), grid},
        std::move(content));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<CanvasDocumentModel> CanvasDocumentModel::initWithExportInfo(
    ImageExportInfo exportInfo, std::shared_ptr<Background> main, std::shared_ptr<Background> alternate,
    std::shared_ptr<Background> preview, std::shared_ptr<Background> window, Grid grid, std::shared_ptr<Canvas> canvas) {
  return makeModel<CanvasDocumentModel>(exportInfo, std::move(main), std::move(alternate), std::move(preview),
                                        std::move(window), grid, std::move(canvas));
}

void CanvasDocumentModel::passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) {
  // canvas_ is non-null when the model comes from initWithExportInfo.
  canvas_->setUndoManager(undoManager);
}

std::shared_ptr<AnimationDocumentModel> AnimationDocumentModel::initWithExportInfo(
    ImageExportInfo exportInfo, std::shared_ptr<Background> main, std::shared_ptr<Background> alternate,
    std::shared_ptr<Background> preview, std::shared_ptr<Background> window, Grid grid,
    std::shared_ptr<Animation> animation) {
  return makeModel<AnimationDocumentModel>(exportInfo, std::move(main), std::move(alternate), std::move(preview),
                                           std::move(window), grid, std::move(animation));
}

void AnimationDocumentModel::passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) {
  animation_->setUndoManager(undoManager);
}

}  // namespace vl
