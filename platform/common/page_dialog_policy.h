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

/// What a notice tells: the document is about to open this dialog, (Leave) it is asked whether it
/// may be left, or it started (Here) or is unloading (Gone); those two carry the document's own
/// id as their message.
enum class PageDialogKind { Alert, Confirm, Prompt, Print, Leave, Here, Gone };

/// A notice of the isolated script:
///   {document address} LF {document's security origin} LF {place} LF {kind} LF {message}
/// where the place is "top" or "frame", the kind "alert", "confirm", "prompt", "print", "leave",
/// "here"
/// or "gone", and the message (which may hold line feeds) the text the dialog shows.
struct DialogNotice {
  std::string document_url;
  std::string document_origin;
  /// The window's top document, not a frame.
  bool top = false;
  PageDialogKind kind = PageDialogKind::Alert;
  std::string message;
};

/// Splits a notice; the error says what was malformed.
Result<DialogNotice> read_dialog_notice(std::string_view text);

/// The origin a dialog of the noticed document is shown under, as text for its title, or none
/// when the dialog is dismissed. A document's dialog is shown when its own security origin is
/// that of its address and that origin is one of `origins` or the local origin
/// ("quillpost://localhost"); a frame's about:blank or about:srcdoc document has its creator's
/// origin, and gets its creator's dialogs. An opaque origin (a sandboxed document, data:) shows
/// none.
std::optional<std::string> dialog_origin(const DialogNotice& notice,
                                         const std::vector<UrlOrigin>& origins);

/// The origin a leave-page question of the noticed document is asked under, or none when the
/// document is left without a question: only a top document of one of `origins` (not a frame,
/// not a local page) that the user has interacted with may ask, as browsers allow.
std::optional<std::string> leave_question_origin(const DialogNotice& notice,
                                                 const std::vector<UrlOrigin>& origins,
                                                 bool user_interacted);

}  // namespace quillpost::platform
