#pragma once
// A scroll view that keeps its centering view in the middle on every axis where the view is
// smaller than the visible area, whenever the offset goes through setContentOffset (scrolling,
// zooming, animated scrolls), and tells its delegate when a single touch or click begins on its
// own background. GUI thread only.

#include <QPointer>

#include <memory>

#include "ui/scroll_view.h"

namespace ui {

class CenteringScrollView;

class CenteringScrollViewDelegate {
 public:
  virtual ~CenteringScrollViewDelegate() = default;
  virtual void centeringScrollViewDidBeginSingleTouch(CenteringScrollView& scrollView) = 0;
};

class CenteringScrollView : public ScrollView {
 public:
  explicit CenteringScrollView(QWidget* parent = nullptr);

  std::shared_ptr<CenteringScrollViewDelegate> centeringDelegate() const { return centeringDelegate_.lock(); }
  void setCenteringDelegate(std::weak_ptr<CenteringScrollViewDelegate> delegate) {
    centeringDelegate_ = std::move(delegate);
  }

  QWidget* centeringView() const { return centeringView_; }
  // The scroll view takes the view into contentView(); a previous one leaves and is deleted later.
  // The offset is then centred (fallback (0, 0)), or (0, 0) without a view.
  void setCenteringView(QWidget* view);

  // Per axis: the view in the middle of the visible area (the bounds less the content insets),
  // -(leading inset + (visible - frame) x 0.5), where its frame is strictly smaller than that
  // area, else the fallback; without insets (bounds - frame) x -0.5. Without a view the fallback.
  QPointF centredOffset(const QPointF& fallback) const;

  void setContentOffset(const QPointF& offset) override;

  void touchesBegan(const Touches& touches, const TouchEvent& event) override;

 private:
  std::weak_ptr<CenteringScrollViewDelegate> centeringDelegate_;
  QPointer<QWidget> centeringView_;
};

}  // namespace ui
