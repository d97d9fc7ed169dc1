/*
 * Fills one platform::AppContext from the product configuration, the given asset table, the
 * embedded default icon, the package details and a freshly built permission table, leaving the
 * application and tray icons unset.
 */
#include "context/app_context.h"

#include <utility>

#include "context/embedded_assets.h"
#include "context/permission_table.h"
#include "context/product_config.h"

namespace quillpost::context {

platform::AppContext build_app_context(platform::AssetTable assets, std::string_view hosted_origin,
                                       std::string_view update_pubkey,
                                       std::string_view identifier) {
  // The by-value asset table is moved into the context rather than copied again.
  return platform::AppContext{
      .config = make_product_config(hosted_origin, update_pubkey, identifier),
      .assets = std::move(assets),
      .default_window_icon = default_icon(),
      .app_icon = std::nullopt,
      .tray_icon = std::nullopt,
      .package = make_package_details(),
      .permissions = build_permission_table(),
  };
}

}  // namespace quillpost::context
