#pragma once
// Test helpers for Qt views: the one application object tests need, and a view's picture.
// Main thread.
#include <QImage>
#include <QWidget>

namespace vl::testing {

// Creates the QApplication once (tests run with QT_QPA_PLATFORM=offscreen).
void ensureApplication();
// The widget painted onto transparency, one image pixel per view point.
QImage rendered(QWidget& widget);

}  // namespace vl::testing
