#include "updates.h"

namespace quillpost {

void start_update_checks(platform::Application&) {}

platform::Task<void> run_manual_update_check(platform::Application&) {
  co_return;
}

}  // namespace quillpost
