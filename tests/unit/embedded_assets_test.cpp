/*
 * Checks the embedded asset table and default icon against the files in the source tree, read by
 * path under QUILLPOST_SOURCE_DIR. Served assets must decompress to the same bytes as their
 * sources. The script hash must be the base64 SHA-256 of loader.js. The icon pixels must equal
 * those that libpng decodes straight from icons/icon.ico. The helpers read raw bytes, pull
 * little-endian fields from the ICO directory, and decode its first PNG entry with no help from
 * the embedder.
 */
#include "context/embedded_assets.h"

#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillpost::context {
namespace {

// The path is the source directory joined to the relative path. A missing file records a failure
// but still returns an empty string, so the test runs on and fails again at the comparison.
std::string read_source_file(std::string_view relative) {
  const std::string path = std::string(QUILLPOST_SOURCE_DIR) + "/" + std::string(relative);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads four bytes from at, lowest first, with no bounds check, so the caller must keep at + 4
// within bytes. For example, bytes 01 02 00 00 give 513.
std::uint32_t little_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  return value;
}

// The RGBA pixels of the first image of icons/icon.ico, decoded independently of the embedder.
std::vector<std::uint8_t> first_ico_image_pixels() {
  const std::string ico = read_source_file("icons/icon.ico");
  // 22 bytes cover the 6-byte ICO header plus the first directory entry up to the end of its
  // offset field at 18..21.
  if (ico.size() < 22) return {};
  // In the first directory entry, byte 8 holds the image's data size and byte 12 its offset in the
  // file.
  const std::uint32_t size = little_endian(ico, 6 + 8);
  const std::uint32_t offset = little_endian(ico, 6 + 12);
  // Comparing size with ico.size() - offset keeps offset + size from overflowing.
  if (offset > ico.size() || size > ico.size() - offset) return {};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Only the header is parsed here, so a non-PNG entry fails at this step and yields an empty
  // vector.
  if (!png_image_begin_read_from_memory(&image, ico.data() + offset, size)) return {};
  // The format is set after the header is read, so libpng converts whatever the entry stores into
  // 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE for RGBA is width * height * 4, so 32 * 32 * 4 = 4096 bytes.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, which is the layout the test compares against.
  if (image.width != 32 || image.height != 32 ||
      !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  return pixels;
}

TEST(EmbeddedAssetsTest, StoresTheThreeLoaderFilesThatDecompressToTheSources) {
  const platform::AssetTable table = embedded_asset_table();
  // The three files are checked by index, so both their count and their order matter.
  ASSERT_EQ(table.files.size(), 3u);
  const struct {
    std::string_view key, source;
  } files[] = {
      {"/loader.js", "loader/loader.js"},
      {"/index.html", "loader/index.html"},
      {"/loader.css", "loader/loader.css"},
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].key);
    EXPECT_EQ(table.files[i].key, files[i].key);
    const std::string plain = read_source_file(files[i].source);
    // The stored brotli bytes must be smaller than the source, or the compression gained nothing.
    EXPECT_LT(table.files[i].brotli.size(), plain.size());
    const std::optional<std::string> served = table.get(files[i].key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, plain);
  }
}

// The expected hash is built from loader.js on disk, so any edit to the script must also reach the
// table.
TEST(EmbeddedAssetsTest, ScriptHashIsTheSha256OfLoaderJs) {
  const std::string script = read_source_file("loader/loader.js");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // ENCODED_LEN includes the terminating NUL, so sodium_bin2base64 has room to end the string.
  char encoded[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

  const platform::AssetTable table = embedded_asset_table();
  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  const std::string& hash = table.global_script_hashes[0];
  // 32 digest bytes give 44 base64 characters; with "'sha256-" (8) and the closing quote (1), that
  // makes 53.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(hash, "'sha256-" + std::string(encoded) + "'");
  ASSERT_EQ(table.page_hashes.size(), 1u);
  // index.html has no page-specific hashes, so hashes_for must yield exactly the single global
  // script hash.
  EXPECT_TRUE(table.page_hashes.at("/index.html").empty());
  EXPECT_EQ(table.hashes_for("/index.html"), std::vector<std::string>{hash});
}

TEST(EmbeddedAssetsTest, DefaultIconIsTheFirstImageOfTheBundleIcon) {
  const platform::RgbaImage icon = default_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes each = 4096.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  const std::vector<std::uint8_t> expected = first_ico_image_pixels();
  ASSERT_EQ(expected.size(), 4096u);
  EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(), expected.begin()));
  // Referred to in place: every call answers the same constant pixels.
  EXPECT_EQ(default_icon().pixels.data(), icon.pixels.data());
}

}  // namespace
}  // namespace quillpost::context
