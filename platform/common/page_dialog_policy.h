#pragma once
// Which documents may put a dialog in front of the user: the notice the bridge's isolated
// script sends just before its document opens a script dialog or prints, and the test of the
// document's origin that decides whether the dialog is shown or dismissed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/result.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform {

/// What a notice tells: the document is about to open this dialog, or it started (Here) or is
/// unloading (Gone); those two carry the document's own id as their message.
enum class PageDialogKind { Alert, Confirm, Prompt, Print, Here, Gone };

/// A notice of the isolated script:
///   {document address} LF {document's security origin} LF {place} LF {kind} LF {message}
/// where the place is "top" or "frame", the kind "alert", "confirm", "prompt", "print", "here"
/// or "gone", and the message (which may hold line feeds) the text the dialog shows.
struct DialogNotice {
  std::string document_url;
  std::string document_origin;
  PageDialogKind kind = PageDialogKind::Alert;
  std::string message;
};

/// Splits a notice; the error says what was malformed.
Result<DialogNotice> read_dialog_notice(std::string_view text);

/// The origin a dialog of the noticed document is shown under, as text for its title, or none
/// when the dialog is dismissed. A document's dialog is shown when its own security origin is
/// that of its address and that origin is one of `origins` or the local origin
/// ("quillpost://localhost"). An opaque origin (a sandboxed document, data:, srcdoc) shows
/// none.
std::optional<std::string> dialog_origin(const DialogNotice& notice,
                                         const std::vector<UrlOrigin>& origins);

}  // namespace quillpost::platform
