#pragma once
// Safe file names for downloads, free paths in a folder, and the page's same-origin URL test.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/url.h"

namespace quillpost {

/// Longest result of limit_file_name, in characters and in bytes of UTF-8.
inline constexpr std::size_t kFileNameCharLimit = 200;
inline constexpr std::size_t kFileNameByteLimit = 240;
/// Longest extension, dot included, in bytes, that limit_file_name keeps whole.
inline constexpr std::size_t kExtensionByteLimit = 16;
/// Numbered variants unique_target tries: "name (1).ext" to "name (999).ext".
inline constexpr int kNumberedVariants = 999;
/// Longest file name, in bytes, that the desktop's file systems hold; unique_target's variants
/// are cut to it.
inline constexpr std::size_t kLongestStoredName = 255;
/// What is left of a name that had nothing usable in it.
inline constexpr std::string_view kFallbackFileName = "attachment";

/// The URL parsed from `text` when its origin is the hosted origin's (a missing port counting
/// as the scheme's default); none for text that does not parse, another origin or an opaque
/// one.
std::optional<platform::Url> same_origin_url(std::string_view text, const platform::Url& hosted);

/// A path's text as UTF-8, undecodable bytes becoming U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// A path's last component as a notification shows it: its text without the bidirectional
/// controls, which could make it read as another name.
std::string shown_file_name(const std::filesystem::path& path);

/// Turns any name into one file name that stays in its folder and that other systems accept:
/// the part after the last "/" or "\", without control characters (the bidirectional controls
/// among them), quotation marks, leading
/// and trailing blanks and dots, with *:<>?| as "_", reserved device names prefixed with "_",
/// within the length limits. Never empty ("attachment" when nothing is left). Input that is
/// not valid UTF-8 is read with U+FFFD in place of the bad bytes.
std::string sanitize_file_name(std::string_view name);

/// Cuts a name to at most 200 characters and 240 bytes, keeping an extension of up to 16 bytes
/// whole; trailing blanks and dots go. Never empty. `name` must be valid UTF-8.
std::string limit_file_name(std::string_view name);

/// True when the part of the name before its first "." (trailing white space removed) is a
/// reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM¹²³, LPT¹²³, CONIN$,
/// CONOUT$), ASCII letters compared without case.
bool is_reserved_name(std::string_view name);

/// True when two paths name the same place component by component: doubled and trailing
/// separators make no difference.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

/// True when the candidate has an entry of its own on disk (a dangling link counts; a failure
/// to read the entry counts as none), or the webview's partial file of it has, or it equals
/// one of the reserved paths.
bool is_taken(const std::filesystem::path& candidate,
              const std::vector<std::filesystem::path>& reserved);

/// The first free path in `folder` for `name`: the name itself, else "stem (n).ext" for n from
/// 1 to 999; when all are taken, n is the wall-clock time in milliseconds, untested. A variant
/// longer than kLongestStoredName bytes keeps only as much of its stem as fits. Makes at most
/// 1000 entry tests.
std::filesystem::path unique_target(const std::filesystem::path& folder,
                                    const std::filesystem::path& name,
                                    const std::vector<std::filesystem::path>& reserved,
                                    std::chrono::system_clock::time_point wall_now);

}  // namespace quillpost
