#pragma once
// A view that draws one background over its whole rectangle: the layer behind the background
// chooser's tiles, the editors' previews and the animation preview. Main thread.
#include <memory>

#include <QWidget>

#include "tessellum/core/background.h"
#include "tessellum/ui/new_image_view.h"

namespace vl {

class InternalBackgroundLayer : public QWidget, public PaintedBackgroundLayer {
  Q_OBJECT

 public:
  explicit InternalBackgroundLayer(QWidget* parent = nullptr);

  const std::shared_ptr<Background>& background() const { return background_; }
  // Draws the background's current state; setting the same object again picks up its changes.
  // Null draws nothing.
  void setBackground(std::shared_ptr<Background> background);
  int screenScale() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<Background> background_;
};

}  // namespace vl
