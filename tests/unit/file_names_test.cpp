/*
 * Tests the helpers that turn an untrusted name into a file name and pick where a download lands.
 * Sanitizing strips path parts, controls and direction marks, trims the ends, limits the length
 * and guards reserved device names. unique_target then numbers or timestamps the name until it is
 * free of disk entries and in-flight paths. The fixture gives each test a fresh temporary folder
 * and a fixed clock. A seeded random run checks the sanitizer's guarantees over many odd inputs.
 */
#include "file_names.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quillpost/platform/url.h"
#include "unicode_text.h"

namespace quillpost {
namespace {

namespace fs = std::filesystem;

// A count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Counts Unicode scalar values of valid UTF-8.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (C3 A9) counts once.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

struct NameCase {
  std::string input;
  std::string expected;
};

// The cases show that path parts go at either separator, that quotes and controls are dropped
// while other forbidden characters become '_', that an empty result becomes "attachment", and that
// a bad byte becomes U+FFFD. In the last case the name is cut to 200 characters ("CON" plus 197
// blanks) and the blanks are trimmed, which leaves bare "CON" to be prefixed.
TEST(SanitizeFileName, Table) {
  const std::vector<NameCase> cases = {
      {"report.pdf", "report.pdf"},
      {"..\\..\\report.pdf", "report.pdf"},
      {"../../x.pdf", "x.pdf"},
      {"/etc/passwd", "passwd"},
      {"folder/", "attachment"},
      {"folder\\", "attachment"},
      {"", "attachment"},
      {".profile", "profile"},
      {" report.pdf. ", "report.pdf"},
      {". . ..  .", "attachment"},
      {"..", "attachment"},
      {"a<b>c?.txt", "a_b_c_.txt"},
      {"x*y:z|w.txt", "x_y_z_w.txt"},
      {"say \"hi\".txt", "say hi.txt"},
      {"tab\there.txt", "tabhere.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"del\x7f.txt", "del.txt"},
      {"c1\xC2\x85.txt", "c1\xC2\x85.txt"},  // U+0085 is white space only at the ends
      {"\xC2\x85trim\xC2\xA0", "trim"},
      {"con", "_con"},
      {"CON.txt", "_CON.txt"},
      {"Com1 .log", "_Com1 .log"},
      {"COM10", "COM10"},
      {"CONIN", "CONIN"},
      {"conin$.txt", "_conin$.txt"},
      {"lpt\xC2\xB9", "_lpt\xC2\xB9"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"bad\xFFname.txt", "bad\xEF\xBF\xBDname.txt"},
      // Direction controls go like the other controls, so no name shows as another one.
      {"evil\xE2\x80\xAEtxt.exe", "eviltxt.exe"},              // U+202E
      {"\xE2\x80\x8Frtl.pdf", "rtl.pdf"},                      // U+200F
      {"a\xE2\x80\x8E\xE2\x80\xAA\xE2\x80\xAD.txt", "a.txt"},  // U+200E, U+202A, U+202D
      {"b\xE2\x81\xA6\xE2\x81\xA9.txt", "b.txt"},              // U+2066, U+2069
      {"\xE2\x80\xAE .txt", "txt"},                            // gone before the ends are trimmed
      {"z\xE2\x80\x8D\xE2\x81\xAA.txt", "z\xE2\x80\x8D\xE2\x81\xAA.txt"},  // U+200D, U+206A stay
      {"CON" + repeat(" ", 250) + "abc", "_CON"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.input;
  }
}

TEST(LimitFileName, KeepsShortExtensionsWithinBothLimits) {
  // 196 + 4 = 200 characters, the character limit.
  EXPECT_EQ(limit_file_name(repeat("a", 300) + ".pdf"), repeat("a", 196) + ".pdf");
  // 118 two-byte characters plus ".pdf" make 240 bytes, the byte limit, while staying under 200
  // characters.
  EXPECT_EQ(limit_file_name(repeat("\xC3\xA9", 300) + ".pdf"), repeat("\xC3\xA9", 118) + ".pdf");
  // An extension over 16 bytes is no extension, and no earlier dot is tried instead.
  EXPECT_EQ(limit_file_name(repeat("b", 300) + "." + repeat("e", 19)), repeat("b", 200));
  // Short names stay untouched even when their extension is long.
  EXPECT_EQ(limit_file_name("a.b.averyveryverylongext"), "a.b.averyveryverylongext");
  // A cut that ends in blanks or dots loses them; nothing left is the fallback.
  EXPECT_EQ(limit_file_name(repeat("c", 198) + " ." + repeat("d", 30)), repeat("c", 198));
  EXPECT_EQ(limit_file_name("..."), "attachment");
  // Four-byte characters: 60 of them are 240 bytes.
  EXPECT_EQ(limit_file_name(repeat("\xF0\x9F\x93\x8E", 100)), repeat("\xF0\x9F\x93\x8E", 60));
  // A leading dot starts no extension.
  EXPECT_EQ(limit_file_name("." + repeat("d", 250)), "." + repeat("d", 199));
}

// Device names match in any case, with trailing blanks (including U+3000) or anything after a dot.
// COM/LPT accept the digits 0-9 and superscripts ¹²³ but not ⁴. A leading blank or a lookalike
// letter breaks the match.
TEST(IsReservedName, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"CON", true},
      {"con", true},
      {"Aux.txt", true},
      {"NUL .x", true},
      {"com0", true},
      {"LPT9.a.b", true},
      {"COM\xC2\xB2", true},
      {"LPT\xC2\xB3", true},
      {"CONOUT$", true},
      {"COM10", false},
      {"CONIN", false},
      {"CON1", false},
      {" CON", false},
      {"COM\xC2\xB4", false},
      {"", false},
      {"C\xC3\x96N", false},
      {"con\xE3\x80\x80", true},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_reserved_name(name), expected) << name;
  }
}

// Scheme, host (in any case) and port must all match, with 443 equal to no port. Relative, data,
// file and unparsable texts give nothing.
TEST(SameOriginUrl, Table) {
  const platform::Url hosted = platform::parse_url("https://app.quillpost.com").value();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://app.quillpost.com/a/b?x=1#f", true},
      {"https://app.quillpost.com:443/files/1", true},
      {"https://APP.quillpost.com/", true},
      {"http://app.quillpost.com/files/1", false},
      {"https://other.quillpost.com/files/1", false},
      {"https://app.quillpost.com:8443/files/1", false},
      {"/files/1", false},
      {"data:text/plain,hi", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& [text, expected] : cases) {
    auto url = same_origin_url(text, hosted);
    EXPECT_EQ(url.has_value(), expected) << text;
    if (url) {
      // The URL returned is the input as parsed, not one rebased onto hosted.
      EXPECT_EQ(url->href(), platform::parse_url(text)->href());
    }
  }
}

TEST(SamePath, IgnoresDoubledAndTrailingSeparators) {
  EXPECT_TRUE(same_path("/a/b/c", "/a//b/c/"));
  EXPECT_FALSE(same_path("/a/b", "/a/b/c"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
}

class UniqueTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "unique_target.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the buffer must be writable and folder is taken
    // from it afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }
  void touch(const std::string& name) { std::ofstream(folder / name) << "x"; }
  fs::path target(const std::string& name, const std::vector<fs::path>& reserved = {}) {
    return unique_target(folder, name, reserved, wall_now);
  }

  fs::path folder;
  // 1700000000123 ms since the epoch; it shows up verbatim as the timestamp suffix.
  std::chrono::system_clock::time_point wall_now{std::chrono::milliseconds(1700000000123)};
};

// The number goes before the last extension only. A leading-dot name has no extension, and a
// trailing dot is kept after the number.
TEST_F(UniqueTargetTest, NumberedVariants) {
  const std::vector<NameCase> cases = {
      {"report.pdf", "report (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},         {".profile", ".profile (1)"},
      {"trailing.", "trailing (1)."},
  };
  for (const auto& c : cases) {
    // Asked before the file exists, the name comes back unchanged, so the touch must follow this
    // check.
    EXPECT_EQ(target(c.input), folder / c.input) << "free at first";
    touch(c.input);
    EXPECT_EQ(target(c.input), folder / c.expected);
  }
}

TEST_F(UniqueTargetTest, InFlightPathsAndLinksAreTaken) {
  const std::vector<fs::path> reserved = {folder / "report.pdf", folder / "." / "x"};
  EXPECT_EQ(target("report.pdf", reserved), folder / "report (1).pdf");
  // A reserved path with doubled and trailing separators still takes the name.
  EXPECT_EQ(target("report.pdf", {fs::path(folder.string() + "//report.pdf/")}),
            folder / "report (1).pdf");
  // A link whose target is missing still occupies its name.
  fs::create_symlink(folder / "nowhere", folder / "dangling.txt");
  EXPECT_EQ(target("dangling.txt"), folder / "dangling (1).txt");
  touch("report (1).pdf");
  // "(1)" is now on disk and the original is reserved, so numbering moves to 2.
  EXPECT_EQ(target("report.pdf", reserved), folder / "report (2).pdf");
}

TEST_F(UniqueTargetTest, AllVariantsTakenGivesTheTimeStamp) {
  touch("a.txt");
  // With 1 to 999 all taken, numbering gives up and the millisecond timestamp is used.
  for (int n = 1; n <= 999; ++n) touch("a (" + std::to_string(n) + ").txt");
  EXPECT_EQ(target("a.txt"), folder / "a (1700000000123).txt");
  // A time before the epoch is clamped to 0.
  wall_now = std::chrono::system_clock::time_point(-std::chrono::milliseconds(5));
  EXPECT_EQ(target("a.txt"), folder / "a (0).txt");
}

// The file system holds 255 bytes of a name: a variant of a long name keeps only as much of its
// stem, whole characters, as fits beside the number and the extension.
TEST_F(UniqueTargetTest, VariantsOfLongNamesFitTheFileSystem) {
  const std::string e_acute = "\xC3\xA9";
  auto repeat = [](const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
  };
  // The byte arithmetic: 236 + 4 + 4 = 244; 247 + 4 + 4 = 255; 123 × 2 = 246 fits the 247 bytes of
  // room; and "c." + 249 + " (1)" = 255.
  const std::vector<NameCase> cases = {
      // The longest name the rules give keeps all of it beside a small number.
      {repeat("a", 236) + ".pdf", repeat("a", 236) + " (1).pdf"},
      // A name as long as the file system allows, as the save dialog may give it.
      {repeat("b", 251) + ".pdf", repeat("b", 247) + " (1).pdf"},
      // Two-byte characters are kept whole: 247 bytes of room hold 123 of them.
      {repeat(e_acute, 125) + ".pdf", repeat(e_acute, 123) + " (1).pdf"},
      // An extension with no room beside the number is cut with the rest of the name.
      {"c." + repeat("d", 253), "c." + repeat("d", 249) + " (1)"},
  };
  for (const auto& c : cases) {
    touch(c.input);
    const fs::path variant = target(c.input);
    EXPECT_EQ(variant, folder / c.expected) << c.input.size();
    EXPECT_LE(variant.filename().native().size(), kLongestStoredName);
  }
}

TEST_F(UniqueTargetTest, TimeStampedVariantOfTheLongestNameFits) {
  const std::string stem(236, 'a');
  touch(stem + ".pdf");
  for (int n = 1; n <= 999; ++n) touch(stem + " (" + std::to_string(n) + ").pdf");
  // 236 + 16 (" (1700000000123)") + 4 = 256 bytes, so one stem byte is dropped to reach 255.
  EXPECT_EQ(target(stem + ".pdf"), folder / (stem.substr(1) + " (1700000000123).pdf"));
}

// Any name gives one safe file name: never empty, no separator or control character, no
// direction control, never reserved, within the limits, valid UTF-8. The long run lives in the
// benchmarks.
TEST(SanitizeFileName, RandomNamesStaySafe) {
  // A fixed seed makes any failure reproducible.
  std::mt19937 random(20261215);
  // The pieces mix separators, forbidden characters, reserved-name fragments, superscripts,
  // direction controls, odd blanks, stray and truncated UTF-8 bytes, and NUL.
  const std::vector<std::string> pieces = {"/",
                                           "\\",
                                           ".",
                                           " ",
                                           "\t",
                                           "\"",
                                           "*",
                                           ":",
                                           "<",
                                           ">",
                                           "?",
                                           "|",
                                           "CON",
                                           "lpt",
                                           "1",
                                           "\xC2\xB9",
                                           "$",
                                           "\xE2\x80\x8F",
                                           "\xC2\xA0",
                                           "\xFF",
                                           "\xC3",
                                           "\xE2\x80",
                                           "a",
                                           "Z",
                                           "pdf",
                                           "\xC3\xA9",
                                           "\xF0\x9F\x93\x8E",
                                           "in",
                                           "\x7f",
                                           std::string(1, '\0'),
                                           "\xE3\x80\x80",
                                           "\xE2\x80\xAE",
                                           "\xE2\x81\xA7"};
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    // Every seventh round allows up to 400 parts so the length limits get hit; the others stay
    // short.
    const int parts = std::uniform_int_distribution<int>(0, round % 7 == 0 ? 400 : 24)(random);
    for (int i = 0; i < parts; ++i) {
      // About one part in five is a random byte, which often makes the UTF-8 invalid.
      if (random() % 5 == 0) {
        name.push_back(static_cast<char>(random() % 256));
      } else {
        name += pieces[random() % pieces.size()];
      }
    }
    const std::string safe = sanitize_file_name(name);
    ASSERT_FALSE(safe.empty()) << name;
    // The explicit length of 3 keeps the NUL in the search set; a bare literal would end before
    // it.
    ASSERT_EQ(safe.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
    ASSERT_FALSE(is_reserved_name(safe)) << name;
    ASSERT_LE(safe.size(), kFileNameByteLimit) << name;
    ASSERT_LE(characters(safe), kFileNameCharLimit) << name;
    // replace_invalid_utf8 leaves valid text unchanged, so equality shows the result is valid
    // UTF-8.
    ASSERT_EQ(replace_invalid_utf8(safe), safe) << name;
    for (char32_t c : decode_utf8(safe)) ASSERT_FALSE(is_bidi_control(c)) << name;
    ASSERT_NE(safe, ".");
    ASSERT_NE(safe, "..");
  }
}

}  // namespace
}  // namespace quillpost
