#pragma once
// The page bridge: the scripts injected into every document and the one-shot reply of a call
// (the text form of calls and answers is in bridge_message.h).

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge_message.h"
#include "quillpost/platform/command.h"

namespace quillpost::platform::linux_desktop {

/// The isolated script world that carries calls to the native side; page script cannot reach
/// its objects.
inline constexpr const char* kBridgeWorld = "quillpost-bridge";
/// The script message handler, registered only in kBridgeWorld.
inline constexpr const char* kBridgeHandler = "quillpost";
/// The script message handler of kBridgeWorld that receives dialog notices.
inline constexpr const char* kDialogNoticeHandler = "quillpost-dialog";
/// The script message handler of kBridgeWorld that receives what a document tells of itself:
/// the user's input in it and the addresses it asks for (asking_document.h).
inline constexpr const char* kDocumentNoticeHandler = "quillpost-document";

/// The confirm text that the print wrapper sends between its notice and the print itself, answered
/// at once and never shown: WebKit hands a print request over ahead of the messages sent before
/// it, but a confirm in order, so the notice is in before the print.
inline constexpr const char* kPrintBarrier = "quillpost:print-follows";

/// The main-world script of every document: defines window.__QUILLPOST_IPC__.invoke(name, args),
/// the drag region (elements carrying data-quillpost-drag-region), and alert, confirm, prompt and
/// print, which have the bridge world send a dialog notice before they call the originals (print
/// after a kPrintBarrier confirm), and window.open, which has it send a document notice.
const char* main_world_bridge_script();
/// The kBridgeWorld script of every document: relays calls to the message handler with its
/// own view of the document's address, security origin and place, and the answers back; refuses a
/// call over kMaxBridgeMessageBytes itself. Sends the dialog notices, and notices of its
/// document's start and unloading, to kDialogNoticeHandler, and to kDocumentNoticeHandler its
/// document's activation-triggering input (trusted events only) and the links it follows,
/// forms it submits, windows it opens and frames it fills.
const char* isolated_world_bridge_script();

/// The one answer of one page call, sent through the script message reply. resolve() may be
/// called from any thread; the reply is sent on the event-loop thread.
class BridgeReply final : public CommandResolver, public std::enable_shared_from_this<BridgeReply> {
 public:
  /// Event-loop thread. Keeps references of both.
  BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~BridgeReply() override;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void resolve(CommandAnswer answer) override;

 private:
  void send(const std::string& encoded);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

}  // namespace quillpost::platform::linux_desktop
