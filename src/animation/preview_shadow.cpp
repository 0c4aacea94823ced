/*
 * A soft shadow is drawn as a sibling widget sitting behind a target widget. The constructor
 * installs an event filter on the target, so each of its moves and resizes calls follow. follow
 * sizes the shadow to the target's geometry plus a margin of 3 × kRadius on every side, shifted
 * down by kOffsetY, and lowers it beneath its siblings. paintEvent draws a cached image that is
 * rebuilt only when the target's size changes. shadowImage fills a translucent black rectangle
 * inset by the margin and blurs only its alpha.
 */
#include "animation/preview_shadow.h"

#include <QEvent>
#include <QPainter>

#include <vector>

namespace velto {
namespace {

// One horizontal and one vertical box pass over the alpha channel; three rounds approximate a
// Gaussian.
void boxBlurAlpha(QImage& image, int radius) {
  // The image is read as 32-bit pixels; shadowImage always hands in ARGB32 premultiplied.
  const int w = image.width();
  const int h = image.height();
  std::vector<int> alpha(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[std::size_t(y) * w + x] = qAlpha(row[x]);
  }
  std::vector<int> tmp(alpha.size());
  // Samples outside the image are skipped, but the divisor stays span, so alpha fades toward the
  // edges. For example, radius 2 gives span 5 and divides every sum by 5.
  const int span = 2 * radius + 1;
  for (int round = 0; round < 3; ++round) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int xx = x + k;
          if (xx >= 0 && xx < w) sum += alpha[std::size_t(y) * w + xx];
        }
        tmp[std::size_t(y) * w + x] = sum / span;
      }
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int yy = y + k;
          if (yy >= 0 && yy < h) sum += tmp[std::size_t(yy) * w + x];
        }
        alpha[std::size_t(y) * w + x] = sum / span;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Colour is discarded: each pixel becomes black with the blurred alpha, premultiplied to match
    // the image format.
    for (int x = 0; x < w; ++x) row[x] = qPremultiply(qRgba(0, 0, 0, alpha[std::size_t(y) * w + x]));
  }
}

}  // namespace

PreviewShadow::PreviewShadow(QWidget* target, QWidget* parent) : QWidget(parent), target_(target) {
  // Clicks pass through the shadow to whatever lies under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (target_ != nullptr) target_->installEventFilter(this);
  follow();
  lower();
}

QImage PreviewShadow::shadowImage(QSize size) {
  // With kRadius 4 the margin is 12, while the blur uses radius 2. Three rounds spread the
  // rectangle at most 6 pixels, well inside the margin.
  const int margin = 3 * kRadius;
  QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    // With kOpacity 0.2 the rectangle's alpha is int(51.0) = 51.
    painter.fillRect(QRect(QPoint(margin, margin), size), QColor(0, 0, 0, int(255 * kOpacity)));
  }
  boxBlurAlpha(image, kRadius / 2);
  return image;
}

bool PreviewShadow::eventFilter(QObject* watched, QEvent* event) {
  // The event is never consumed; it continues to the base filter.
  if (watched == target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) follow();
  return QWidget::eventFilter(watched, event);
}

void PreviewShadow::follow() {
  // The QPointer becomes null if the target is destroyed, and the shadow then hides instead of
  // keeping a stale geometry.
  if (target_ == nullptr || target_->size().isEmpty()) {
    hide();
    return;
  }
  const int margin = 3 * kRadius;
  // For example, a 100 × 80 target at (10, 10) gives a 124 × 104 shadow at (−2, −1).
  setGeometry(target_->geometry().adjusted(-margin, -margin + kOffsetY, margin, margin + kOffsetY));
  show();
  // The shadow is lowered again after every show, so it stays beneath the target.
  lower();
}

void PreviewShadow::paintEvent(QPaintEvent*) {
  if (target_ == nullptr) return;
  // Moves reuse the cached image; only a new size re-renders and re-blurs it.
  if (cachedSize_ != target_->size()) {
    cache_ = shadowImage(target_->size());
    cachedSize_ = target_->size();
  }
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), cache_);
}

}  // namespace velto
