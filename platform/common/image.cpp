/*
 * Decodes a PNG held in memory into an owned buffer of 8-bit RGBA pixels through libpng's
 * simplified API, and gives a view of such a buffer. The header is read first, so the size is
 * checked before any pixel memory is allocated, and every failure path frees the png_image before
 * returning its error.
 */
#include "quillpost/platform/image.h"

#include <png.h>

#include <cstring>
#include <string>

namespace quillpost::platform {

namespace {

constexpr std::uint32_t kMaxSide = 4096;

}  // namespace

Result<OwnedImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return error("cannot decode the PNG image: " + message);
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    png_image_free(&image);
    return error("the PNG image of " + size + " pixels is not of a size this program shows");
  }
  image.format = PNG_FORMAT_RGBA;
  // With the format set to RGBA, PNG_IMAGE_SIZE is width × height × 4 bytes, so a 4096 × 4096
  // image, the largest allowed, needs 64 MiB.
  OwnedImage decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return error("cannot decode the PNG image: " + message);
  }
  return decoded;
}

RgbaImage image_view(const OwnedImage& image) {
  return RgbaImage{image.width, image.height, image.pixels};
}

}  // namespace quillpost::platform
