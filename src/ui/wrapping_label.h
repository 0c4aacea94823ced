#pragma once
// A label of plain text that wraps at spaces, and inside a word only where the word is wider than
// a whole line: a long file name in a sentence breaks where the line ends instead of running past
// both edges of its alert (QLabel's word wrap never breaks a word, and a centred line that is too
// wide loses its start and its end). Normal text wraps as QLabel wraps it. GUI thread only.
#include <QLabel>

class QTextLayout;

namespace ui {

class WrappingLabel : public QLabel {
 public:
  explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // At most as wide as QLabel asks for a wrapped text (eighty average characters, narrower for a
  // short text), however long a word is.
  QSize sizeHint() const override;
  // As narrow as its widest character: any word breaks where it does not fit (a scroll area or a
  // layout never holds the label wider than the room it has); one line high.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the text out in lines of `width` pixels into `layout`, at spaces and, for a word wider
  // than a line, where the line ends; the size the lines take.
  QSizeF layOut(QTextLayout& layout, qreal width) const;
  QSizeF textSize(qreal width) const;
  // The pixels the label keeps around its text: contents margins and the label's margin.
  QSize chrome() const;
};

}  // namespace ui
