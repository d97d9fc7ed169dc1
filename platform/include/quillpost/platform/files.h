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

/// The XDG Downloads folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads), created
/// when it does not exist yet, as browsers do; an error when it cannot be created or is not
/// a folder.
Result<fs::path> downloads_folder();
/// $XDG_CONFIG_HOME/{identifier}, else $HOME/.config/{identifier}; none when neither an
/// absolute XDG_CONFIG_HOME nor an absolute HOME is set, so there is no per-user place to keep
/// settings in. Every file the program keeps per user follows this one rule.
std::optional<fs::path> find_config_folder(std::string_view identifier);
/// A path inside the resource folder: share/quillpost of the executable's prefix, or the source
/// tree for a program run from the build tree it was built in.
fs::path resource_path(std::string_view relative);
/// The program's own path (/proc/self/exe); empty when it cannot be read.
fs::path current_executable_path();
/// The running program's path now: where /proc/self/exe leads when that is still the running
/// file, else `recorded` (the running file was replaced or deleted, or the link cannot be read).
fs::path program_path_now(const fs::path& recorded);
/// True when `folder` is the build tree this program was built in, or inside it.
bool in_build_tree(const fs::path& folder);

Result<std::string> read_whole_file(const fs::path& path);
/// The bytes of a regular file that holds at most `limit` bytes. Anything else (a larger file,
/// a folder, a pipe, a device) fails without blocking and without reading past the limit.
Result<std::string> read_small_file(const fs::path& path, std::size_t limit);
/// Writes through a temporary file in the same folder ("{name}.quillpost-tmp-XXXXXX") and
/// renames it into place.
Status write_whole_file(const fs::path& path, std::string_view bytes);
/// Removes the temporary files of `path` that a write_whole_file killed mid-way left beside
/// it, and those of earlier versions ("{name}.XXXXXX") whose six characters mkstemp's mix of
/// cases and digits marks as theirs, not a word a user typed ("{name}.backup" stays). Only where no
/// write of `path` can be under way: at the start, before the first write.
void remove_leftover_temporaries(const fs::path& path);
Status create_folder_tree(const fs::path& path);
Status delete_file(const fs::path& path);
Status delete_folder_tree(const fs::path& path);
Status move_file(const fs::path& from, const fs::path& to);
bool file_exists(const fs::path& path);
/// True when the path has an entry of its own (a link counts, even one that leads nowhere);
/// a failure to read the entry counts as none.
bool entry_exists(const fs::path& path);
/// True for a regular file, links followed; a folder does not count.
bool regular_file_exists(const fs::path& path);
/// True when both paths name the same file (device and inode), links followed.
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace quillpost::platform
