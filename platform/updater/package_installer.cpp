#include "package_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillpost/platform/json.h"

namespace quillpost::platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxInstalledBytes = std::uint64_t(2) << 30;
constexpr std::size_t kMaxEntries = 20000;
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

Error invalid_package(std::string_view why) {
  return error("The update package is not valid: " + std::string(why));
}

Error system_failure(std::string_view operation, const fs::path& path, int code) {
  return error("Installing the update failed (" + std::string(operation) + " " + path.string() +
               ": " + std::strerror(code) + "); the installed version was kept");
}

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unreadable data";
}

struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};

// The entry's path as a relative path of plain components; none when it is absolute, holds
// "." or ".." or an empty component.
std::optional<std::string> clean_relative_path(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with("/")) path.remove_suffix(1);
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(path);
}

bool inside(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

// Folders may lie on the way to the installed subtrees; files only inside them.
bool allowed_folder(std::string_view path) {
  return path == "bin" || path == "share" || path == "share/applications" ||
         path == "share/icons" || path == "share/quillpost" || inside(path, "bin") ||
         inside(path, "share/applications") || inside(path, "share/icons") ||
         inside(path, "share/quillpost");
}

bool allowed_file(std::string_view path) {
  return inside(path, "bin") || inside(path, "share/applications") || inside(path, "share/icons") ||
         inside(path, "share/quillpost");
}

fs::path beside(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

// One installation: what it staged, replaced and created, so that a failure can undo it all.
class Installation {
 public:
  explicit Installation(fs::path prefix) : prefix_(std::move(prefix)) {}
  ~Installation() {
    if (!finished_) roll_back();
  }

  // Makes the folder and the missing folders above it below the prefix. Each existing one must
  // be a real folder, not a link.
  Status ensure_folder(const std::string& relative) {
    fs::path path = prefix_;
    std::string_view rest = relative;
    while (!rest.empty()) {
      auto slash = rest.find('/');
      path /= std::string(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      struct stat info {};
      if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return invalid_package(path.string() + " is not a folder");
        continue;
      }
      if (errno != ENOENT) return system_failure("reading", path, errno);
      if (mkdir(path.c_str(), 0755) != 0) return system_failure("creating", path, errno);
      created_folders_.push_back(path);
    }
    return {};
  }

  // Writes the entry's data beside its target.
  Status stage_file(archive* reader, const std::string& relative, mode_t mode,
                    std::uint64_t& total_bytes) {
    fs::path target = prefix_ / relative;
    if (auto status = ensure_folder(fs::path(relative).parent_path().string()); !status) {
      return status;
    }
    struct stat info {};
    bool exists = lstat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      return invalid_package(target.string() + " is installed as something other than a file");
    }
    if (!exists && errno != ENOENT) return system_failure("reading", target, errno);
    fs::path staged = beside(target, ".quillpost-new");
    unlink(staged.c_str());  // left over from an interrupted installation
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return system_failure("writing", staged, errno);
    files_.push_back({target, staged, exists, false});
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int result;
    while ((result = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
      total_bytes += size;
      if (total_bytes > kMaxInstalledBytes) {
        close(fd);
        return invalid_package("it unpacks to more than 2 GiB");
      }
      const char* bytes = static_cast<const char*>(block);
      if (lseek(fd, offset, SEEK_SET) < 0) {
        int code = errno;
        close(fd);
        return system_failure("writing", staged, code);
      }
      while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
          if (errno == EINTR) continue;
          int code = errno;
          close(fd);
          return system_failure("writing", staged, code);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
      }
    }
    if (result != ARCHIVE_EOF) {
      close(fd);
      return invalid_package(std::string("it is damaged (") + reader_error(reader) + ")");
    }
    if (fchmod(fd, mode & 0755) != 0 || fsync(fd) != 0) {
      int code = errno;
      close(fd);
      return system_failure("writing", staged, code);
    }
    if (close(fd) != 0) return system_failure("writing", staged, errno);
    return {};
  }

  // Renames every staged file into place, keeping a link to each old file until all are in.
  Status commit() {
    for (auto& file : files_) {
      if (file.had_old) {
        fs::path backup = beside(file.target, ".quillpost-old");
        unlink(backup.c_str());
        if (link(file.target.c_str(), backup.c_str()) != 0) {
          return system_failure("keeping", file.target, errno);
        }
      }
      if (rename(file.staged.c_str(), file.target.c_str()) != 0) {
        return system_failure("replacing", file.target, errno);
      }
      file.placed = true;
    }
    finished_ = true;
    for (const auto& file : files_) {
      if (file.had_old) unlink(beside(file.target, ".quillpost-old").c_str());
    }
    return {};
  }

 private:
  struct StagedFile {
    fs::path target;
    fs::path staged;
    bool had_old;
    bool placed;
  };

  void roll_back() {
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
      fs::path backup = beside(file->target, ".quillpost-old");
      if (file->placed) {
        if (file->had_old) {
          rename(backup.c_str(), file->target.c_str());
        } else {
          unlink(file->target.c_str());
        }
      } else {
        unlink(file->staged.c_str());
        if (file->had_old) unlink(backup.c_str());
      }
    }
    for (auto folder = created_folders_.rbegin(); folder != created_folders_.rend(); ++folder) {
      rmdir(folder->c_str());
    }
  }

  fs::path prefix_;
  std::vector<StagedFile> files_;
  std::vector<fs::path> created_folders_;
  bool finished_ = false;
};

// Held for the whole of each installation.
std::mutex& installation_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::string> read_manifest(archive* reader) {
  std::string text;
  char buffer[4096];
  la_ssize_t count;
  while ((count = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > kMaxManifestBytes) return invalid_package("its manifest is too large");
  }
  if (count < 0) return invalid_package("its manifest is damaged");
  Json manifest = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object() || manifest.size() != 1 || !manifest.contains("version") ||
      !manifest["version"].is_string()) {
    return invalid_package("its manifest is not {\"version\": \"...\"}");
  }
  return manifest["version"].get<std::string>();
}

}  // namespace

Result<fs::path> install_prefix_of(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (executable.empty() || folder.filename() != "bin") {
    return error("Quillpost is not installed in a bin folder (" + executable.string() +
                 "), so it cannot update itself");
  }
  return folder.parent_path();
}

Status install_package(std::span<const std::uint8_t> package, const fs::path& prefix,
                       std::string_view expected_version) {
  if (access((prefix / "bin").c_str(), W_OK) != 0) {
    return error("Quillpost is installed in " + prefix.string() +
                 ", which this account cannot change. Update it through the system's package "
                 "manager.");
  }
  std::lock_guard installing(installation_mutex());
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return error("the package reader could not be started");
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return invalid_package("it is not a tar archive");
  }

  Installation installation(prefix);
  std::optional<std::string> manifest_version;
  std::set<std::string> seen;
  std::uint64_t total_bytes = 0;
  archive_entry* entry = nullptr;
  int result;
  while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    if (seen.size() >= kMaxEntries) return invalid_package("it holds too many entries");
    const char* raw_path = archive_entry_pathname(entry);
    std::optional<std::string> path = raw_path ? clean_relative_path(raw_path) : std::nullopt;
    if (!path) {
      return invalid_package("the entry \"" + std::string(raw_path ? raw_path : "") +
                             "\" is not a plain relative path");
    }
    if (!seen.insert(*path).second) return invalid_package(*path + " appears twice");
    mode_t type = archive_entry_filetype(entry);
    mode_t mode = archive_entry_perm(entry);
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      return invalid_package(*path + " is not a regular file or folder");
    }
    if ((archive_entry_mode(entry) & 07000) != 0) {
      return invalid_package(*path + " has set-id or sticky bits");
    }
    if (*path == kPackageManifest && type == AE_IFREG) {
      auto version = read_manifest(reader.get());
      if (!version) return Error{version.error()};
      manifest_version = std::move(*version);
      continue;
    }
    if (type == AE_IFDIR) {
      if (!allowed_folder(*path)) return invalid_package(*path + " is outside the install tree");
      if (auto status = installation.ensure_folder(*path); !status) return status;
      continue;
    }
    if (!allowed_file(*path)) return invalid_package(*path + " is outside the install tree");
    if (auto status = installation.stage_file(reader.get(), *path, mode, total_bytes); !status) {
      return status;
    }
  }
  if (result != ARCHIVE_EOF) {
    return invalid_package(std::string("it is damaged (") + reader_error(reader.get()) + ")");
  }
  if (!manifest_version) return invalid_package("it has no manifest");
  if (*manifest_version != expected_version) {
    return invalid_package("it holds version " + *manifest_version + ", not the offered " +
                           std::string(expected_version));
  }
  return installation.commit();
}

void wait_for_installations() {
  std::lock_guard waiting(installation_mutex());
}

}  // namespace quillpost::platform::updater
