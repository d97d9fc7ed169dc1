#pragma once
// The product configuration and package details the application is built with.

#include <string>
#include <string_view>

#include "quillpost/platform/context.h"

namespace quillpost::context {

inline constexpr std::string_view kProductName = "Quillpost";
inline constexpr std::string_view kVersion = "0.8.0";
inline constexpr std::string_view kIdentifier = "com.quillpost.desktop";
/// The content-security policy of local pages; serving adds the script hashes to script-src.
inline constexpr std::string_view kLocalPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src https: http://localhost:* http://127.0.0.1:*";
inline constexpr std::string_view kLocalPageDirectory = "../loader";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}";

/// The update endpoint template: the hosted origin's text (trailing "/" dropped) followed by
/// kUpdateEndpointPath. The self-update component fills the three placeholders.
std::string update_endpoint(std::string_view hosted_origin);

/// The whole product configuration. `component_settings` holds the single entry "updater":
/// {"endpoints": [update_endpoint(hosted_origin)], "pubkey": update_pubkey,
/// "windows": {"installMode": "passive"}}. `identifier` is the release's unless a build
/// flavour names its own.
platform::ProductConfig make_product_config(std::string_view hosted_origin,
                                            std::string_view update_pubkey,
                                            std::string_view identifier = kIdentifier);

/// The package version parsed as a semantic version. A text that is not one is a failed
/// invariant: the process ends with a message naming the text.
platform::SemanticVersion parse_package_version(std::string_view text);

/// Name and version of the product, with its description and package name; no authors.
platform::PackageDetails make_package_details();

}  // namespace quillpost::context
