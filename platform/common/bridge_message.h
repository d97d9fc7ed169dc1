#pragma once
// The text form of a page call and of its answer between the page bridge's scripts and the
// native side, with the base64 form of byte payloads.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/command.h"
#include "quillpost/platform/result.h"

namespace quillpost::platform {

/// One page call as the message handler receives it.
struct BridgeCall {
  std::string name;
  CommandPayload payload;
  /// The calling document's address, as the isolated world saw it.
  std::string document_url;
};

/// Reads a message of the isolated script: a JSON object with the document's address in "url"
/// and the page's call as a JSON text in "call" (its "name" and a "payload" holding either
/// "bytes", base64, or "json"; neither is an empty object). The error says what was malformed.
Result<BridgeCall> parse_bridge_message(std::string_view message);
/// The answer in the form the isolated script relays to the page: {"value": ...},
/// {"error": "..."} or {"bytes": "<base64>"}. Text that is not UTF-8 is replaced, not refused.
std::string encode_bridge_answer(const CommandAnswer& answer);

/// Standard base64 with padding.
std::string base64_encode(const Bytes& bytes);
/// Reads standard base64 with padding; none for any other text.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace quillpost::platform
