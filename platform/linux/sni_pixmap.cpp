#include "sni_pixmap.h"

#include <cstddef>
#include <limits>
#include <string>

namespace quillpost::platform::linux_desktop {

Result<std::vector<std::uint8_t>> argb32_from_rgba(const OwnedImage& image) {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width == 0 || image.height == 0) {
    return error("tray image of " + size + " pixels is empty");
  }
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  const auto pixel_count = static_cast<std::uint64_t>(image.width) * image.height;
  if (image.width > kMaxSide || image.height > kMaxSide ||
      pixel_count > image.pixels.max_size() / 4) {
    return error("tray image of " + size + " pixels is too large");
  }
  if (image.pixels.size() != pixel_count * 4) {
    return error("tray image of " + size + " pixels needs " + std::to_string(pixel_count * 4) +
                 " bytes of RGBA data, got " + std::to_string(image.pixels.size()));
  }
  std::vector<std::uint8_t> argb(image.pixels.size());
  for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
    argb[at] = image.pixels[at + 3];
    argb[at + 1] = image.pixels[at];
    argb[at + 2] = image.pixels[at + 1];
    argb[at + 3] = image.pixels[at + 2];
  }
  return argb;
}

}  // namespace quillpost::platform::linux_desktop
