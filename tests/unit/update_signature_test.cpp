// The updater's signature check against signatures made here by the real minisign command.
#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "minisign.h"

namespace quillpost::platform::updater {
namespace {

namespace fs = std::filesystem;

// Streams the whole file through its buffer in binary mode, so CR LF pairs and a missing final
// line feed reach the verifier byte for byte.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps the text exactly as given; the unnamed stream is flushed and closed at the end
// of this statement, before the minisign commands read the file.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Produces padded standard base64, the form the key setting is read in. For example, 3 bytes give
// 4 characters, and ENCODED_LEN reserves 5 because it counts the terminating NUL that
// sodium_bin2base64 writes.
std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL so the string holds only the encoded characters.
  text.resize(text.size() - 1);
  return text;
}

// getline removes each '\n', so a file ending in a line feed gives no empty last element, while a
// '\r' before the '\n' stays part of the line.
std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends every line, the last one included, with '\n'; split_lines then join_lines therefore turns a
// file without a final line feed into one with it.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  return file;
}

// Replaces the base64 character at `index` of a line by another, keeping the line valid base64.
std::string flip_base64(std::string line, std::size_t index) {
  // 'A' becomes 'B' and every other character becomes 'A', so the character always changes and the
  // decoded bytes under it change too.
  line[index] = line[index] == 'A' ? 'B' : 'A';
  return line;
}

// Two key pairs and a package signed by the first, all made by minisign in a fresh folder.
class SignatureTest : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real folder. The chain makes
  // key one and key two without passwords (-W), signs the package with key one and a trusted
  // comment, signs it again in the legacy format (-l), and signs it with key two. The minisign
  // command must be on the PATH.
  static void SetUpTestSuite() {
    std::string pattern = (fs::path(testing::TempDir()) / "signature_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = new fs::path(pattern);
    write_text(*folder_ / "package", "the package's bytes\n");
    std::string make = "cd " + folder_->string() +
                       " && minisign -G -W -p one.pub -s one.key >/dev/null"
                       " && minisign -G -W -p two.pub -s two.key >/dev/null"
                       " && minisign -S -s one.key -m package -x package.sig -t 'build 0.9.0'"
                       " >/dev/null"
                       " && minisign -S -l -s one.key -m package -x legacy.sig >/dev/null"
                       " && minisign -S -s two.key -m package -x other.sig >/dev/null";
    // The && chain stops at the first failing command, so status 0 means every file was made; the
    // command is printed on failure.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }

  // Always checks with key one. The setting is the base64 of the whole one.pub file, the form
  // read_public_key_setting takes. A bad key fails the test and is also returned as an Error, so
  // *key is never read. The package is viewed as bytes without a copy.
  static Status verify(std::string_view signature_file, std::string_view package) {
    auto key = read_public_key_setting(base64(read_text(*folder_ / "one.pub")));
    EXPECT_TRUE(key.ok()) << (key ? "" : key.error());
    if (!key) return Error{key.error()};
    return verify_minisign(
        *key, signature_file,
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()));
  }

  static std::string file(const char* name) { return read_text(*folder_ / name); }

  // Shared by every test in the suite; set once in SetUpTestSuite and freed in TearDownTestSuite.
  static fs::path* folder_;
};

fs::path* SignatureTest::folder_ = nullptr;

TEST_F(SignatureTest, TheSignatureMinisignMadePasses) {
  std::string package = file("package");
  Status status = verify(file("package.sig"), package);
  EXPECT_TRUE(status.ok()) << status.error();
  // The untrusted comment is outside the signature: changing it changes nothing.
  auto lines = split_lines(file("package.sig"));
  lines[0] = "untrusted comment: anything at all";
  EXPECT_TRUE(verify(join_lines(lines), package).ok());
}

// The four lines are the untrusted comment, the base64 signature (2 bytes algorithm, 8 bytes key
// id, 64 bytes signature), the trusted comment, and the global signature. Every 4 characters
// decode to 3 bytes, so index 1 falls in the algorithm bytes, index 5 in bytes 3 to 5 of the key
// id, and index 40 in bytes 30 to 32 of the signature.
TEST_F(SignatureTest, EveryAlterationIsRefused) {
  const std::string package = file("package");
  const std::string signature = file("package.sig");
  const auto lines = split_lines(signature);
  ASSERT_EQ(lines.size(), 4u);
  auto altered = [&](std::size_t index, std::string line) {
    auto copy = lines;
    copy[index] = std::move(line);
    return join_lines(copy);
  };
  auto without = [&](std::size_t index) {
    auto copy = lines;
    copy.erase(copy.begin() + static_cast<long>(index));
    return join_lines(copy);
  };
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  std::string flipped_package = package;
  // Flips the lowest bit of the package's fourth byte, so the length stays the same.
  flipped_package[3] ^= 1;

  struct Case {
    const char* name;
    std::string signature;
    std::string package;
  };
  // The last line holds a 64-byte global signature as 88 characters ending in "==", so cutting 2
  // characters removes only the padding. The legacy signature is made by key one, so only its
  // algorithm is refused.
  const Case cases[] = {
      {"a bit of the package", signature, flipped_package},
      {"a byte more package", signature, package + "x"},
      {"the package cut short", signature, package.substr(0, package.size() - 1)},
      {"the algorithm tag", altered(1, flip_base64(lines[1], 1)), package},
      {"the key id", altered(1, flip_base64(lines[1], 5)), package},
      {"the signature", altered(1, flip_base64(lines[1], 40)), package},
      {"the trusted comment", altered(2, lines[2] + " "), package},
      {"the trusted comment's text", altered(2, "trusted comment: build 9.9.9"), package},
      {"the global signature", altered(3, flip_base64(lines[3], 10)), package},
      {"a signature of the other key", file("other.sig"), package},
      {"the legacy algorithm", file("legacy.sig"), package},
      {"no global signature", without(3), package},
      {"no trusted comment", without(2), package},
      {"no untrusted comment", without(0), package},
      {"an extra line", signature + "more\n", package},
      {"no final line feed", signature.substr(0, signature.size() - 1), package},
      {"lines in another order", join_lines({lines[0], lines[2], lines[1], lines[3]}), package},
      {"line ends CR LF", crlf, package},
      {"bad base64 in the signature", altered(1, "!" + lines[1].substr(1)), package},
      {"padding missing", altered(3, lines[3].substr(0, lines[3].size() - 2)), package},
      {"an empty file", "", package},
  };
  // Every refusal must carry the same opening words, whatever the cause. The if keeps error() from
  // being read on a success.
  for (const auto& test : cases) {
    Status status = verify(test.signature, test.package);
    EXPECT_FALSE(status.ok()) << test.name;
    if (!status.ok()) {
      EXPECT_TRUE(status.error().starts_with("The update package's signature is not valid"))
          << test.name << ": " << status.error();
    }
  }
}

// The setting must be the base64 of the whole public-key file, final line feed included, and
// anything else fails.
TEST_F(SignatureTest, TheKeySettingIsReadStrictly) {
  std::string key_file = file("one.pub");
  EXPECT_TRUE(read_public_key_setting(base64(key_file)).ok());
  const std::string bad[] = {
      "",                                               // a build without a key
      base64(key_file) + "=",                           // not base64
      base64(key_file.substr(0, key_file.size() - 1)),  // no final line feed
      base64("untrusted comment: x\nnot a key\n"),
      base64(file("package.sig")),  // a signature, not a key
  };
  for (const auto& setting : bad) {
    EXPECT_FALSE(read_public_key_setting(setting).ok()) << setting;
  }
  // An empty setting gets its own message rather than a decoding error.
  EXPECT_EQ(read_public_key_setting("").error(),
            "This build has no update key, so it cannot install updates");
}

}  // namespace
}  // namespace quillpost::platform::updater
