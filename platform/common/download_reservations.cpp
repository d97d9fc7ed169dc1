#include "download_reservations.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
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

}  // namespace

DownloadReservations::DownloadReservations(fs::path folder) : folder_(std::move(folder)) {}

std::optional<std::string> DownloadReservations::record(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  std::error_code code;
  fs::create_directories(folder_, code);
  const std::string name = std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
                           std::to_string(static_cast<unsigned long long>(info.st_ino));
  // Written in place, without syncing: it has to outlive the process, not a power cut, and a
  // torn record is dropped unread.
  std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
  out << static_cast<unsigned long long>(info.st_dev) << ' '
      << static_cast<unsigned long long>(info.st_ino) << '\n'
      << path.native();
  out.close();
  if (!out) return std::nullopt;
  return name;
}

void DownloadReservations::forget(const std::string& record) {
  std::error_code ignored;
  fs::remove(folder_ / record, ignored);
}

void DownloadReservations::remove_leftovers() {
  std::error_code code;
  for (fs::directory_iterator entry(folder_, code), end; !code && entry != end;
       entry.increment(code)) {
    std::error_code ignored;
    if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored)) continue;
    if (std::optional<Reservation> reservation = read_reservation(entry->path());
        reservation && still_reserved(*reservation)) {
      (void)delete_file(download_partial_path(reservation->path));
      (void)delete_file(reservation->path);
    }
    fs::remove(entry->path(), ignored);
  }
}

}  // namespace quillpost::platform
