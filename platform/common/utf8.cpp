/*
 * Reads UTF-8 into code points and writes code points back as UTF-8. decode_utf8_at reads one code
 * point at a byte offset and reports its value, how many bytes it used and whether they were well
 * formed. decode_utf8 and is_valid_utf8 step through text with it, and replace_invalid_utf8
 * decodes and re-encodes to turn each bad sequence into kReplacementCharacter. The offset passed
 * to decode_utf8_at must be below text.size().
 */
#include "quillpost/platform/utf8.h"

#include <cstdint>

namespace quillpost::platform {

CodePoint decode_utf8_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t value = 0;
  // The range of the first continuation byte; it rules out overlong forms, surrogates and
  // values above U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 would only start overlong two-byte forms, so they fall to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  std::size_t size = 1;
  for (; size <= need; ++size) {
    // A sequence cut off by the end of the text uses the lead and the good continuations so far;
    // for example, E2 82 at the end gives one replacement of size 2.
    if (at + size >= text.size()) return {kReplacementCharacter, size, false};
    const auto next = static_cast<std::uint8_t>(text[at + size]);
    // The mismatched byte is not counted, so the caller reads it again as a lead; for example, E0
    // 80 gives size 1, and then 80 becomes a second replacement.
    if (next < low || next > high) return {kReplacementCharacter, size, false};
    // Only the first continuation has a narrowed range.
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, size, true};
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8_at(text, at);
    out.push_back(point.value);
    at += point.size;
  }
  return out;
}

// The length follows the value, as in utf8_length; for example, U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t utf8_length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  return encode_utf8(decode_utf8(bytes));
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const CodePoint point = decode_utf8_at(bytes, at);
    if (!point.valid) return false;
    at += point.size;
  }
  return true;
}

}  // namespace quillpost::platform
