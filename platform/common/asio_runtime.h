#pragma once
// The async runtime over standalone Asio: worker threads for tasks, a pool for blocking work.

#include <memory>

#include "quillpost/platform/runtime.h"

namespace quillpost::platform {

class AsioRuntime final : public Runtime {
 public:
  /// Starts `workers` task threads and `blocking_threads` pool threads.
  AsioRuntime(unsigned workers, unsigned blocking_threads);
  /// Stops the threads; tasks still suspended are dropped.
  ~AsioRuntime() override;

  void start_background_task(Task<void> task) override;
  Task<void> timer_wait(std::chrono::nanoseconds delay) override;
  std::chrono::steady_clock::time_point monotonic_now() override;
  std::chrono::system_clock::time_point wall_clock_now() override;
  asio::any_io_executor worker_executor() override;
  asio::any_io_executor blocking_executor() override;

 private:
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

}  // namespace quillpost::platform
