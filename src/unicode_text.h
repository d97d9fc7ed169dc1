#pragma once
// Unicode helpers over UTF-8 text: decoding, white space, counting and cutting by scalar value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

/// One decoded code point and the bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t size;
};

/// Decodes the code point starting at `at`; none for a malformed, overlong or surrogate
/// sequence.
std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t at);

/// The White_Space property of Unicode.
bool is_unicode_white_space(char32_t c);

/// The text without Unicode white space at either end; none when it is not valid UTF-8.
std::optional<std::string_view> trim_unicode_white_space(std::string_view text);

/// The number of Unicode scalar values in valid UTF-8 text (each malformed byte counts as one).
std::size_t count_scalar_values(std::string_view text);

/// The byte length of the first `limit` scalar values of the text, or none when it has no more
/// than `limit` of them.
std::optional<std::size_t> prefix_bytes_beyond(std::string_view text, std::size_t limit);

}  // namespace quillpost
