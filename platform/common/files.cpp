#include "quillpost/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace quillpost::platform {

namespace {

Error failure(std::string_view operation, const fs::path& path, int code) {
  return error(std::string(operation) + " " + path.string() + ": " + std::strerror(code));
}

Error failure(std::string_view operation, const fs::path& path, const std::error_code& code) {
  return error(std::string(operation) + " " + path.string() + ": " + code.message());
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

fs::path home_folder() {
  std::string home = environment("HOME");
  return home.empty() ? fs::path("/") : fs::path(home);
}

// XDG paths given as relative are to be ignored, as if unset.
fs::path config_home() {
  fs::path configured = environment("XDG_CONFIG_HOME");
  if (configured.is_absolute()) return configured;
  return home_folder() / ".config";
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted path that is absolute or starts
// with "$HOME/", as xdg-user-dirs writes it.
std::optional<fs::path> configured_downloads() {
  std::ifstream in(config_home() / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    std::string_view text = line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    if (text.size() < 2 || text.front() != '"') continue;
    auto end = text.find('"', 1);
    if (end == std::string_view::npos) continue;
    std::string_view value = text.substr(1, end - 1);
    if (value == "$HOME") return home_folder();
    if (value.starts_with("$HOME/")) return home_folder() / value.substr(6);
    if (value.starts_with("/")) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

fs::path config_folder(std::string_view identifier) {
  return config_home() / identifier;
}

Result<fs::path> downloads_folder() {
  fs::path folder = configured_downloads().value_or(home_folder() / "Downloads");
  std::error_code code;
  if (fs::is_directory(folder, code)) return folder;
  fs::create_directories(folder, code);
  if (code) return failure("create the Downloads folder", folder, code);
  if (!fs::is_directory(folder, code)) return error(folder.string() + " is not a folder");
  return folder;
}

fs::path current_executable_path() {
  std::error_code code;
  fs::path path = fs::read_symlink("/proc/self/exe", code);
  return code ? fs::path() : path;
}

fs::path resource_path(std::string_view relative) {
  fs::path folder = current_executable_path().parent_path();
  fs::path beside = folder / relative;
  std::error_code code;
  if (fs::exists(beside, code)) return beside;
  return (folder / ".." / "share" / "quillpost" / relative).lexically_normal();
}

Result<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("open", path, errno);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return failure("read", path, code);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += ".XXXXXX";
  std::string pattern = temporary.string();
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return failure("write", path, errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      ::unlink(pattern.c_str());
      return failure("write", path, code);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // mkstemp makes the file private; a whole-file write gets the usual permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int code = errno;
    ::unlink(pattern.c_str());
    return failure("write", path, code);
  }
  if (std::rename(pattern.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(pattern.c_str());
    return failure("rename", path, code);
  }
  return {};
}

Status create_folder_tree(const fs::path& path) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code) return failure("create folder", path, code);
  return {};
}

Status delete_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return failure("delete", path, errno);
  return {};
}

Status delete_folder_tree(const fs::path& path) {
  std::error_code code;
  fs::remove_all(path, code);
  if (code) return failure("delete folder", path, code);
  return {};
}

Status move_file(const fs::path& from, const fs::path& to) {
  std::error_code code;
  fs::rename(from, to, code);
  if (code == std::errc::cross_device_link) {
    // Another file system: copy, then remove the source only once the copy is whole.
    code.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, code);
    if (!code) fs::remove(from, code);
  }
  if (code) return error("move " + from.string() + " to " + to.string() + ": " + code.message());
  return {};
}

bool entry_exists(const fs::path& path) {
  std::error_code code;
  fs::file_status status = fs::symlink_status(path, code);
  return !code && status.type() != fs::file_type::not_found;
}

bool file_exists(const fs::path& path) {
  std::error_code code;
  return fs::exists(path, code);
}

}  // namespace quillpost::platform
