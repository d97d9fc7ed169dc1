/*
 * Parses, resolves and serialises URLs following the URL Standard's basic parser. preprocess
 * cleans the text, then Parser feeds it one byte at a time, plus a final EOF, through a state
 * machine that fills a Url; hierarchical path segments stay apart until finish joins them. Hosts
 * go through parse_host, which picks bracketed IPv6, an opaque host, an IPv4 number or an ICU IDNA
 * domain, and each component is percent-encoded with one of the nested encode sets. parse_url
 * takes an absolute address, join_url resolves text against a base, and href, origin_of and
 * origin_text turn a Url back into text or an origin.
 */
#include "quillpost/platform/url.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/platform/utf8.h"

namespace quillpost::platform {
namespace {

// ---------------------------------------------------------------------------------------------
// Character classes and percent-encoding.

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Callers reach this only after is_hex or is_digit has accepted c, so a letter is a to f in either
// case: 'B' gives 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

// ASCII case folding only; the sizes must match exactly, so "%2E" equals "%2e" but never "%2".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The standard's percent-encode sets, each a superset of the one before it (apart from the
// special-query set, which adds one character to the query set).
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Every byte below 0x20 or above 0x7E, including DEL and each byte of a non-ASCII UTF-8 sequence,
// is in every set; only printable ASCII depends on the set.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      // The range '[' to ']' covers '[', '\\' and ']'.
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  // Reached only by a value outside the enumerators, which then encodes every byte.
  return true;
}

// Input bytes are UTF-8, so encoding byte by byte is the same as UTF-8 percent-encoding each
// code point.
void percent_encode(std::string& out, char c, EncodeSet set) {
  // Encoded bytes use upper-case hex: a space under kPath becomes "%20", and byte 0xC3 becomes
  // "%C3" under any set.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (!in_encode_set(byte, set)) {
    out += c;
    return;
  }
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0f];
}

// Decodes "%41" to "A" but leaves a '%' without two hex digits after it as it is, so "%zz" and a
// trailing "%4" pass unchanged; decoded bytes may be anything, NUL included.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Schemes.

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Only these five schemes have a default port; the port state drops an explicit port equal to
  // it.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The special schemes are the five with default ports plus file; they get domain hosts, "\\" as a
// slash and the special-query set.
bool is_special(std::string_view scheme) {
  return default_port(scheme) || scheme == "file";
}

// ---------------------------------------------------------------------------------------------
// Hosts.

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds every C0 control, '%' and DEL to the host set; parse_host applies it to the IDNA output,
// after percent-decoding.
bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1f || c == '%' || byte == 0x7f;
}

// Always returns at least one part: "" gives {""} and "a." gives {"a", ""}, so callers may use
// back() without checking.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values beyond 32 bits
// are clamped, which is enough for every range check made on them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // An empty part is no number, so "1..2" cannot be an IPv4 address.
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" stays decimal; "0x" with no digits gives 0, and "010" is octal and gives 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    // In octal only 0 to 7 are digits, so "09" fails.
    const bool valid = radix == 16 ? is_hex(c) : (is_digit(c) && (radix == 10 || c < '8'));
    if (!valid) return std::nullopt;
    value = value * radix + static_cast<std::uint64_t>(hex_value(c));
    // Clamping at 2^32 keeps value * radix within 64 bits and still fails every later limit check.
    if (value > 0xffffffffULL) value = 0x100000000ULL;
  }
  return value;
}

// True when the last non-empty label is all decimal digits or parses as an IPv4 number, and only
// then does parse_host treat the domain as IPv4: "example.com" is false, "1.2.3.4." and "a.0x1f"
// are true.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  // "." splits into two empty parts; one is dropped and the remaining empty label passes neither
  // test.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return error("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return error("invalid IPv4 address");
  }
  // With n parts the last may fill 5 - n bytes: 32 bits for one part, 8 bits for four; the shift
  // stays within 64 bits because n is from 1 to 4 here.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return error("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
         std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Fills eight 16-bit pieces from the text inside the brackets. compress records the piece index
// just after the slot a "::" skips, and the pieces read after it are moved to the end once the
// input runs out.
std::optional<Ipv6Address> parse_ipv6_pieces(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto end = [&] { return p >= input.size(); };

  // A leading ':' must start "::"; it skips piece 0 and sets compress to 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    // A ':' here is the second half of "::", the first having been consumed after the previous
    // piece; it skips one piece slot, so "::" always stands for at least one zero piece, and a
    // second "::" fails.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !end() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after the digits means they began an embedded IPv4 address, so the pointer rewinds
    // over them and they are read again as decimal.
    if (at(p) == '.' && !end()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= length;
      // The IPv4 part needs two pieces, so it cannot start after piece 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end()) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (end() || !is_digit(at(p))) return std::nullopt;
        std::optional<unsigned> number;
        while (!end() && is_digit(at(p))) {
          const auto digit = static_cast<unsigned>(at(p) - '0');
          // The optional equals 0 only after a first digit 0 was read, so "01" fails while "0"
          // alone passes.
          if (number == 0u) return std::nullopt;  // no leading zero
          number = number ? *number * 10 + digit : digit;
          if (*number > 255) return std::nullopt;
          ++p;
        }
        // Two numbers fill one piece: "192.168" gives 192 * 0x100 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ':' after a piece must be followed by more input, so a trailing single ':' fails, and any
    // other character after up to four hex digits fails.
    if (!end() && at(p) == ':') {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Example "1::2": piece 0 holds 1, the "::" skips piece 1 and sets compress to 2, and 2 lands in
  // piece 2; the one swap moves it to piece 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hexadecimal with the first longest run of two or more zero pieces as "::".
std::string serialise_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  // Starting best at 1 means only a run of two or more zero pieces is compressed, and the strict
  // comparison keeps the first of two equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // At index 0 the "::" needs both colons; elsewhere the previous piece already wrote one.
      // Example {1,0,0,2,0,0,0,3} compresses the run at 4 and prints "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    // The do-while prints a zero piece as "0" and never writes leading zeros.
    do {
      piece.insert(piece.begin(), kHex[value & 0xf]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Non-special hosts keep their text, with only controls and non-ASCII bytes percent-encoded; no
// IDNA, IPv4 or case folding is applied.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return error("forbidden character in host");
  }
  std::string out;
  for (char c : input) percent_encode(out, c, EncodeSet::kC0Control);
  return out;
}

// The UTS #46 processor under the URL Standard's settings: non-transitional, with the bidi and
// joiner checks, without the STD3 rules. Opened once; ICU allows concurrent use.
const UIDNA* url_idna() {
  // A failed open is cached as nullptr like a success, and domain_to_ascii then refuses every
  // domain that needs IDNA.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// Errors the URL Standard switches off: CheckHyphens and VerifyDnsLength are false, and empty
// labels are no failure.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// What the first of ICU's IDNA errors means.
std::string idna_error_text(std::uint32_t errors) {
  // The order of entries sets precedence when several bits are set; an error not listed is shown
  // by its number.
  static constexpr std::pair<std::uint32_t, const char*> kTexts[] = {
      {UIDNA_ERROR_DISALLOWED, "disallowed code point"},
      {UIDNA_ERROR_PUNYCODE, "bad Punycode"},
      {UIDNA_ERROR_INVALID_ACE_LABEL, "bad xn-- label"},
      {UIDNA_ERROR_BIDI, "bidi rule"},
      {UIDNA_ERROR_CONTEXTJ, "joiner rule"},
      {UIDNA_ERROR_LEADING_COMBINING_MARK, "leading combining mark"},
      {UIDNA_ERROR_LABEL_HAS_DOT, "label with a dot"},
  };
  for (const auto& [bit, text] : kTexts) {
    if ((errors & bit) != 0) return text;
  }
  return "IDNA error " + std::to_string(errors);
}

// Domain to ASCII. An ASCII domain with no "xn--" label maps to its lower-case form, which is
// what IDNA would make of it. The whole domain goes to ICU with its length, so a NUL inside it
// stays in the result, where the host parser refuses it with every other forbidden code point.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool needs_idna = false;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) needs_idna = true;
  }
  // A label such as "XN--abc" also goes to ICU so its Punycode is checked.
  for (std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && equals_ignoring_case(label.substr(0, 4), "xn--")) needs_idna = true;
  }
  if (!needs_idna) {
    // An empty ASCII domain is refused here; an empty ICU result is refused below.
    if (domain.empty()) return error("invalid domain");
    return lower_ascii(domain);
  }
  if (!is_valid_utf8(domain)) return error("invalid domain");
  const UIDNA* idna = url_idna();
  if (idna == nullptr) return error("invalid domain (IDNA is unavailable)");
  // The bound keeps both the int32_t length and the first buffer size, domain.size() * 2 + 16,
  // within range for ICU.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return error("invalid domain");
  const auto length = static_cast<int32_t>(domain.size());
  // IDNA output may be longer than its input (Punycode, mappings); retry once with the size
  // ICU asks for.
  std::string ascii(domain.size() * 2 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, ascii.data(),
                                           static_cast<int32_t>(ascii.size()), &info, &status);
  // On overflow, written holds the length ICU needs, so the second call gets a buffer of exactly
  // that size.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    ascii.assign(static_cast<std::size_t>(written), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    written = uidna_nameToASCII_UTF8(idna, domain.data(), length, ascii.data(),
                                     static_cast<int32_t>(ascii.size()), &info, &status);
  }
  if (U_FAILURE(status)) return error(std::string("invalid domain (") + u_errorName(status) + ")");
  // The masked bits pass, so a label over 63 bytes or one starting with a hyphen is accepted,
  // while a bad xn-- label is not.
  if (const std::uint32_t errors = info.errors & ~kIgnoredIdnaErrors; errors != 0) {
    return error("invalid domain (" + idna_error_text(errors) + ")");
  }
  ascii.resize(static_cast<std::size_t>(written));
  if (ascii.empty()) return error("invalid domain");
  return lower_ascii(ascii);
}

// The host parser: "[IPv6]", an opaque host for non-special schemes, else a domain that may
// turn out to be an IPv4 address.
enum class HostKind { kDomain, kOpaque };

// Returns the serialised host: a bracketed IPv6 address in its short form, an IPv4 domain as
// dotted decimal, or a lower-case ASCII domain.
Result<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return error("invalid IPv6 address");
    const std::optional<Ipv6Address> address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return error("invalid IPv6 address");
    return serialise_ipv6(*address);
  }
  if (kind == HostKind::kOpaque) return parse_opaque_host(input);
  // Decoding comes before IDNA, so "ex%41mple.com" becomes "example.com", and a decoded forbidden
  // byte such as "%2F" is caught by the check below.
  Result<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return error("forbidden character in host");
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------------------------
// Paths.

bool is_windows_drive_letter(std::string_view text) {
  // Accepts "C:" and "C|"; the normalised form below requires the colon.
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalised_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The drive letter must end the text or be followed by '/', '\\', '?' or '#': "C:/x" qualifies,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char c = text[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

// The "%2e" forms match in any case, so ".%2E" counts as a double dot.
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// The serialised path of a URL with a hierarchical path, back as its segments.
std::vector<std::string> path_segments(std::string_view path) {
  // Reverses finish's join: "/a/b" gives {"a", "b"}, "/" gives {""}, and "" gives none; the first
  // character is taken to be the '/'.
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      return segments;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// The basic URL parser.

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// at() returns this past the end, so every state sees one final EOF step after the last byte.
constexpr int kEof = -1;

// Holds one parse. A state that wants the current byte handled by its next state moves p_ back by
// one, and run's increment lands on it again; kAuthority rewinds further to reread the host.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  // Bytes come back as 0 to 255, so a non-ASCII byte never equals kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The text after the current byte; empty at or past the end.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(p_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  bool special() const { return is_special(url_.scheme); }
  void take_base_path() { segments_ = path_segments(base_->path); }
  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 &&
        is_normalised_windows_drive_letter(segments_[0])) {
      return;
    }
    if (!segments_.empty()) segments_.pop_back();
  }
  Url finish();

  // One step of the state machine for the code point `c`; an error ends the parse.
  std::optional<std::string> step(int c);

  std::string input_;
  const Url* base_;
  // The URL being built; its path is filled directly only for an opaque path.
  Url url_;
  // The hierarchical path until finish joins it; kFile and kRelative seed it from the base.
  std::vector<std::string> segments_;
  State state_ = State::kSchemeStart;
  // Signed, so kScheme can restart the parse by setting it to -1 ahead of run's increment.
  std::ptrdiff_t p_ = 0;
  // Text of the component being read: scheme, authority, host, port, path segment or query.
  std::string buffer_;
  // Set by the first '@'; any later '@' is kept as "%40" in the credentials.
  bool at_sign_seen_ = false;
  // True between '[' and ']' in the host, so an IPv6 address's colons are not taken for the port
  // separator.
  bool inside_brackets_ = false;
  // The first ':' in the credentials splits username from password; later colons go into the
  // password.
  bool password_token_seen_ = false;
};

Result<Url> Parser::run() {
  // The bound is inclusive so the EOF step runs once after the last byte.
  for (; p_ <= static_cast<std::ptrdiff_t>(input_.size()); ++p_) {
    if (std::optional<std::string> failure = step(at(p_))) return error(std::move(*failure));
  }
  return finish();
}

// Hierarchical paths are joined here with a '/' before each segment: {"a", ""} gives "/a/".
Url Parser::finish() {
  if (!url_.opaque_path) {
    url_.path.clear();
    for (const std::string& segment : segments_) {
      url_.path += '/';
      url_.path += segment;
    }
  }
  return std::move(url_);
}

std::optional<std::string> Parser::step(int c) {
  switch (state_) {
    // With no leading letter the input has no scheme; kNoScheme gets the same byte.
    case State::kSchemeStart:
      if (c != kEof && is_alpha(static_cast<char>(c))) {
        buffer_ += to_lower(static_cast<char>(c));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --p_;
      }
      return std::nullopt;

    case State::kScheme:
      if (c != kEof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                        c == '+' || c == '-' || c == '.')) {
        buffer_ += to_lower(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        // file has its own states, and a special scheme equal to the base's may still be relative,
        // as "http:foo" against an http base is.
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining().front() == '/') {
          state_ = State::kPathOrAuthority;
          ++p_;
        } else {
          url_.opaque_path = true;
          state_ = State::kOpaquePath;
        }
      } else {
        // No ':' ended the letters, as in "foo/bar", so the whole input is reparsed as a relative
        // reference from its first byte.
        buffer_.clear();
        state_ = State::kNoScheme;
        p_ = -1;
      }
      return std::nullopt;

    case State::kNoScheme:
      // A relative reference needs a base, and against an opaque-path base only a fragment-only
      // reference works.
      if (!base_ || (base_->opaque_path && c != '#')) return "relative URL without a base";
      // Copies everything from the opaque-path base and takes only the new fragment; the '#'
      // itself is not added.
      if (base_->opaque_path) {
        url_.scheme = base_->scheme;
        url_.path = base_->path;
        url_.opaque_path = true;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
        --p_;
      }
      return std::nullopt;

    case State::kSpecialRelativeOrAuthority:
      // "//" begins an authority; anything else is resolved against the base path.
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::kRelative;
        --p_;
      }
      return std::nullopt;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    // Starts from the base: '?' keeps its path and replaces its query, '#' keeps path and query,
    // EOF keeps its authority, path and query, and other text replaces the last segment, so "c"
    // against "/a/b" gives "/a/c".
    case State::kRelative:
      url_.scheme = base_->scheme;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
        return std::nullopt;
      }
      take_base_authority();
      take_base_path();
      url_.query = base_->query;
      if (c == '?') {
        url_.query = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        url_.query.reset();
        shorten_path();
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kRelativeSlash:
      // For special URLs "\\" counts as '/', so "\\\\h" starts an authority.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        // A single leading slash keeps the base's authority and starts the path afresh from the
        // root.
        take_base_authority();
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kSpecialAuthoritySlashes:
      // Expects "//" but goes on without it, so "http:example.com" still reads example.com as the
      // host.
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        ++p_;
      } else {
        --p_;
      }
      return std::nullopt;

    case State::kSpecialAuthorityIgnoreSlashes:
      // Any run of '/' and '\\' is skipped, so "http:\\\\\\h" reaches host h.
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --p_;
      }
      return std::nullopt;

    case State::kAuthority:
      // Each '@' flushes the buffer into the credentials with the userinfo set. Example "a:b@c@h":
      // the first gives user "a" and password "b", the second appends "%40c", so the password is
      // "b%40c".
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char ch : buffer_) {
          if (ch == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode(password_token_seen_ ? url_.password : url_.username, ch,
                         EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // A '@' must be followed by a host.
        if (at_sign_seen_ && buffer_.empty()) return "missing host after credentials";
        // Rewinds by the buffer length plus the delimiter so kHost rereads the host text: after
        // "u@host/", buffer "host" moves p_ back 5.
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kHost:
      // A ':' outside brackets ends the host and starts the port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return "empty host";
        Result<std::string> host =
            parse_host(buffer_, special() ? HostKind::kDomain : HostKind::kOpaque);
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --p_;
        if (special() && buffer_.empty()) return "empty host";
        Result<std::string> host =
            parse_host(buffer_, special() ? HostKind::kDomain : HostKind::kOpaque);
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kPort:
      // Only digits are allowed, and an empty port ("h:") leaves the port as it was.
      if (c != kEof && is_digit(static_cast<char>(c))) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          unsigned long port = 0;
          for (char digit : buffer_) {
            port = port * 10 + static_cast<unsigned long>(digit - '0');
            // Checking at each digit keeps a long digit string from overflowing; "99999" fails.
            if (port > 65535) return "invalid port";
          }
          if (port == default_port(url_.scheme)) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::kPathStart;
        --p_;
      } else {
        return "invalid port";
      }
      return std::nullopt;

    // A file URL always has a host, empty unless filled below.
    case State::kFile:
      url_.scheme = "file";
      url_.host = "";
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ && base_->scheme == "file") {
        // Like kRelative, except that a reference starting with a drive letter drops the base path
        // entirely.
        url_.host = base_->host;
        take_base_path();
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            segments_.clear();
          }
          state_ = State::kPath;
          --p_;
        }
      } else {
        // With no file base the text is a path from the root.
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          const std::vector<std::string> base_segments = path_segments(base_->path);
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_segments.empty() &&
              is_normalised_windows_drive_letter(base_segments[0])) {
            segments_.push_back(base_segments[0]);
          }
        }
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/x": the drive letter stays in the buffer and becomes the first segment.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host = "";
          state_ = State::kPathStart;
        } else {
          Result<std::string> host = parse_host(buffer_, HostKind::kDomain);
          if (!host) return host.error();
          url_.host = *host == "localhost" ? "" : std::move(*host);
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kPathStart:
      // Special URLs always get a path starting with '/', consuming one slash or backslash if
      // present.
      if (special()) {
        state_ = State::kPath;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        // For a non-special URL, a '?' or '#' right after the host, or EOF, leaves the path empty.
        url_.query = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') --p_;
      }
      return std::nullopt;

    case State::kPath: {
      const bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || c == '?' || c == '#') {
        // ".." drops the last segment and "." adds none; at the end of the path either leaves an
        // empty final segment, so "/a/b/.." serialises as "/a/".
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) segments_.emplace_back();
        } else if (is_single_dot(buffer_)) {
          if (!slash) segments_.emplace_back();
        } else {
          // A leading file segment "C|" is normalised to "C:".
          if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          segments_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        }
      } else {
        // '%' is not in the path set, so "%2e" reaches the dot checks as written.
        percent_encode(buffer_, static_cast<char>(c), EncodeSet::kPath);
      }
      return std::nullopt;
    }

    case State::kOpaquePath:
      if (c == '?') {
        url_.query = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::kFragment;
      } else if (c == ' ') {
        // A space just before the query or fragment is encoded so that it survives.
        const std::string_view rest = remaining();
        const bool before_delimiter = !rest.empty() && (rest.front() == '?' || rest.front() == '#');
        url_.path += before_delimiter ? "%20" : " ";
      } else if (c != kEof) {
        // Only controls and non-ASCII bytes are encoded in an opaque path.
        percent_encode(url_.path, static_cast<char>(c), EncodeSet::kC0Control);
      }
      return std::nullopt;

    case State::kQuery:
      // The query is collected raw and encoded when it ends; special URLs also encode the single
      // quote.
      if (c == '#' || c == kEof) {
        const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
        for (char ch : buffer_) percent_encode(*url_.query, ch, set);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kFragment:
      // The fragment is encoded as each byte arrives; a later '#' stays literal.
      if (c != kEof) percent_encode(*url_.fragment, static_cast<char>(c), EncodeSet::kFragment);
      return std::nullopt;
  }
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string preprocess(std::string_view text) {
  // Every byte up to 0x20 counts, so all C0 controls and the space are trimmed from both ends.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Malformed UTF-8 becomes U+FFFD, as decoding the input into code points makes it.
  return replace_invalid_utf8(out);
}

}  // namespace

// The authority part appears only when there is a host; a password alone still gives "//:p@h".
std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += *host;
    if (port) out += ':' + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without a host, a path starting with an empty segment would read as an authority.
    out += "/.";
  }
  // "/." before a path such as "//a" on a host-less URL gives "web+x:/.//a", which reads back as
  // the same path.
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view text) {
  std::string input = preprocess(text);
  // Empty text after cleaning is refused; join_url has no such check, so an empty reference
  // resolves to the base's scheme, authority, path and query.
  if (input.empty()) return error("empty URL");
  return Parser(std::move(input), nullptr).run();
}

Result<Url> join_url(const Url& base, std::string_view text) {
  // The base is borrowed for the parse only and its fields are copied into the result.
  return Parser(preprocess(text), &base).run();
}

UrlOrigin origin_of(const Url& url) {
  // A blob URL takes the origin of the http or https URL in its path; any other inner URL gives a
  // default UrlOrigin.
  if (url.scheme == "blob") {
    Result<Url> inner = parse_url(url.path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
    return UrlOrigin{};
  }
  const bool tuple = url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
                     url.scheme == "wss" || url.scheme == "ftp";
  if (!tuple || !url.host) return UrlOrigin{};
  return UrlOrigin{.opaque = false, .scheme = url.scheme, .host = *url.host, .port = url.port};
}

std::string origin_text(const UrlOrigin& origin) {
  if (origin.opaque) return "null";
  std::string out = origin.scheme + "://" + origin.host;
  if (origin.port) out += ':' + std::to_string(*origin.port);
  return out;
}

const std::string& url_path(const Url& url) {
  return url.path;
}

std::optional<std::string> url_host(const Url& url) {
  return url.host;
}

}  // namespace quillpost::platform
