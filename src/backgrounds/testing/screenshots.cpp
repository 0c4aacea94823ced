/*
 * Screen-test helpers: a screenshot folder in the build's test output, made on demand, saving
 * images into it, a test for two or more distinct pixel values in a rectangle, and a widget's
 * rectangle in an ancestor's coordinates.
 */
#include "backgrounds/testing/screenshots.h"
#include "platform/testing/build_path.h"

#include <QDir>
#include <QWidget>

#include <map>

namespace velto::testing {

QString screenshotFolder() {
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  return folder.path();
}

bool saveScreenshot(const QImage& image, const QString& name) {
  return image.save(QDir(screenshotFolder()).filePath(name));
}

bool hasInk(const QImage& image, const QRect& rect) {
  // Clipped to the image first, so a rectangle wholly outside it gives false.
  const QRect area = rect.intersected(image.rect());
  if (area.isEmpty()) return false;
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  if (counts.size() < 2) return false;
  return true;
}

QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

}  // namespace velto::testing
