#pragma once
// The desktop entries of an update package, pointed at the program of the prefix they go to.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillpost::platform::updater {

/// Whether a clean relative path of a package names a desktop entry: a file under
/// share/applications/ whose name ends in ".desktop".
bool is_desktop_entry(std::string_view relative);

/// The entry with the program of every Exec line, in every group, replaced by `program`,
/// quoted as `cmake --install` writes it (the Exec quoting of desktop entries, then the string
/// escapes). The program is the word launched_program names; the other words stay as written.
/// A line whose value cannot be read, or names no program, stays as it is.
std::string with_installed_program(std::string_view entry, const std::filesystem::path& program);

}  // namespace quillpost::platform::updater
