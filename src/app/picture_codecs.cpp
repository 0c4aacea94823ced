/*
 * Installs the drawing core's codecs, then has the image picker decode files with that core's
 * decoder.
 */
#include "app/picture_codecs.h"

#include "tessellum/codecs/codecs.h"
#include "tessellum/ui/qt_conversions.h"
#include "ui/pickers.h"

namespace velto {

void installPictureCodecs() {
  vl::installCodecs();
  ui::ImagePickerController::setDecoder(&vl::decodeImageFile);
}

}  // namespace velto
