/*
 * Turns the tray's RGBA images into the A, R, G, B byte order of the StatusNotifierItem pixmap,
 * and makes smaller copies of square images by box filtering. argb32_from_rgba checks the size and
 * the buffer length before it reads any pixel. scaled_down does not check its input and relies on
 * the caller to pass a square, valid image at least as wide as the target size.
 */
#include "sni_pixmap.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

namespace quillpost::platform::linux_desktop {

Result<std::vector<std::uint8_t>> argb32_from_rgba(const OwnedImage& image) {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width == 0 || image.height == 0) {
    return error("tray image of " + size + " pixels is empty");
  }
  // The protocol carries width and height as signed 32-bit values, so each side must stay at or
  // below INT32_MAX. The pixel count is also bounded so that width times height times 4 fits in a
  // vector length.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  const auto pixel_count = static_cast<std::uint64_t>(image.width) * image.height;
  if (image.width > kMaxSide || image.height > kMaxSide ||
      pixel_count > image.pixels.max_size() / 4) {
    return error("tray image of " + size + " pixels is too large");
  }
  // Only the length is checked here; a buffer of the right size is converted byte for byte,
  // whatever it holds.
  if (image.pixels.size() != pixel_count * 4) {
    return error("tray image of " + size + " pixels needs " + std::to_string(pixel_count * 4) +
                 " bytes of RGBA data, got " + std::to_string(image.pixels.size()));
  }
  std::vector<std::uint8_t> argb(image.pixels.size());
  for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
    // Each pixel is rotated one byte to the right: bytes R, G, B, A at positions at to at+3 become
    // A, R, G, B.
    argb[at] = image.pixels[at + 3];
    argb[at + 1] = image.pixels[at];
    argb[at + 2] = image.pixels[at + 1];
    argb[at + 3] = image.pixels[at + 2];
  }
  return argb;
}

OwnedImage scaled_down(const OwnedImage& image, std::uint32_t side) {
  OwnedImage scaled{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  const std::uint32_t source = image.width;
  for (std::uint32_t y = 0; y < side; ++y) {
    // Output row y covers source rows from y*source/side up to (y+1)*source/side. For example, a
    // 48-pixel source scaled to 22 gives the spans 0–2, 2–4 and 4–6, each two or three rows tall.
    // The max keeps every span at least one row tall.
    const std::uint32_t top = y * source / side;
    const std::uint32_t bottom = std::max(top + 1, (y + 1) * source / side);
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint32_t left = x * source / side;
      const std::uint32_t right = std::max(left + 1, (x + 1) * source / side);
      // Colours are summed premultiplied, so transparent pixels lend no colour to the edge.
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = top; sy < bottom; ++sy) {
        for (std::uint32_t sx = left; sx < right; ++sx) {
          const std::uint8_t* pixel = &image.pixels[(std::size_t{sy} * source + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{pixel[c]} * pixel[3];
          sum[3] += pixel[3];
        }
      }
      // The number of source pixels in the box, used as the divisor for the alpha average.
      const std::uint64_t count = std::uint64_t{bottom - top} * (right - left);
      std::uint8_t* out = &scaled.pixels[(std::size_t{y} * side + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // Dividing the alpha-weighted sums by the total alpha gives the straight colour back,
        // rounded by adding half the divisor first. A box that is fully transparent gets black.
        out[c] = sum[3] == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
      }
      // Alpha is the plain rounded mean over the box. For example, a 3x3 box with one opaque pixel
      // gives (255 + 4) / 9 = 28.
      out[3] = static_cast<std::uint8_t>((sum[3] + count / 2) / count);
    }
  }
  return scaled;
}

}  // namespace quillpost::platform::linux_desktop
