#pragma once
// The soft shadow under the preview's picture: a blurred rectangle drawn behind the view it
// follows, cached per size, so playback never re-renders or blurs the picture. Main thread.
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace velto {

class PreviewShadow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRadius = 4;
  static constexpr double kOpacity = 0.2;
  static constexpr int kOffsetY = 1;

  // Sits in `parent` behind `target` (a child of `parent`) and follows its moves and resizes.
  PreviewShadow(QWidget* target, QWidget* parent);
  // The blurred rectangle of a picture of `size`, with room for the blur on every side.
  static QImage shadowImage(QSize size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  QPointer<QWidget> target_;
  QImage cache_;
  QSize cachedSize_;
};

}  // namespace velto
