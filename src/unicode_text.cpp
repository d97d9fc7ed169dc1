#include "unicode_text.h"

namespace quillpost {

namespace {

// The bytes of the code point at `at`; a malformed byte is taken alone.
std::size_t step_at(std::string_view text, std::size_t at) {
  std::optional<CodePoint> point = decode_utf8_at(text, at);
  return point ? point->size : 1;
}

}  // namespace

std::optional<CodePoint> decode_utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + size > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{value, size};
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<std::string_view> trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen_content = false;
  for (std::size_t at = 0; at < text.size();) {
    std::optional<CodePoint> point = decode_utf8_at(text, at);
    if (!point) return std::nullopt;
    if (!is_unicode_white_space(point->value)) {
      if (!seen_content) begin = at;
      seen_content = true;
      end = at + point->size;
    }
    at += point->size;
  }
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
  if (at >= text.size()) return std::nullopt;
  return at;
}

}  // namespace quillpost
