#pragma once
// The user's transient activation in one window: which document the last input landed in, and
// which documents may act for the user on it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::platform {

/// Follows HTML's transient activation. An activation-triggering input event (a pointer or
/// mouse press, a key other than Escape or one that only modifies others) lands in one
/// document; for the few seconds after it, also across a wait (a fetch), that document and the
/// documents above it may act for the user, and no other: a child of another origin never
/// uses its parent's input. Documents are known by their security origin's text; an opaque one
/// by "null " and the document's own id, since a bare "null" (as ancestorOrigins lists an
/// opaque ancestor) is every sandboxed document's and is never usable. The first request that uses
/// the input (a window, a hand-over, a download) consumes it for the whole window, so one input
/// gives at most one of them. Event-loop thread.
class UserActivation {
 public:
  using Clock = std::chrono::steady_clock;
  /// How long an input event lasts, as browsers hold it.
  static constexpr std::chrono::seconds kLifetime{5};

  /// An input arrived at `now` in the document whose origin is chain[0]; the origins of the
  /// documents above it follow, nearest first, up to the top document's. It replaces any
  /// earlier input, used or not.
  void note_input(Clock::time_point now, std::vector<std::string> chain);
  /// True when an input of the last kLifetime is not used yet, wherever it landed.
  bool in_force(Clock::time_point now) const;
  /// In force, and it landed in a document of `origin` or in one below such a document.
  bool usable_by(std::string_view origin, Clock::time_point now) const;
  /// Uses the input up.
  void consume();

 private:
  std::optional<Clock::time_point> input_at_;
  std::vector<std::string> chain_;
};

}  // namespace quillpost::platform
