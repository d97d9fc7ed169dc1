#include "user_activation.h"

#include <algorithm>
#include <utility>

namespace quillpost::platform {

void UserActivation::note_input(Clock::time_point now, std::vector<std::string> chain) {
  input_at_ = now;
  chain_ = std::move(chain);
}

bool UserActivation::in_force(Clock::time_point now) const {
  return input_at_ && now >= *input_at_ && now - *input_at_ < kLifetime;
}

bool UserActivation::usable_by(std::string_view origin, Clock::time_point now) const {
  // The bare "null" of an opaque origin names no document in particular: every sandboxed
  // document's reads so.
  return in_force(now) && origin != "null" &&
         std::find(chain_.begin(), chain_.end(), origin) != chain_.end();
}

void UserActivation::consume() {
  input_at_.reset();
  chain_.clear();
}

}  // namespace quillpost::platform
