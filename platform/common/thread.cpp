/*
 * Runs a function on a new named pthread with a chosen stack size and blocks until it returns, so
 * it behaves as a synchronous call on a larger stack. A heap ThreadStart carries the name and
 * function across and belongs to the thread only once creation succeeds. A creation failure aborts
 * the process.
 */
#include "quillpost/platform/application.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <utility>

#include "quillpost/platform/state.h"

namespace quillpost::platform {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  // Takes the block that run_on_thread_with_stack released and frees it when the body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // Linux limits thread names to 15 bytes; a longer name is cut rather than refused.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

std::string mebibytes(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // 8388608 bytes prints as "8MiB"; 8388609 prints as "8388609 bytes".
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + "MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

void run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                              std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t thread{};
  pthread_attr_t attributes;
  int failure = pthread_attr_init(&attributes);
  if (failure == 0) {
    failure = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (failure == 0) failure = pthread_create(&thread, &attributes, thread_main, start.get());
    pthread_attr_destroy(&attributes);
  }
  if (failure != 0) {
    fail_invariant("unable to create thread with " + mebibytes(stack_bytes) +
                   " stack: " + std::strerror(failure));
  }
  start.release();  // the thread owns it now
  pthread_join(thread, nullptr);
}

}  // namespace quillpost::platform
