#pragma once
// Files, folders and the process's own paths.

#include <filesystem>
#include <string>
#include <string_view>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

namespace fs = std::filesystem;

/// $XDG_CONFIG_HOME/{identifier} (~/.config/{identifier} when unset).
fs::path config_folder(std::string_view identifier);
/// The XDG Downloads folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads), created
/// when it does not exist yet, as browsers do; an error when it cannot be created or is not
/// a folder.
Result<fs::path> downloads_folder();
/// A path inside the installed resource folder (share/quillpost next to the executable's
/// prefix, or the build tree's copy).
fs::path resource_path(std::string_view relative);
fs::path current_executable_path();

Result<std::string> read_whole_file(const fs::path& path);
/// Writes through a temporary file in the same folder and renames it into place.
Status write_whole_file(const fs::path& path, std::string_view bytes);
Status create_folder_tree(const fs::path& path);
Status delete_file(const fs::path& path);
Status delete_folder_tree(const fs::path& path);
Status move_file(const fs::path& from, const fs::path& to);
bool file_exists(const fs::path& path);
/// True when the path has an entry of its own (a link counts, even one that leads nowhere);
/// a failure to read the entry counts as none.
bool entry_exists(const fs::path& path);

}  // namespace quillpost::platform
