#pragma once
// The resize dialog's anchor picker: a 3 × 3 grid of anchors chosen by mouse or arrow keys,
// starting at the centre. Main thread.
#include <QWidget>

#include "tessellum/core/values.h"

namespace vl {

class CanvasAnchorView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCenter = 4;

  explicit CanvasAnchorView(QWidget* parent = nullptr);

  // 0...8, row by row from the top left.
  int anchor() const { return anchor_; }
  // Values outside 0...8 are ignored.
  void setAnchor(int anchor);

  // Where the old picture's top-left corner lands in a canvas of the new size: for the anchor's
  // column 0, ⌊(new − old) / 2⌋ or new − old across, its row likewise down (negative when shrinking).
  Point topLeftPositionWithOldSize(Size oldSize, Size newSize) const;

  QSize sizeHint() const override { return QSize(90, 90); }

 signals:
  void anchorChanged(int anchor);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRectF cellRect(int index) const;

  int anchor_ = kCenter;
};

}  // namespace vl
