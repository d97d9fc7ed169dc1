#pragma once
// A process told apart from every other one, also from a later process given the same id.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quillpost::platform::updater {

struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot; kept across execve
  bool operator==(const ProcessIdentity&) const = default;
};

/// The process with this id, while it runs; none once it has ended (a zombie has ended).
std::optional<ProcessIdentity> running_process(pid_t pid);

/// This process.
ProcessIdentity this_process();

/// Whether the process still runs.
bool is_running(const ProcessIdentity& process);

}  // namespace quillpost::platform::updater
