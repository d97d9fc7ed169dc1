#pragma once
// The watch over a restart into a newly installed version: the old version comes back unless
// the new one confirms its start.

#include <chrono>
#include <filesystem>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

/// A new version that ends this soon after the restart, unconfirmed, could not start. One that
/// ends later has run (the user quit it, the session ended) and is not started again.
inline constexpr std::chrono::seconds kRestartStartWindow{30};

/// Called just before this process replaces its image with the newly installed program, when
/// the prefix holds this process's installation waiting for that start. Starts a watcher, a
/// process of its own that outlives the image: when this process ends within `start_window`
/// before the new version confirmed its start (for example the dynamic loader ends it before
/// `main`), the watcher puts the previous version back, says so in one "[updates]" line on
/// standard error and starts `program` with `arguments` (a null-terminated list) in its place.
/// When it ends unconfirmed later, the watcher only says so: the next start puts the previous
/// version back. It ends by itself once the start is confirmed or the installation is
/// otherwise gone.
Status watch_restart(const std::filesystem::path& prefix, const std::filesystem::path& program,
                     char* const* arguments, std::chrono::milliseconds start_window);

}  // namespace quillpost::platform::updater
