#pragma once
// Unicode over UTF-8 text: the program's one UTF-8 decoder and encoder, white space, the
// bidirectional controls, counting and cutting by scalar value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

/// One decoding step: the code point at a place and the bytes it took. A malformed sequence is
/// one step over its maximal invalid part, as the Encoding Standard's decoder reads it, with
/// `valid` false and the value U+FFFD.
struct CodePoint {
  char32_t value;
  std::size_t size;
  bool valid;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// Decodes the code point starting at `at` (which must be inside the text). Overlong forms,
/// surrogates and values above U+10FFFF are malformed.
CodePoint decode_utf8_at(std::string_view text, std::size_t at);

/// The text's code points, each malformed part as one U+FFFD.
std::u32string decode_utf8(std::string_view text);
/// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);
/// The bytes of a scalar value's UTF-8 form.
std::size_t utf8_length(char32_t c);
/// Bytes as UTF-8 text: every malformed part becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

/// The White_Space property of Unicode.
bool is_unicode_white_space(char32_t c);

/// The characters that change the direction in which the text around them is shown: the
/// embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069 and the marks
/// U+200E and U+200F.
bool is_bidi_control(char32_t c);

/// The text without Unicode white space at either end; none when it is not valid UTF-8.
std::optional<std::string_view> trim_unicode_white_space(std::string_view text);

/// The number of Unicode scalar values in valid UTF-8 text (each malformed byte counts as one).
std::size_t count_scalar_values(std::string_view text);

/// The byte length of the first `limit` scalar values of the text, or none when it has no more
/// than `limit` of them.
std::optional<std::size_t> prefix_bytes_beyond(std::string_view text, std::size_t limit);

}  // namespace quillpost
