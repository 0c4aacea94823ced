#pragma once
// Helpers of the backgrounds module's screen tests: where grabbed pictures go, and whether a
// rectangle of a picture holds anything drawn.
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace velto::testing {

// test-output/screenshots in the build tree, made when missing.
QString screenshotFolder();
// Saves `image` there under `name`; false when it cannot be written.
bool saveScreenshot(const QImage& image, const QString& name);
// Whether `rect` of `image` holds more than one colour (text over a plain fill, say).
bool hasInk(const QImage& image, const QRect& rect);
// The rectangle of `widget` in the coordinates of `ancestor`.
QRect rectIn(const QWidget* widget, const QWidget* ancestor);

}  // namespace velto::testing
