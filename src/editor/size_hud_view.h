#pragma once
// The dark rounded badge that tells the size of a selection being drawn ("Size: 16x8"). The
// editor places, fades and removes it. GUI thread only.

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "tessellum/core/values.h"

namespace velto {

class SizeHUDView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kInset = 6;
  static constexpr double kCornerRadius = 6;

  explicit SizeHUDView(QWidget* parent = nullptr);

  vl::Size size() const { return size_; }
  // Writes "Size: <width>x<height>"; the text is set only here.
  void setSize(vl::Size size);

  QWidget* backgroundView() const { return vev_; }
  QLabel* label() const { return label_; }

  QSize sizeHint() const override;

 private:
  vl::Size size_{0, 0};
  QPointer<QWidget> vev_;
  QPointer<QLabel> label_;
};

}  // namespace velto
