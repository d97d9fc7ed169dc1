/*
 * Implements the dialog double: each show call records an event, keeps the spec and answer
 * callback in a deque, and answers at once when an auto-answer is set. A call counts as open while
 * its callback is non-empty. Answering empties the callback before running it, so the dialog
 * already reads as closed when the program reacts. Tests find the single open dialog and answer
 * it, cancel every open one, or drop them all unrun.
 */
#include "fake_dialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace quillpost::testing {

void MessageDialogCall::answer(platform::MessageButtonRole role) {
  // ASSERT_TRUE returns from this void function on failure, so an answered or dropped dialog is
  // never called twice.
  ASSERT_TRUE(open()) << "the message box \"" << spec.title << "\" is not open";
  // The callback is moved out first: answering may make the program ask for more dialogs.
  platform::MessageDialogDone callback = std::move(done);
  // Clearing done explicitly makes open() false inside the callback, whatever the moved-from
  // function object holds.
  done = nullptr;
  callback(role);
}

void MessageDialogCall::press(const std::string& label) {
  for (const platform::MessageButton& button : spec.buttons) {
    if (button.label == label) {
      answer(button.role);
      return;
    }
  }
  // Reached only when no button label matched exactly; when two buttons share a label, the first
  // one's role is used.
  ADD_FAILURE() << "the message box \"" << spec.title << "\" has no button \"" << label << "\"";
}

void FileDialogCall::answer(std::optional<std::filesystem::path> chosen) {
  ASSERT_TRUE(open()) << "the file dialog \"" << spec.title << "\" is not open";
  platform::FileDialogDone callback = std::move(done);
  done = nullptr;
  callback(std::move(chosen));
}

void FakeDialogs::show_message_dialog(platform::MessageDialogSpec spec,
                                      platform::MessageDialogDone done) {
  // Recorded before any auto-answer runs, so this event precedes whatever the callback records.
  events_.push_back("message_dialog " + spec.title);
  MessageDialogCall& call =
      message_dialogs.emplace_back(MessageDialogCall{std::move(spec), std::move(done)});
  if (message_auto_answer) call.answer(*message_auto_answer);
}

void FakeDialogs::show_file_dialog(platform::FileDialogSpec spec, platform::FileDialogDone done) {
  // Any kind other than SaveFile is labelled as a folder chooser; a save dialog titled Export
  // records "file_dialog save Export".
  const char* kind = spec.kind == platform::FileDialogKind::SaveFile ? "save " : "folder ";
  events_.push_back("file_dialog " + std::string(kind) + spec.title);
  FileDialogCall& call =
      file_dialogs.emplace_back(FileDialogCall{std::move(spec), std::move(done)});
  if (file_auto_answer) call.answer(*file_auto_answer);
}

// Message boxes are all cancelled before any file dialog, so events from message callbacks come
// first.
void FakeDialogs::cancel_open_dialogs() {
  events_.push_back("cancel_open_dialogs");
  // By index over those open now: an answer may ask for more, which stay open.
  const std::size_t messages = message_dialogs.size();
  const std::size_t files = file_dialogs.size();
  for (std::size_t i = 0; i < messages; ++i) {
    if (message_dialogs[i].open()) message_dialogs[i].answer(platform::MessageButtonRole::Cancel);
  }
  for (std::size_t i = 0; i < files; ++i) {
    if (file_dialogs[i].open()) file_dialogs[i].answer(std::nullopt);
  }
}

// Open means the callback is still set; dropped and answered dialogs both count as closed.
std::size_t FakeDialogs::open_count() const {
  std::size_t count = 0;
  for (const MessageDialogCall& call : message_dialogs) count += call.open() ? 1 : 0;
  for (const FileDialogCall& call : file_dialogs) count += call.open() ? 1 : 0;
  return count;
}

MessageDialogCall& FakeDialogs::open_message_dialog() {
  MessageDialogCall* found = nullptr;
  std::size_t count = 0;
  for (MessageDialogCall& call : message_dialogs) {
    if (call.open()) {
      found = &call;
      ++count;
    }
  }
  if (count != 1) {
    ADD_FAILURE() << count << " message boxes are open, expected one";
    // Throwing ends the test here, because there is no dialog to hand back a reference to.
    throw std::logic_error("no single open message box");
  }
  return *found;
}

FileDialogCall& FakeDialogs::open_file_dialog() {
  FileDialogCall* found = nullptr;
  std::size_t count = 0;
  for (FileDialogCall& call : file_dialogs) {
    if (call.open()) {
      found = &call;
      ++count;
    }
  }
  if (count != 1) {
    ADD_FAILURE() << count << " file dialogs are open, expected one";
    throw std::logic_error("no single open file dialog");
  }
  return *found;
}

// Each open call is emptied first; the callbacks are destroyed when the local vectors go out of
// scope at the end, and a dialog requested then is appended and stays open.
void FakeDialogs::drop_open_dialogs() {
  // Moved out before destruction: destroying a callback may resume code that asks for more.
  std::vector<platform::MessageDialogDone> messages;
  std::vector<platform::FileDialogDone> files;
  for (MessageDialogCall& call : message_dialogs) {
    if (call.open()) messages.push_back(std::exchange(call.done, nullptr));
  }
  for (FileDialogCall& call : file_dialogs) {
    if (call.open()) files.push_back(std::exchange(call.done, nullptr));
  }
}

}  // namespace quillpost::testing
