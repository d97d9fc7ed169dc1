#include "install_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quillpost/platform/json.h"

namespace quillpost::platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalName = ".quillpost-install.json";
constexpr std::size_t kMaxJournalBytes = 16 << 20;
// The folders an installation writes in; leftovers are looked for only there.
constexpr std::string_view kInstalledTrees[] = {"bin", "share/applications", "share/icons",
                                                "share/quillpost"};

fs::path journal_path(const fs::path& prefix) {
  return prefix / "bin" / std::string(kJournalName);
}

// The journal's next state is written here, then renamed over it.
fs::path journal_draft_path(const fs::path& prefix) {
  return journal_path(prefix).string() + ".tmp";
}

std::string_view phase_name(SwapPhase phase) {
  switch (phase) {
    case SwapPhase::Staging:
      return "staging";
    case SwapPhase::Swapping:
      return "swapping";
    case SwapPhase::Installed:
      return "installed";
  }
  return "staging";
}

// Opens the folder and runs `sync` (fsync or syncfs) on it.
Status sync_with(const fs::path& folder, int (*sync)(int)) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(folder.string() + ": " + std::strerror(errno));
  int result = sync(fd);
  int code = errno;
  close(fd);
  if (result != 0) return error(folder.string() + ": " + std::strerror(code));
  return {};
}

Status sync_folder(const fs::path& folder) {
  return sync_with(folder, fsync);
}

// The journal as written, or none when there is none. A journal that cannot be read counts as
// one of an installation that was still writing its files.
std::optional<SwapJournal> read_journal(const fs::path& prefix) {
  int fd = open(journal_path(prefix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > kMaxJournalBytes) break;
  }
  close(fd);
  SwapJournal journal;
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return journal;
  auto text_of = [](const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  std::string phase = text_of(json.value("phase", Json()));
  if (phase == "swapping") journal.phase = SwapPhase::Swapping;
  if (phase == "installed") journal.phase = SwapPhase::Installed;
  journal.version = text_of(json.value("version", Json()));
  for (const Json& file : json.value("files", Json::array())) {
    if (!file.is_object()) continue;
    journal.files.push_back(
        {text_of(file.value("path", Json())), file.value("replaces_old", Json()) == true});
  }
  for (const Json& folder : json.value("created_folders", Json::array())) {
    journal.created_folders.push_back(text_of(folder));
  }
  return journal;
}

void remove_journal(const fs::path& prefix) {
  unlink(journal_path(prefix).c_str());
  (void)sync_folder(prefix / "bin");
}

// Files named like staged files or backups in the installed trees, from an installation that
// was killed before its journal listed them.
void remove_leftovers(const fs::path& prefix) {
  for (std::string_view tree : kInstalledTrees) {
    std::error_code failure;
    fs::recursive_directory_iterator walk(prefix / tree, failure);
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
      std::string name = walk->path().filename().string();
      if (name.starts_with(".") &&
          (name.ends_with(kStagedSuffix) || name.ends_with(kBackupSuffix)) &&
          walk->is_regular_file(failure)) {
        unlink(walk->path().c_str());
      }
    }
  }
}

void finish_installation(const fs::path& prefix, const SwapJournal& journal) {
  for (const JournalFile& file : journal.files) {
    unlink(beside(prefix / file.path, kBackupSuffix).c_str());
  }
  remove_journal(prefix);
}

}  // namespace

Status sync_filesystem(const fs::path& prefix) {
  return sync_with(prefix, syncfs);
}

fs::path beside(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

Result<PrefixLock> PrefixLock::take(const fs::path& prefix) {
  fs::path bin = prefix / "bin";
  int fd = open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(bin.string() + ": " + std::strerror(errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int code = errno;
    close(fd);
    return error(bin.string() + ": " + std::strerror(code));
  }
  return PrefixLock(fd);
}

PrefixLock::PrefixLock(PrefixLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

PrefixLock::~PrefixLock() {
  if (fd_ >= 0) close(fd_);
}

Status write_journal(const fs::path& prefix, const SwapJournal& journal) {
  Json files = Json::array();
  for (const JournalFile& file : journal.files) {
    files.push_back({{"path", file.path}, {"replaces_old", file.replaces_old}});
  }
  Json json = {{"phase", phase_name(journal.phase)},
               {"version", journal.version},
               {"files", std::move(files)},
               {"created_folders", journal.created_folders}};
  std::string text = json.dump();
  fs::path target = journal_path(prefix);
  fs::path temporary = journal_draft_path(prefix);
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error(temporary.string() + ": " + std::strerror(errno));
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int code = errno;
      close(fd);
      unlink(temporary.c_str());
      return error(temporary.string() + ": " + std::strerror(code));
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    return error(temporary.string() + ": " + std::strerror(code));
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    return error(target.string() + ": " + std::strerror(code));
  }
  return sync_folder(prefix / "bin");
}

void undo_installation(const fs::path& prefix, const SwapJournal& journal) {
  for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
    fs::path target = prefix / file->path;
    fs::path staged = beside(target, kStagedSuffix);
    fs::path backup = beside(target, kBackupSuffix);
    if (file->replaces_old) {
      // When the backup and the target are still one file, rename does nothing, so the
      // backup is removed after it either way.
      rename(backup.c_str(), target.c_str());
      unlink(backup.c_str());
    } else if (access(staged.c_str(), F_OK) != 0) {
      unlink(target.c_str());  // added by the swap
    }
    unlink(staged.c_str());
  }
  for (auto folder = journal.created_folders.rbegin(); folder != journal.created_folders.rend();
       ++folder) {
    rmdir((prefix / *folder).c_str());
  }
  (void)sync_filesystem(prefix);
  remove_journal(prefix);
}

std::optional<std::string> recover_locked(const fs::path& prefix) {
  // A draft is left only by a kill while it was written; the journal it would have replaced
  // still holds.
  unlink(journal_draft_path(prefix).c_str());
  std::optional<SwapJournal> journal = read_journal(prefix);
  if (!journal) return std::nullopt;
  std::string version = journal->version.empty() ? "" : " of version " + journal->version;
  switch (journal->phase) {
    case SwapPhase::Installed:
      finish_installation(prefix, *journal);
      return std::nullopt;
    case SwapPhase::Swapping:
      undo_installation(prefix, *journal);
      return "[updates] An interrupted installation" + version +
             " was undone; the previous version was put back";
    case SwapPhase::Staging:
      remove_leftovers(prefix);
      undo_installation(prefix, *journal);
      return "[updates] The files of an interrupted installation" + version + " were removed";
  }
  return std::nullopt;
}

std::optional<std::string> recover_interrupted_installation(const fs::path& prefix) {
  // Most starts find no journal and take no lock.
  if (access(journal_path(prefix).c_str(), F_OK) != 0 &&
      access(journal_draft_path(prefix).c_str(), F_OK) != 0) {
    return std::nullopt;
  }
  auto lock = PrefixLock::take(prefix);
  if (!lock) return "[updates] An interrupted installation could not be repaired: " + lock.error();
  return recover_locked(prefix);
}

Status restore_previous_version(const fs::path& prefix) {
  auto lock = PrefixLock::take(prefix);
  if (!lock) return Error{lock.error()};
  std::optional<SwapJournal> journal = read_journal(prefix);
  if (!journal || journal->phase != SwapPhase::Installed) {
    return error("no installation to undo in " + prefix.string());
  }
  undo_installation(prefix, *journal);
  return {};
}

}  // namespace quillpost::platform::updater
