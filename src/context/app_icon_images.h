#pragma once
// The fifteen appearance images, compiled into the program at build time from app-icons/.

#include <cstdint>
#include <span>
#include <string_view>

namespace quillpost::context {

/// One appearance image: its name (an icon name, a hyphen and a style name) and its PNG bytes.
struct IconImage {
  std::string_view name;
  std::span<const std::uint8_t> png;
};

/// The images icon by icon ("quillpost", "midnight", "slate", "paper", "moss") and, within an
/// icon, style by style ("solid", "frosted", "clear"): 256 x 256 RGBA PNGs, constant data.
std::span<const IconImage> app_icon_images();

}  // namespace quillpost::context
