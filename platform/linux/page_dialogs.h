#pragma once
// The dialogs a page puts in front of the user (alert, confirm, prompt, printing and
// credentials): shown only for documents of the window's own origins, as modal dialogs of the
// window that never block the event loop, and closed when their request goes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "credentials_policy.h"
#include "page_dialog_policy.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform::linux_desktop {

/// One window's page dialogs. WebKit's script-dialog and print signals do not say which frame
/// asks; the bridge's isolated script of the asking document sends a notice (to
/// kDialogNoticeHandler, page_bridge.h) just before its
/// document's dialog call (page_dialog_policy.h), and a dialog is shown only when the notice
/// that came before it names it and an allowed origin. A dialog without such a notice (a call
/// that went around the bridge's wrappers) is dismissed. Event-loop thread.
class PageDialogs {
 public:
  /// `origins`: the remote origins whose documents may show script dialogs and ask for
  /// credentials; the local pages may show script dialogs too. `asks_before_leaving`: a top
  /// document of `origins` may ask before it is left (page_dialog_policy.h).
  PageDialogs(std::vector<UrlOrigin> origins, bool asks_before_leaving);
  ~PageDialogs();
  /// How long a request waits for the notice its document sent before it: a before-unload request
  /// then leaves without a question, and a print goes on without its notice (prints nothing).
  static constexpr std::chrono::milliseconds kNoticeWait{2000};

  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  /// A notice of the isolated script; kept for the dialog that follows it. A document's Here
  /// and Gone notices keep the list of the window's documents, and Gone cancels the credentials
  /// dialogs of its origin.
  void note(std::string_view text);
  /// The main frame started loading `page` (or was redirected there); none once its load has
  /// committed or ended. A password request of that page's server is then the main frame's own.
  void main_frame_loading(std::optional<Url> page);
  /// The page's process ended, and every document of the window with it.
  void page_ended();
  /// WebKit's script-dialog signal: shows the dialog in front of `owner` or answers it at once
  /// as dismissed (alert: nothing, confirm: false, prompt: null). A before-unload request is
  /// put to the user (Leave or Stay, Stay the default; closed as Stay) when the window asks before
  /// leaving, its noticed document may ask and `user_interacted` says the user used that
  /// document; every other one, and any of a hidden window (nobody could answer: a quit hides
  /// every window), is answered "leave" at once. Always TRUE.
  gboolean script_dialog(GtkWindow* owner, WebKitScriptDialog* request, bool user_interacted);
  /// WebKit's print signal: a noticed document of an allowed origin in a shown window gets
  /// WebKit's own print dialog in front of `owner` (FALSE), which prints the asking frame as it
  /// was when it asked; any other prints nothing (TRUE).
  gboolean print(GtkWindow* owner, WebKitPrintOperation* operation);
  /// WebKit's authenticate signal: a request that the credentials gate lets ask gets a
  /// credentials dialog (credentials_policy.h), one at a time, which closes when the request is
  /// cancelled or a document of its origin unloads; any other goes on without credentials at
  /// once. After a
  /// wrong password the dialog keeps the user name and says so. A proxy's request is left to
  /// WebKit. Always TRUE but for a proxy.
  gboolean authenticate(GtkWindow* owner, WebKitAuthenticationRequest* request);
  /// A script dialog, the leave-page question or WebKit's print dialog is open: the page waits
  /// for the user's answer.
  bool waits_for_user() const;
  /// Closes every open dialog as dismissed or cancelled: the window hides, navigates or ends.
  void dismiss_all();
  /// Called with the asking document's origin when the user answers its script dialog.
  void on_user_answer(std::function<void(const std::string& origin)> hook);

 private:
  struct ScriptDialog;
  struct CredentialsDialog;
  struct PendingCredentials;
  // Cancel is the user's refusal; Dismiss cancels for the program (the window hides, its page
  // goes); Gone is a request WebKit itself dropped.
  enum class CredentialsAnswer { SignIn, Cancel, Dismiss, Gone };

  /// The origin the dialog of the pending notice is shown under, when the notice names this
  /// kind and message; the notice is used up either way.
  std::optional<std::string> take_notice(PageDialogKind kind, std::string_view message);
  /// The before-unload request: the Leave / Stay question or "leave" at once, once the notice of
  /// the document that asks is in. WebKit can hand a request over ahead of the notice sent before
  /// it, so a request with no notice yet waits for it (wait_for_notice).
  void ask_before_leaving(GtkWindow* owner, WebKitScriptDialog* request, bool user_interacted);
  /// Holds `request` until a notice of `kind` is in, at most kNoticeWait; the print barrier's
  /// confirm waits so for the print notice, which the print that follows it then finds.
  void wait_for_notice(PageDialogKind kind, GtkWindow* owner, WebKitScriptDialog* request,
                       bool user_interacted);
  /// Asks the question for the noticed document, or answers "leave". True when the question is
  /// shown (the open script dialog then holds the request).
  bool decide_leaving(GtkWindow* owner, WebKitScriptDialog* request, bool user_interacted,
                      std::optional<DialogNotice> notice);
  /// The request that waits for a notice is answered, with `notice` when it came: a before-unload
  /// request is decided with it (none: it leaves); the print barrier is answered, and its notice
  /// kept for the print.
  void end_notice_wait(std::optional<DialogNotice> notice);
  static gboolean on_notice_overdue(gpointer self);
  void finish_script_dialog(bool accepted);
  /// WebKit's print dialogs that are open in front of the window.
  std::vector<GtkWindow*> open_print_dialogs() const;
  /// Answers WebKit's open print dialog of the window as cancelled.
  void cancel_printing();
  /// Opens the credentials dialog of the request in front of `owner`.
  void open_credentials(GtkWindow* owner, PendingCredentials pending);
  /// Answers the open dialog's request, then the waiting ones of its realm alike (credentials
  /// once given serve them all, a refusal refuses them all), and opens the next waiting one.
  void finish_credentials(CredentialsAnswer answer);
  /// Answers one request that waits for the open dialog, taking it off the queue.
  void finish_waiting(std::size_t index, CredentialsAnswer answer, WebKitCredential* credential);
  static void on_script_response(GtkDialog*, gint response, gpointer self);
  static void on_credentials_response(GtkDialog* dialog, gint response, gpointer self);
  static void on_request_cancelled(WebKitAuthenticationRequest* request, gpointer self);

  std::vector<UrlOrigin> origins_;
  std::function<void(const std::string& origin)> user_answer_hook_;
  bool asks_before_leaving_;
  std::optional<DialogNotice> notice_;
  WindowDocuments documents_;
  CredentialsGate gate_;
  std::optional<UrlOrigin> main_frame_load_;
  /// The user name last given per server origin and realm, kept for a retry.
  std::map<std::pair<std::string, std::string>, std::string> user_names_;
  // A page's script waits for its dialog, so at most one is open at a time.
  std::unique_ptr<ScriptDialog> script_;
  /// A request that waits for its document's notice (our reference).
  struct WaitingForNotice {
    PageDialogKind kind;
    WebKitScriptDialog* request;
    GtkWindow* owner;
    bool user_interacted;
    guint timer;
  };
  std::optional<WaitingForNotice> waiting_for_notice_;
  GtkWindow* print_owner_ = nullptr;  // the window WebKit's print dialogs are modal to
  std::unique_ptr<CredentialsDialog> credentials_;
  GtkWindow* credentials_owner_ = nullptr;  // where the waiting ones open
  std::deque<PendingCredentials> waiting_credentials_;
};

}  // namespace quillpost::platform::linux_desktop
