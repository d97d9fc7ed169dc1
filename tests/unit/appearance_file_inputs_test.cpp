// Generated inputs in the manner of the JSON parsing test suites, each read as appearance.json:
// files every parser must accept, files every parser must reject, files where parsers differ,
// and byte-level mutations of the record. None may crash, every rejected file gives the
// defaults, and every result is a normalised record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "appearance.h"
#include "fake_application.h"

namespace quillpost {
namespace {

namespace fs = std::filesystem;

// Each test writes bytes to appearance.json in a fresh temporary folder, points the fake
// application's config folder at it, calls load_appearance and compares the result with kDefaults
// or an expected record. Google Test builds a new fixture for each test: the constructor makes the
// folder and the destructor removes it, so no test sees another's file. Within one test, load
// rewrites the same file on every call, so each loop step reads only its own bytes. kDefaults is
// the record every rejected file must give.
const Appearance kDefaults{"quillpost", "solid", "off"};

class AppearanceInputsTest : public ::testing::Test {
 protected:
  AppearanceInputsTest() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable buffer
    // such as a non-const string's data().
    std::string pattern = (fs::temp_directory_path() / "quillpost-inputs-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    app.config_folder_path = folder_;
  }
  ~AppearanceInputsTest() override {
    std::error_code code;
    // The error_code overload is used so that a failed removal does not throw out of a destructor.
    fs::remove_all(folder_, code);
  }

  Appearance load(const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, before
    // load_appearance opens the file. Truncation matters because a shorter text must not leave the
    // tail of a longer earlier one.
    std::ofstream(folder_ / "appearance.json", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return load_appearance(app);
  }

  // Holds for any loaded record, accepted or rejected: the icon and style are exact entries of
  // their tables and transparency is exactly "off".
  static bool normalised(const Appearance& a) {
    return std::find(kAppIcons.begin(), kAppIcons.end(), a.icon) != kAppIcons.end() &&
           std::find(kIconStyles.begin(), kIconStyles.end(), a.icon_style) != kIconStyles.end() &&
           a.transparency == "off";
  }

  fs::path folder_;
  testing::FakeApplication app;
};

// Builds strings holding bytes that a C string literal would end early or cannot spell plainly.
// For example, bytes({'[', 0, ']'}) is three bytes with a NUL in the middle, while the literal
// "[\0]" read as a C string stops after '['.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Texts no JSON parser may accept, alone and as the value of a known key.
std::vector<std::string> invalid_texts() {
  std::vector<std::string> texts = {
      "[1 true]",
      "[\"a\",]",
      "{\"a\":1,}",
      "{,}",
      "[,]",
      "[",
      "{",
      "]",
      "}",
      "[\"a\"",
      "{\"icon\"}",
      "{\"icon\":}",
      "{\"icon\" \"moss\"}",
      "{icon:\"moss\"}",
      "{'icon':'moss'}",
      "['moss']",
      "[012]",
      "[+1]",
      "[0x1]",
      "[- 1]",
      "[.123]",
      "[1.]",
      "[1e]",
      "[1e+]",
      "[-]",
      "[1 000.0]",
      "[Infinity]",
      "[NaN]",
      "[-Infinity]",
      "[tru]",
      "[nul]",
      "[True]",
      "[NULL]",
      "[\"\\x00\"]",
      "[\"\\uqqqq\"]",
      "[\"\\u12\"]",
      "[\"\\\"]",
      "[\"\\a\"]",
      "[\"a\nb\"]",
      "[\"a\tb\"]",
      bytes({'[', '"', 0x1f, '"', ']'}),
      "[\"abc",
      "[\f]",
      "[1]x",
      "[1]]",
      "{\"a\":\"b\"}#{}",
      "[1]//c",
      "/* c */[]",
      "[1,,2]",
      "[,1]",
      "{\"a\" : 1 : 2}",
      "{\"a\":1 \"b\":2}",
      "{\"a\"::1}",
      "{1:1}",
      "{null:1}",
      "[\"\xe2\x81\xa0\"]x",
      "\xe2\x81\xa0[]",
      "\xef\xbb\xbf",
      "\xef\xbb\xbf[]",
      "\xef\xbb\xbf{}",
      "[\"\xff\"]",
      "[\"\xc0\xaf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xe6\x97\"]",
      "[\"\xf0\x9f\x98\"]",
      "[\"\\ud800\"]",
      "[\"\\udc00\"]",
      "[\"\\ud800\\u0041\"]",
      "[1e999]",
      "[-1e999]",
      bytes({'[', 0, ']'}),
      bytes({'[', '1', ']', 0}),
      std::string(100000, '['),
      std::string(100000, '{'),
      "[" + std::string(5000, '1') + "e99999]",
  };
  return texts;
}

TEST_F(AppearanceInputsTest, InvalidFilesGiveTheDefaults) {
  for (const std::string& text : invalid_texts()) {
    // Each text is tried three ways: alone, as the iconStyle value after a valid icon, and as the
    // second array element after "moss". A valid first part must therefore not survive an invalid
    // remainder. Failure messages are cut to 40 bytes because some inputs are 100000 bytes long.
    EXPECT_EQ(load(text), kDefaults) << text.substr(0, 40);
    EXPECT_EQ(load("{\"icon\":\"moss\",\"iconStyle\":" + text + "}"), kDefaults)
        << text.substr(0, 40);
    EXPECT_EQ(load("[\"moss\"," + text + "]"), kDefaults) << text.substr(0, 40);
  }
}

TEST_F(AppearanceInputsTest, ValidJsonThatIsNoRecordGivesTheDefaults) {
  // Every text is well-formed JSON but not a record. Some are not an object or array at all, some
  // put a non-string under a known key or in an element, and one array has four elements.
  for (const char* text :
       {"null", "true", "false", "0", "-0.0e-0", "1E22", "\"moss\"", "\"\"", "[null]", "[[]]",
        "[{}]", "[1]", "[\"moss\",\"clear\",\"off\",1]", "{\"icon\":[]}", "{\"icon\":{}}",
        "{\"icon\":true}", "{\"icon\":-1}", "{\"iconStyle\":null}", "{\"transparency\":0}"}) {
    EXPECT_EQ(load(text), kDefaults) << text;
  }
}

TEST_F(AppearanceInputsTest, ValidRecordsAreReadWhateverTheirOtherContent) {
  const std::vector<std::string> extras = {
      "null",
      "[]",
      "{}",
      "1e308",
      "-123456789012345678901234567890",
      "\"\\u0000\"",
      "\"\\ud834\\udd1e\"",
      "\"\xf0\x9d\x84\x9e\"",
      "\"\\/\\b\\f\\n\\r\\t\"",
      std::string(500, '[') + std::string(500, ']'),
      std::string(100000, '[') + std::string(100000, ']'),
      "{\"icon\":1,\"icon\":[{\"iconStyle\":null}]}",
  };
  for (const std::string& extra : extras) {
    // Each extra value sits under the unknown keys x and y, both before and between the known
    // keys. The last extra repeats "icon" only inside a nested value, and the record is still
    // read.
    EXPECT_EQ(load("{\"x\":" + extra + ",\"icon\":\"paper\",\"y\":" + extra +
                   ",\"iconStyle\":\"frosted\"}"),
              (Appearance{"paper", "frosted", "off"}))
        << extra.substr(0, 40);
  }
  EXPECT_EQ(load("[\"\\u0000\",\"clear\"]"), (Appearance{"quillpost", "clear", "off"}));
  EXPECT_EQ(load(" \t\r\n[\"slate\"] \t\r\n"), (Appearance{"slate", "solid", "off"}));
  EXPECT_EQ(load("{\"icon\":\"moss\",\"transparency\":\"\\ud834\\udd1e\"}"),
            (Appearance{"moss", "solid", "off"}));
}

TEST_F(AppearanceInputsTest, MutatedRecordsNeverCrashAndAlwaysNormalise) {
  const std::string record = appearance_json({"moss", "clear", "off"});
  // A fixed seed produces the same 3000 mutated texts on every run, so the bounds on the rejected
  // count stay repeatable.
  std::mt19937 random(20261215);
  std::size_t rejected = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = record;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // at may equal the text's size. That position is valid only for insert and resize, which is
      // why the replace and erase cases check the bound.
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 4) {
        case 0:  // replace a byte with any byte
          if (at < text.size()) text[at] = static_cast<char>(random() % 256);
          break;
        case 1:  // insert a byte that means something to JSON
          text.insert(at, 1, "{}[],:\"\\ 0ae-\xff\xc3"[random() % 16]);
          break;
        case 2:  // remove a byte
          if (at < text.size()) text.erase(at, 1);
          break;
        default:  // cut the file short
          text.resize(at);
      }
    }
    const Appearance loaded = load(text);
    // A mutation that keeps the file parseable but changes a name must still normalise.
    EXPECT_TRUE(normalised(loaded)) << text;
    if (loaded == kDefaults) ++rejected;
  }
  // Most mutations break the record; some keep it whole or only change a name.
  EXPECT_GT(rejected, 1000u);
  // Some mutations leave the record whole. For example, a cut with at equal to the text's size
  // resizes it to its own length.
  EXPECT_LT(rejected, 3000u);
}

}  // namespace
}  // namespace quillpost
