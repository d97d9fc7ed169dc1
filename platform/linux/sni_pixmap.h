#pragma once
// Conversion of the tray's RGBA images to the pixel form of the StatusNotifierItem protocol.

#include <cstdint>
#include <vector>

#include "quillpost/platform/result.h"
#include "quillpost/platform/tray.h"

namespace quillpost::platform::linux_desktop {

/// The image's pixels as ARGB32 in network byte order (bytes A, R, G, B per pixel), the form of
/// an IconPixmap entry. Fails for an empty image, a size the protocol's 32-bit fields cannot
/// carry, or a pixel buffer whose length is not width x height x 4. Any thread.
Result<std::vector<std::uint8_t>> argb32_from_rgba(const OwnedImage& image);

/// The sizes offered besides the image's own, so that a tray host finds one that fits its panel
/// without scaling: every one smaller than a square image's side.
inline constexpr std::uint32_t kTrayIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

/// The square image scaled down to `side` pixels by averaging the pixels each new one covers,
/// weighted by their alpha. `image` must be square, valid and at least `side` wide. Any thread.
OwnedImage scaled_down(const OwnedImage& image, std::uint32_t side);

}  // namespace quillpost::platform::linux_desktop
