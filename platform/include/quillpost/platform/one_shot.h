#pragma once
// The one-shot reply: one value handed from any thread to one waiting task.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "quillpost/platform/runtime.h"

namespace quillpost::platform {

namespace one_shot_detail {

// What both ends share. The waiting task's completion handler is kept here until the value
// arrives or the sending end is dropped.
template <class T>
struct Channel {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  // Resumes the waiting task with the outcome; empty while no task waits.
  std::function<void(std::optional<T>)> waiting;

  // Called with the lock held and the outcome settled: resumes the waiting task, if any, on
  // its own executor.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiting) return;
    auto resume = std::move(waiting);
    waiting = nullptr;
    std::optional<T> outcome = std::move(value);
    value.reset();
    lock.unlock();
    resume(std::move(outcome));
  }
};

}  // namespace one_shot_detail

/// The sending end. Move-only; any thread. Dropping it unsent closes the channel.
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<one_shot_detail::Channel<T>> channel)
      : channel_(std::move(channel)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  /// Hands the value over; the sender is spent afterwards. When the receiving end is gone (or
  /// the sender was already spent) the value is given back.
  std::optional<T> send(T value) {
    if (!channel_) return value;
    auto channel = std::move(channel_);
    std::unique_lock lock(channel->mutex);
    channel->sender_gone = true;
    if (channel->receiver_gone) return value;
    channel->value.emplace(std::move(value));
    channel->wake(lock);
    return std::nullopt;
  }

 private:
  void close() {
    if (!channel_) return;
    auto channel = std::move(channel_);
    std::unique_lock lock(channel->mutex);
    channel->sender_gone = true;
    channel->wake(lock);
  }

  std::shared_ptr<one_shot_detail::Channel<T>> channel_;
};

/// The receiving end. Move-only; awaited once, by one task.
template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Channel<T>> channel)
      : channel_(std::move(channel)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) = delete;
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
  }

  /// Waits, without a time limit and without holding a worker, for the value; none when the
  /// sending end was dropped unsent (the closed channel). The task resumes on its own
  /// executor.
  Task<std::optional<T>> receive() {
    auto channel = channel_;
    auto initiation = [channel](auto handler) {
      auto held = std::make_shared<decltype(handler)>(std::move(handler));
      std::unique_lock lock(channel->mutex);
      channel->waiting = [held](std::optional<T> outcome) {
        auto executor = asio::get_associated_executor(*held);
        asio::post(executor, [held, outcome = std::move(outcome)]() mutable {
          std::move (*held)(std::move(outcome));
        });
      };
      if (channel->sender_gone) channel->wake(lock);
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<T>)>(
        initiation, asio::use_awaitable);
  }

 private:
  std::shared_ptr<one_shot_detail::Channel<T>> channel_;
};

/// Makes a one-shot reply: its sending and receiving ends.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot_reply() {
  auto channel = std::make_shared<one_shot_detail::Channel<T>>();
  return {OneShotSender<T>(channel), OneShotReceiver<T>(channel)};
}

}  // namespace quillpost::platform
