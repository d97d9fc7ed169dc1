#pragma once
// The part of a prefix that an installation writes: which paths a package and a journal may name.

#include <optional>
#include <string>
#include <string_view>

namespace quillpost::platform::updater {

/// The folders an installation writes files in, relative to the prefix.
inline constexpr std::string_view kInstalledTrees[] = {"bin", "share/applications", "share/icons",
                                                       "share/quillpost"};

/// The path as a relative path of plain components, without a leading "./" or a trailing "/";
/// none when it is absolute or holds ".", ".." or an empty component.
std::optional<std::string> clean_relative_path(std::string_view path);

/// A clean relative path of a folder an installation may create: one of the installed trees, a
/// folder inside one, or "share" on the way to them.
bool allowed_folder(std::string_view path);

/// A clean relative path of a file an installation may write: inside one of the installed trees.
bool allowed_file(std::string_view path);

}  // namespace quillpost::platform::updater
