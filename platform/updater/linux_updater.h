#pragma once
// The self-update component over libcurl, libsodium and libarchive.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillpost/platform/application.h"
#include "quillpost/platform/updater.h"

namespace quillpost::platform::updater {

/// The largest package the updater downloads.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t(512) << 20;

/// Downloads a package (Accept "application/octet-stream", no time limit, at most 512 MiB). A
/// status outside 200 to 299 fails with "`Download request failed with status: {status}`",
/// the status being its number and reason phrase. Blocks; call it on the blocking pool.
Result<std::vector<std::uint8_t>> download_package(const std::string& url);

/// The updater of `app`: it reads the "updater" settings and the package version of the
/// application's context, asks the endpoint for target "linux" and this machine's architecture,
/// and installs into the prefix of the running executable.
std::unique_ptr<Updater> make_updater(Application& app);

}  // namespace quillpost::platform::updater
