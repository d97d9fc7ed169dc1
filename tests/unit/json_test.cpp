/*
 * Checks that write_json_string gives a quoted JSON literal that escapes quotes, backslashes and
 * control bytes but leaves slashes, DEL, non-ASCII text and the two line separators as they are,
 * that append_json_string adds to existing text, and that the parser reads each literal back
 * unchanged.
 */
#include "quillpost/platform/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillpost::platform {
namespace {

using namespace std::string_literals;

TEST(JsonString, Escapes) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"https://app.example.com", R"("https://app.example.com")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"a\x01z", R"("a\u0001z")"},
      {"\x1f\x0b", R"("\u001f\u000b")"},
      {"nul\0end"s, R"("nul\u0000end")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"bücher ✓ 😀", "\"bücher ✓ 😀\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      {"';alert(1);//</script>", R"("';alert(1);//</script>")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(write_json_string(c.text), c.literal);
  }
}

TEST(JsonString, AppendsToExistingText) {
  std::string out = "const origin = ";
  append_json_string(out, "a\"b");
  out += ';';
  EXPECT_EQ(out, R"(const origin = "a\"b";)");
}

TEST(JsonString, ReadsBackAsTheSameText) {
  std::string every_ascii_byte;
  // All 128 ASCII bytes, zero included, go in one string.
  for (int c = 0; c < 0x80; ++c) every_ascii_byte += static_cast<char>(c);
  for (const std::string& text : {every_ascii_byte, "bücher ✓ 😀 \"quoted\"\n"s}) {
    const Json parsed = Json::parse(write_json_string(text));
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), text);
  }
}

}  // namespace
}  // namespace quillpost::platform
