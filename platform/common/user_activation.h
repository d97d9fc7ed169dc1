#pragma once
// The user's transient activation of one window: what lets a page act for the user.

#include <chrono>
#include <optional>

namespace quillpost::platform {

/// Follows HTML's transient activation: a real input event (a button or key press) lets the
/// requests a page makes in the few seconds after it act for the user, also when the page
/// first waits for something (a fetch). The first request that uses it (a window, a hand-over
/// to the system, a download) consumes it, so one input event gives at most one of them.
/// Event-loop thread.
class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long an input event lasts, as browsers hold it.
  static constexpr std::chrono::seconds kLifetime{5};

  /// A real input event arrived at `now`; it replaces any earlier one, used or not.
  void note_input(Clock::time_point now);
  /// True when an input event of the last kLifetime is not used yet.
  bool active(Clock::time_point now) const;
  /// Uses the input event up; true when it was active at `now`.
  bool consume(Clock::time_point now);

 private:
  std::optional<Clock::time_point> input_at_;
};

}  // namespace quillpost::platform
