#pragma once
// The picture codecs of the whole program: the drawing core's codecs, and the image picker
// decoding what the user picks with the same codecs rather than Qt's image reader.

namespace velto {

// Installs the drawing core's codecs and points the image picker's decoder at them. Call once at
// start-up on the main thread, before any window exists; calling it again changes nothing.
void installPictureCodecs();

}  // namespace velto
