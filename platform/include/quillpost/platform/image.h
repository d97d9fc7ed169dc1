#pragma once
// Decoding the program's embedded PNG images into RGBA pixels.

#include <cstdint>
#include <span>

#include "quillpost/platform/result.h"
#include "quillpost/platform/tray.h"

namespace quillpost::platform {

/// Decodes a PNG image of any colour type into 8-bit straight RGBA rows, top to bottom.
/// Images larger than 4096 pixels on a side are refused.
Result<OwnedImage> decode_png(std::span<const std::uint8_t> png);

/// A view of an owned image's pixels.
RgbaImage image_view(const OwnedImage& image);

}  // namespace quillpost::platform
