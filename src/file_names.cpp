/*
 * Turns untrusted names into file names and finds free paths for them. sanitize_file_name keeps
 * only the last path component, removes controls and quotes, trims blanks and dots, replaces
 * characters other systems refuse, prefixes reserved device names and cuts the result with limit.
 * unique_target then tries the name and numbered variants in a folder until one has no entry on
 * disk, no partial download file and no match among the reserved paths. Text is worked on as code
 * points between UTF-8 decode and encode, so a cut never splits a character.
 */
#include "file_names.h"

#include <array>
#include <unordered_set>

#include "quillpost/platform/files.h"
#include "quillpost/platform/window.h"
#include "unicode_text.h"

namespace quillpost {

namespace fs = std::filesystem;

namespace {

bool is_blank_or_dot(char32_t c) {
  return c == U'.' || is_unicode_white_space(c);
}

void trim_trailing_blanks_and_dots(std::u32string& text) {
  while (!text.empty() && is_blank_or_dot(text.back())) text.pop_back();
}

// The extension is split off only when its dot is not the first character and the dot plus
// extension fits kExtensionByteLimit bytes; otherwise the whole name is stem. The stem is then cut
// by whole code points to the character and byte room left beside the extension: a 300-character
// ASCII stem with ".pdf" keeps 196 characters (196 + 4 = 200 characters, 200 bytes, under 240).
std::u32string limit(std::u32string_view name) {
  std::u32string_view stem = name;
  std::u32string_view extension;
  const std::size_t dot = name.rfind(U'.');
  if (dot != std::u32string_view::npos && dot != 0) {
    std::size_t bytes = 0;
    for (char32_t c : name.substr(dot)) bytes += utf8_length(c);
    if (bytes <= kExtensionByteLimit) {
      stem = name.substr(0, dot);
      extension = name.substr(dot);
    }
  }
  std::size_t extension_bytes = 0;
  for (char32_t c : extension) extension_bytes += utf8_length(c);
  const std::size_t char_room =
      extension.size() > kFileNameCharLimit ? 0 : kFileNameCharLimit - extension.size();
  const std::size_t byte_room =
      extension_bytes > kFileNameByteLimit ? 0 : kFileNameByteLimit - extension_bytes;

  std::u32string result;
  std::size_t bytes = 0;
  for (char32_t c : stem) {
    if (result.size() + 1 > char_room || bytes + utf8_length(c) > byte_room) break;
    result.push_back(c);
    bytes += utf8_length(c);
  }
  result += extension;
  // Trimming comes after the extension is added back, so "report." (extension ".") ends as
  // "report", and a stem cut to end in blanks loses them.
  trim_trailing_blanks_and_dots(result);
  if (result.empty()) {
    return std::u32string(kFallbackFileName.begin(), kFallbackFileName.end());
  }
  return result;
}

// The 32 reserved device names; the superscript digits are U+00B9, U+00B2 and U+00B3.
constexpr std::array<std::string_view, 32> kReservedNames = {
    "CON",       "PRN",       "AUX",    "NUL",       "COM0",      "COM1",      "COM2",
    "COM3",      "COM4",      "COM5",   "COM6",      "COM7",      "COM8",      "COM9",
    "LPT0",      "LPT1",      "LPT2",   "LPT3",      "LPT4",      "LPT5",      "LPT6",
    "LPT7",      "LPT8",      "LPT9",   "COM\u00B9", "COM\u00B2", "COM\u00B3", "LPT\u00B9",
    "LPT\u00B2", "LPT\u00B3", "CONIN$", "CONOUT$"};

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only the part before the first dot counts, trailing white space removed, so "con .txt" and
// "Aux.tar.gz" are reserved. Bytes are upper-cased as ASCII only, so UTF-8 bytes of the
// superscript digits pass unchanged and are compared byte for byte.
bool reserved(std::u32string_view name) {
  std::u32string_view base = name.substr(0, name.find(U'.'));
  while (!base.empty() && is_unicode_white_space(base.back())) base.remove_suffix(1);
  const std::string bytes = encode_utf8(base);
  for (std::string_view candidate : kReservedNames) {
    if (candidate.size() != bytes.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < bytes.size() && equal; ++i) {
      equal = ascii_upper(bytes[i]) == candidate[i];
    }
    if (equal) return true;
  }
  return false;
}

std::u32string with_prefix(std::u32string_view name) {
  std::u32string prefixed = U"_";
  prefixed += name;
  return prefixed;
}

// The path written with single separators and none at the end, so that two paths name the
// same place component by component exactly when these texts are equal.
std::string comparable(const fs::path& path) {
  std::string text = path.has_root_directory() ? "/" : "";
  for (const auto& part : path.relative_path()) {
    // Path iteration yields an empty last element for a trailing separator and collapses doubled
    // ones, so "/a//b/" gives "/a/b", the same text as "/a/b".
    if (part.empty()) continue;
    if (!text.empty() && text.back() != '/') text += '/';
    text += part.native();
  }
  return text;
}

bool on_disk(const fs::path& candidate) {
  // The webview would write over a file under its partial name without asking.
  return platform::entry_exists(candidate) ||
         platform::entry_exists(platform::download_partial_path(candidate));
}

}  // namespace

std::optional<platform::Url> same_origin_url(std::string_view text, const platform::Url& hosted) {
  platform::Result<platform::Url> url = platform::parse_url(text);
  if (!url) return std::nullopt;
  if (!(platform::origin_of(*url) == platform::origin_of(hosted))) return std::nullopt;
  return std::move(url).value();
}

std::string path_text(const fs::path& path) {
  return replace_invalid_utf8(path.native());
}

std::string shown_file_name(const fs::path& path) {
  std::u32string name = decode_utf8(path.filename().native());
  std::erase_if(name, is_bidi_control);
  return encode_utf8(name);
}

std::string sanitize_file_name(std::string_view name) {
  std::u32string text = decode_utf8(name);

  // Only what follows the last "/" or "\" stays: "dir/sub/report.pdf" and "C:\x\report.pdf" both
  // become "report.pdf".
  const std::size_t separator = text.find_last_of(U"/\\");
  if (separator != std::u32string::npos) text.erase(0, separator + 1);

  // Direction controls go with the other controls: they would show a name as another one
  // (evil\u202Etxt.exe reads as "evilexe.txt").
  std::erase_if(text, [](char32_t c) {
    return c < 0x20 || c == U'"' || c == U'\\' || c == 0x7F || is_bidi_control(c);
  });

  // Leading and trailing blanks and dots go: " .hidden" becomes "hidden", and "../.." (".." after
  // the separator cut) becomes empty and answers kFallbackFileName.
  std::size_t start = 0;
  while (start < text.size() && is_blank_or_dot(text[start])) ++start;
  text.erase(0, start);
  trim_trailing_blanks_and_dots(text);
  if (text.empty()) return std::string(kFallbackFileName);

  for (char32_t& c : text) {
    if (c == U'*' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'|') c = U'_';
  }
  // Tested again after limit because the cut can make a name reserved: "NUL" followed by 250
  // spaces and "x" is not reserved, but cut to 200 characters and trimmed it is "NUL", which
  // becomes "_NUL".
  if (reserved(text)) text = with_prefix(text);
  std::u32string limited = limit(text);
  if (reserved(limited)) limited = limit(with_prefix(limited));
  return encode_utf8(limited);
}

std::string limit_file_name(std::string_view name) {
  return encode_utf8(limit(decode_utf8(name)));
}

bool is_reserved_name(std::string_view name) {
  return reserved(decode_utf8(name));
}

bool same_path(const fs::path& a, const fs::path& b) {
  return comparable(a) == comparable(b);
}

bool is_taken(const fs::path& candidate, const std::vector<fs::path>& reserved_paths) {
  if (on_disk(candidate)) return true;
  for (const fs::path& path : reserved_paths) {
    if (same_path(candidate, path)) return true;
  }
  return false;
}

fs::path unique_target(const fs::path& folder, const fs::path& name,
                       const std::vector<fs::path>& reserved_paths,
                       std::chrono::system_clock::time_point wall_now) {
  // The reserved paths in comparable form once, not once per candidate.
  std::unordered_set<std::string> reserved;
  for (const fs::path& path : reserved_paths) reserved.insert(comparable(path));
  const auto taken = [&reserved](const fs::path& candidate) {
    return on_disk(candidate) || reserved.contains(comparable(candidate));
  };

  fs::path candidate = folder / name;
  if (!taken(candidate)) return candidate;

  // Split at the last dot unless it is the first character: "notes.tar.gz" has stem "notes.tar"
  // and extension ".gz"; ".env" has none.
  const std::string text = path_text(name);
  const std::size_t dot = text.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::u32string whole = decode_utf8(text);
  const std::u32string stem = has_extension ? decode_utf8(text.substr(0, dot)) : whole;
  const std::string extension = has_extension ? text.substr(dot) : std::string();
  const auto variant = [&](const std::string& number) {
    const std::string mark = " (" + number + ")";
    // A long name loses the end of its stem, whole characters, so that the file system holds
    // it; an extension too long to stand beside the number is cut with the rest.
    const bool keeps_extension = mark.size() + extension.size() <= kLongestStoredName;
    const std::u32string& base = keeps_extension ? stem : whole;
    const std::string suffix = keeps_extension ? mark + extension : mark;
    // With a 251-byte stem and ".pdf", the suffix " (1).pdf" is 8 bytes, so room is 247 and the
    // stem keeps 247 bytes.
    const std::size_t room = kLongestStoredName - suffix.size();
    std::size_t kept = 0;
    std::size_t bytes = 0;
    while (kept < base.size() && bytes + utf8_length(base[kept]) <= room) {
      bytes += utf8_length(base[kept]);
      ++kept;
    }
    return folder / (encode_utf8(std::u32string_view(base).substr(0, kept)) + suffix);
  };

  // Numbers count up, so the lowest free one wins: with "a.txt" and "a (1).txt" taken, the answer
  // is "a (2).txt".
  for (int n = 1; n <= kNumberedVariants; ++n) {
    candidate = variant(std::to_string(n));
    if (!taken(candidate)) return candidate;
  }
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall_now.time_since_epoch());
  // A clock before the epoch gives 0 rather than a minus sign in the file name.
  const long long millis = since_epoch.count() < 0 ? 0 : since_epoch.count();
  return variant(std::to_string(millis));
}

}  // namespace quillpost
