#pragma once
// Which document of a window asks for something: the notices the bridge's isolated script sends
// about its own document, and the recent requests they name, matched to what reaches the window.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/result.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform {

/// What a document tells of itself.
enum class DocumentNoticeKind {
  Input,   // an activation-triggering input event landed in it
  Follow,  // it follows a link (the user's click or a script's)
  Submit,  // it submits a form
  Open,    // it asks window.open for an address
  Frame,   // one of its frame elements is given an address to load
  Gone,    // it unloads
};

/// A notice of the isolated script:
///   {document address} LF {document's security origin} LF {place} LF {kind} LF {detail}
/// where the place is "top" or "frame" and the kind "input", "follow", "submit", "open",
/// "frame" or "gone". An opaque origin is told as "null " and the document's own id, since
/// every opaque origin's text is "null". For an input the detail lists the origins of the documents
/// above it (its location.ancestorOrigins), nearest first, one a line; for the others it is the
/// address asked for, already resolved against the document's base address; a gone notice has none.
struct DocumentNotice {
  std::string document_url;
  std::string document_origin;
  bool top = false;
  DocumentNoticeKind kind = DocumentNoticeKind::Input;
  std::string detail;
};

/// Splits a notice; the error says what was malformed.
Result<DocumentNotice> read_document_notice(std::string_view text);

/// For an input notice: the origins of the document it landed in and of those above it, up to
/// the top one (UserActivation's chain).
std::vector<std::string> activation_chain(const DocumentNotice& notice);

/// Whether a document of this security origin (as text) is one of the window's own: one of
/// `origins` or the program's local origin. Opaque origins ("null" or "null {id}": a sandboxed
/// document, data:, srcdoc in a sandbox) never are.
bool own_document_origin(std::string_view origin, const std::vector<UrlOrigin>& origins);

/// Whether the origin (as text) is opaque: "null", or "null {id}" as a document notice names
/// one.
bool opaque_origin_text(std::string_view origin);

/// The documents that lately said they ask for an address, so a request of that address that
/// reaches the window can be put down to the document that asked. Keeps the newest kKept for
/// kLifetime. Event-loop thread.
class AskerLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kKept = 64;
  /// Long enough for a slow server's answer to turn the request into a download.
  static constexpr std::chrono::seconds kLifetime{60};

  /// The document a notice names, by its origin's text.
  struct Document {
    std::string origin;
  };

  /// Notes a Follow, Submit, Open or Frame notice; others are ignored.
  void note(const DocumentNotice& notice, Clock::time_point now);
  /// The document that asked for `address` last, within kLifetime. Addresses are compared
  /// without their fragment; a form's, without its query too, since the query is the form's
  /// fields.
  std::optional<Document> find(std::string_view address, Clock::time_point now) const;
  /// As find, and the notice is used up: one notice names the asker of one request.
  std::optional<Document> take(std::string_view address, Clock::time_point now);

 private:
  struct Entry {
    std::string address;
    bool form = false;
    Document asker;
    Clock::time_point at;
  };
  std::deque<Entry>::const_iterator newest_match(std::string_view address,
                                                 Clock::time_point now) const;
  std::deque<Entry> entries_;
};

}  // namespace quillpost::platform
