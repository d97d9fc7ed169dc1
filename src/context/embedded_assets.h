#pragma once
// The loader page and the default window icon, compiled into the program at build time.

#include "quillpost/platform/context.h"

namespace quillpost::context {

/// The three loader files, Brotli-compressed, keyed "/loader.js", "/index.html" and
/// "/loader.css", with the script hash of loader.js as the one global hash and an empty hash
/// list for "/index.html". The stored streams are constant data referred to, not copied.
platform::AssetTable embedded_asset_table();

/// The 32 x 32 RGBA window icon: the first image of icons/icon.ico, 4096 bytes of constant data
/// referred to, not copied.
platform::RgbaImage default_icon();

}  // namespace quillpost::context
