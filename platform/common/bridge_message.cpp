/*
 * Reads bridge messages in stages. read_bridge_head checks the size, splits three header lines and
 * reads the name as a JSON string. admit_bridge_call then asks access control for a grant before
 * read_bridge_payload touches the payload, so a refused call has no arguments parsed. Lone
 * surrogate escapes are replaced before any JSON text is parsed. encode_bridge_answer wraps
 * answers in JSON, and byte payloads go through base64 in both directions.
 */
#include "bridge_message.h"

#include <array>
#include <cstdint>
#include <utility>

#include "quillpost/platform/json.h"

namespace quillpost::platform {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

Error malformed_message() {
  return error("malformed bridge message");
}

Error malformed_call() {
  return error("malformed bridge call");
}

// The next line of `text` from `at` (a line feed ends it), or none when there is no line feed.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
  // `at` moves past the line feed only when one is found, so the last header line must also end
  // with one.
  std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// The length of the JSON string at the start of `text`, quotes included; 0 when there is none.
std::size_t json_string_length(std::string_view text) {
  // The character after a backslash is skipped, so an escaped quote does not end the string:
  // `"a\"b"x` gives 6. A string with no closing quote gives 0. Its contents are only checked when
  // it is parsed.
  if (text.empty() || text.front() != '"') return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

// The value of the four hexadecimal digits at `at`, or none.
std::optional<unsigned> hex4_at(std::string_view text, std::size_t at) {
  // Exactly four digits must remain; the value is 0 to 0xFFFF.
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The code unit of the \uXXXX escape at `at`, or none when there is no such escape.
std::optional<unsigned> unit_escape_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return hex4_at(text, at + 2);
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The reader's description of a fault, without its exception tag.
std::string json_fault(const Json::exception& failure) {
  std::string_view text = failure.what();
  // A leading "[...] " tag is cut; text without one is kept whole.
  if (text.starts_with('[')) {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view json) {
  constexpr std::size_t kEscape = 6;  // \uXXXX
  std::string out;
  out.reserve(json.size());
  std::size_t at = 0;
  while (at < json.size()) {
    if (json[at] != '\\') {
      out += json[at++];
      continue;
    }
    const std::optional<unsigned> unit = unit_escape_at(json, at);
    if (!unit) {
      // Any other escape is two characters, so an escaped backslash is never read as the
      // start of the next escape.
      out += json.substr(at, 2);
      at += 2;
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = unit_escape_at(json, at + kEscape);
      if (next && is_low_surrogate(*next)) {
        // The whole pair is copied and skipped, so its low half is not examined again as a lone
        // unit.
        out += json.substr(at, 2 * kEscape);
        at += 2 * kEscape;
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      out += "\\uFFFD";
    } else {
      out += json.substr(at, kEscape);
    }
    at += kEscape;
  }
  return out;
}

std::string base64_encode(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters: "Man" gives "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=": "M" gives
  // "TQ==".
  if (i < bytes.size()) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  // The table is built on each call. Characters outside the alphabet, '=' among them, map to -1,
  // so padding anywhere before the end is refused.
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  // An empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two trailing '=' count as padding; a third stays in the text and is refused as an
  // invalid character.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    int value = values[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Three leftover characters hold 18 bits, giving two bytes and dropping 2 bits. Two characters
  // hold 12 bits, giving one byte. One character cannot make a byte.
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 1) {
    return std::nullopt;
  }
  return out;
}

Result<BridgeCallHead> read_bridge_head(std::string_view message) {
  // The size is checked before any of the text is looked at.
  if (message.size() > kMaxBridgeMessageBytes) return error(std::string(kBridgeMessageTooLarge));
  std::size_t at = 0;
  auto url = next_line(message, at);
  auto origin = url ? next_line(message, at) : std::nullopt;
  auto place = origin ? next_line(message, at) : std::nullopt;
  // All three lines must end in a line feed, and the place must be one of the two texts.
  if (!place || (*place != kTopDocument && *place != kFramedDocument)) return malformed_message();
  std::string_view call = message.substr(at);
  std::size_t name_length = json_string_length(call);
  if (name_length == 0) return malformed_call();
  // Passing false makes a bad text give a non-string value instead of throwing, and that case is
  // reported as malformed.
  Json name =
      Json::parse(replace_lone_surrogate_escapes(call.substr(0, name_length)), nullptr, false);
  if (!name.is_string()) return malformed_call();
  // The payload is a view into `message`, so the message must outlive the head.
  return BridgeCallHead{std::string(*url), std::string(*origin), *place == kTopDocument,
                        name.get<std::string>(), call.substr(name_length)};
}

Result<CommandPayload> read_bridge_payload(std::string_view payload) {
  // The first character picks the form, and the rest is the body.
  if (payload.empty()) return malformed_call();
  std::string_view text = payload.substr(1);
  switch (payload.front()) {
    case 'j': {
      // A JSON text that cannot be parsed still succeeds here, as an UnreadablePayload, so the
      // fault is reported when the command reads its first argument.
      try {
        return CommandPayload(Json::parse(replace_lone_surrogate_escapes(text)));
      } catch (const Json::exception& failure) {
        // A number too large to hold is an out_of_range fault, not a parse_error.
        return CommandPayload(UnreadablePayload{json_fault(failure)});
      }
    }
    case 'b': {
      auto decoded = base64_decode(text);
      if (!decoded) return error("malformed bridge call: bad base64 payload");
      return CommandPayload(std::move(*decoded));
    }
    default:
      return malformed_call();
  }
}

Result<AdmittedCall> admit_bridge_call(std::string_view message, std::string_view window_label,
                                       const AccessControl& access,
                                       const std::function<bool(const Url&)>& is_local) {
  auto head = read_bridge_head(message);
  if (!head) return error(head.error());
  // The address is parsed before the grant check because the grant is matched against the parsed
  // document address.
  auto document = parse_url(head->document_url);
  if (!document) {
    // A document whose address cannot be read matches no grant.
    return error(not_allowed_text(head->name));
  }
  // The program's own pages hold their grant only as a window's top document.
  CallOrigin origin{std::string(window_label), *document, head->top_document && is_local(*document),
                    head->document_origin == "null"};
  // The grant is checked before the payload is read, so a refused call's arguments are never
  // parsed.
  auto grant = access.check(head->name, origin);
  if (!grant) return error(grant.error());
  auto payload = read_bridge_payload(head->payload);
  if (!payload) return error(payload.error());
  return AdmittedCall{std::move(head->name), std::move(*payload), std::move(*grant)};
}

std::string encode_bridge_answer(const CommandAnswer& answer) {
  // JsonText is spliced in as it stands, with no parse or check.
  if (const auto* written = std::get_if<JsonText>(&answer)) {
    return "{\"value\":" + written->text + "}";
  }
  Json envelope = Json::object();
  if (const auto* value = std::get_if<Json>(&answer)) {
    envelope["value"] = *value;
  } else if (const auto* failure = std::get_if<Error>(&answer)) {
    envelope["error"] = failure->text;
  } else {
    envelope["bytes"] = base64_encode(std::get<Bytes>(answer));
  }
  // An indent of -1 gives compact output, and the replace handler writes invalid UTF-8 as U+FFFD
  // instead of throwing.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillpost::platform
