#pragma once
// A test double of the native dialogs: it records each request and lets the test answer it at
// once, later, or never (dropping it as the event loop does when it ends).

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/dialogs.h"

namespace quillpost::testing {

/// One message box the program asked for.
struct MessageDialogCall {
  platform::MessageDialogSpec spec;
  platform::MessageDialogDone done;  // empty once answered or dropped

  bool open() const { return static_cast<bool>(done); }
  /// Answers as a press of the button with this role (Cancel also stands for closing it).
  void answer(platform::MessageButtonRole role);
  /// Answers as a press of the button with this label; fails the test when there is none.
  void press(const std::string& label);
};

/// One save dialog or folder chooser the program asked for.
struct FileDialogCall {
  platform::FileDialogSpec spec;
  platform::FileDialogDone done;  // empty once answered or dropped

  bool open() const { return static_cast<bool>(done); }
  /// Answers with the chosen path, or none for a cancelled dialog.
  void answer(std::optional<std::filesystem::path> chosen);
};

class FakeDialogs final : public platform::Dialogs {
 public:
  /// Each request is also recorded in `events`: "message_dialog {title}",
  /// "file_dialog save {title}" or "file_dialog folder {title}".
  explicit FakeDialogs(std::vector<std::string>& events) : events_(events) {}

  void show_message_dialog(platform::MessageDialogSpec spec,
                           platform::MessageDialogDone done) override;
  void show_file_dialog(platform::FileDialogSpec spec, platform::FileDialogDone done) override;
  /// Recorded as "cancel_open_dialogs"; answers every open dialog as cancelled.
  void cancel_open_dialogs() override;

  /// The dialogs still open, of both kinds.
  std::size_t open_count() const;
  /// The only open message box or file dialog; fails the test unless exactly one is open.
  MessageDialogCall& open_message_dialog();
  FileDialogCall& open_file_dialog();
  /// Destroys every open dialog's answer callback unrun, as the event loop does when it ends.
  void drop_open_dialogs();

  /// Every request, in order; references stay valid while more arrive.
  std::deque<MessageDialogCall> message_dialogs;
  std::deque<FileDialogCall> file_dialogs;

  /// When set, every later request is answered with this at once, inside the show call.
  std::optional<platform::MessageButtonRole> message_auto_answer;
  std::optional<std::optional<std::filesystem::path>> file_auto_answer;

 private:
  std::vector<std::string>& events_;
};

}  // namespace quillpost::testing
