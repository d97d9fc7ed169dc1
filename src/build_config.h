#pragma once
// Constants fixed when the program is built; each executable links its own set.

#include <string_view>

namespace quillpost::build_config {

/// The hosted origin's text, as the build was configured ("https://app.quillpost.com").
std::string_view hosted_origin();
/// The accounts origin's text.
std::string_view accounts_origin();
/// The base64 minisign public key that verifies update packages.
std::string_view update_public_key();
/// The application identifier: its single-instance name and the name of its folders.
std::string_view identifier();

}  // namespace quillpost::build_config
