#pragma once
// The text form of a page call and of its answer between the page bridge's scripts and the
// native side, with the base64 form of byte payloads, and the admission of a call: its size,
// its caller and its permission, in that order, before its arguments are read.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acl.h"
#include "quillpost/platform/command.h"
#include "quillpost/platform/result.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform {

/// The largest message the bridge carries, in bytes: 4 MiB, well above the largest call a
/// page makes (a batch of a thousand downloads, each with a long address and file name, is
/// under 1 MiB). The bridge's script refuses a larger call before it leaves the page's process;
/// the native side refuses it again before reading anything of it.
inline constexpr std::size_t kMaxBridgeMessageBytes = 4 * 1024 * 1024;
/// The refusal of a larger message.
inline constexpr std::string_view kBridgeMessageTooLarge =
    "Page call refused: larger than 4194304 bytes";

/// The document's place in its window, as the isolated script writes it.
inline constexpr std::string_view kTopDocument = "top";
inline constexpr std::string_view kFramedDocument = "frame";

/// A message of the bridge's isolated script, split but not parsed:
///   {document address} LF {document's security origin} LF {place} LF
///   {name as a JSON string}{payload}
/// where the place is kTopDocument or kFramedDocument and the payload is "j" and a JSON text,
/// or "b" and base64. The address, the origin and the place are what the isolated world sees of
/// its own document; none can hold a line feed. The call (name and payload) is the page's text,
/// passed through untouched.
struct BridgeCallHead {
  std::string document_url;
  /// The serialization of the document's own security origin: "null" when it is opaque (a
  /// sandboxed document), whatever its address says.
  std::string document_origin;
  /// True for the window's top document, false for a document in a frame.
  bool top_document = false;
  std::string name;
  /// The unread payload: a view into the message.
  std::string_view payload;
};

/// Splits a message and reads the command name; the payload stays unread. Refuses a message
/// over kMaxBridgeMessageBytes before looking into it. The error says what was malformed.
Result<BridgeCallHead> read_bridge_head(std::string_view message);
/// Reads the payload of a head: "j" with a JSON text, or "b" with base64 bytes. A JSON text
/// that cannot be read becomes an UnreadablePayload naming the fault, so that the command's
/// first argument read answers it.
Result<CommandPayload> read_bridge_payload(std::string_view payload);

/// JSON text with each escaped lone UTF-16 surrogate (a \uD800 to \uDFFF escape that is not
/// a high surrogate followed by a low one) written as the escape of U+FFFD, as the webview
/// writes such a unit of script text into a web string.
std::string replace_lone_surrogate_escapes(std::string_view json);

/// A call that passed admission.
struct AdmittedCall {
  std::string name;
  CommandPayload payload;
  /// The identifier of the grant that allowed it.
  std::string grant;
};

/// Admits one message from the window `window_label`: its size, then its caller (the
/// document's address, which `is_local` says was served by the local scheme and which counts as
/// local only as the window's top document, and its security origin), then the permission of the
/// name for that caller, and only then its arguments. A refused call gets "Command {name} not
/// allowed by ACL" with the name cut as error texts cut it, whatever its payload holds.
Result<AdmittedCall> admit_bridge_call(std::string_view message, std::string_view window_label,
                                       const AccessControl& access,
                                       const std::function<bool(const Url&)>& is_local);

/// The answer in the form the isolated script relays to the page: {"value": ...},
/// {"error": "..."} or {"bytes": "<base64>"}. Text that is not UTF-8 is replaced, not refused;
/// a JsonText value is written as it stands.
std::string encode_bridge_answer(const CommandAnswer& answer);

/// Standard base64 with padding.
std::string base64_encode(const Bytes& bytes);
/// Reads standard base64 with padding; none for any other text.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace quillpost::platform
