#pragma once
// UTF-8: the one decoder and encoder of the program and its platform layer.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost::platform {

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
/// True when the bytes are UTF-8 text with no malformed part.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quillpost::platform
