/*
 * Tests the coroutine runtime that backs the program: tasks started with start_background_task run
 * on a worker, blocking work runs on a separate pool and resumes on the worker, timer waits
 * elapse, many tasks run at once, failures are logged without stopping a worker, and a runtime
 * with tasks still waiting can be destroyed promptly. It also checks run_on_thread_with_stack and
 * that StateRegistry keeps one state per type, ending the process on a duplicate or a missing
 * type. Results come back through std::promise, and wait_for bounds each wait by kPatience.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <asio/post.hpp>

#include "asio_runtime.h"
#include "quillpost/platform/application.h"

namespace quillpost::platform {
namespace {

using namespace std::chrono_literals;

// Upper bound for every wait in this file, so a runtime that never completes a task shows up as a
// failed expectation.
constexpr auto kPatience = 10s;

template <class T>
T wait_for(std::future<T>& future) {
  // Records a failure when the result is not ready within kPatience; get then returns the value or
  // rethrows what the task stored.
  EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
  return future.get();
}

// Starts a task that does nothing but report that it ran, and waits for it.
void ping(Runtime& runtime) {
  std::promise<void> ran;
  auto done = ran.get_future();
  // A capture-less lambda coroutine whose promise is passed by value: coroutine parameters are
  // moved into the coroutine frame, so nothing refers to the lambda temporary after it is gone.
  runtime.start_background_task([](std::promise<void> p) -> Task<void> {
    p.set_value();
    co_return;
  }(std::move(ran)));
  wait_for(done);
}

TEST(AsioRuntime, BlockingWorkRunsOnThePoolAndResumesOnTheWorker) {
  AsioRuntime runtime(1, 1);
  struct Seen {
    std::thread::id before, pool, after;
    int result;
  };
  std::promise<Seen> seen;
  auto future = seen.get_future();
  runtime.start_background_task([](Runtime& rt, std::promise<Seen> out) -> Task<void> {
    Seen s;
    s.before = std::this_thread::get_id();
    // Capturing s by reference is fine here: the coroutine stays suspended at this co_await until
    // the blocking work has returned.
    s.result = co_await run_blocking_task(rt, [&s] {
      s.pool = std::this_thread::get_id();
      return 42;
    });
    s.after = std::this_thread::get_id();
    out.set_value(s);
  }(runtime, std::move(seen)));
  Seen s = wait_for(future);
  EXPECT_EQ(s.result, 42);
  // The work ran on a pool thread, and the task came back to the thread it started on.
  EXPECT_NE(s.pool, s.before);
  EXPECT_EQ(s.after, s.before);
}

TEST(AsioRuntime, BlockingWorkFailureReachesTheTask) {
  AsioRuntime runtime(1, 1);
  std::promise<std::string> caught;
  auto future = caught.get_future();
  runtime.start_background_task([](Runtime& rt, std::promise<std::string> out) -> Task<void> {
    try {
      // The exception thrown on the pool comes back out of the co_await, so the task's own try and
      // catch sees it.
      co_await run_blocking_task(rt, []() -> int { throw std::runtime_error("disk gone"); });
      out.set_value("no exception");
    } catch (const std::exception& e) {
      out.set_value(e.what());
    }
  }(runtime, std::move(caught)));
  EXPECT_EQ(wait_for(future), "disk gone");
}

TEST(AsioRuntime, TimerWaitElapses) {
  AsioRuntime runtime(1, 1);
  std::promise<std::chrono::steady_clock::duration> slept;
  auto sleeper = slept.get_future();
  runtime.start_background_task([](Runtime& rt, auto out) -> Task<void> {
    auto start = rt.monotonic_now();
    co_await rt.timer_wait(50ms);
    out.set_value(rt.monotonic_now() - start);
  }(runtime, std::move(slept)));
  // At least 50 ms, never exactly; the clock may report more.
  EXPECT_GE(wait_for(sleeper), 50ms);
}

TEST(AsioRuntime, BackgroundTasksRunConcurrently) {
  AsioRuntime runtime(2, 1);
  constexpr int kTasks = 20;
  std::atomic<int> finished = 0;
  std::promise<void> all;
  auto done = all.get_future();
  for (int i = 0; i < kTasks; ++i) {
    runtime.start_background_task(
        [](Runtime& rt, std::atomic<int>& count, std::promise<void>& p, int n) -> Task<void> {
          // Delays of 0 to 4 ms (n % 5) mix the order in which the tasks finish.
          co_await rt.timer_wait(std::chrono::milliseconds(n % 5));
          if (++count == kTasks) p.set_value();
        }(runtime, finished, all, i));
  }
  wait_for(done);
  EXPECT_EQ(finished.load(), kTasks);
}

TEST(AsioRuntime, FailuresAreLoggedAndWorkersKeepRunning) {
  testing::internal::CaptureStderr();
  {
    // The runtime is destroyed at the end of this block, before the captured output is read.
    AsioRuntime runtime(1, 1);
    runtime.start_background_task([]() -> Task<void> {
      throw std::runtime_error("boom");
      co_return;
    }());
    // A plain handler that throws out of the worker's run loop.
    asio::post(runtime.worker_executor(), [] { throw std::runtime_error("handler broke"); });
    // The one worker handles the queue in order, so once two later tasks ran the failures
    // above have been reported.
    ping(runtime);
    ping(runtime);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[quillpost] background task: boom\n"), std::string::npos) << log;
  EXPECT_NE(log.find("handler broke"), std::string::npos) << log;
}

TEST(AsioRuntime, WaitingTasksHoldNoWorkerAndAreDroppedAtTheEnd) {
  // Held by pointer so that its destruction can be timed on its own.
  auto runtime = std::make_unique<AsioRuntime>(1, 1);
  std::promise<void> started;
  auto waiting = started.get_future();
  runtime->start_background_task([](Runtime& rt, std::promise<void> p) -> Task<void> {
    p.set_value();
    // A wait far longer than kPatience, so the destruction below can only finish in time if it
    // drops the waiting task rather than waiting for it.
    co_await rt.timer_wait(1h);
  }(*runtime, std::move(started)));
  wait_for(waiting);
  // The only worker is free while the first task waits.
  ping(*runtime);
  auto begin = std::chrono::steady_clock::now();
  runtime.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kPatience);
}

TEST(ThreadWithStack, RunsTheBodyOnANamedThreadWithTheStack) {
  std::thread::id ran_on;
  std::string name;
  std::size_t stack = 0;
  // 8 * 1024 * 1024 bytes, that is 8 MiB.
  run_on_thread_with_stack("context_thread", 8 * 1024 * 1024, [&] {
    ran_on = std::this_thread::get_id();
    char buffer[32] = {};
    // A 32-byte buffer is enough for a thread name: "context_thread" has 14 characters.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(name, "context_thread");
  // At least the stack asked for, since the size reported for the thread may be larger than the
  // one requested.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ThreadWithStackDeathTest, UnstartableThreadEndsTheProcess) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, which
  // other threads in this process cannot disturb.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 2^60 bytes is 2^40 MiB, that is 1099511627776 MiB, the size the message must report.
  EXPECT_DEATH(run_on_thread_with_stack("huge", std::size_t{1} << 60, [] {}),
               "unable to create thread with 1099511627776MiB stack: ");
}

struct Counter {
  int value = 0;
};

TEST(StateRegistryDeathTest, StatesAreOnePerType) {
  StateRegistry states;
  states.register_managed_state(Counter{3});
  EXPECT_EQ(states.managed_state<Counter>().value, 3);
  // A type that was never registered gives null through managed_state_if_any, while managed_state
  // below ends the process.
  EXPECT_EQ(states.managed_state_if_any<std::string>(), nullptr);
  // Registering a second state of a type already managed ends the process; the parentheses in the
  // expected message are escaped because the pattern is a regular expression.
  EXPECT_DEATH(states.register_managed_state(Counter{4}),
               "state for type 'quillpost::platform::\\(anonymous namespace\\)::Counter' is "
               "already being managed");
  EXPECT_DEATH(states.managed_state<std::string>(), "state not managed for the type 'std::");
}

}  // namespace
}  // namespace quillpost::platform
