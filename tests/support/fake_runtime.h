#pragma once
// A runtime for unit tests: every task runs on one io_context the test drives, with a manual
// clock.

#include <chrono>
#include <memory>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "quillpost/platform/runtime.h"

namespace quillpost::testing {

class FakeRuntime final : public platform::Runtime {
 public:
  FakeRuntime();
  ~FakeRuntime() override;

  /// Runs every handler that is ready, including those that become ready while running, on the
  /// calling thread. A task that ends with an exception rethrows it here.
  void run_pending();
  /// Moves the monotonic clock on, wakes every timer wait whose deadline has passed, and runs
  /// what is ready.
  void advance(std::chrono::nanoseconds duration);
  /// How many timer waits are suspended.
  std::size_t pending_timer_waits() const { return waits_.size(); }
  std::size_t tasks_started() const { return tasks_started_; }

  void start_background_task(platform::Task<void> task) override;
  platform::Task<void> timer_wait(std::chrono::nanoseconds delay) override;
  std::chrono::steady_clock::time_point monotonic_now() override { return now_; }
  std::chrono::system_clock::time_point wall_clock_now() override { return wall_now_; }
  asio::any_io_executor worker_executor() override { return context_.get_executor(); }
  asio::any_io_executor blocking_executor() override { return context_.get_executor(); }

  std::chrono::system_clock::time_point wall_now_{std::chrono::hours(24 * 365 * 50)};

 private:
  struct Wait {
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<asio::steady_timer> timer;
  };
  asio::io_context context_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<Wait> waits_;
  std::size_t tasks_started_ = 0;
};

}  // namespace quillpost::testing
