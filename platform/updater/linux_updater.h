#pragma once
// The self-update component over libcurl, libsodium and libarchive.

#include <memory>

#include "quillpost/platform/application.h"
#include "quillpost/platform/updater.h"

namespace quillpost::platform::updater {

/// The largest package the updater downloads.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t(512) << 20;

/// The updater of `app`: it reads the "updater" settings and the package version of the
/// application's context, asks the endpoint for target "linux" and this machine's architecture,
/// and installs into the prefix of the running executable.
std::unique_ptr<Updater> make_updater(Application& app);

}  // namespace quillpost::platform::updater
