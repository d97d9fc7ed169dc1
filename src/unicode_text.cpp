/*
 * Implements Unicode helpers over UTF-8 with the platform decoder: white space and bidirectional
 * controls are matched by code point ranges, and text can be trimmed, counted and measured by
 * prefix. Trimming rejects malformed input outright. Counting and prefix measuring instead step
 * over a malformed byte as a single unit through step_at.
 */
#include "unicode_text.h"

namespace quillpost {

namespace {

// The bytes counted for the code point at `at`; a malformed byte is taken alone.
std::size_t step_at(std::string_view text, std::size_t at) {
  const CodePoint point = decode_utf8_at(text, at);
  return point.valid ? point.size : 1;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

std::optional<std::string_view> trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen_content = false;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8_at(text, at);
    if (!point.valid) return std::nullopt;
    if (!is_unicode_white_space(point.value)) {
      if (!seen_content) begin = at;
      seen_content = true;
      end = at + point.size;
    }
    at += point.size;
  }
  // When the text has no content, begin and end stay 0 and the result is an empty view. For
  // example, "  ab " gives begin 2 and end 4, which yields "ab".
  return text.substr(begin, end - begin);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += step_at(text, at)) ++count;
  return count;
}

std::optional<std::size_t> prefix_bytes_beyond(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < limit; ++count) {
    if (at >= text.size()) return std::nullopt;
    at += step_at(text, at);
  }
  // Exactly `limit` scalars also gives none: "abc" with limit 3 stops at 3, which equals the size.
  if (at >= text.size()) return std::nullopt;
  return at;
}

}  // namespace quillpost
