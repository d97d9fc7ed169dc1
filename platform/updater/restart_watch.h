#pragma once
// The watch over a restart into a newly installed version: the old version comes back unless
// the new one confirms its start.

#include <filesystem>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

/// Called just before this process replaces its image with the newly installed program, when
/// the prefix holds this process's installation waiting for that start. Starts a watcher, a
/// process of its own that outlives the image: when this process ends before the new version
/// confirmed its start (for example the dynamic loader ends it before `main`), the watcher
/// puts the previous version back, says so in one "[updates]" line on standard error and
/// starts `program` with `arguments` (a null-terminated list) in its place. It ends by itself
/// once the start is confirmed or the installation is otherwise gone.
Status watch_restart(const std::filesystem::path& prefix, const std::filesystem::path& program,
                     char* const* arguments);

}  // namespace quillpost::platform::updater
