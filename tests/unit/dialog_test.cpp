/*
 * Checks the hand-off by which a background task asks the main thread to open a dialog and then
 * waits for its answer. hand_off awaits on_main_thread with a closure that receives the sending
 * end of a one-shot reply; start_hand_off starts that task on the fake runtime, runs pending work
 * so the closure can run, and returns an Outcome for the test to inspect. Cases cover an answer
 * sent, an event loop that refuses the post, a dropped sending end, file dialogs, message boxes
 * with their buttons and icons, two boxes open at once, and an answer whose receiver is gone.
 */
#include "dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_application.h"

namespace quillpost {
namespace {

using platform::MessageButtonRole;
using platform::OneShotSender;
using platform::Task;
using testing::FakeApplication;

// What a waiting task got from the hand-off.
template <class T>
struct Outcome {
  // Set only after the await returns, so it tells a finished task from one still waiting on its
  // dialog.
  bool done = false;
  // Empty when the hand-off gives nothing, as when the loop has ended or the reply is lost.
  std::optional<T> value;
};

template <class T>
Task<void> hand_off(FakeApplication& app, std::function<void(OneShotSender<T>)> closure,
                    std::shared_ptr<Outcome<T>> out) {
  // Suspends until the closure's sending end answers or the hand-off gives up; the result is an
  // optional.
  out->value = co_await on_main_thread<T>(app, closure);
  out->done = true;
}

template <class T>
std::shared_ptr<Outcome<T>> start_hand_off(FakeApplication& app,
                                           std::function<void(OneShotSender<T>)> closure) {
  auto out = std::make_shared<Outcome<T>>();
  app.fake_runtime.start_background_task(hand_off<T>(app, std::move(closure), out));
  // Runs pending work once so the task reaches its await and the closure opens its dialog before
  // the test looks.
  app.run_pending();
  return out;
}

// Shows a message box the way the update checks ask for one.
std::shared_ptr<Outcome<DialogAnswer>> ask(FakeApplication& app, MessageRequest request) {
  // The request is copied into the closure, since the closure runs on the main thread after ask
  // has already returned.
  std::function<void(OneShotSender<DialogAnswer>)> open =
      [&app, request](OneShotSender<DialogAnswer> reply) {
        open_message_dialog(app, request, std::move(reply));
      };
  return start_hand_off<DialogAnswer>(app, open);
}

TEST(DialogHandOff, GivesTheAnswerOrNothingWithItsLine) {
  // Three ways the main thread can treat the closure: keep the sending end and answer later, never
  // run it because posting fails, or run it and drop the sending end.
  enum class MainThread { Answers, HasEnded, DropsTheReply };
  struct Case {
    MainThread main_thread;
    std::optional<int> expected;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {MainThread::Answers, 7, {}},
      {MainThread::HasEnded, std::nullopt, {std::string(kDialogQueueUnreachable)}},
      {MainThread::DropsTheReply, std::nullopt, {std::string(kDialogReplyLost)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.main_thread));
    FakeApplication app;
    // A failing post means the closure never runs, so the task must end with nothing and the
    // unreachable-queue line.
    if (c.main_thread == MainThread::HasEnded) app.post_failure = "the event loop has ended";
    bool ran = false;
    std::optional<OneShotSender<int>> kept;  // an open dialog holding the sending end
    std::function<void(OneShotSender<int>)> closure = [&](OneShotSender<int> reply) {
      ran = true;
      // In every other case reply goes out of scope when the closure returns, dropping the sending
      // end.
      if (c.main_thread == MainThread::Answers) kept.emplace(std::move(reply));
    };
    auto out = start_hand_off<int>(app, closure);
    if (kept) {
      EXPECT_FALSE(out->done) << "the task waits while the dialog is open";
      // An empty result from send is expected while the task is still waiting to receive.
      EXPECT_EQ(kept->send(7), std::nullopt);
      app.run_pending();
    }
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->value, c.expected);
    // The closure runs in every case except the failed post.
    EXPECT_EQ(ran, c.main_thread != MainThread::HasEnded);
    EXPECT_EQ(app.log_lines, c.log);
  }
}

TEST(DialogHandOff, ADialogOpenWhenTheLoopEndsGivesNothing) {
  FakeApplication app;
  auto out = ask(app, {"You’re up to date", "Quillpost 1.2.3 is the newest version.",
                       ButtonSet::ok(), DialogLevel::Info});
  ASSERT_EQ(app.fake_dialogs.open_count(), 1u);
  // Dropping the open dialogs destroys their sending ends, as when the loop ends with a box still
  // up, so the waiting task ends with nothing and the lost-reply line.
  app.fake_dialogs.drop_open_dialogs();
  app.run_pending();
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->value, std::nullopt);
  EXPECT_EQ(app.log_lines, std::vector<std::string>{std::string(kDialogReplyLost)});
}

TEST(DialogHandOff, AFileDialogAnswersThePathOrTheEmptyOneWhenCancelled) {
  using Chosen = std::optional<std::filesystem::path>;
  // A chosen path and a cancelled dialog, the empty optional, are each an answer, so the outcome
  // must hold a value in both runs.
  for (const Chosen& chosen : {Chosen("/home/user/Downloads/report.pdf"), Chosen()}) {
    FakeApplication app;
    std::function<void(OneShotSender<Chosen>)> open = [&app](OneShotSender<Chosen> reply) {
      // send_through(std::move(reply)) is passed where the dialog takes its answer, so the chosen
      // path reaches the waiting task.
      app.dialogs().show_file_dialog({platform::FileDialogKind::SaveFile, "Save attachment",
                                      "report.pdf", std::nullopt, nullptr},
                                     send_through(std::move(reply)));
    };
    auto out = start_hand_off<Chosen>(app, open);
    app.fake_dialogs.open_file_dialog().answer(chosen);
    app.run_pending();
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->value.has_value()) << "a cancelled dialog is an answer too";
    EXPECT_EQ(*out->value, chosen);
    EXPECT_TRUE(app.log_lines.empty());
  }
}

TEST(MessageBox, ShowsTheRequestAndMapsEachWayOfAnsweringIt) {
  const DialogAnswer ok{DialogAnswer::Kind::Ok, {}};
  const DialogAnswer cancel{DialogAnswer::Kind::Cancel, {}};
  struct Case {
    MessageRequest request;
    std::vector<platform::MessageButton> buttons;
    platform::MessageIcon icon;
    // How the user answers (a button label, or "" for closing the box) and what comes back.
    std::vector<std::pair<std::string, DialogAnswer>> answers;
  };
  // Each request must produce its buttons in order with their roles; the OK button maps to ok, the
  // cancel label and closing the box map to cancel, and the Error level gives the error icon.
  const std::vector<Case> cases = {
      {{"Already checking", "A check is running.", ButtonSet::ok(), DialogLevel::Info},
       {{"OK", MessageButtonRole::Ok}},
       platform::MessageIcon::Info,
       {{"OK", ok}, {"", cancel}}},
      {{"Update available", "Quillpost 2.0.0 is available.\nYou have 1.0.0.",
        ButtonSet::ok_cancel_labelled("Install and Restart", "Later"), DialogLevel::Info},
       {{"Install and Restart", MessageButtonRole::Ok}, {"Later", MessageButtonRole::Cancel}},
       platform::MessageIcon::Info,
       {{"Install and Restart", ok}, {"Later", cancel}, {"", cancel}}},
      {{"Couldn’t check for updates", "timed out", ButtonSet::ok(), DialogLevel::Error},
       {{"OK", MessageButtonRole::Ok}},
       platform::MessageIcon::Error,
       {{"OK", ok}, {"", cancel}}},
  };
  for (const Case& c : cases) {
    for (const auto& [pressed, expected] : c.answers) {
      SCOPED_TRACE(c.request.title + " / " + pressed);
      FakeApplication app;
      app.add_window("main", "https://app.quillpost.com/");
      auto out = ask(app, c.request);
      testing::MessageDialogCall& box = app.fake_dialogs.open_message_dialog();
      EXPECT_EQ(box.spec.title, c.request.title);
      EXPECT_EQ(box.spec.text, c.request.text);
      EXPECT_EQ(box.spec.icon, c.icon);
      ASSERT_EQ(box.spec.buttons.size(), c.buttons.size());
      for (std::size_t i = 0; i < c.buttons.size(); ++i) {
        EXPECT_EQ(box.spec.buttons[i].label, c.buttons[i].label);
        EXPECT_EQ(box.spec.buttons[i].role, c.buttons[i].role);
      }
      EXPECT_EQ(box.spec.owner, nullptr) << "a message box has no owner window";
      EXPECT_FALSE(out->done);
      if (pressed.empty()) {
        box.answer(MessageButtonRole::Cancel);  // the close button or Escape
      } else {
        box.press(pressed);
      }
      app.run_pending();
      ASSERT_TRUE(out->done);
      EXPECT_EQ(out->value, expected);
      EXPECT_TRUE(app.log_lines.empty());
    }
  }
}

TEST(MessageBox, TwoBoxesOpenAtOnceEachGetTheirOwnAnswer) {
  FakeApplication app;
  auto first = ask(app, {"Already checking", "one", ButtonSet::ok(), DialogLevel::Info});
  auto second =
      ask(app, {"Update available", "two",
                ButtonSet::ok_cancel_labelled("Install and Restart", "Later"), DialogLevel::Info});
  ASSERT_EQ(app.fake_dialogs.open_count(), 2u);
  // Answering the second box first shows that each answer reaches its own waiter, whatever the
  // order in which the boxes opened.
  app.fake_dialogs.message_dialogs[1].press("Later");
  app.run_pending();
  EXPECT_FALSE(first->done);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->value, (DialogAnswer{DialogAnswer::Kind::Cancel, {}}));
  app.fake_dialogs.message_dialogs[0].press("OK");
  app.run_pending();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->value, (DialogAnswer{DialogAnswer::Kind::Ok, {}}));
}

TEST(MessageBox, AnAnswerNobodyWaitsForIsDroppedQuietly) {
  FakeApplication app;
  // Builds the sending and receiving ends directly so the receiver can be destroyed before the box
  // is answered.
  auto reply = platform::make_one_shot_reply<DialogAnswer>();
  open_message_dialog(app, {"Already checking", "", ButtonSet::ok(), DialogLevel::Info},
                      std::move(reply.first));
  { platform::OneShotReceiver<DialogAnswer> gone = std::move(reply.second); }
  // Pressing OK with no receiver left must still close the box and log nothing.
  app.fake_dialogs.open_message_dialog().press("OK");
  EXPECT_EQ(app.fake_dialogs.open_count(), 0u);
  EXPECT_TRUE(app.log_lines.empty());
}

}  // namespace
}  // namespace quillpost
