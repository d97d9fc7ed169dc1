/*
 * Keeps a process-wide atomic flag that cancel_updates sets and updates_cancelled reads; nothing
 * clears it.
 */
#include "update_cancel.h"

#include <atomic>

namespace quillpost::platform::updater {

namespace {

std::atomic<bool> cancelled{false};

}  // namespace

void cancel_updates() {
  cancelled.store(true);
}

bool updates_cancelled() {
  return cancelled.load();
}

}  // namespace quillpost::platform::updater
