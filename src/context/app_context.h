#pragma once
// Assembly of the application context: everything the application is built from.

#include <string_view>

#include "context/product_config.h"
#include "quillpost/platform/context.h"

namespace quillpost::context {

/// The whole context: the product configuration (its update endpoint on `hosted_origin`,
/// verified with `update_pubkey`, both build constants passed in by start-up), the asset
/// table taken over as given, default_icon() as the default window icon, no application or
/// tray icon, the package details and the permission table. Reads no file, environment or
/// argument. `identifier` is the release's unless a build flavour names its own.
platform::AppContext build_app_context(platform::AssetTable assets, std::string_view hosted_origin,
                                       std::string_view update_pubkey,
                                       std::string_view identifier = kIdentifier);

}  // namespace quillpost::context
