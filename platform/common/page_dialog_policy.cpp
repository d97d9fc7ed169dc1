#include "page_dialog_policy.h"

#include <algorithm>

#include "bridge_notice.h"
#include "local_pages.h"

namespace quillpost::platform {

namespace {

std::optional<PageDialogKind> kind_named(std::string_view name) {
  if (name == "alert") return PageDialogKind::Alert;
  if (name == "confirm") return PageDialogKind::Confirm;
  if (name == "prompt") return PageDialogKind::Prompt;
  if (name == "print") return PageDialogKind::Print;
  if (name == "here") return PageDialogKind::Here;
  if (name == "leave") return PageDialogKind::Leave;
  if (name == "gone") return PageDialogKind::Gone;
  return std::nullopt;
}

}  // namespace

Result<DialogNotice> read_dialog_notice(std::string_view text) {
  std::optional<NoticeEnvelope> envelope = read_notice_envelope(text);
  std::optional<PageDialogKind> kind =
      envelope ? kind_named(envelope->kind) : std::optional<PageDialogKind>();
  if (!kind) return error("malformed dialog notice");
  return DialogNotice{std::string(envelope->document_url), std::string(envelope->document_origin),
                      envelope->top, *kind, std::string(envelope->rest)};
}

std::optional<std::string> dialog_origin(const DialogNotice& notice,
                                         const std::vector<UrlOrigin>& origins) {
  Result<Url> document = parse_url(notice.document_url);
  if (!document) return std::nullopt;
  // The local scheme is no web scheme, so its origin is read from the address itself.
  if (document->scheme == kLocalScheme && url_host(*document) == kLocalHost) {
    const std::string local = std::string(kLocalScheme) + "://" + std::string(kLocalHost);
    return notice.document_origin == local ? std::optional<std::string>(local) : std::nullopt;
  }
  // A frame's empty or srcdoc document has no address of its own: it is of its creator's
  // origin, which its security origin names.
  if (document->scheme == "about") {
    Result<Url> creator = parse_url(notice.document_origin);
    if (!creator) return std::nullopt;
    document = std::move(creator);
  }
  const UrlOrigin origin = origin_of(*document);
  if (std::find(origins.begin(), origins.end(), origin) == origins.end()) return std::nullopt;
  std::string text = origin_text(origin);
  // A sandboxed document keeps its address but not its origin.
  if (text != notice.document_origin) return std::nullopt;
  return text;
}

std::optional<std::string> leave_question_origin(const DialogNotice& notice,
                                                 const std::vector<UrlOrigin>& origins,
                                                 bool user_interacted) {
  if (notice.kind != PageDialogKind::Leave || !notice.top || !user_interacted) return std::nullopt;
  Result<Url> document = parse_url(notice.document_url);
  if (!document || document->scheme == kLocalScheme) return std::nullopt;
  return dialog_origin(notice, origins);
}

}  // namespace quillpost::platform
