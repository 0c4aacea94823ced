#include "tessellum/ui/internal_background_layer.h"

#include <cmath>

#include <QPainter>

namespace vl {

InternalBackgroundLayer::InternalBackgroundLayer(QWidget* parent) : QWidget(parent) {}

int InternalBackgroundLayer::screenScale() const { return std::max(1, int(std::lround(devicePixelRatioF()))); }

void InternalBackgroundLayer::setBackground(std::shared_ptr<Background> background) {
  background_ = std::move(background);
  // The background's state is taken now, so an editor's later changes show at the next set.
  if (background_) background_->updateLayer(*this);
  else clear();
  update();
}

void InternalBackgroundLayer::paintEvent(QPaintEvent*) {
  if (!background_) return;
  QPainter painter(this);
  paint(painter, QRectF(rect()));
}

}  // namespace vl
