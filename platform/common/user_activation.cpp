#include "user_activation.h"

namespace quillpost::platform {

void UserActivation::note_input(Clock::time_point now) {
  input_at_ = now;
}

bool UserActivation::active(Clock::time_point now) const {
  return input_at_ && now >= *input_at_ && now - *input_at_ < kLifetime;
}

bool UserActivation::consume(Clock::time_point now) {
  const bool was_active = active(now);
  input_at_.reset();
  return was_active;
}

}  // namespace quillpost::platform
