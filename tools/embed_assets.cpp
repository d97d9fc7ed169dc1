// Build-time embedder: turns the loader page and the default icon into a C++ source file.
//
// Usage: quillpost_embed_assets --out FILE --loader DIR --icon ICO
//
// Reads DIR/index.html, DIR/loader.js and DIR/loader.css, stores each Brotli-compressed,
// computes the content-security-policy hash of loader.js, decodes the first (32-pixel PNG)
// image of ICO to RGBA, and writes FILE defining the functions of context/embedded_assets.h.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "generator_io.h"

namespace {

using quillpost::tools::fail;
using quillpost::tools::read_input;
using quillpost::tools::write_output;

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;
constexpr std::uint32_t kIconSize = 32;

struct LoaderFile {
  std::string_view key;
  std::string_view file_name;
  std::string_view symbol;
};

// The order of the table's entries.
constexpr LoaderFile kLoaderFiles[] = {
    {"/loader.js", "loader.js", "kLoaderJs"},
    {"/index.html", "index.html", "kIndexHtml"},
    {"/loader.css", "loader.css", "kLoaderCss"},
};

struct Options {
  fs::path out;
  fs::path loader_dir;
  fs::path icon;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) fail("option " + std::string(flag) + " needs a value");
    const char* value = argv[++i];
    if (flag == "--out") {
      options.out = value;
    } else if (flag == "--loader") {
      options.loader_dir = value;
    } else if (flag == "--icon") {
      options.icon = value;
    } else {
      fail("unknown option " + std::string(flag));
    }
  }
  if (options.out.empty() || options.loader_dir.empty() || options.icon.empty()) {
    fail("usage: quillpost_embed_assets --out FILE --loader DIR --icon ICO");
  }
  return options;
}

Bytes brotli_compress(const std::string& plain, const fs::path& source) {
  const auto* input = reinterpret_cast<const std::uint8_t*>(plain.data());
  Bytes stored(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t stored_size = stored.size();
  if (stored.empty() ||
      !BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, plain.size(),
                             input, &stored_size, stored.data())) {
    fail("Brotli compression failed for " + source.string());
  }
  stored.resize(stored_size);

  // The program decompresses these streams on every request: make sure they round-trip.
  std::string check(plain.size(), '\0');
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &check_size,
                              reinterpret_cast<std::uint8_t*>(check.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != plain.size() || check != plain) {
    fail("Brotli stream of " + source.string() + " does not decompress to the file");
  }
  return stored;
}

// "'sha256-" + standard base64 of the SHA-256 of the exact bytes + "'".
std::string script_hash(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  constexpr std::size_t kEncodedSize =
      sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL);
  char encoded[kEncodedSize];
  sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(encoded) + "'";
}

std::uint32_t read_le(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// The pixels of the first image of an ICO file, which must be a 32 x 32 PNG entry.
Bytes first_icon_image(const fs::path& path) {
  const std::string ico = read_input(path);
  const std::string name = path.string();
  constexpr std::size_t kHeaderSize = 6, kEntrySize = 16;
  if (ico.size() < kHeaderSize + kEntrySize || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1 ||
      read_le(ico, 4, 2) == 0) {
    fail(name + " is not an icon file");
  }
  const std::uint32_t size = read_le(ico, kHeaderSize + 8, 4);
  const std::uint32_t offset = read_le(ico, kHeaderSize + 12, 4);
  if (offset > ico.size() || size > ico.size() - offset) {
    fail("the first image of " + name + " lies outside the file");
  }
  const std::string_view png(ico.data() + offset, size);
  if (png.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(png.data()), 0, 8) != 0) {
    fail("the first image of " + name + " is not PNG-compressed");
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    fail("cannot decode the first image of " + name + ": " + image.message);
  }
  if (image.width != kIconSize || image.height != kIconSize) {
    png_image_free(&image);
    fail("the first image of " + name + " is " + std::to_string(image.width) + "x" +
         std::to_string(image.height) + ", not 32x32");
  }
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    fail("cannot decode the first image of " + name + ": " + image.message);
  }
  return pixels;
}

void write_array(std::ostream& out, std::string_view symbol, const Bytes& bytes) {
  out << "constexpr std::uint8_t " << symbol << "[" << bytes.size() << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ");
    char cell[8];
    std::snprintf(cell, sizeof cell, "0x%02x,", bytes[i]);
    out << cell;
  }
  out << "\n};\n\n";
}

std::string generate(const Options& options) {
  std::ostringstream out;
  out << "// Generated by quillpost_embed_assets from the loader page and the bundle icon.\n"
         "// Do not edit: the build writes it again whenever an input changes.\n\n"
         "#include \"context/embedded_assets.h\"\n\n"
         "#include <cstdint>\n\n"
         "namespace quillpost::context {\n"
         "namespace {\n\n";
  std::string hash;
  for (const LoaderFile& file : kLoaderFiles) {
    const fs::path source = options.loader_dir / file.file_name;
    const std::string plain = read_input(source);
    if (file.key == "/loader.js") hash = script_hash(plain);
    write_array(out, file.symbol, brotli_compress(plain, source));
  }
  write_array(out, "kDefaultIcon", first_icon_image(options.icon));
  out << "}  // namespace\n\n"
         "platform::AssetTable embedded_asset_table() {\n"
         "  return platform::AssetTable{\n"
         "      .files = {";
  for (const LoaderFile& file : kLoaderFiles) {
    out << "{\"" << file.key << "\", " << file.symbol << "}"
        << (&file == std::end(kLoaderFiles) - 1 ? "" : ", ");
  }
  out << "},\n"
         "      .global_script_hashes = {\""
      << hash
      << "\"},\n"
         "      .page_hashes = {{\"/index.html\", {}}},\n"
         "  };\n"
         "}\n\n"
         "platform::RgbaImage default_icon() {\n"
         "  return platform::RgbaImage{"
      << kIconSize << ", " << kIconSize
      << ", kDefaultIcon};\n"
         "}\n\n"
         "}  // namespace quillpost::context\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) fail("libsodium failed to initialise");
    const Options options = parse_options(argc, argv);
    write_output(options.out, generate(options));
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "quillpost_embed_assets: error: " << failure.what() << "\n";
    return 1;
  }
}
