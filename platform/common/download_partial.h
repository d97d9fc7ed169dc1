#pragma once
// A short path for the webview to write a download to when its own partial file's name would
// not fit in the folder, and the move of the finished file to its destination.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

/// The longest file name the folder takes, in bytes; Linux's usual 255 when it cannot be read.
std::size_t longest_file_name(const std::filesystem::path& folder);

/// None when the webview's partial file of `destination` (download_partial_path) has a name the
/// destination's folder can hold. Otherwise a free path in that folder, with a short hidden name
/// whose partial file is free too, for the webview to write instead; the finished file is then
/// moved to `destination` with move_staged_download.
std::optional<std::filesystem::path> staging_path_for(const std::filesystem::path& destination);

/// Renames the finished file at `staged` to `destination`, never over an existing entry: an
/// entry that appeared at `destination` meanwhile fails the move and is left as it is.
Status move_staged_download(const std::filesystem::path& staged,
                            const std::filesystem::path& destination);

}  // namespace quillpost::platform
