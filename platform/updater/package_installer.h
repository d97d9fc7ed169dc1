#pragma once
// Installs an update package into the running program's prefix, file by file, with every old
// file put back on any failure.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

/// The name of the manifest at the package's root: {"version": "..."}. It is not installed.
inline constexpr std::string_view kPackageManifest = "quillpost-update.json";

/// The prefix the program at `executable` is installed in: the folder above its bin/ folder.
Result<std::filesystem::path> install_prefix_of(const std::filesystem::path& executable);

/// Installs a package: a tar archive (optionally gzip- or xz-compressed) of the install tree
/// relative to the prefix, holding only folders and regular files under bin/,
/// share/applications/, share/icons/ and share/quillpost/, plus the manifest, whose version
/// must equal `expected_version` exactly. Absolute paths, "..", links, devices and set-id bits
/// are refused before anything is replaced. Each file is written beside its target and renamed
/// into place; any failure puts every old file back and removes what was added. A prefix this
/// account cannot write fails with a text that points to the system's package manager.
/// Blocks; call it on the blocking pool.
Status install_package(std::span<const std::uint8_t> package, const std::filesystem::path& prefix,
                       std::string_view expected_version);

/// Blocks while an installation is under way, so that the process does not end half-way
/// through one. Called on the way out of the program.
void wait_for_installations();

}  // namespace quillpost::platform::updater
