#pragma once
// The envelope that every notice of the bridge's isolated script shares, whatever it tells.

#include <optional>
#include <string_view>

namespace quillpost::platform {

/// A notice of the isolated script, split:
///   {document address} LF {document's security origin} LF {place} LF {kind} LF {rest}
/// where the place is "top" or "frame". The views point into the text read.
struct NoticeEnvelope {
  std::string_view document_url;
  std::string_view document_origin;
  /// The window's top document, not a frame.
  bool top = false;
  std::string_view kind;
  /// Everything after the kind's line feed; it may hold line feeds itself.
  std::string_view rest;
};

/// Splits a notice, or none when it lacks a field or names no place.
std::optional<NoticeEnvelope> read_notice_envelope(std::string_view text);

}  // namespace quillpost::platform
