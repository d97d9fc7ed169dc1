#include "download_reservations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "quillpost/platform/files.h"
#include "quillpost/platform/window.h"

namespace quillpost::platform {

namespace fs = std::filesystem;

namespace {

// A record's text: "{device} {inode}", a line feed, then the reserved path's bytes.
struct Reservation {
  dev_t device = 0;
  ino_t inode = 0;
  fs::path path;
};

std::optional<Reservation> read_reservation(const fs::path& record) {
  std::ifstream in(record, std::ios::binary);
  std::string head;
  if (!std::getline(in, head)) return std::nullopt;
  std::istringstream numbers(head);
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!(numbers >> device >> inode)) return std::nullopt;
  std::string path((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (path.empty()) return std::nullopt;
  return Reservation{static_cast<dev_t>(device), static_cast<ino_t>(inode), fs::path(path)};
}

// True when `path` is still the empty regular file the reservation made.
bool still_reserved(const Reservation& reservation) {
  struct stat info {};
  return ::lstat(reservation.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size == 0 && info.st_dev == reservation.device && info.st_ino == reservation.inode;
}

// True when `path` is the file open at `fd`, not one put in its place or nothing.
bool names_descriptor(const fs::path& path, int fd) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// An exclusive lock on `fd`, kept only while `path` names it; else `fd` is closed and -1.
int locked(int fd, const fs::path& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_descriptor(path, fd)) return fd;
  ::close(fd);
  return -1;
}

// A new record file in `folder`, locked: its path and descriptor. A cleanup of another program
// may take an empty record between its creation and the lock; another one is made then.
std::optional<std::pair<fs::path, int>> create_locked_record(const fs::path& folder) {
  for (;;) {
    std::string path = (folder / "reservation-XXXXXX").string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (locked(fd, path) >= 0) return std::pair{fs::path(path), fd};
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

DownloadReservations::DownloadReservations(fs::path folder) : folder_(std::move(folder)) {}

DownloadReservations::~DownloadReservations() {
  for (const auto& [name, fd] : held_) ::close(fd);
}

std::optional<std::string> DownloadReservations::record(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  std::error_code code;
  fs::create_directories(folder_, code);
  const auto made = create_locked_record(folder_);
  if (!made) return std::nullopt;
  const auto& [record_path, fd] = *made;
  // Written in place under the lock, without syncing: it has to outlive the process, not a
  // power cut, and a torn record is dropped unread.
  const std::string text = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ' ' +
                           std::to_string(static_cast<unsigned long long>(info.st_ino)) + '\n' +
                           path.native();
  if (!write_all(fd, text)) {
    ::unlink(record_path.c_str());
    ::close(fd);
    return std::nullopt;
  }
  const std::string name = record_path.filename().native();
  held_.emplace(name, fd);
  return name;
}

void DownloadReservations::forget(const std::string& record) {
  auto held = held_.find(record);
  if (held == held_.end()) return;
  // Removed before the lock goes, so no other program finds it unheld.
  ::unlink((folder_ / record).c_str());
  ::close(held->second);
  held_.erase(held);
}

void DownloadReservations::remove_leftovers() {
  std::error_code code;
  for (fs::directory_iterator entry(folder_, code), end; !code && entry != end;
       entry.increment(code)) {
    std::error_code ignored;
    if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored)) continue;
    const int opened = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int fd = opened < 0 ? -1 : locked(opened, entry->path());
    if (fd < 0) continue;  // a download of a running program, or already gone
    if (std::optional<Reservation> reservation = read_reservation(entry->path());
        reservation && still_reserved(*reservation)) {
      (void)delete_file(download_partial_path(reservation->path));
      (void)delete_file(reservation->path);
    }
    fs::remove(entry->path(), ignored);
    ::close(fd);
  }
}

}  // namespace quillpost::platform
