#include "gtk_dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>

#include "activation_token.h"
#include "download_partial.h"
#include "glib_text.h"
#include "gobject_ptr.h"
#include "webview_window.h"

namespace quillpost::platform::linux_desktop {

namespace {

// Button labels are shown as they stand: an underscore is no mnemonic mark.
std::string button_label(const std::string& label) {
  std::string escaped;
  for (const char c : replace_invalid_utf8_and_nul(label)) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

GtkWindow* gtk_owner(const std::shared_ptr<Window>& owner) {
  auto* window = dynamic_cast<WebviewWindow*>(owner.get());
  return window ? window->gtk_window() : nullptr;
}

bool affirmative(MessageButtonRole role) {
  return role == MessageButtonRole::Ok || role == MessageButtonRole::Yes;
}

// GTK 3 message boxes show no image of their own; the icon goes before the text, where the
// box's layout keeps a place for it.
void show_icon(GtkMessageDialog* box, MessageIcon icon) {
  GtkWidget* text = gtk_message_dialog_get_message_area(box);
  GtkWidget* row = text ? gtk_widget_get_parent(text) : nullptr;
  if (!row || !GTK_IS_BOX(row)) return;
  GtkWidget* image = gtk_image_new_from_icon_name(
      icon == MessageIcon::Error ? "dialog-error" : "dialog-information", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(row), image, 0);
  gtk_widget_show(image);
}

// What a chooser's accepted file stands for: a local file whose name its folder can hold, or
// a folder that exists. Anything else, for example a typed folder name that leads nowhere or
// a remote location, counts as no choice.
std::optional<std::filesystem::path> usable_choice(GFile* file, FileDialogKind kind) {
  if (!file) return std::nullopt;
  gchar* local = g_file_get_path(file);
  if (!local) return std::nullopt;
  std::filesystem::path path(local);
  g_free(local);
  if (kind == FileDialogKind::ChooseFolder) {
    if (g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
      return std::nullopt;
    }
  } else if (path.filename().native().size() > longest_file_name(path.parent_path())) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

// One dialog on screen: the GTK object, what its buttons mean and who receives the answer.
struct GtkDialogs::OpenDialog {
  GtkDialogs* dialogs = nullptr;
  GObjectPtr<GObject> object;            // a GtkMessageDialog or a GtkFileChooserNative
  std::vector<MessageButtonRole> roles;  // message box: the role of each response id
  FileDialogKind file_kind = FileDialogKind::SaveFile;
  MessageDialogDone message_done;
  FileDialogDone file_done;

  ~OpenDialog() {
    if (!object) return;
    if (GTK_IS_NATIVE_DIALOG(object.get())) {
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(object.get()));
    } else {
      gtk_widget_destroy(GTK_WIDGET(object.get()));
    }
  }

  static void on_message_response(GtkDialog*, gint response, gpointer data) {
    auto* self = static_cast<OpenDialog*>(data);
    // Button responses are the buttons' indexes; closing the box (its close button, Escape)
    // gives a negative response and answers Cancel.
    MessageButtonRole role = MessageButtonRole::Cancel;
    if (response >= 0 && static_cast<std::size_t>(response) < self->roles.size()) {
      role = self->roles[static_cast<std::size_t>(response)];
    }
    std::unique_ptr<OpenDialog> owned = self->dialogs->take(self);
    MessageDialogDone done = std::move(owned->message_done);
    owned.reset();
    done(role);
  }

  static void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* self = static_cast<OpenDialog*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      GObjectPtr<GFile> file =
          GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native)));
      chosen = usable_choice(file.get(), self->file_kind);
    }
    std::unique_ptr<OpenDialog> owned = self->dialogs->take(self);
    FileDialogDone done = std::move(owned->file_done);
    owned.reset();
    done(std::move(chosen));
  }
};

GtkDialogs::GtkDialogs() = default;

GtkDialogs::~GtkDialogs() {
  close_all();
}

void GtkDialogs::cancel_open_dialogs() {
  std::vector<std::unique_ptr<OpenDialog>> closing = std::move(open_);
  open_.clear();
  for (auto& dialog : closing) {
    g_signal_handlers_disconnect_by_data(dialog->object.get(), dialog.get());
    MessageDialogDone message_done = std::move(dialog->message_done);
    FileDialogDone file_done = std::move(dialog->file_done);
    dialog.reset();
    // An answer may ask for another dialog, which then opens as usual.
    if (message_done) message_done(MessageButtonRole::Cancel);
    if (file_done) file_done(std::nullopt);
  }
}

void GtkDialogs::close_all() {
  std::vector<std::unique_ptr<OpenDialog>> closing = std::move(open_);
  open_.clear();
  for (auto& dialog : closing) {
    g_signal_handlers_disconnect_by_data(dialog->object.get(), dialog.get());
  }
  closing.clear();
}

std::unique_ptr<GtkDialogs::OpenDialog> GtkDialogs::take(OpenDialog* dialog) {
  auto found = std::find_if(open_.begin(), open_.end(),
                            [dialog](const auto& open) { return open.get() == dialog; });
  std::unique_ptr<OpenDialog> owned = std::move(*found);
  open_.erase(found);
  g_signal_handlers_disconnect_by_data(owned->object.get(), owned.get());
  return owned;
}

void GtkDialogs::show_message_dialog(MessageDialogSpec spec, MessageDialogDone done) {
  GtkWindow* owner = gtk_owner(spec.owner);
  const std::string title = replace_invalid_utf8_and_nul(spec.title);
  GtkWidget* widget =
      gtk_message_dialog_new(owner, owner ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                             spec.icon == MessageIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                           replace_invalid_utf8_and_nul(spec.text).c_str());
  gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
  show_icon(GTK_MESSAGE_DIALOG(widget), spec.icon);
  if (!owner) {
    // Nothing else on screen may belong to the program (its windows hidden in the tray): the
    // box is a window of its own that the taskbar lists.
    gtk_window_set_type_hint(GTK_WINDOW(widget), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(widget), FALSE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(widget), FALSE);
  }

  auto dialog = std::make_unique<OpenDialog>();
  dialog->dialogs = this;
  dialog->object = GObjectPtr<GObject>::share(G_OBJECT(widget));
  dialog->message_done = std::move(done);
  // The desktop's order: the buttons that decline first, the affirmative one last and the
  // default.
  for (const bool adding_affirmative : {false, true}) {
    for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
      if (affirmative(spec.buttons[i].role) != adding_affirmative) continue;
      gtk_dialog_add_button(GTK_DIALOG(widget), button_label(spec.buttons[i].label).c_str(),
                            static_cast<gint>(i));
      if (adding_affirmative)
        gtk_dialog_set_default_response(GTK_DIALOG(widget), static_cast<gint>(i));
    }
  }
  for (const MessageButton& button : spec.buttons) dialog->roles.push_back(button.role);
  g_signal_connect(widget, "response", G_CALLBACK(OpenDialog::on_message_response), dialog.get());
  open_.push_back(std::move(dialog));
  if (owner) {
    gtk_window_present(GTK_WINDOW(widget));
  } else {
    present_raised(GTK_WINDOW(widget));
  }
}

void GtkDialogs::show_file_dialog(FileDialogSpec spec, FileDialogDone done) {
  GtkWindow* owner = gtk_owner(spec.owner);
  const bool save = spec.kind == FileDialogKind::SaveFile;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      replace_invalid_utf8_and_nul(spec.title).c_str(), owner,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      save ? nullptr : "_Select", nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!spec.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(chooser,
                                        replace_invalid_utf8_and_nul(spec.suggested_name).c_str());
    }
  }
  // Left to itself the chooser would open in the program's working folder.
  gtk_file_chooser_set_current_folder(
      chooser, spec.start_folder ? spec.start_folder->c_str() : g_get_home_dir());
  if (owner) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  auto dialog = std::make_unique<OpenDialog>();
  dialog->dialogs = this;
  dialog->object = GObjectPtr<GObject>::adopt(G_OBJECT(native));
  dialog->file_kind = spec.kind;
  dialog->file_done = std::move(done);
  g_signal_connect(native, "response", G_CALLBACK(OpenDialog::on_file_response), dialog.get());
  open_.push_back(std::move(dialog));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace quillpost::platform::linux_desktop
