#include "bridge_message.h"

#include <array>
#include <cstdint>
#include <utility>

#include "quillpost/platform/json.h"

namespace quillpost::platform {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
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
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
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

Result<BridgeCall> parse_bridge_message(std::string_view message) {
  Json outer = Json::parse(message, nullptr, false);
  if (outer.is_discarded() || !outer.is_object()) return error("malformed bridge message");
  auto url = outer.find("url");
  auto call_text = outer.find("call");
  if (url == outer.end() || !url->is_string() || call_text == outer.end() ||
      !call_text->is_string()) {
    return error("malformed bridge message");
  }
  Json call = Json::parse(call_text->get<std::string>(), nullptr, false);
  if (call.is_discarded() || !call.is_object()) return error("malformed bridge call");
  auto name = call.find("name");
  auto payload = call.find("payload");
  if (name == call.end() || !name->is_string() || payload == call.end() || !payload->is_object()) {
    return error("malformed bridge call");
  }
  BridgeCall result{name->get<std::string>(), Json::object(), url->get<std::string>()};
  if (auto bytes = payload->find("bytes"); bytes != payload->end()) {
    if (!bytes->is_string()) return error("malformed bridge call");
    auto decoded = base64_decode(bytes->get<std::string>());
    if (!decoded) return error("malformed bridge call: bad base64 payload");
    result.payload = std::move(*decoded);
  } else if (auto json = payload->find("json"); json != payload->end()) {
    result.payload = std::move(*json);
  }
  return result;
}

std::string encode_bridge_answer(const CommandAnswer& answer) {
  Json envelope = Json::object();
  if (const auto* value = std::get_if<Json>(&answer)) {
    envelope["value"] = *value;
  } else if (const auto* failure = std::get_if<Error>(&answer)) {
    envelope["error"] = failure->text;
  } else {
    envelope["bytes"] = base64_encode(std::get<Bytes>(answer));
  }
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillpost::platform
