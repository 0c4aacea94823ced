/*
 * Test helpers that create one shared QApplication and paint a widget into a transparent image for
 * pixel checks.
 */
#include "tessellum/ui/testing/qt_application.h"

#include <QApplication>

namespace vl::testing {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "vl_ui_tests";
  static char* argv[] = {name, nullptr};
  // Built only if none exists yet; the static initialiser runs once.
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
}

QImage rendered(QWidget& widget) {
  QImage out(widget.size(), QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  widget.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
  return out;
}

}  // namespace vl::testing
