#pragma once
// Test helper: picture files made with the drawing core's own writers, for the imports.
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/data.h"
#include "tessellum/core/values.h"

namespace vl {
class Image;
}

namespace velto::testing {

// Hard-edged blocks of a few colours, different for each seed.
std::shared_ptr<const vl::Image> blockPicture(vl::Size size, int seed);
// A one-layer canvas of blockPicture written as a still picture of the type (a type identifier
// the image writer knows: PNG, JPEG, HEIC, GIF, BMP, TIFF, ICO, Photoshop).
platform::Data stillPictureData(const char* typeIdentifier, vl::Size size = {8, 6}, int seed = 1);
// An animated GIF or PNG (type identifier) with one distinct frame per duration, looping.
platform::Data animatedPictureData(const char* typeIdentifier, const std::vector<double>& durations,
                                   vl::Size size = {8, 6});
// Writes the bytes to `path`, making its folders; the path.
std::filesystem::path writeBytes(const std::filesystem::path& path, const platform::Data& bytes);
// The source tree's test data folder.
std::filesystem::path testData();

}  // namespace velto::testing
