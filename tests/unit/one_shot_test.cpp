/*
 * Tests a one-shot reply channel: make_one_shot_reply returns a sender and a receiver, and
 * awaiting receive() inside a Task gives the sent value, or nullopt when the sender is dropped
 * unsent. The FakeRuntime tests drive tasks step by step with run_pending. They check both orders
 * of sending and waiting, dropping the sender, and sending to a receiver that is gone. The last
 * test uses an AsioRuntime and sends from a plain thread, to check where the waiting task resumes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "asio_runtime.h"
#include "fake_runtime.h"
#include "quillpost/platform/one_shot.h"

namespace quillpost::platform {
namespace {

using namespace std::chrono_literals;

// What a task saw when it awaited the receiving end.
struct Received {
  // Separates "finished with nullopt" from "not finished yet", since value alone cannot tell them
  // apart.
  bool done = false;
  std::optional<std::string> value;
};

// out is shared, so the test can still read the result after the task has ended.
Task<void> receive_into(OneShotReceiver<std::string> receiver, std::shared_ptr<Received> out) {
  out->value = co_await receiver.receive();
  out->done = true;
}

class OneShotReply : public ::testing::Test {
 protected:
  std::shared_ptr<Received> start_receiving(OneShotReceiver<std::string> receiver) {
    auto out = std::make_shared<Received>();
    runtime.start_background_task(receive_into(std::move(receiver), out));
    // One run lets the task reach its await, or finish at once if the value is already there.
    runtime.run_pending();
    return out;
  }
  testing::FakeRuntime runtime;
};

TEST_F(OneShotReply, AValueSentBeforeOrAfterTheWaitArrives) {
  for (const bool send_first : {true, false}) {
    auto [sender, receiver] = make_one_shot_reply<std::string>();
    std::shared_ptr<Received> out;
    if (send_first) {
      EXPECT_EQ(sender.send("answer"), std::nullopt);
      out = start_receiving(std::move(receiver));
    } else {
      out = start_receiving(std::move(receiver));
      EXPECT_FALSE(out->done) << "the task waits until the value is sent";
      EXPECT_EQ(sender.send("answer"), std::nullopt);
      runtime.run_pending();
    }
    ASSERT_TRUE(out->done) << send_first;
    EXPECT_EQ(out->value, "answer") << send_first;
  }
}

TEST_F(OneShotReply, ASenderDroppedUnsentClosesTheChannel) {
  for (const bool drop_first : {true, false}) {
    auto [sender, receiver] = make_one_shot_reply<std::string>();
    // The sender is moved into a unique_ptr, so it can be destroyed at a chosen moment; a
    // structured binding cannot be reset.
    auto owned = std::make_unique<OneShotSender<std::string>>(std::move(sender));
    std::shared_ptr<Received> out;
    if (drop_first) {
      owned.reset();
      out = start_receiving(std::move(receiver));
    } else {
      out = start_receiving(std::move(receiver));
      owned.reset();
      runtime.run_pending();
    }
    ASSERT_TRUE(out->done) << drop_first;
    EXPECT_EQ(out->value, std::nullopt) << drop_first;
  }
}

TEST_F(OneShotReply, SendingToAGoneReceiverGivesTheValueBack) {
  auto [sender, receiver] = make_one_shot_reply<std::string>();
  { OneShotReceiver<std::string> gone = std::move(receiver); }
  // send gives nullopt on delivery and hands the value back when no one can receive it.
  EXPECT_EQ(sender.send("answer"), "answer");
  // A spent sender gives every later value back too.
  EXPECT_EQ(sender.send("again"), "again");
}

TEST(OneShotReplyAcrossThreads, AValueFromAPlainThreadResumesTheTaskOnItsWorker) {
  AsioRuntime runtime(1, 1);
  auto [sender, receiver] = make_one_shot_reply<std::string>();
  struct Seen {
    std::optional<std::string> value;
    std::thread::id before, after;
  };
  std::promise<Seen> seen;
  auto future = seen.get_future();
  runtime.start_background_task(
      [](OneShotReceiver<std::string> rx, std::promise<Seen> out) -> Task<void> {
        Seen s;
        s.before = std::this_thread::get_id();
        s.value = co_await rx.receive();
        s.after = std::this_thread::get_id();
        out.set_value(s);
      }(std::move(receiver), std::move(seen)));
  // join makes sure the send has happened; wait_for then bounds a hang to 10 seconds.
  std::thread([tx = std::move(sender)]() mutable { (void)tx.send("from afar"); }).join();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  Seen s = future.get();
  EXPECT_EQ(s.value, "from afar");
  // The task resumes on the thread it started on, not on the thread that sent.
  EXPECT_EQ(s.after, s.before);
}

}  // namespace
}  // namespace quillpost::platform
