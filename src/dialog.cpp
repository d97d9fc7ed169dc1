/*
 * Turns a MessageRequest into the platform's message-box spec, shows the box, and maps the role of
 * the pressed button back to a DialogAnswer sent through the one-shot reply. The reply is wrapped
 * by send_through so that the box's callback can be copied. report gives the header's templates
 * one place to write a line to standard error.
 */
#include "dialog.h"

namespace quillpost {

namespace {

platform::MessageDialogSpec message_dialog_spec(MessageRequest request) {
  platform::MessageDialogSpec spec;
  spec.title = std::move(request.title);
  spec.text = std::move(request.text);
  // Only the Error level gets the error icon; every other level shows the info icon.
  spec.icon = request.level == DialogLevel::Error ? platform::MessageIcon::Error
                                                  : platform::MessageIcon::Info;
  switch (request.buttons.kind) {
    case ButtonSet::Kind::Ok:
      spec.buttons = {{"OK", platform::MessageButtonRole::Ok}};
      break;
    case ButtonSet::Kind::OkCancelLabelled:
      spec.buttons = {
          {std::move(request.buttons.ok_label), platform::MessageButtonRole::Ok},
          {std::move(request.buttons.cancel_label), platform::MessageButtonRole::Cancel}};
      break;
  }
  return spec;
}

DialogAnswer answer_for(platform::MessageButtonRole role) {
  switch (role) {
    case platform::MessageButtonRole::Ok:
      return {DialogAnswer::Kind::Ok, {}};
    case platform::MessageButtonRole::Yes:
      return {DialogAnswer::Kind::Yes, {}};
    case platform::MessageButtonRole::No:
      return {DialogAnswer::Kind::No, {}};
    // Cancel and any role not listed above reach the return after the switch, so they answer
    // Cancel.
    case platform::MessageButtonRole::Cancel:
      break;
  }
  return {DialogAnswer::Kind::Cancel, {}};
}

}  // namespace

void open_message_dialog(platform::Application& app, MessageRequest request,
                         platform::OneShotSender<DialogAnswer> reply) {
  std::function<void(DialogAnswer)> send = send_through(std::move(reply));
  app.dialogs().show_message_dialog(
      message_dialog_spec(std::move(request)),
      [send](platform::MessageButtonRole role) { send(answer_for(role)); });
}

namespace dialog_detail {

void report(platform::Application& app, std::string_view line) {
  app.log_to_stderr(line);
}

}  // namespace dialog_detail

}  // namespace quillpost
