#pragma once
// The small views the colour screens are made of: the base of every colour view with its one-shot
// set-up, a view that paints one shape, the two marker shapes (a white ring and a white triangle
// pointing down) and a left-to-right gradient between two colours. Main thread.
#include <QPainterPath>
#include <QWidget>

#include <optional>
#include <utility>

#include "tessellum/core/values.h"

namespace velto {

// Every colour view is made by CommonView::make<T>(args...): the factory constructs the view with
// all its fields set, then runs its most derived commonSetup() exactly once. Constructors are
// protected (each subclass befriends CommonView), so there is no other way to make one.
// Layout: layoutSubviews() runs on every resize and for setNeedsLayout() (posted, coalesced) or
// layoutIfNeeded() (at once when one is pending).
class CommonView : public QWidget {
  Q_OBJECT

 public:
  template <typename T, typename... Args>
  static T* make(Args&&... args) {
    T* view = new T(std::forward<Args>(args)...);
    static_cast<CommonView*>(view)->commonSetup();
    return view;
  }

  // Asks for a layout: runs once from the event loop, however often it is asked.
  void setNeedsLayout();
  // Runs the pending layout now.
  void layoutIfNeeded();

 protected:
  explicit CommonView(QWidget* parent = nullptr);
  CommonView(const QRect& frame, QWidget* parent = nullptr);

  // Builds the view's content. Empty here; subclasses never call the inherited one.
  virtual void commonSetup() {}
  // Places children and refreshes what depends on the size.
  virtual void layoutSubviews() {}

  void resizeEvent(QResizeEvent* event) override;

 private:
  bool layoutPending_ = false;
};

// What a ShapeView paints: one path, filled and stroked, antialiased. Every setter repaints.
class ShapeLayer {
 public:
  explicit ShapeLayer(QWidget* owner) : owner_(owner) {}
  const QPainterPath& path() const { return path_; }
  void setPath(QPainterPath path);
  const std::optional<QColor>& fillColor() const { return fillColor_; }
  void setFillColor(std::optional<QColor> color);
  const std::optional<QColor>& strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<QColor> color);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);

  void paint(QPainter& painter) const;

 private:
  QWidget* owner_;
  QPainterPath path_;
  std::optional<QColor> fillColor_;
  std::optional<QColor> strokeColor_;
  double lineWidth_ = 1.0;
};

class ShapeView : public CommonView {
  Q_OBJECT
  friend class CommonView;

 public:
  ShapeLayer& shapeLayer() { return layer_; }
  const ShapeLayer& shapeLayer() const { return layer_; }

 protected:
  explicit ShapeView(QWidget* parent = nullptr) : CommonView(parent), layer_(this) {}
  ShapeView(const QRect& frame, QWidget* parent = nullptr) : CommonView(frame, parent), layer_(this) {}
  void paintEvent(QPaintEvent* event) override;

 private:
  ShapeLayer layer_;
};

// The ellipse inscribed in `rect` with a ring of `lineWidth` kept whole inside it.
QPainterPath ringPath(const QRectF& rect, double lineWidth);

// A white ring, 2 points wide, inscribed in the view.
class CircleView : public ShapeView {
  Q_OBJECT
  friend class CommonView;

 protected:
  using ShapeView::ShapeView;
  void commonSetup() override;
  void layoutSubviews() override;
};

// A white triangle whose base is the view's top edge and whose apex is the middle of its bottom
// edge.
class TriangleView : public ShapeView {
  Q_OBJECT
  friend class CommonView;

 public:
  // (0,0) → (maxX,0) → (midX,maxY) → (0,0) of `bounds`.
  static QPainterPath trianglePath(const QRectF& bounds);

 protected:
  using ShapeView::ShapeView;
  void commonSetup() override;
  void layoutSubviews() override;
};

// A gradient from `startColor` at the left edge to `endColor` at the right edge, at mid height.
// Both start as opaque black.
class HorizontalGradientView : public CommonView {
  Q_OBJECT
  friend class CommonView;

 public:
  vl::Color startColor() const { return startColor_; }
  void setStartColor(vl::Color color);
  vl::Color endColor() const { return endColor_; }
  void setEndColor(vl::Color color);

 protected:
  using CommonView::CommonView;
  void commonSetup() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  vl::Color startColor_{0, 0, 0, 255};
  vl::Color endColor_{0, 0, 0, 255};
  QColor start_;
  QColor end_;
};

}  // namespace velto
