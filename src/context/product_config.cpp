/*
 * Turns the build constants into the platform's product configuration and package details: the
 * hosted origin becomes the updater's endpoint template, and the version text is parsed, ending
 * the process if it is malformed.
 */
#include "context/product_config.h"

#include "quillpost/platform/state.h"

namespace quillpost::context {

std::string update_endpoint(std::string_view hosted_origin) {
  while (hosted_origin.ends_with('/')) hosted_origin.remove_suffix(1);
  return std::string(hosted_origin) + std::string(kUpdateEndpointPath);
}

platform::ProductConfig make_product_config(std::string_view hosted_origin,
                                            std::string_view update_pubkey,
                                            std::string_view identifier) {
  // Json keeps object keys sorted; the updater's keys sort to the order the updater documents
  // (endpoints, pubkey, windows), so dump() shows them in that order.
  platform::Json updater = {
      {"endpoints", platform::Json::array({update_endpoint(hosted_origin)})},
      {"pubkey", std::string(update_pubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
  return platform::ProductConfig{
      .product_name = std::string(kProductName),
      .version = std::string(kVersion),
      .identifier = std::string(identifier),
      .local_page_policy = std::string(kLocalPagePolicy),
      .local_page_directory = std::string(kLocalPageDirectory),
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      .component_settings = {{"updater", std::move(updater)}},
  };
}

platform::SemanticVersion parse_package_version(std::string_view text) {
  std::optional<platform::SemanticVersion> version = platform::parse_semantic_version(text);
  // fail_invariant ends the process, so the dereference below is reached only with a parsed
  // version.
  if (!version) {
    platform::fail_invariant("the package version \"" + std::string(text) +
                             "\" is not a semantic version");
  }
  return *std::move(version);
}

// kVersion is parsed again on every call; "0.8.0" is three numeric parts and parses.
platform::PackageDetails make_package_details() {
  return platform::PackageDetails{
      .name = std::string(kProductName),
      .version = parse_package_version(kVersion),
      .authors = "",
      .description = "Quillpost for macOS, Windows and Linux",
      .package_name = "quillpost-desktop",
  };
}

}  // namespace quillpost::context
