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

}  // namespace quillpost::platform::linux_desktop
