#include "restart_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "install_repair.h"
#include "process_identity.h"

namespace quillpost::platform::updater {

namespace {

// How often the watcher looks whether the start was confirmed while the program runs.
constexpr int kConfirmationPollMs = 1000;

void write_line(const std::string& line) {
  std::string text = line + "\n";
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(STDERR_FILENO, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Waits until the watched process ends: false when its start was confirmed (or the
// installation is gone) first, or when the process cannot be watched.
bool ended_unconfirmed(int process_fd, const std::filesystem::path& prefix,
                       const ProcessIdentity& restarted) {
  while (true) {
    pollfd ended{process_fd, POLLIN, 0};
    int ready = poll(&ended, 1, kConfirmationPollMs);
    if (ready == 0) {
      if (!awaits_start(prefix, restarted)) return false;
      continue;
    }
    if (ready > 0 && (ended.revents & POLLIN) != 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    // Anything else says nothing about the process, which may well run on.
    write_line(std::string("[updates] The restart could not be watched: ") +
               (ready < 0 ? std::strerror(errno) : "the process cannot be polled"));
    return false;
  }
}

// The watcher's whole life; it never returns.
[[noreturn]] void watch(int process_fd, const ProcessIdentity& restarted,
                        const std::filesystem::path& prefix, const std::filesystem::path& program,
                        char* const* arguments, std::chrono::milliseconds start_window) {
  const auto restarted_at = std::chrono::steady_clock::now();
  // It ends like the program would on the usual signals, outlives a standard error nobody
  // reads, and keeps none of its descriptors but the standard ones and the one it watches.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (process_fd > 3) close_range(3, static_cast<unsigned>(process_fd) - 1, 0);
  close_range(static_cast<unsigned>(process_fd) + 1, ~0U, 0);
  if (!ended_unconfirmed(process_fd, prefix, restarted)) _exit(0);
  if (std::chrono::steady_clock::now() - restarted_at >= start_window) {
    if (awaits_start(prefix, restarted)) {
      write_line(
          "[updates] The new version ended without confirming its start; the next start puts "
          "the previous version back");
    }
    _exit(0);
  }
  close(process_fd);
  Result<bool> restored = restore_unconfirmed(prefix, restarted);
  if (!restored) {
    write_line(
        "[updates] The new version ended before it confirmed its start, and the previous "
        "version could not be put back: " +
        restored.error());
    _exit(1);
  }
  if (!*restored) _exit(0);
  write_line("[updates] The new version could not start; the previous version was put back");
  std::signal(SIGPIPE, SIG_DFL);
  execv(program.c_str(), arguments);
  write_line(std::string("[quillpost] restarting failed: ") + std::strerror(errno));
  _exit(1);
}

}  // namespace

Status watch_restart(const std::filesystem::path& prefix, const std::filesystem::path& program,
                     char* const* arguments, std::chrono::milliseconds start_window) {
  const ProcessIdentity self = this_process();
  int process_fd = static_cast<int>(syscall(SYS_pidfd_open, self.pid, 0));
  if (process_fd < 0) return error(std::string("watching the restart: ") + std::strerror(errno));
  pid_t middle = fork();
  if (middle < 0) {
    int code = errno;
    close(process_fd);
    return error(std::string("watching the restart: ") + std::strerror(code));
  }
  if (middle == 0) {
    // Forked twice, so that the watcher is no child of the new version, which would never
    // collect it.
    if (fork() == 0) watch(process_fd, self, prefix, program, arguments, start_window);
    _exit(0);
  }
  close(process_fd);
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace quillpost::platform::updater
