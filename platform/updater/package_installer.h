#pragma once
// Installs an update package into the running program's prefix, file by file, with every old
// file put back on any failure.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/platform/result.h"
#include "update_cancel.h"

namespace quillpost::platform::updater {

/// The name of the manifest at the package's root: {"version": "...", "target": "...",
/// "arch": "..."}. It is not installed.
inline constexpr std::string_view kPackageManifest = "quillpost-update.json";

/// What a package must be to be installed here.
struct PackageIdentity {
  std::string version;     // the offered version, matched exactly
  std::string target;      // "linux"
  std::string arch;        // this machine's type, as uname names it
  std::string executable;  // the program's file name in bin/, which the package must hold
};

/// The prefix the program at `executable` is installed in: the folder above its bin/ folder.
Result<std::filesystem::path> install_prefix_of(const std::filesystem::path& executable);

/// Whether this account can change the prefix; when it cannot (its bin/ folder is not
/// writable, also on a read-only file system), a text that points to the system's package
/// manager.
Status check_prefix_writable(const std::filesystem::path& prefix);

/// Installs a package: a tar archive (optionally gzip- or xz-compressed) of the install tree
/// relative to the prefix, holding only folders and regular files under bin/,
/// share/applications/, share/icons/ and share/quillpost/, plus the manifest, whose version,
/// target and arch must equal `expected`'s exactly. The program's own file must be among them,
/// an executable for this machine (ELF class, byte order and machine of the running program,
/// execute bit). Absolute paths, "..", links, devices, set-id bits and more than 2 GiB of
/// content (counted by the files' extent, so holes count) are refused before anything is
/// replaced. Each file is written beside its target and renamed into place, under a journal
/// synced before the first rename (see install_journal.h); any failure puts every old file
/// back and removes what was added, and its text says so, or what could not be undone. The old
/// files stay as backups until the new version confirms its start (see install_repair.h). Desktop
/// entries are written with their Exec lines starting the program of this prefix (see
/// installed_desktop_entry.h). A prefix this account cannot write fails with a text that points to
/// the system's package manager; an earlier installation that waits for its restart, or cannot be
/// repaired, fails it too, changing nothing. Gives up, changing nothing, once cancel_updates was
/// called, unless the files are already being replaced. Blocks; call it on the blocking pool.
Status install_package(int package_fd, const std::filesystem::path& prefix,
                       const PackageIdentity& expected);
Status install_package(std::span<const std::uint8_t> package, const std::filesystem::path& prefix,
                       const PackageIdentity& expected);

/// Called on the way out of the program: cancels what cancel_updates cancels, then blocks
/// while an installation is replacing files, so that the process does not end half-way through.
void end_updates_for_exit();

}  // namespace quillpost::platform::updater
