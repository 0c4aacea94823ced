#include "ui/wrapping_label.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// The widest a wrapped label asks to be, in average characters (what QLabel asks for).
constexpr int kHintCharacters = 80;
// A text of fewer lines than these at the hint's width asks for half the width, then a quarter,
// as QLabel's does, so a short message is not one long line.
constexpr int kHalfWidthLines = 4;
constexpr int kQuarterWidthLines = 2;
}  // namespace

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Laid out here as plain text: a name that looks like markup is shown as it is.
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

QSizeF WrappingLabel::layOut(QTextLayout& layout, qreal width) const {
  QString shown = text();
  // QTextLayout ends a line at a line separator, not at a newline.
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(layoutDirection());
  layout.setText(shown);
  layout.setFont(font());
  layout.setTextOption(option);
  layout.beginLayout();
  qreal height = 0;
  qreal widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(std::max<qreal>(width, 0));
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return {widest, height};
}

QSizeF WrappingLabel::textSize(qreal width) const {
  QTextLayout layout;
  return layOut(layout, width);
}

QSize WrappingLabel::chrome() const {
  const QMargins margins = contentsMargins();
  const int extra = 2 * margin();
  return {margins.left() + margins.right() + extra, margins.top() + margins.bottom() + extra};
}

int WrappingLabel::heightForWidth(int width) const {
  ensurePolished();
  const QSize around = chrome();
  return int(std::ceil(textSize(width - around.width()).height())) + around.height();
}

QSize WrappingLabel::sizeHint() const {
  ensurePolished();
  const QSize around = chrome();
  const int lineSpacing = fontMetrics().lineSpacing();
  const qreal full = std::min(fontMetrics().averageCharWidth() * kHintCharacters, maximumWidth()) - around.width();
  QSizeF size = textSize(full);
  if (size.height() < kHalfWidthLines * lineSpacing && size.width() > full / 2) size = textSize(full / 2);
  if (size.height() < kQuarterWidthLines * lineSpacing && size.width() > full / 4) size = textSize(full / 4);
  return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))) + around;
}

QSize WrappingLabel::minimumSizeHint() const {
  ensurePolished();
  const QSize around = chrome();
  // At no width each line holds one character: the widest is all the text needs.
  const int widest = int(std::ceil(textSize(0).width())) + around.width();
  const QSize hint = sizeHint();
  return {std::min(widest, hint.width()), std::min(fontMetrics().lineSpacing() + around.height(), hint.height())};
}

void WrappingLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawFrame(&painter);
  const int inset = margin();
  const QRect area = contentsRect().adjusted(inset, inset, -inset, -inset);
  QTextLayout layout;
  const QSizeF size = layOut(layout, area.width());
  qreal top = area.top();
  if (alignment() & Qt::AlignVCenter) top += (area.height() - size.height()) / 2;
  if (alignment() & Qt::AlignBottom) top += area.height() - size.height();
  painter.setPen(palette().color(foregroundRole()));
  layout.draw(&painter, QPointF(area.left(), top));
}

}  // namespace ui
