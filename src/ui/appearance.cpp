/*
 * One process-wide Appearance made on first use; resetForTesting restores its defaults.
 */
#include "ui/appearance.h"

namespace ui {

Appearance& Appearance::shared() {
  static Appearance appearance;
  return appearance;
}

void Appearance::resetForTesting() { shared() = Appearance{}; }

}  // namespace ui
