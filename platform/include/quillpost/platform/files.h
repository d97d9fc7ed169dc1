#pragma once
// Files, folders and the process's own paths.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

namespace fs = std::filesystem;

/// $XDG_CONFIG_HOME/{identifier} (~/.config/{identifier} when unset).
fs::path config_folder(std::string_view identifier);
/// The same folder, or none when neither an absolute XDG_CONFIG_HOME nor an absolute HOME is
/// set, so there is no per-user place to keep settings in.
std::optional<fs::path> find_config_folder(std::string_view identifier);
/// The XDG Downloads folder (from user-dirs.dirs), or ~/Downloads.
fs::path downloads_folder();
/// A path inside the installed resource folder (share/quillpost next to the executable's
/// prefix, or the build tree's copy).
fs::path resource_path(std::string_view relative);
fs::path current_executable_path();

Result<std::string> read_whole_file(const fs::path& path);
/// The bytes of a regular file that holds at most `limit` bytes. Anything else (a larger file,
/// a folder, a pipe, a device) fails without blocking and without reading past the limit.
Result<std::string> read_small_file(const fs::path& path, std::size_t limit);
/// Writes through a temporary file in the same folder and renames it into place.
Status write_whole_file(const fs::path& path, std::string_view bytes);
Status create_folder_tree(const fs::path& path);
Status delete_file(const fs::path& path);
Status delete_folder_tree(const fs::path& path);
Status move_file(const fs::path& from, const fs::path& to);
bool file_exists(const fs::path& path);

}  // namespace quillpost::platform
