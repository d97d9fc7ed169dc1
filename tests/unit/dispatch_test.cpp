/*
 * Tests the command dispatcher that every page command goes through. It checks which names the
 * dispatcher takes, and that each taken command is answered exactly once, either at once or from a
 * task that run_pending executes. It also checks the exact error texts for a missing argument, a
 * wrong type, a bytes payload and a payload that could not be read. The fixture registers an
 * appearance state and a launch-at-login component before it installs the handler, so the commands
 * that use them find them in place. Answers are read from the CommandCall each send returns, as
 * JSON or as raw text where member order matters.
 */
#include "dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appearance.h"
#include "mail_links.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

using platform::Json;
using testing::ShellTest;

class DispatchTest : public ShellTest {
 protected:
  DispatchTest() {
    // Commands that read the appearance find this default value, locked so a command can read or
    // change it.
    app.register_managed_state(Stored{Locked<Appearance>(default_appearance())});
    platform::ComponentConfig login_launch;
    // set_launch_at_login acts on this component, and CommandsReadTheirArgumentsBeforeTheBody
    // reads its recorded calls through app.login_launch.
    login_launch.kind = platform::ComponentConfig::Kind::LaunchAtLogin;
    app.register_component(std::move(login_launch));
    // The handler captures the fixture, which outlives the app's use of it, so every send_command
    // in these tests reaches dispatch_command.
    app.set_command_handler(
        [this](platform::PageCommand& command) { return dispatch_command(app, command); });
  }

  // Sends the command and runs its task, if any.
  testing::CommandCall call(std::string name, platform::CommandPayload payload) {
    // send_command returns before a task command has answered;
    // TaskCommandsAnswerFromTheirTaskAndInlineOnesAtOnce shows a zero answer count at this point.
    testing::CommandCall sent = app.send_command(std::move(name), std::move(payload));
    // Running the queued task here gives the caller a final answer either way; for inline commands
    // there is nothing pending.
    app.run_pending();
    return sent;
  }
  // Lets the cases pass brace-initialised JSON, which is wrapped as a JSON payload.
  testing::CommandCall call(std::string name, Json payload) {
    return call(std::move(name), platform::CommandPayload(std::move(payload)));
  }

  // Builds the exact text for a missing required key, e.g. missing("read_mail_file", "id") gives
  // "invalid args `id` for command `read_mail_file`: command read_mail_file missing required key
  // id".
  static std::string missing(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: command " + std::string(command) + " missing required key " + std::string(key);
  }
};

TEST_F(DispatchTest, UnknownNamesAreNotTakenAndNotAnswered) {
  // Each name differs from a real command by one letter, its case, a trailing space or a plural,
  // or is empty; matching must be exact.
  for (std::string name :
       {"", "set_app_ico", "Set_app_icon", "set_app_icon ", "ready_to_quiT", "set_window_themes",
        "take_mail_request", "xxxxxxxxxxxxxxxxxxxxxx", "set_window_transparencyy", "unknown"}) {
    testing::CommandCall sent = call(name, Json::object());
    // Not handled and no answer even after run_pending, so the dispatcher leaves the command
    // entirely untouched.
    EXPECT_FALSE(sent.handled) << name;
    EXPECT_EQ(sent.answer_count(), 0u) << name;
  }
}

TEST_F(DispatchTest, EveryCommandIsTakenAndAnsweredOnce) {
  // One entry per command with the least arguments it reads; several bodies fail under the
  // fixture, but an error still counts as the one answer.
  const std::pair<const char*, Json> commands[] = {
      {"set_app_icon", {{"icon", "moss"}, {"style", "clear"}}},
      {"ready_to_quit", Json::object()},
      {"read_mail_file", {{"id", "x"}}},
      {"notify_new_mail", {{"title", "t"}, {"body", "b"}}},
      {"set_unread_count", {{"count", 1}}},
      {"choose_save_path", {{"url", "u"}, {"filename", "f"}}},
      {"set_window_theme", {{"theme", "dark"}}},
      {"default_mail_app", Json::object()},
      {"set_download_mode", {{"mode", "ask"}}},
      {"take_mail_requests", Json::object()},
      {"notification_sounds", Json::object()},
      {"desktop_preferences", Json::object()},
      {"set_launch_at_login", {{"enabled", true}}},
      {"begin_download_batch", {{"files", Json::array()}}},
      {"make_default_mail_app", Json::object()},
      {"set_window_transparency", {{"level", "off"}}},
  };
  for (const auto& [name, payload] : commands) {
    testing::CommandCall sent = call(name, payload);
    EXPECT_TRUE(sent.handled) << name;
    EXPECT_EQ(sent.answer_count(), 1u) << name;
  }
}

TEST_F(DispatchTest, TaskCommandsAnswerFromTheirTaskAndInlineOnesAtOnce) {
  // read_mail_file is taken at once but answers only from its task; with no file shared under id
  // "x" it answers the error below.
  testing::CommandCall task = app.send_command("read_mail_file", Json{{"id", "x"}});
  EXPECT_TRUE(task.handled);
  EXPECT_EQ(task.answer_count(), 0u);
  app.run_pending();
  EXPECT_EQ(task.error(), "no shared file x");

  // take_mail_requests answers inline, so its empty array is there without run_pending.
  testing::CommandCall inline_call = app.send_command("take_mail_requests", Json::object());
  EXPECT_EQ(inline_call.json(), Json::array());
}

TEST_F(DispatchTest, ArgumentsAreReadInTheTableOrder) {
  struct Case {
    const char* command;
    Json payload;
    const char* first_missing;
  };
  // first_missing is the key reported when the keys before it are present; e.g. set_app_icon with
  // only "icon" reports "style", which shows "icon" is read first.
  const Case cases[] = {
      {"set_app_icon", Json::object(), "icon"},
      {"set_app_icon", {{"icon", "moss"}}, "style"},
      {"read_mail_file", Json::object(), "id"},
      {"notify_new_mail", Json::object(), "title"},
      {"notify_new_mail", {{"title", "t"}}, "body"},
      {"set_unread_count", Json::object(), "count"},
      {"choose_save_path", Json::object(), "url"},
      {"choose_save_path", {{"url", "u"}}, "filename"},
      {"set_window_theme", Json::object(), "theme"},
      {"set_download_mode", Json::object(), "mode"},
      {"set_launch_at_login", Json::object(), "enabled"},
      {"begin_download_batch", Json::object(), "files"},
      {"set_window_transparency", Json::object(), "level"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.payload).error(), missing(c.command, c.first_missing)) << c.command;
  }
}

TEST_F(DispatchTest, BytesPayloadIsRefusedForArgumentsAndAcceptedWithoutThem) {
  // A bytes payload fails the first argument read with its own reason, while a command without
  // arguments accepts it.
  EXPECT_EQ(call("set_unread_count", platform::CommandPayload(platform::Bytes{1, 2})).error(),
            "invalid args `count` for command `set_unread_count`: command set_unread_count "
            "expected a value for key count but the IPC call used a bytes payload");
  // JSON text the bridge could not read fails the first argument read, naming it.
  const platform::UnreadablePayload unreadable{"parse error at line 1, column 2"};
  EXPECT_EQ(call("notify_new_mail", unreadable).error(),
            "invalid args `title` for command `notify_new_mail`: parse error at line 1, column 2");
  EXPECT_EQ(call("set_unread_count", unreadable).error(),
            "invalid args `count` for command `set_unread_count`: parse error at line 1, column 2");
  // Non-object JSON, extra keys, bytes and unreadable text alike: commands that read no argument
  // never look at the payload.
  const platform::CommandPayload any_payloads[] = {platform::Bytes{1}, Json(3), Json{{"extra", 1}},
                                                   Json::array(), unreadable};
  for (const platform::CommandPayload& payload : any_payloads) {
    EXPECT_TRUE(call("ready_to_quit", payload).json().is_null());
    EXPECT_EQ(call("take_mail_requests", payload).json(), Json::array());
  }
  // The other argument-free commands answer their fixture values even with a bytes payload.
  EXPECT_TRUE(
      call("desktop_preferences", platform::CommandPayload(platform::Bytes{7})).json().is_object());
  EXPECT_EQ(call("default_mail_app", platform::CommandPayload(platform::Bytes{7})).json(), false);
  EXPECT_EQ(call("notification_sounds", platform::CommandPayload(platform::Bytes{7})).json(),
            false);
  EXPECT_EQ(call("make_default_mail_app", platform::CommandPayload(platform::Bytes{7})).json(),
            "settings");
}

TEST_F(DispatchTest, ObjectsAnswerTheirMembersInTheWrittenOrder) {
  // Parsed into a JSON value the members would come out sorted; the page gets them as written.
  EXPECT_EQ(call("desktop_preferences", Json::object()).json_text(),
            R"({"launchAtLogin":false,"icon":"quillpost","iconStyle":"solid",)"
            R"("transparency":"off","transparencySupported":false})");
  // Queued with no subject or body, which come back as null; the lock from lock() lasts only for
  // the queue call.
  MailRequest request;
  request.link = "mailto:ana@example.com";
  request.files.push_back({"f1", "a.pdf", "application/pdf", 3});
  queue_mail_request(*app.managed_state<Waiting>().lock(), std::move(request));
  EXPECT_EQ(call("take_mail_requests", Json::object()).json_text(),
            R"([{"link":"mailto:ana@example.com","subject":null,"body":null,)"
            R"("files":[{"id":"f1","name":"a.pdf","type":"application/pdf","size":3}]}])");
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNull) {
  // Absent optional arguments and explicit nulls are both accepted, but a present value of the
  // wrong type is refused, naming that key.
  EXPECT_TRUE(call("notify_new_mail", {{"title", "t"}, {"body", "b"}}).json().is_null());
  EXPECT_TRUE(call("notify_new_mail", {{"title", "t"},
                                       {"body", "b"},
                                       {"target", nullptr},
                                       {"sound", nullptr},
                                       {"code", nullptr}})
                  .json()
                  .is_null());
  const std::string sound_error =
      call("notify_new_mail", {{"title", "t"}, {"body", "b"}, {"sound", 4}}).error();
  EXPECT_TRUE(sound_error.starts_with("invalid args `sound` for command `notify_new_mail`: "))
      << sound_error;
}

TEST_F(DispatchTest, UnreadCountAcceptsOnlyUnsigned32BitIntegers) {
  platform::TraySpec tray_spec;
  tray_spec.id = "main";
  tray_spec.tooltip = "Quillpost";
  // A tray icon must exist for set_unread_count to write its tooltip.
  ASSERT_TRUE(app.build_tray_icon(std::move(tray_spec)));
  testing::FakeTray& tray = *app.fake_tray("main");
  // Negative, one past the 32-bit maximum, fractional, text and null counts are each refused
  // before the tooltip changes.
  for (Json bad : {Json(-1), Json(4294967296ull), Json(2.5), Json("3"), Json(nullptr)}) {
    const std::string text = call("set_unread_count", {{"count", bad}}).error();
    EXPECT_TRUE(text.starts_with("invalid args `count` for command `set_unread_count`: "))
        << bad.dump() << ": " << text;
    EXPECT_EQ(tray.tooltip, "Quillpost") << bad.dump();
  }
  // 4294967295 is 2^32 - 1, the largest accepted count, and it appears in full in the tooltip.
  EXPECT_TRUE(call("set_unread_count", {{"count", 4294967295u}}).json().is_null());
  EXPECT_EQ(tray.tooltip, "Quillpost: 4294967295 unread");
  // A count of zero restores the plain tooltip with no unread suffix.
  EXPECT_TRUE(call("set_unread_count", {{"count", 0}}).json().is_null());
  EXPECT_EQ(tray.tooltip, "Quillpost");
}

TEST_F(DispatchTest, ReadyToQuitFinishesAHandshakeAndAnswersNull) {
  // With the quit handshake waiting for the page, ready_to_quit requests exit code 0.
  set_phase(QuitPhase::WaitingForPage);
  EXPECT_TRUE(call("ready_to_quit", Json::object()).json().is_null());
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  // A second ready_to_quit still answers null but adds no exit request, so the handshake finishes
  // once.
  EXPECT_TRUE(call("ready_to_quit", Json::object()).json().is_null());
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

TEST_F(DispatchTest, CommandsReadTheirArgumentsBeforeTheBody) {
  // Only the prefix is compared because the reader's reason follows it; the component saw no call,
  // so the argument was read first.
  EXPECT_EQ(call("set_launch_at_login", {{"enabled", "yes"}}).error().substr(0, 53),
            "invalid args `enabled` for command `set_launch_at_log");
  EXPECT_TRUE(app.login_launch->calls.empty());
  EXPECT_EQ(call("set_launch_at_login", {{"enabled", true}}).json(), Json(true));
  EXPECT_EQ(call("set_app_icon", {{"icon", "moss"}, {"style", 3}}).error().substr(0, 44),
            "invalid args `style` for command `set_app_ic");
  // With valid arguments the body runs and fails, since the fixture provides no config folder.
  EXPECT_EQ(call("set_app_icon", {{"icon", "moss"}, {"style", "clear"}}).error(),
            "No config folder to save the app's appearance in");
  // Theme names are matched case-sensitively.
  EXPECT_EQ(call("set_window_theme", {{"theme", "Dark"}}).error(), "Unknown theme: Dark");
  EXPECT_EQ(call("set_window_transparency", {{"level", "off"}}).error(),
            "Window transparency is not available on this system");
}

}  // namespace
}  // namespace quillpost
