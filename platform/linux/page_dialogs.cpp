/*
 * Shows a page's alert, confirm, prompt and leave-page questions, lets WebKit's print dialog run,
 * and asks for HTTP sign-in, each under rules kept by PageDialogs. A script dialog is shown only
 * after the bridge world sent a matching notice through note(); take_notice consumes it, and a
 * print barrier or leave request that arrives before its notice is held by wait_for_notice until
 * the notice comes or a timer ends the wait. At most one script dialog (script_) and one
 * credentials dialog (credentials_) are open at a time. Further sign-in requests queue in
 * waiting_credentials_, and one answer serves every queued request of the same origin and realm.
 * dismiss_all answers everything open or waiting, and the destructor runs it.
 */
#include "page_dialogs.h"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <utility>

#include "page_bridge.h"

namespace quillpost::platform::linux_desktop {

// An open page dialog. The request keeps our reference until finish_script_dialog answers it,
// closes it and unrefs it, and the widget is destroyed there as well. The origin is what
// on_script_response hands to the user-answer hook.
struct PageDialogs::ScriptDialog {
  WebKitScriptDialog* request;  // our reference
  GtkWidget* dialog;
  GtkWidget* entry;    // a prompt's text field, else null
  std::string origin;  // the asking document's
};

// One sign-in request kept past the authenticate signal. It is held by a reference and watched
// through cancelled_handler, and finish_credentials or finish_waiting releases both. origin and
// realm together key the sharing of one answer and the remembered user name.
struct PageDialogs::PendingCredentials {
  UrlOrigin server;
  std::string origin;  // the asking server's, as text
  std::string realm;
  bool retry;
  WebKitAuthenticationRequest* request;  // our reference
  gulong cancelled_handler;
};

// The credentials dialog on screen, with the two entries that are read when the user signs in.
struct PageDialogs::CredentialsDialog {
  PendingCredentials pending;
  GtkWidget* dialog;
  GtkWidget* user;
  GtkWidget* password;
};

namespace {

// Only the three plain kinds map. Any other type yields nothing, so script_dialog answers it as
// dismissed.
std::optional<PageDialogKind> kind_of(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return PageDialogKind::Alert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return PageDialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return PageDialogKind::Prompt;
    default:
      return std::nullopt;
  }
}

// The height left for a dialog's scrolled text on the screen of `owner`: the work area less room
// for the dialog's heading, field, buttons and frame.
int text_height_limit(GtkWindow* owner) {
  constexpr int kRoomAroundText = 260;
  constexpr int kSmallestText = 120;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(owner));
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(owner));
  // Uses the monitor of the owner's window once it is realized, else the primary monitor, else the
  // first one. With no monitor at all, the smallest height is used.
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window)
                               : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return kSmallestText;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // Example: a work area 1040 pixels high leaves 780 for the text, while one 300 high would leave
  // 40, which is raised to 120.
  return std::max(kSmallestText, area.height - kRoomAroundText);
}

// A modal dialog of `owner` titled with the asking origin, which its heading names as well (a
// narrow title bar cuts it), and the page's text as plain text that scrolls when it is taller
// than the screen allows.
GtkWidget* message_dialog(GtkWindow* owner, const std::string& origin, const char* text,
                          GtkButtonsType buttons) {
  // The origin is passed as a format argument, so a percent sign in it is printed as text.
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, buttons, "%s says", origin.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), origin.c_str());
  GtkWidget* label = gtk_label_new(text ? text : "");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Word-and-char wrapping also breaks a long unbroken string, so the 60-character width holds.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // The scroller takes the label's natural size up to the height limit, and scrolls only beyond
  // it.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller),
                                             text_height_limit(owner));
  gtk_container_add(GTK_CONTAINER(scroller), label);
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                     scroller, TRUE, TRUE, 0);
  return dialog;
}

// The request's load goes on and gets the server's refusal, as a page would without a password;
// cancelling it instead would leave a frame or an image without any answer.
void go_on_without_credentials(WebKitAuthenticationRequest* request) {
  webkit_authentication_request_authenticate(request, nullptr);
}

// Puts a mnemonic caption in column 0 and an entry in column 1 of `row`. Enter in the entry
// triggers the dialog's default response, and `visible` false masks the text, as for a password.
GtkWidget* labelled_entry(GtkGrid* grid, int row, const char* label, const char* text,
                          bool visible) {
  GtkWidget* caption = gtk_label_new_with_mnemonic(label);
  gtk_widget_set_halign(caption, GTK_ALIGN_END);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text ? text : "");
  gtk_entry_set_visibility(GTK_ENTRY(entry), visible);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_widget_set_hexpand(entry, TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
  gtk_grid_attach(grid, caption, 0, row, 1, 1);
  gtk_grid_attach(grid, entry, 1, row, 1, 1);
  return entry;
}

}  // namespace

// gate_ is built from origins_, not from the moved-from parameter, which holds only if origins_ is
// declared before gate_.
PageDialogs::PageDialogs(std::vector<UrlOrigin> origins, bool asks_before_leaving)
    : origins_(std::move(origins)), asks_before_leaving_(asks_before_leaving), gate_(origins_) {}

PageDialogs::~PageDialogs() {
  dismiss_all();
}

void PageDialogs::note(std::string_view text) {
  Result<DialogNotice> notice = read_dialog_notice(text);
  // An unreadable notice also drops the stored one, so no later dialog can pair with a notice that
  // came before it.
  if (!notice) {
    notice_.reset();
    return;
  }
  // Here and Gone track the page's live documents, which authenticate weighs through
  // documents_.holds_other_site.
  if (notice->kind == PageDialogKind::Here) {
    documents_.arrived(notice->message, notice->document_origin);
    return;
  }
  if (notice->kind == PageDialogKind::Gone) {
    documents_.left(notice->message);
    // WebKit tells of a cancelled request only for the main frame's own load; the request of a
    // frame or a fetch goes with its document, known here by its origin.
    for (std::size_t i = waiting_credentials_.size(); i-- > 0;) {
      if (waiting_credentials_[i].origin == notice->document_origin) {
        finish_waiting(i, CredentialsAnswer::Dismiss, nullptr);
      }
    }
    // The open credentials dialog of that origin is dismissed as well.
    if (credentials_ && credentials_->pending.origin == notice->document_origin) {
      finish_credentials(CredentialsAnswer::Dismiss);
    }
    return;
  }
  // A Print or Leave request held by wait_for_notice is completed now by its notice. Any other
  // notice is kept in notice_ for the dialog it announces, replacing an earlier one.
  if (waiting_for_notice_ && waiting_for_notice_->kind == notice->kind) {
    end_notice_wait(std::move(notice).value());
    return;
  }
  notice_ = std::move(notice).value();
}

void PageDialogs::main_frame_loading(std::optional<Url> page) {
  // Remembered so that authenticate can tell whether a sign-in server is the origin the main frame
  // is loading. A load without a page clears it.
  main_frame_load_.reset();
  if (page) main_frame_load_ = origin_of(*page);
}

void PageDialogs::page_ended() {
  documents_.clear();
  main_frame_load_.reset();
}

std::optional<std::string> PageDialogs::take_notice(PageDialogKind kind, std::string_view message) {
  // The stored notice is consumed even when it does not match, so one notice serves at most one
  // dialog. A match needs the same kind and the exact message. The origin comes from
  // dialog_origin, and no origin means the dialog is answered unshown.
  std::optional<DialogNotice> notice = std::exchange(notice_, std::nullopt);
  if (!notice || notice->kind != kind || notice->message != message) return std::nullopt;
  return dialog_origin(*notice, origins_);
}

gboolean PageDialogs::script_dialog(GtkWindow* owner, WebKitScriptDialog* request,
                                    bool user_interacted) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  // Returning TRUE tells WebKit the request is handled here. A leave request always goes through
  // the notice path.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    ask_before_leaving(owner, request, user_interacted);
    return TRUE;
  }
  const char* message = webkit_script_dialog_get_message(request);
  // The barrier is never shown. If the Print notice is already in, the barrier is answered false
  // at once and the notice stays for print(). Otherwise the request is held until the notice
  // arrives or the wait runs out.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM && message &&
      std::string_view(message) == kPrintBarrier) {
    if (notice_ && notice_->kind == PageDialogKind::Print) {
      webkit_script_dialog_confirm_set_confirmed(request, FALSE);
    } else {
      wait_for_notice(PageDialogKind::Print, owner, request, user_interacted);
    }
    return TRUE;
  }
  std::optional<PageDialogKind> kind = kind_of(type);
  std::optional<std::string> origin =
      kind ? take_notice(*kind, message ? message : "") : std::nullopt;
  // The dialog is also refused while another script dialog is open, or when there is no window to
  // be modal to.
  if (!origin || !owner || script_) {
    // Answered as dismissed: a confirm is false, a prompt without text is null.
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(request, FALSE);
    }
    return TRUE;
  }
  // An alert gets only OK, while a confirm or prompt also gets Cancel.
  const bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog =
      message_dialog(owner, *origin, message, asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const gchar* initial = webkit_script_dialog_prompt_get_default_text(request);
    gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                     entry, FALSE, FALSE, 0);
  }
  // The extra reference keeps the request alive after this handler returns, so it can be answered
  // when the user responds.
  script_ = std::make_unique<ScriptDialog>(
      ScriptDialog{webkit_script_dialog_ref(request), dialog, entry, *origin});
  g_signal_connect(dialog, "response", G_CALLBACK(on_script_response), this);
  gtk_widget_show_all(dialog);
  // Enter answers OK, from the prompt's field or from the button itself.
  gtk_widget_grab_focus(
      entry ? entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  return TRUE;
}

void PageDialogs::ask_before_leaving(GtkWindow* owner, WebKitScriptDialog* request,
                                     bool user_interacted) {
  // The Leave notice came first, so the request is decided now; otherwise it waits.
  if (notice_ && notice_->kind == PageDialogKind::Leave) {
    decide_leaving(owner, request, user_interacted, std::exchange(notice_, std::nullopt));
    return;
  }
  wait_for_notice(PageDialogKind::Leave, owner, request, user_interacted);
}

void PageDialogs::wait_for_notice(PageDialogKind kind, GtkWindow* owner,
                                  WebKitScriptDialog* request, bool user_interacted) {
  // A new wait first ends any earlier one. A held leave request is then decided without a notice,
  // so the page leaves, and a held barrier is answered false.
  end_notice_wait(std::nullopt);
  // kNoticeWait's count is passed to g_timeout_add, which counts milliseconds.
  const guint timer =
      g_timeout_add(static_cast<guint>(kNoticeWait.count()), on_notice_overdue, this);
  waiting_for_notice_ =
      WaitingForNotice{kind, webkit_script_dialog_ref(request), owner, user_interacted, timer};
}

void PageDialogs::end_notice_wait(std::optional<DialogNotice> notice) {
  // The wait is taken out first, so a nested call finds none.
  std::optional<WaitingForNotice> waiting = std::exchange(waiting_for_notice_, std::nullopt);
  if (!waiting) return;
  if (waiting->timer) g_source_remove(waiting->timer);
  bool shown = false;
  // A leave request that is shown as a dialog stays open under script_'s own reference. A barrier
  // is always answered false, and its notice, if one came, is stored for print().
  if (waiting->kind == PageDialogKind::Leave) {
    shown = decide_leaving(waiting->owner, waiting->request, waiting->user_interacted,
                           std::move(notice));
  } else {
    if (notice) notice_ = std::move(notice);
    webkit_script_dialog_confirm_set_confirmed(waiting->request, FALSE);
  }
  // Requests not shown are closed here. The wait's own reference is released in every case.
  if (!shown) webkit_script_dialog_close(waiting->request);
  webkit_script_dialog_unref(waiting->request);
}

gboolean PageDialogs::on_notice_overdue(gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  // Zeroing the id first keeps end_notice_wait from removing the source that this callback removes
  // by its return value.
  if (self->waiting_for_notice_) self->waiting_for_notice_->timer = 0;
  self->end_notice_wait(std::nullopt);
  return G_SOURCE_REMOVE;
}

bool PageDialogs::decide_leaving(GtkWindow* owner, WebKitScriptDialog* request,
                                 bool user_interacted, std::optional<DialogNotice> notice) {
  // The request is confirmed, so the page unloads without a question, when any of these holds:
  // there is no notice, the setting asks nothing, no question origin is given, the window is
  // absent or hidden, or another dialog is open.
  std::optional<std::string> origin =
      notice && asks_before_leaving_ ? leave_question_origin(*notice, origins_, user_interacted)
                                     : std::nullopt;
  if (!origin || !owner || !gtk_widget_get_visible(GTK_WIDGET(owner)) || script_) {
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
    return false;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Leave site?");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "Changes you made may not be saved.");
  gtk_window_set_title(GTK_WINDOW(dialog), origin->c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL, "_Leave",
                         GTK_RESPONSE_OK, nullptr);
  // Stay is the default and takes focus, so Enter keeps the page.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  script_ = std::make_unique<ScriptDialog>(
      ScriptDialog{webkit_script_dialog_ref(request), dialog, nullptr, *origin});
  g_signal_connect(dialog, "response", G_CALLBACK(on_script_response), this);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(
      gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
  return true;
}

void PageDialogs::on_script_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  // A button the user pressed is their input; Escape or closing the dialog is not.
  const bool pressed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_CANCEL;
  if (pressed && self->script_ && self->user_answer_hook_) {
    self->user_answer_hook_(self->script_->origin);
  }
  // Only OK accepts. Cancel, Escape and closing the dialog answer false, which for a leave
  // question means Stay.
  self->finish_script_dialog(response == GTK_RESPONSE_OK);
}

void PageDialogs::on_user_answer(std::function<void(const std::string& origin)> hook) {
  user_answer_hook_ = std::move(hook);
}

void PageDialogs::finish_script_dialog(bool accepted) {
  // The dialog is moved out first, so a repeated or nested call finds nothing and returns.
  std::unique_ptr<ScriptDialog> open = std::move(script_);
  if (!open) return;
  // The handler is disconnected before the dialog is destroyed, so no later response reaches this
  // object for a dialog already answered.
  g_signal_handlers_disconnect_by_data(open->dialog, this);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(open->request);
  // For a leave question, accepted means Leave.
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
  } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted && open->entry) {
    webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
  }
  gtk_widget_destroy(open->dialog);
  // Closing ends the request for WebKit, and only then is our reference dropped.
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
}

gboolean PageDialogs::print(GtkWindow* owner, WebKitPrintOperation*) {
  // The Print notice carries an empty message. Without it, or without a visible window, returning
  // TRUE stops the print without any dialog.
  if (!take_notice(PageDialogKind::Print, "") || !owner ||
      !gtk_widget_get_visible(GTK_WIDGET(owner))) {
    return TRUE;
  }
  // WebKit's own print dialog then runs, modal to `owner` in a loop of its own that keeps the
  // event loop turning: the page's print() returns once the dialog is answered, and the frame
  // that asked is printed as it was then, which only WebKit's own printing of the request can do.
  print_owner_ = owner;
  return FALSE;
}

std::vector<GtkWindow*> PageDialogs::open_print_dialogs() const {
  std::vector<GtkWindow*> open;
  if (!print_owner_) return open;
  // The toplevel list must be freed, but the windows in it are not referenced. Only GTK print
  // dialogs that are transient for the window print() last allowed are collected.
  GList* windows = gtk_window_list_toplevels();
  for (GList* entry = windows; entry; entry = entry->next) {
    auto* window = GTK_WINDOW(entry->data);
    if (GTK_IS_PRINT_UNIX_DIALOG(window) && gtk_window_get_transient_for(window) == print_owner_) {
      open.push_back(window);
    }
  }
  g_list_free(windows);
  return open;
}

void PageDialogs::cancel_printing() {
  for (GtkWindow* dialog : open_print_dialogs()) {
    // A Cancel response ends WebKit's print dialog, which also ends the loop it runs.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }
}

bool PageDialogs::waits_for_user() const {
  // The user is awaited while a page dialog or a print dialog is open.
  return script_ || !open_print_dialogs().empty();
}

gboolean PageDialogs::authenticate(GtkWindow* owner, WebKitAuthenticationRequest* request) {
  // Sign-in for a proxy is left to WebKit's default handling by returning FALSE.
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  WebKitSecurityOrigin* server = webkit_authentication_request_get_security_origin(request);
  gchar* server_text = server ? webkit_security_origin_to_string(server) : nullptr;
  const std::string origin = server_text ? server_text : "";
  g_free(server_text);
  if (server) webkit_security_origin_unref(server);
  // An origin that does not parse leaves ask.server default-constructed.
  Result<Url> parsed = parse_url(origin);
  const gchar* realm = webkit_authentication_request_get_realm(request);
  CredentialsAsk ask;
  if (parsed) ask.server = origin_of(*parsed);
  ask.realm = realm ? realm : "";
  ask.main_frame_load = main_frame_load_ && *main_frame_load_ == ask.server;
  ask.other_site_documents = documents_.holds_other_site(origins_);
  ask.dialog_open = credentials_ != nullptr;
  const CredentialsDecision decision = gate_.decide(ask, CredentialsGate::Clock::now());
  // On Cancel, or with no window to be modal to, the load goes on to the server's refusal.
  // Returning TRUE keeps WebKit from asking on its own.
  if (decision == CredentialsDecision::Cancel || !owner) {
    go_on_without_credentials(request);
    return TRUE;
  }
  // The request is referenced and its cancelled signal watched until finish_credentials or
  // finish_waiting releases both.
  PendingCredentials pending{ask.server,
                             origin,
                             ask.realm,
                             webkit_authentication_request_is_retry(request) == TRUE,
                             static_cast<WebKitAuthenticationRequest*>(g_object_ref(request)),
                             0};
  pending.cancelled_handler =
      g_signal_connect(request, "cancelled", G_CALLBACK(on_request_cancelled), this);
  // Remembered so that finish_credentials can open the next queued request after this one is
  // answered.
  credentials_owner_ = owner;
  // Wait queues the request behind the open dialog; any other decision opens a dialog now.
  if (decision == CredentialsDecision::Wait) {
    waiting_credentials_.push_back(std::move(pending));
  } else {
    open_credentials(owner, std::move(pending));
  }
  return TRUE;
}

void PageDialogs::open_credentials(GtkWindow* owner, PendingCredentials pending) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      pending.origin.c_str(), owner,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_Sign In", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  int row = 0;
  const std::string prompt = pending.origin + " asks you to sign in.";
  GtkWidget* heading = gtk_label_new(prompt.c_str());
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), heading, 0, row++, 2, 1);
  // An empty realm gets no line.
  if (!pending.realm.empty()) {
    GtkWidget* realm_label = gtk_label_new(pending.realm.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(realm_label), TRUE);
    gtk_widget_set_halign(realm_label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), realm_label, 0, row++, 2, 1);
  }
  // A retry is shown when the credentials sent before were refused.
  if (pending.retry) {
    GtkWidget* wrong = gtk_label_new("The user name or password was not accepted. Try again.");
    gtk_label_set_line_wrap(GTK_LABEL(wrong), TRUE);
    gtk_widget_set_halign(wrong, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), wrong, 0, row++, 2, 1);
  }
  // The name WebKit keeps for the realm, else the one the user gave it last in this window.
  std::string name;
  if (WebKitCredential* proposed =
          webkit_authentication_request_get_proposed_credential(pending.request)) {
    const gchar* proposed_name = webkit_credential_get_username(proposed);
    name = proposed_name ? proposed_name : "";
    webkit_credential_free(proposed);
  }
  if (name.empty()) {
    // user_names_ is filled by finish_credentials on each sign-in, keyed by origin and realm.
    auto kept = user_names_.find({pending.origin, pending.realm});
    if (kept != user_names_.end()) name = kept->second;
  }
  GtkWidget* user = labelled_entry(GTK_GRID(grid), row++, "_User name", name.c_str(), true);
  GtkWidget* password = labelled_entry(GTK_GRID(grid), row++, "_Password", "", false);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);

  credentials_ = std::make_unique<CredentialsDialog>(
      CredentialsDialog{std::move(pending), dialog, user, password});
  g_signal_connect(dialog, "response", G_CALLBACK(on_credentials_response), this);
  gtk_widget_show_all(dialog);
  // When the name is known, the cursor goes straight to the password.
  gtk_widget_grab_focus(name.empty() ? user : password);
}

void PageDialogs::on_credentials_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  // A response from a dialog that is no longer the open one is ignored.
  if (!self->credentials_ || self->credentials_->dialog != GTK_WIDGET(dialog)) return;
  self->finish_credentials(response == GTK_RESPONSE_OK ? CredentialsAnswer::SignIn
                                                       : CredentialsAnswer::Cancel);
}

void PageDialogs::on_request_cancelled(WebKitAuthenticationRequest* request, gpointer data) {
  // The load that asked is gone: its dialog, or its place in the queue, goes with it.
  auto* self = static_cast<PageDialogs*>(data);
  if (self->credentials_ && self->credentials_->pending.request == request) {
    self->finish_credentials(CredentialsAnswer::Gone);
    return;
  }
  // A request found neither open nor queued was already answered, and nothing is done.
  for (std::size_t i = 0; i < self->waiting_credentials_.size(); ++i) {
    if (self->waiting_credentials_[i].request == request) {
      self->finish_waiting(i, CredentialsAnswer::Gone, nullptr);
      return;
    }
  }
}

void PageDialogs::finish_credentials(CredentialsAnswer answer) {
  // The dialog is moved out first, so open_credentials can set credentials_ again below, and a
  // repeated call returns.
  std::unique_ptr<CredentialsDialog> open = std::move(credentials_);
  if (!open) return;
  PendingCredentials& pending = open->pending;
  // Disconnecting before answering keeps a later cancel of this request from reaching this object.
  g_signal_handler_disconnect(pending.request, pending.cancelled_handler);
  g_signal_handlers_disconnect_by_data(open->dialog, this);
  WebKitCredential* credential = nullptr;
  // SignIn sends the typed name and password for the session and remembers the name. Cancel
  // records a refusal with the gate and then, like Dismiss, lets the load go on. Gone sends
  // nothing, because WebKit already dropped the request.
  if (answer == CredentialsAnswer::SignIn) {
    const gchar* name = gtk_entry_get_text(GTK_ENTRY(open->user));
    // The entry's text is copied into the map here, before the entry is destroyed below.
    user_names_[{pending.origin, pending.realm}] = name;
    credential = webkit_credential_new(name, gtk_entry_get_text(GTK_ENTRY(open->password)),
                                       WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(pending.request, credential);
  } else if (answer != CredentialsAnswer::Gone) {
    if (answer == CredentialsAnswer::Cancel) {
      gate_.refused(pending.server, pending.realm, CredentialsGate::Clock::now());
    }
    go_on_without_credentials(pending.request);
  }
  gtk_widget_destroy(open->dialog);
  g_object_unref(pending.request);
  // The requests of the same realm that waited get the user's answer too; a request WebKit
  // dropped answers nothing for the others.
  if (answer != CredentialsAnswer::Gone) {
    // The walk goes backwards because finish_waiting erases. The credential is freed only after
    // every matching queued request has used it.
    for (std::size_t i = waiting_credentials_.size(); i-- > 0;) {
      if (waiting_credentials_[i].origin == pending.origin &&
          waiting_credentials_[i].realm == pending.realm) {
        finish_waiting(i, answer, credential);
      }
    }
  }
  if (credential) webkit_credential_free(credential);
  // The next queued request, of any origin or realm, gets its own dialog without going back to the
  // gate.
  if (!waiting_credentials_.empty() && credentials_owner_) {
    PendingCredentials next = std::move(waiting_credentials_.front());
    waiting_credentials_.pop_front();
    open_credentials(credentials_owner_, std::move(next));
  }
}

void PageDialogs::finish_waiting(std::size_t index, CredentialsAnswer answer,
                                 WebKitCredential* credential) {
  // The entry is moved out and erased before it is answered, so index refers to the queue as it
  // was on entry.
  PendingCredentials pending = std::move(waiting_credentials_[index]);
  waiting_credentials_.erase(waiting_credentials_.begin() + static_cast<std::ptrdiff_t>(index));
  g_signal_handler_disconnect(pending.request, pending.cancelled_handler);
  if (answer == CredentialsAnswer::SignIn && credential) {
    webkit_authentication_request_authenticate(pending.request, credential);
  } else if (answer != CredentialsAnswer::Gone) {
    go_on_without_credentials(pending.request);
  }
  g_object_unref(pending.request);
}

void PageDialogs::dismiss_all() {
  // The stored notice is cleared first. A held leave request is then decided without one, so the
  // page leaves, and a held barrier is answered false.
  notice_.reset();
  end_notice_wait(std::nullopt);
  finish_script_dialog(false);
  cancel_printing();
  // Queued requests are answered before the open dialog, because finish_credentials would
  // otherwise open the next queued one in a new dialog. Taking from the back avoids shifting the
  // queue.
  while (!waiting_credentials_.empty()) {
    finish_waiting(waiting_credentials_.size() - 1, CredentialsAnswer::Dismiss, nullptr);
  }
  finish_credentials(CredentialsAnswer::Dismiss);
}

}  // namespace quillpost::platform::linux_desktop
