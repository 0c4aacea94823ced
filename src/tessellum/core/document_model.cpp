#include "tessellum/core/document_model.h"

namespace vl {

ImageExportInfo DocumentModelBase::exportInfo() const {
  std::lock_guard lock(mutex_);
  return parts_.exportInfo;
}

std::shared_ptr<Background> DocumentModelBase::mainBackground() const {
  std::lock_guard lock(mutex_);
  return parts_.main;
}

void DocumentModelBase::setMainBackground(std::shared_ptr<Background> background) {
  if (!background) return;
  std::lock_guard lock(mutex_);
  parts_.main = std::move(background);
}

std::shared_ptr<Background> DocumentModelBase::alternateBackground() const {
  std::lock_guard lock(mutex_);
  return parts_.alternate;
}

std::shared_ptr<Background> DocumentModelBase::previewBackground() const {
  std::lock_guard lock(mutex_);
  return parts_.preview;
}

void DocumentModelBase::setPreviewBackground(std::shared_ptr<Background> background) {
  if (!background) return;
  std::lock_guard lock(mutex_);
  parts_.preview = std::move(background);
}

std::shared_ptr<Background> DocumentModelBase::windowBackground() const {
  std::lock_guard lock(mutex_);
  return parts_.window;
}

Grid DocumentModelBase::grid() const {
  std::lock_guard lock(mutex_);
  return parts_.grid;
}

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
  passUndoManager(undoManager);
}

std::shared_ptr<CanvasDocumentModel> CanvasDocumentModel::initWithExportInfo(
    ImageExportInfo exportInfo, std::shared_ptr<Background> main, std::shared_ptr<Background> alternate,
    std::shared_ptr<Background> preview, std::shared_ptr<Background> window, Grid grid, std::shared_ptr<Canvas> canvas) {
  if (!main || !preview || !canvas) return nullptr;
  try {
    return std::make_shared<CanvasDocumentModel>(
        Parts{exportInfo, std::move(main), std::move(alternate), std::move(preview), std::move(window), grid},
        std::move(canvas));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

void CanvasDocumentModel::passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) {
  canvas_->setUndoManager(undoManager);
}

std::shared_ptr<AnimationDocumentModel> AnimationDocumentModel::initWithExportInfo(
    ImageExportInfo exportInfo, std::shared_ptr<Background> main, std::shared_ptr<Background> alternate,
    std::shared_ptr<Background> preview, std::shared_ptr<Background> window, Grid grid,
    std::shared_ptr<Animation> animation) {
  if (!main || !preview || !animation) return nullptr;
  try {
    return std::make_shared<AnimationDocumentModel>(
        Parts{exportInfo, std::move(main), std::move(alternate), std::move(preview), std::move(window), grid},
        std::move(animation));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

void AnimationDocumentModel::passUndoManager(const std::shared_ptr<platform::UndoManager>& undoManager) {
  animation_->setUndoManager(undoManager);
}

}  // namespace vl
