#include "page_dialogs.h"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <utility>

namespace quillpost::platform::linux_desktop {

struct PageDialogs::ScriptDialog {
  WebKitScriptDialog* request;  // our reference
  GtkWidget* dialog;
  GtkWidget* entry;    // a prompt's text field, else null
  std::string origin;  // the asking document's
};

struct PageDialogs::PrintDialog {
  WebKitPrintOperation* operation;  // our reference
  GtkWidget* dialog;
};

struct PageDialogs::CredentialsDialog {
  std::string origin;                    // the asking server's
  WebKitAuthenticationRequest* request;  // our reference
  gulong cancelled_handler;
  GtkWidget* dialog;
  GtkWidget* user;
  GtkWidget* password;
};

namespace {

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

// A modal dialog of `owner` titled with the asking origin, with the page's text as plain text.
GtkWidget* message_dialog(GtkWindow* owner, const std::string& origin, const char* text,
                          GtkButtonsType buttons) {
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, buttons, "%s", text ? text : "");
  gtk_window_set_title(GTK_WINDOW(dialog), origin.c_str());
  return dialog;
}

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

PageDialogs::PageDialogs(std::vector<UrlOrigin> origins) : origins_(std::move(origins)) {}

PageDialogs::~PageDialogs() {
  dismiss_all();
}

void PageDialogs::note(std::string_view text) {
  Result<DialogNotice> notice = read_dialog_notice(text);
  if (!notice) {
    notice_.reset();
    return;
  }
  if (notice->kind == PageDialogKind::Gone) {
    // WebKit tells of a cancelled request only for the main frame's own load; the request of a
    // frame or a fetch goes with its document, known here by its origin.
    for (std::size_t i = credentials_.size(); i-- > 0;) {
      if (credentials_[i]->origin == notice->document_origin) {
        finish_credentials(credentials_[i].get(), CredentialsAnswer::Cancel);
      }
    }
    return;
  }
  notice_ = std::move(notice).value();
}

std::optional<std::string> PageDialogs::take_notice(PageDialogKind kind, std::string_view message) {
  std::optional<DialogNotice> notice = std::exchange(notice_, std::nullopt);
  if (!notice || notice->kind != kind || notice->message != message) return std::nullopt;
  return dialog_origin(*notice, origins_);
}

gboolean PageDialogs::script_dialog(GtkWindow* owner, WebKitScriptDialog* request) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(request, TRUE);
    return TRUE;
  }
  std::optional<PageDialogKind> kind = kind_of(type);
  const char* message = webkit_script_dialog_get_message(request);
  std::optional<std::string> origin =
      kind ? take_notice(*kind, message ? message : "") : std::nullopt;
  if (!origin || !owner || script_) {
    // Answered as dismissed: a confirm is false, a prompt without text is null.
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(request, FALSE);
    }
    return TRUE;
  }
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
  script_ = std::make_unique<ScriptDialog>(
      ScriptDialog{webkit_script_dialog_ref(request), dialog, entry, *origin});
  g_signal_connect(dialog, "response", G_CALLBACK(on_script_response), this);
  gtk_widget_show_all(dialog);
  // Enter answers OK, from the prompt's field or from the button itself.
  gtk_widget_grab_focus(
      entry ? entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  return TRUE;
}

void PageDialogs::on_script_response(GtkDialog*, gint response, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  // A button the user pressed is their input; Escape or closing the dialog is not.
  const bool pressed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_CANCEL;
  if (pressed && self->script_ && self->user_answer_hook_) {
    self->user_answer_hook_(self->script_->origin);
  }
  self->finish_script_dialog(response == GTK_RESPONSE_OK);
}

void PageDialogs::on_user_answer(std::function<void(const std::string& origin)> hook) {
  user_answer_hook_ = std::move(hook);
}

void PageDialogs::finish_script_dialog(bool accepted) {
  std::unique_ptr<ScriptDialog> open = std::move(script_);
  if (!open) return;
  g_signal_handlers_disconnect_by_data(open->dialog, this);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(open->request);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(open->request, accepted);
  } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted && open->entry) {
    webkit_script_dialog_prompt_set_text(open->request, gtk_entry_get_text(GTK_ENTRY(open->entry)));
  }
  gtk_widget_destroy(open->dialog);
  webkit_script_dialog_close(open->request);
  webkit_script_dialog_unref(open->request);
}

gboolean PageDialogs::print(GtkWindow* owner, WebKitPrintOperation* operation) {
  if (!take_notice(PageDialogKind::Print, "") || !owner || printing_) return TRUE;
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, owner);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_embed_page_setup(chooser, TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
    gtk_print_unix_dialog_set_settings(chooser, settings);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
    gtk_print_unix_dialog_set_page_setup(chooser, setup);
  }
  printing_ = std::make_unique<PrintDialog>(
      PrintDialog{static_cast<WebKitPrintOperation*>(g_object_ref(operation)), dialog});
  g_signal_connect(dialog, "response", G_CALLBACK(on_print_response), this);
  gtk_widget_show(dialog);
  return TRUE;
}

void PageDialogs::on_print_response(GtkDialog*, gint response, gpointer data) {
  static_cast<PageDialogs*>(data)->finish_printing(response == GTK_RESPONSE_OK);
}

void PageDialogs::finish_printing(bool accepted) {
  std::unique_ptr<PrintDialog> open = std::move(printing_);
  if (!open) return;
  g_signal_handlers_disconnect_by_data(open->dialog, this);
  auto* chooser = GTK_PRINT_UNIX_DIALOG(open->dialog);
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser);
  if (accepted && printer) {
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(chooser);
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    webkit_print_operation_set_print_settings(open->operation, settings);
    webkit_print_operation_set_page_setup(open->operation,
                                          gtk_print_unix_dialog_get_page_setup(chooser));
    g_object_unref(settings);
    webkit_print_operation_print(open->operation);
  }
  gtk_widget_destroy(open->dialog);
  g_object_unref(open->operation);
}

gboolean PageDialogs::authenticate(GtkWindow* owner, WebKitAuthenticationRequest* request) {
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  WebKitSecurityOrigin* server = webkit_authentication_request_get_security_origin(request);
  gchar* server_text = server ? webkit_security_origin_to_string(server) : nullptr;
  const std::string origin = server_text ? server_text : "";
  g_free(server_text);
  if (server) webkit_security_origin_unref(server);
  Result<Url> parsed = parse_url(origin);
  const bool allowed =
      parsed && std::find(origins_.begin(), origins_.end(), origin_of(*parsed)) != origins_.end();
  if (!allowed || !owner) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      origin.c_str(), owner,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_Sign In", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  const std::string prompt = origin + " asks you to sign in.";
  GtkWidget* heading = gtk_label_new(prompt.c_str());
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), heading, 0, 0, 2, 1);
  const gchar* realm = webkit_authentication_request_get_realm(request);
  if (realm && *realm) {
    GtkWidget* realm_label = gtk_label_new(realm);
    gtk_label_set_line_wrap(GTK_LABEL(realm_label), TRUE);
    gtk_widget_set_halign(realm_label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), realm_label, 0, 1, 2, 1);
  }
  WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request);
  GtkWidget* user = labelled_entry(GTK_GRID(grid), 2, "_User name",
                                   proposed ? webkit_credential_get_username(proposed) : "", true);
  if (proposed) webkit_credential_free(proposed);
  GtkWidget* password = labelled_entry(GTK_GRID(grid), 3, "_Password", "", false);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);

  auto open = std::make_unique<CredentialsDialog>(
      CredentialsDialog{origin, static_cast<WebKitAuthenticationRequest*>(g_object_ref(request)), 0,
                        dialog, user, password});
  open->cancelled_handler =
      g_signal_connect(request, "cancelled", G_CALLBACK(on_request_cancelled), this);
  g_signal_connect(dialog, "response", G_CALLBACK(on_credentials_response), this);
  credentials_.push_back(std::move(open));
  gtk_widget_show_all(dialog);
  return TRUE;
}

void PageDialogs::on_credentials_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  for (const auto& open : self->credentials_) {
    if (open->dialog == GTK_WIDGET(dialog)) {
      self->finish_credentials(open.get(), response == GTK_RESPONSE_OK ? CredentialsAnswer::SignIn
                                                                       : CredentialsAnswer::Cancel);
      return;
    }
  }
}

void PageDialogs::on_request_cancelled(WebKitAuthenticationRequest* request, gpointer data) {
  // The load that asked is gone: its dialog goes with it.
  auto* self = static_cast<PageDialogs*>(data);
  for (const auto& open : self->credentials_) {
    if (open->request == request) {
      self->finish_credentials(open.get(), CredentialsAnswer::Gone);
      return;
    }
  }
}

void PageDialogs::finish_credentials(CredentialsDialog* dialog, CredentialsAnswer answer) {
  auto found = std::find_if(credentials_.begin(), credentials_.end(),
                            [dialog](const auto& open) { return open.get() == dialog; });
  if (found == credentials_.end()) return;
  std::unique_ptr<CredentialsDialog> open = std::move(*found);
  credentials_.erase(found);
  g_signal_handler_disconnect(open->request, open->cancelled_handler);
  g_signal_handlers_disconnect_by_data(open->dialog, this);
  if (answer == CredentialsAnswer::SignIn) {
    WebKitCredential* credential = webkit_credential_new(
        gtk_entry_get_text(GTK_ENTRY(open->user)), gtk_entry_get_text(GTK_ENTRY(open->password)),
        WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(open->request, credential);
    webkit_credential_free(credential);
  } else if (answer == CredentialsAnswer::Cancel) {
    webkit_authentication_request_cancel(open->request);
  }
  gtk_widget_destroy(open->dialog);
  g_object_unref(open->request);
}

void PageDialogs::dismiss_all() {
  notice_.reset();
  finish_script_dialog(false);
  finish_printing(false);
  while (!credentials_.empty()) {
    finish_credentials(credentials_.back().get(), CredentialsAnswer::Cancel);
  }
}

}  // namespace quillpost::platform::linux_desktop
