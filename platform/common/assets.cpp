/*
 * Serves the brotli-compressed stored assets of AssetTable, decompressing them again on each get
 * or list, and joins global and per-page script hashes. It also parses, prints and orders semantic
 * versions. Parsing splits off the build at the first '+', then the pre-release at the first '-',
 * then requires exactly three dot-separated numbers. Ordering ignores the build part.
 */
#include "quillpost/platform/context.h"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace quillpost::platform {

namespace {

// The output buffer starts at four times the input, and at least 256 bytes, and doubles whenever
// the decoder asks for more room. next_out is recomputed from out.data() each round because a
// resize can move the buffer, and produced carries the bytes already written across resizes.
std::optional<std::string> decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  // A decoder that cannot be created yields none, the same as bad data.
  if (!decoder) return std::nullopt;
  std::string out(std::max<std::size_t>(stored.size() * 4, 256), '\0');
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t produced = 0;
  for (;;) {
    std::size_t available_out = out.size() - produced;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // available_out is what is left unwritten, so out.size() minus it is the total written so far.
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not what was written.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

// Only ASCII letters, digits and '-' are allowed.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" passes and "01" does not. from_chars fails for values above 2^64-1, which also gives none.
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class NumericLeadingZero { Allowed, Refused };

// Dot-separated non-empty identifiers of letters, digits and "-".
bool valid_identifiers(std::string_view text, NumericLeadingZero leading_zero) {
  for (;;) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (leading_zero == NumericLeadingZero::Refused && all_digits(part) && part.size() > 1 &&
        part[0] == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

// The scan returns the first entry with the key, and decompresses it on every call. Stored data
// that fails to decompress gives none, just as an absent key does.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const StoredAsset& file : files) {
    if (file.key == key) return decompress(file.brotli);
  }
  return std::nullopt;
}

// Entries that fail to decompress are left out rather than failing the whole list.
std::vector<std::pair<std::string, std::string>> AssetTable::list() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (const StoredAsset& file : files) {
    if (auto bytes = decompress(file.brotli)) all.emplace_back(file.key, std::move(*bytes));
  }
  return all;
}

// Global hashes come first, then the page's own; an unknown page key gives only the global ones.
std::vector<std::string> AssetTable::hashes_for(std::string_view page_key) const {
  std::vector<std::string> hashes = global_script_hashes;
  auto page = page_hashes.find(std::string(page_key));
  if (page != page_hashes.end())
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  return hashes;
}

// For example, "1.2.3-rc.1+b.5" gives build "b.5", pre-release "rc.1" and 1, 2, 3. Because '+' is
// split first, a '-' in the build stays in the build. "1.0.0-a-b" gives pre-release "a-b". A bare
// "+" or "-" at the end fails, since an empty part is refused.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, NumericLeadingZero::Allowed)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, NumericLeadingZero::Refused)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

// Empty pre-release and build parts are left out, so the parsed text is printed back in the same
// form.
std::string semantic_version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

namespace {

// One dot-separated pre-release identifier against another: numbers by value and below
// alphanumeric identifiers, which compare by their bytes.
int compare_identifier(std::string_view a, std::string_view b) {
  // Numbers compare by length and then by bytes, which orders by value only because leading zeros
  // were refused: "9" comes before "10". Any number ranks below an alphanumeric identifier, so "2"
  // comes before "alpha".
  bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) return a_number ? -1 : 1;
  int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// The result is -1, 0 or 1. The build part never takes part, so "1.0.0+a" equals "1.0.0+b".
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A version with a pre-release part is below the same version without one.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  // The pre-release parts are walked identifier by identifier. With "alpha" against "alpha.1", the
  // first pair is equal and only the right side has more, so the result is -1.
  std::string_view left = a.pre_release, right = b.pre_release;
  while (true) {
    auto left_dot = left.find('.'), right_dot = right.find('.');
    int order = compare_identifier(left.substr(0, left_dot), right.substr(0, right_dot));
    if (order != 0) return order;
    bool left_more = left_dot != std::string_view::npos;
    bool right_more = right_dot != std::string_view::npos;
    if (!left_more || !right_more) {
      if (left_more == right_more) return 0;
      return left_more ? 1 : -1;  // more identifiers rank higher
    }
    left.remove_prefix(left_dot + 1);
    right.remove_prefix(right_dot + 1);
  }
}

}  // namespace quillpost::platform
