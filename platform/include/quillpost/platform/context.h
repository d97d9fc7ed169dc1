#pragma once
// The build-time record an application is assembled from: configuration, embedded pages,
// default icon, package details and the permission catalogue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/json.h"

namespace quillpost::platform {

/// An 8-bit RGBA image, rows top to bottom. The pixels are referred to, not owned.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
};

/// One embedded file, stored Brotli-compressed.
struct StoredAsset {
  std::string_view key;  // "/index.html"
  std::span<const std::uint8_t> brotli;
};

/// The embedded local pages and the content-security-policy hashes of their scripts.
struct AssetTable {
  std::vector<StoredAsset> files;
  std::vector<std::string> global_script_hashes;                // apply to every HTML page
  std::map<std::string, std::vector<std::string>> page_hashes;  // further hashes per page key

  /// The decompressed bytes of the file with this exact key, or none (also when the stored
  /// stream is damaged).
  std::optional<std::string> get(std::string_view key) const;
  /// Every file with its decompressed bytes.
  std::vector<std::pair<std::string, std::string>> list() const;
  /// The global hashes followed by the page's own list.
  std::vector<std::string> hashes_for(std::string_view page_key) const;
};

struct CommandPermission {
  std::optional<std::uint32_t> version;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<Json>> scope_allowed;
  std::optional<std::vector<Json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct ComponentPermissions {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> named_groups;
  std::optional<Json> scope_schema;
};

/// Component key ("__app-acl__", "core:window", …) to its permissions, ordered by bytes.
using PermissionTable = std::map<std::string, ComponentPermissions>;

/// A permission grant added at run time for pages of some origins in some windows.
struct OriginGrant {
  std::string identifier;
  std::string description;
  std::vector<std::string> remote_urls;  // patterns such as "https://app.example/*"
  bool local = false;                    // also applies to the application's own pages
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "allow-x" (own component) or "component:allow-x"
  std::optional<std::vector<std::string>> platforms;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ProductConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string local_page_policy;  // content-security policy of local pages
  std::string local_page_directory;
  std::vector<std::string> bundle_icons;
  Json component_settings;  // component name -> settings; "updater" holds the updater's
};

struct AppContext {
  ProductConfig config;
  AssetTable assets;
  std::optional<RgbaImage> default_window_icon;
  std::optional<RgbaImage> app_icon;
  std::optional<RgbaImage> tray_icon;
  PackageDetails package;
  PermissionTable permissions;
};

/// Parses "major.minor.patch[-pre][+build]"; none when the text is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
/// "major.minor.patch", then "-" and the pre-release part and "+" and the build part when
/// present.
std::string semantic_version_text(const SemanticVersion& version);
/// Semantic-version precedence: negative, zero or positive as `a` is lower than, equal to or
/// higher than `b`. Build metadata does not count.
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quillpost::platform
