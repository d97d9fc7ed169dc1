#include "process_identity.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quillpost::platform::updater {

std::optional<ProcessIdentity> running_process(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // The name in parentheses may hold anything; the fields after it are plain: the state is the
  // third field of the line, the start time the twenty-second.
  auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string state;
  fields >> state;
  std::string skipped;
  for (int field = 4; field < 22 && fields >> skipped; ++field) {
  }
  std::uint64_t start_time = 0;
  if (!(fields >> start_time)) return std::nullopt;
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  return ProcessIdentity{pid, start_time};
}

ProcessIdentity this_process() {
  // Not kept: a forked child is another process.
  return running_process(getpid()).value_or(ProcessIdentity{getpid(), 0});
}

bool is_running(const ProcessIdentity& process) {
  return process.pid > 0 && running_process(process.pid) == process;
}

}  // namespace quillpost::platform::updater
