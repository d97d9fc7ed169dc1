#include "fake_runtime.h"

#include <exception>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>

namespace quillpost::testing {

FakeRuntime::FakeRuntime() = default;

FakeRuntime::~FakeRuntime() {
  // Suspended tasks are dropped with the context; their timers go first.
  waits_.clear();
}

void FakeRuntime::run_pending() {
  context_.restart();
  while (context_.poll() > 0) {
  }
}

void FakeRuntime::advance(std::chrono::nanoseconds duration) {
  now_ += duration;
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (it->deadline <= now_) {
      it->timer->cancel();
      it = waits_.erase(it);
    } else {
      ++it;
    }
  }
  run_pending();
}

void FakeRuntime::start_background_task(platform::Task<void> task) {
  ++tasks_started_;
  asio::co_spawn(context_, std::move(task), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
}

platform::Task<void> FakeRuntime::timer_wait(std::chrono::nanoseconds delay) {
  if (delay <= std::chrono::nanoseconds::zero()) co_return;
  // The timer never expires by itself: the fake clock cancels it once its deadline has passed.
  auto timer =
      std::make_shared<asio::steady_timer>(context_, asio::steady_timer::time_point::max());
  waits_.push_back(Wait{now_ + delay, timer});
  std::error_code woken;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
}

}  // namespace quillpost::testing
