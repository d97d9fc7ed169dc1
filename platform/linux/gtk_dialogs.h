#pragma once
// The native dialogs over GTK: GtkMessageDialog for message boxes, GtkFileChooserNative (the
// desktop portal where there is one) for the save dialog and the folder chooser.

#include <memory>
#include <vector>

#include "quillpost/platform/dialogs.h"

namespace quillpost::platform::linux_desktop {

class GtkDialogs final : public Dialogs {
 public:
  GtkDialogs();
  ~GtkDialogs() override;
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;

  void show_message_dialog(MessageDialogSpec spec, MessageDialogDone done) override;
  void show_file_dialog(FileDialogSpec spec, FileDialogDone done) override;
  void cancel_open_dialogs() override;

  /// Closes every dialog still open, destroying its answer callback unrun. Event-loop thread,
  /// once the loop has ended.
  void close_all();

  struct OpenDialog;

 private:
  friend struct OpenDialog;
  /// Takes the dialog out of the open list; its owner is handed back to the caller.
  std::unique_ptr<OpenDialog> take(OpenDialog* dialog);

  std::vector<std::unique_ptr<OpenDialog>> open_;
};

}  // namespace quillpost::platform::linux_desktop
