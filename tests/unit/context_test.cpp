/*
 * Checks the application context that build_app_context assembles from an asset table, a hosted
 * origin and an updater key. The tests cover the fixed product configuration, updater settings
 * built from the origin, package details with a parsed version, the embedded window icon and the
 * permission catalogue. Each AppContextTest builds a fresh context from a one-file marker asset
 * table, so the tests can verify that the table is taken over as given and not replaced by other
 * assets.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "context/product_config.h"

namespace quillpost::context {
namespace {

// The origin from which the updater endpoint in the settings dump is built.
constexpr std::string_view kHostedOrigin = "https://mail.example.test";
// Passed to build_app_context only to check that it reappears verbatim as the updater pubkey.
constexpr std::string_view kPubkey = "cHVibGljLWtleS1wYXNzZWQtdGhyb3VnaA==";
// Its address is compared later, so the context must point at these very bytes rather than a copy
// of them.
constexpr std::uint8_t kMarkerBytes[] = {1, 2, 3};

platform::AssetTable marker_assets() {
  platform::AssetTable assets;
  assets.files = {{"/marker.txt", kMarkerBytes}};
  assets.global_script_hashes = {"'sha256-marker'"};
  return assets;
}

class AppContextTest : public ::testing::Test {
 protected:
  // Built anew for each test, since gtest creates a fresh fixture object for every test.
  platform::AppContext context = build_app_context(marker_assets(), kHostedOrigin, kPubkey);
};

TEST_F(AppContextTest, ProductConfigurationHoldsTheProductsConstants) {
  const platform::ProductConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Quillpost");
  EXPECT_EQ(config.version, "0.8.0");
  EXPECT_EQ(config.identifier, "com.quillpost.desktop");
  EXPECT_EQ(config.local_page_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
            "connect-src https: http://localhost:* http://127.0.0.1:*");
  EXPECT_EQ(config.local_page_policy.size(), 129u);
  EXPECT_EQ(config.local_page_directory, "../loader");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
}

TEST_F(AppContextTest, UpdaterSettingsAreTheOnlyComponentSettingsInTheirKeyOrder) {
  // The dump pins the key order (endpoints, pubkey, windows) and that the key is passed through.
  EXPECT_EQ(context.config.component_settings.dump(),
            R"({"updater":{"endpoints":["https://mail.example.test/api/desktop/update/)"
            R"({{target}}/{{arch}}/{{current_version}}"],)"
            R"("pubkey":"cHVibGljLWtleS1wYXNzZWQtdGhyb3VnaA==",)"
            R"("windows":{"installMode":"passive"}}})");
}

// Each endpoint is the origin followed by /api/desktop/update/ and three placeholders in double
// braces, which stay unexpanded in the text.
TEST(UpdateEndpointTest, IsTheHostedOriginFollowedByTheUpdatePath) {
  const struct {
    std::string_view origin;
    std::string_view endpoint;
  } cases[] = {
      {"https://app.quillpost.com",
       "https://app.quillpost.com/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"},
      {"http://127.0.0.1:47810",
       "http://127.0.0.1:47810/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"},
      // A configured origin written with a trailing slash must not produce "//api".
      {"https://app.quillpost.com/",
       "https://app.quillpost.com/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"},
  };
  // Streams the origin so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(update_endpoint(c.origin), c.endpoint) << c.origin;
}

TEST_F(AppContextTest, PackageDetailsCarryTheParsedVersion) {
  const platform::PackageDetails& package = context.package;
  EXPECT_EQ(package.name, "Quillpost");
  EXPECT_EQ(package.version.major, 0u);
  EXPECT_EQ(package.version.minor, 8u);
  EXPECT_EQ(package.version.patch, 0u);
  EXPECT_EQ(package.version.pre_release, "");
  EXPECT_EQ(package.version.build, "");
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "Quillpost for macOS, Windows and Linux");
  EXPECT_EQ(package.package_name, "quillpost-desktop");
}

TEST(PackageVersionDeathTest, ATextThatIsNoSemanticVersionEndsTheProcess) {
  // "0.8" has only two dot-separated numbers, so parse_package_version must end the process with
  // this message rather than return.
  EXPECT_DEATH(parse_package_version("0.8"), "package version \"0.8\" is not a semantic version");
}

TEST_F(AppContextTest, DefaultWindowIconIsTheEmbeddedIconInPlace) {
  ASSERT_TRUE(context.default_window_icon.has_value());
  const platform::RgbaImage& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.pixels.size(), 4096u);
  // Comparing data pointers checks that the context's icon shares its pixel buffer with
  // default_icon() instead of holding a copy; 4096 bytes is 32 × 32 pixels at 4 bytes each.
  EXPECT_EQ(icon.pixels.data(), default_icon().pixels.data());
  // Only the default window icon is set; the app and tray icons stay empty.
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_FALSE(context.tray_icon.has_value());
}

TEST_F(AppContextTest, AssetTableIsTakenOverAsGiven) {
  ASSERT_EQ(context.assets.files.size(), 1u);
  EXPECT_EQ(context.assets.files[0].key, "/marker.txt");
  EXPECT_EQ(context.assets.files[0].brotli.data(), kMarkerBytes);
  EXPECT_EQ(context.assets.global_script_hashes, std::vector<std::string>{"'sha256-marker'"});
}

TEST_F(AppContextTest, HoldsThePermissionCatalogue) {
  EXPECT_EQ(context.permissions.size(), 16u);
  EXPECT_TRUE(context.permissions.contains("__app-acl__"));
}

}  // namespace
}  // namespace quillpost::context
