#pragma once
// Unicode over UTF-8 text: white space, the bidirectional controls, counting and cutting by
// scalar value, over the platform's UTF-8 decoder.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/utf8.h"

namespace quillpost {

// The platform's UTF-8 decoder and encoder, under the program's names.
using platform::append_utf8;
using platform::CodePoint;
using platform::decode_utf8;
using platform::decode_utf8_at;
using platform::encode_utf8;
using platform::kReplacementCharacter;
using platform::replace_invalid_utf8;
using platform::utf8_length;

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
