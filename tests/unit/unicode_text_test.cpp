#include "unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillpost {
namespace {

constexpr char32_t R = kReplacementCharacter;

TEST(DecodeUtf8, EachMaximalMalformedPartIsOneReplacement) {
  // (bytes, code points), as the Encoding Standard's decoder reads them.
  const std::vector<std::pair<std::string, std::u32string>> cases = {
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xF0\x9F\x93\x8E", U"\U0001F4CE"},
      {"\xFF", {R}},
      {"\xC3", {R}},  // cut after its lead byte
      {"\xE2\x82"
       "A",
       {R, U'A'}},  // one replacement for the whole cut sequence
      {"\xF0\x9F\x93"
       "x",
       {R, U'x'}},
      {"\xE0\x80\x80", {R, R, R}},         // overlong
      {"\xC0\xAF", {R, R}},                // overlong
      {"\xED\xA0\x80", {R, R, R}},         // a surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
      {"\x80"
       "b",
       {R, U'b'}},            // a lone continuation byte
      {"\xEF\xBF\xBD", {R}},  // U+FFFD itself is valid
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(decode_utf8(bytes), expected) << testing::PrintToString(bytes);
    EXPECT_EQ(replace_invalid_utf8(bytes), encode_utf8(expected));
  }
  const CodePoint cut = decode_utf8_at(
      "\xE2\x82"
      "A",
      0);
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.size, 2u);
  const CodePoint emoji = decode_utf8_at("x\xF0\x9F\x93\x8E", 1);
  EXPECT_TRUE(emoji.valid);
  EXPECT_EQ(emoji.size, 4u);
  EXPECT_EQ(emoji.value, U'\U0001F4CE');
}

TEST(UnicodeText, CountsAndCutsByScalarValue) {
  EXPECT_EQ(count_scalar_values("a\xC3\xA9\xF0\x9F\x93\x8E"), 3u);
  EXPECT_EQ(count_scalar_values("\xE2\x82"), 2u);  // each malformed byte counts once
  EXPECT_EQ(prefix_bytes_beyond("a\xC3\xA9z", 2), 3u);
  EXPECT_EQ(prefix_bytes_beyond("a\xC3\xA9", 2), std::nullopt);
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80 a b\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode_white_space(" a\xFF"), std::nullopt);
}

TEST(UnicodeText, BidirectionalControls) {
  for (char32_t c :
       {0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) {
    EXPECT_TRUE(is_bidi_control(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x200D, 0x2029, 0x202F, 0x2065, 0x206A, 0x061C, 0x61}) {
    EXPECT_FALSE(is_bidi_control(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace quillpost
