/*
 * Runs coroutine tasks on an io_context served by worker threads, and offers a separate thread
 * pool as the executor for blocking work. Both live in one Threads block. A work guard keeps the
 * context's run() from returning while it is idle, so the workers stay up until the destructor
 * runs. The destructor resets the guard, stops the context and joins the workers before it stops
 * and joins the pool.
 */
#include "asio_runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

namespace quillpost::platform {

namespace {

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// The pool is declared after the context so that it is torn down first: work queued on the
// pool holds work guards on the context's executor.
struct AsioRuntime::Threads {
  explicit Threads(unsigned blocking_threads) : pool(std::max(1u, blocking_threads)) {}

  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  asio::thread_pool pool;
  std::vector<std::thread> workers;
};

AsioRuntime::AsioRuntime(unsigned workers, unsigned blocking_threads)
    : threads_(std::make_unique<Threads>(blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    threads_->workers.emplace_back([context = &threads_->context] {
      // A handler that throws must not take its worker thread with it.
      for (;;) {
        try {
          context->run();
          return;
        } catch (...) {
          log_line("[quillpost] worker: " + describe(std::current_exception()));
        }
      }
    });
  }
}

AsioRuntime::~AsioRuntime() {
  // The order matters: dropping the guard and stopping the context lets each worker's run() return
  // so the joins can finish; the pool is stopped and joined last.
  threads_->guard.reset();
  threads_->context.stop();
  for (std::thread& worker : threads_->workers) worker.join();
  threads_->pool.stop();
  threads_->pool.join();
}

void AsioRuntime::start_background_task(Task<void> task) {
  // A failed task only has its exception logged; nothing reaches the code that started it.
  asio::co_spawn(threads_->context, std::move(task), [](std::exception_ptr failure) {
    if (failure) log_line("[quillpost] background task: " + describe(failure));
  });
}

Task<void> AsioRuntime::timer_wait(std::chrono::nanoseconds delay) {
  // The timer runs on the executor of the coroutine that awaits it.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

std::chrono::steady_clock::time_point AsioRuntime::monotonic_now() {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point AsioRuntime::wall_clock_now() {
  return std::chrono::system_clock::now();
}

asio::any_io_executor AsioRuntime::worker_executor() {
  return threads_->context.get_executor();
}

asio::any_io_executor AsioRuntime::blocking_executor() {
  return threads_->pool.get_executor();
}

}  // namespace quillpost::platform
