#pragma once
// Native dialogs: message boxes, the save-file dialog and the folder chooser.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/window.h"

namespace quillpost::platform {

/// What a message-box button stands for. Closing the box without pressing a button (the
/// window's close button, Escape) answers Cancel.
enum class MessageButtonRole { Ok, Cancel, Yes, No };

struct MessageButton {
  std::string label;  // shown as it stands (no mnemonic marks)
  MessageButtonRole role = MessageButtonRole::Ok;
};

enum class MessageIcon { Info, Error };

struct MessageDialogSpec {
  /// The window's caption; also shown as the box's headline.
  std::string title;
  /// The body; may hold line breaks. Plain text, never read as markup.
  std::string text;
  /// In reading order; the layer places them as the desktop expects (the Ok or Yes button
  /// last and the default).
  std::vector<MessageButton> buttons;
  MessageIcon icon = MessageIcon::Info;
  /// The window the box belongs to; null for none.
  std::shared_ptr<Window> owner;
};

/// Receives the role of the pressed button (Cancel when the box was closed without one).
using MessageDialogDone = std::function<void(MessageButtonRole)>;

enum class FileDialogKind {
  /// Asks for one file to write; choosing an existing file asks the user to confirm replacing
  /// it first.
  SaveFile,
  /// Asks for one existing folder; a typed name of a folder that does not exist is no choice.
  ChooseFolder,
};

struct FileDialogSpec {
  FileDialogKind kind = FileDialogKind::SaveFile;
  std::string title;
  /// The file name the save dialog proposes (SaveFile only; empty for none).
  std::string suggested_name;
  /// The folder the dialog opens in; none leaves it to the desktop.
  std::optional<std::filesystem::path> start_folder;
  /// The window the dialog belongs to, also when it is hidden; null for none.
  std::shared_ptr<Window> owner;
};

/// Receives the chosen file or folder as an absolute local path, or none when the user
/// cancelled. A chosen file's name fits in its folder.
using FileDialogDone = std::function<void(std::optional<std::filesystem::path>)>;

/// The native dialogs. Every member is called on the event-loop thread only, and returns at
/// once: the dialog stays open while the loop runs on (no nested loop, nothing blocks), and
/// `done` is called once on the event-loop thread with the answer. When the event loop ends with
/// the dialog still open, `done` is destroyed without being called. Several dialogs may be open at
/// once.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  /// A box without an owner is a window of its own, listed in the taskbar, and is raised when
  /// it appears.
  virtual void show_message_dialog(MessageDialogSpec spec, MessageDialogDone done) = 0;
  /// Without a start folder the dialog opens in the home folder.
  virtual void show_file_dialog(FileDialogSpec spec, FileDialogDone done) = 0;
  /// Closes every open dialog; each answers as cancelled (a message box Cancel, a file dialog
  /// none).
  virtual void cancel_open_dialogs() = 0;
};

}  // namespace quillpost::platform
