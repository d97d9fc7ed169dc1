#include "quillpost/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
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

// XDG paths given as relative are to be ignored, as if unset; so is a relative HOME, and then
// there is no per-user configuration folder at all.
std::optional<fs::path> config_home() {
  fs::path configured = environment("XDG_CONFIG_HOME");
  if (configured.is_absolute()) return configured;
  fs::path home = environment("HOME");
  if (home.is_absolute()) return home / ".config";
  return std::nullopt;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted path that is absolute or starts
// with "$HOME/", as xdg-user-dirs writes it.
std::optional<fs::path> configured_downloads() {
  std::optional<fs::path> config = config_home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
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

Result<fs::path> downloads_folder() {
  fs::path folder = configured_downloads().value_or(home_folder() / "Downloads");
  std::error_code code;
  if (fs::is_directory(folder, code)) return folder;
  fs::create_directories(folder, code);
  if (code) return failure("create the Downloads folder", folder, code);
  if (!fs::is_directory(folder, code)) return error(folder.string() + " is not a folder");
  return folder;
}

std::optional<fs::path> find_config_folder(std::string_view identifier) {
  std::optional<fs::path> config = config_home();
  if (!config) return std::nullopt;
  return *config / identifier;
}

fs::path current_executable_path() {
  std::error_code code;
  fs::path path = fs::read_symlink("/proc/self/exe", code);
  return code ? fs::path() : path;
}

fs::path program_path_now(const fs::path& recorded) {
  // The link names the running file's place even after a move; once that file has been
  // replaced or deleted it names a path ("… (deleted)") that is not the running file.
  const fs::path now = current_executable_path();
  if (!now.empty() && same_file(now, "/proc/self/exe")) return now;
  return recorded;
}

bool in_build_tree(const fs::path& folder) {
  // The build tree is the one CMake configured; a copy installed elsewhere is never inside it,
  // whatever its folders are called. Compared by file identity, so links and "." do not matter.
  const fs::path tree = QUILLPOST_BUILD_TREE;
  std::error_code code;
  for (fs::path at = fs::weakly_canonical(folder, code); !code && !at.empty();
       at = at.parent_path()) {
    if (same_file(at, tree)) return true;
    if (at == at.root_path()) break;
  }
  return false;
}

fs::path resource_path(std::string_view relative) {
  fs::path folder = current_executable_path().parent_path();
  if (in_build_tree(folder)) return fs::path(QUILLPOST_SOURCE_TREE) / relative;
  return (folder / ".." / "share" / "quillpost" / relative).lexically_normal();
}

namespace {

// Reads an open descriptor to its end and closes it; more than `limit` bytes is an error.
Result<std::string> read_to_end(int fd, const fs::path& path, std::size_t limit) {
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
    if (static_cast<std::size_t>(got) > limit - bytes.size()) {
      ::close(fd);
      return error("read " + path.string() + ": larger than " + std::to_string(limit) + " bytes");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("open", path, errno);
  return read_to_end(fd, path, std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  // Non-blocking, so a pipe put in the file's place cannot hold the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failure("open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return failure("read", path, code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return error("read " + path.string() + ": not a regular file");
  }
  return read_to_end(fd, path, limit);
}

namespace {

// The mark write_whole_file puts between a file's name and mkstemp's six characters: no name a
// user would pick, and hidden when the target is.
constexpr std::string_view kTemporaryMark = ".quillpost-tmp-";
// The six characters mkstemp puts in place of "XXXXXX".
constexpr std::size_t kTemporarySuffix = 6;

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The text after `prefix` when `entry` is `prefix` and six letters or digits.
std::optional<std::string_view> mkstemp_suffix(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kTemporarySuffix || !entry.starts_with(prefix)) {
    return std::nullopt;
  }
  std::string_view suffix = entry.substr(prefix.size());
  const auto alphanumeric = [](char c) { return is_lower(c) || is_upper(c) || is_digit(c); };
  if (!std::ranges::all_of(suffix, alphanumeric)) return std::nullopt;
  return suffix;
}

// A word all in one case, or lower case after a capital.
bool reads_as_word(std::string_view letters) {
  if (std::ranges::all_of(letters, is_upper)) return true;
  if (!letters.empty() && is_upper(letters.front())) letters.remove_prefix(1);
  return std::ranges::all_of(letters, is_lower);
}

// True when the six characters read like a name someone typed: a word followed by nothing but
// digits ("backup", "Backup", "BACKUP", "bak001", "202612"). mkstemp's mix of cases and digits
// seldom has that shape.
bool reads_as_typed(std::string_view suffix) {
  const std::string_view word = suffix.substr(0, suffix.find_first_of("0123456789"));
  return std::ranges::all_of(suffix.substr(word.size()), is_digit) && reads_as_word(word);
}

bool is_temporary_of(std::string_view entry, const std::string& name) {
  if (mkstemp_suffix(entry, name + std::string(kTemporaryMark))) return true;
  // Earlier versions wrote "{name}.XXXXXX"; such a file is taken for theirs only when its
  // suffix cannot be a word a user typed.
  std::optional<std::string_view> earlier = mkstemp_suffix(entry, name + ".");
  return earlier && !reads_as_typed(*earlier);
}

}  // namespace

void remove_leftover_temporaries(const fs::path& path) {
  std::error_code code;
  const std::string name = path.filename().native();
  for (fs::directory_iterator entry(path.parent_path(), code), end; !code && entry != end;
       entry.increment(code)) {
    std::error_code ignored;
    if (is_temporary_of(entry->path().filename().native(), name) &&
        entry->is_regular_file(ignored) && !entry->is_symlink(ignored)) {
      fs::remove(entry->path(), ignored);
    }
  }
}

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += std::string(kTemporaryMark) + "XXXXXX";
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
  // The rename itself reaches the disk with its folder.
  fs::path folder = path.parent_path();
  int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    (void)::fsync(folder_fd);
    ::close(folder_fd);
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

bool regular_file_exists(const fs::path& path) {
  std::error_code code;
  return fs::is_regular_file(path, code);
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace quillpost::platform
