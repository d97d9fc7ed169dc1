#include "install_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "install_journal.h"
#include "install_tree.h"
#include "server_text.h"

namespace quillpost::platform::updater {

namespace fs = std::filesystem;

namespace {

// An open folder below the prefix.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Folder() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The folder holding `relative`, reached without following a link; none when a folder on the
// way is missing. A link or another kind of entry on the way is an error.
Result<std::optional<Folder>> folder_of(const fs::path& prefix, const std::string& relative) {
  Folder at(open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd() < 0) return error(prefix.string() + ": " + std::strerror(errno));
  for (const fs::path& part : fs::path(relative).parent_path()) {
    int next = openat(at.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) return std::optional<Folder>();
    if (next < 0) return error("the way to " + server_text(relative) + " is not a plain folder");
    at = Folder(next);
  }
  return std::optional<Folder>(std::move(at));
}

// What one name in a folder is: nothing, a regular file with its inode, or something else.
struct Found {
  bool present = false;
  bool regular = false;
  std::uint64_t inode = 0;
  bool is(std::uint64_t wanted) const { return present && regular && inode == wanted; }
};

Found look_up(int folder, const std::string& name) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return {true, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_ino)};
}

// Where one journal file stands, named by what the installation did to it last.
enum class FileState {
  Pending,   // written beside its target, not renamed yet
  Linked,    // its backup made, not renamed yet
  Swapped,   // renamed over its target (or added), the backup kept
  Restored,  // put back as it was before the installation (or never added)
  Finished,  // the new file in place, its backup removed
};

std::optional<FileState> state_of(const JournalFile& file, const Found& target, const Found& staged,
                                  const Found& backup) {
  const std::uint64_t added = file.new_inode;
  if (!file.replaces_old) {
    if (backup.present) return std::nullopt;
    if (!target.present && staged.is(added)) return FileState::Pending;
    if (target.is(added) && !staged.present) return FileState::Swapped;
    if (!target.present && !staged.present) return FileState::Restored;
    return std::nullopt;
  }
  const std::uint64_t old = file.old_inode;
  if (target.is(old) && staged.is(added)) {
    if (!backup.present) return FileState::Pending;
    if (backup.is(old)) return FileState::Linked;
    return std::nullopt;
  }
  if (staged.present) return std::nullopt;
  if (target.is(added) && backup.is(old)) return FileState::Swapped;
  if (target.is(old) && !backup.present) return FileState::Restored;
  if (target.is(added) && !backup.present) return FileState::Finished;
  return std::nullopt;
}

// One journal file as found on disk: its folder, its three names and its state.
struct Placed {
  const JournalFile* file;
  std::optional<Folder> folder;  // none when the folder is gone (an added file not reached)
  std::string target, staged, backup;
  FileState state;
};

bool allowed_in(SwapPhase phase, FileState state) {
  switch (phase) {
    case SwapPhase::Staging:
      return false;  // nothing is listed before the swap
    case SwapPhase::Swapping:
      return state != FileState::Finished;
    case SwapPhase::Installed:
      return state == FileState::Swapped || state == FileState::Restored;
    case SwapPhase::Started:
      return state == FileState::Swapped || state == FileState::Finished;
  }
  return false;
}

// Every file of the journal, when each one is as the installation in its phase leaves it.
Result<std::vector<Placed>> match(const fs::path& prefix, const SwapJournal& journal) {
  std::vector<Placed> placed;
  for (const JournalFile& file : journal.files) {
    auto folder = folder_of(prefix, file.path);
    if (!folder) return Error{folder.error()};
    const fs::path target(file.path);
    Placed entry{&file,
                 std::move(*folder),
                 target.filename().string(),
                 beside(target, kStagedSuffix).filename().string(),
                 beside(target, kBackupSuffix).filename().string(),
                 FileState::Restored};
    std::optional<FileState> state = FileState::Restored;
    if (entry.folder) {
      const int fd = entry.folder->fd();
      state = state_of(file, look_up(fd, entry.target), look_up(fd, entry.staged),
                       look_up(fd, entry.backup));
    } else if (file.replaces_old) {
      state = std::nullopt;  // a replaced file's folder was there
    }
    if (!state || !allowed_in(journal.phase, *state)) {
      return error(server_text(file.path) + " is not as the installation left it");
    }
    entry.state = *state;
    placed.push_back(std::move(entry));
  }
  return placed;
}

Error failed(std::string_view operation, const std::string& path, int code) {
  return error(std::string(operation) + " " + server_text(path) +
               " failed: " + std::strerror(code));
}

Status remove_at(const Placed& entry, const std::string& name) {
  if (unlinkat(entry.folder->fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return failed("removing", (fs::path(entry.file->path).parent_path() / name).string(), errno);
  }
  return {};
}

// Puts each file back as it was before the installation, the last one first.
Status undo_files(const std::vector<Placed>& placed) {
  for (auto entry = placed.rbegin(); entry != placed.rend(); ++entry) {
    switch (entry->state) {
      case FileState::Pending:
        if (auto status = remove_at(*entry, entry->staged); !status) return status;
        break;
      case FileState::Linked:
        if (auto status = remove_at(*entry, entry->backup); !status) return status;
        if (auto status = remove_at(*entry, entry->staged); !status) return status;
        break;
      case FileState::Swapped:
        if (!entry->file->replaces_old) {
          if (auto status = remove_at(*entry, entry->target); !status) return status;
        } else if (renameat(entry->folder->fd(), entry->backup.c_str(), entry->folder->fd(),
                            entry->target.c_str()) != 0) {
          return failed("putting back", entry->file->path, errno);
        }
        break;
      case FileState::Restored:
      case FileState::Finished:
        break;
    }
  }
  return {};
}

// Removes the backups of a confirmed installation.
Status remove_backups(const std::vector<Placed>& placed) {
  for (const Placed& entry : placed) {
    if (entry.state == FileState::Swapped && entry.file->replaces_old) {
      if (auto status = remove_at(entry, entry.backup); !status) return status;
    }
  }
  return {};
}

// The folders the installation created, the deepest first; a folder that holds anything stays.
void remove_created_folders(const fs::path& prefix, const SwapJournal& journal) {
  for (auto folder = journal.created_folders.rbegin(); folder != journal.created_folders.rend();
       ++folder) {
    auto parent = folder_of(prefix, *folder);
    if (!parent || !*parent) continue;
    unlinkat((*parent)->fd(), fs::path(*folder).filename().c_str(), AT_REMOVEDIR);
  }
}

// Files named like staged files or backups in the installed trees, from an installation that
// was killed before its journal listed them.
Status remove_leftovers(const fs::path& prefix) {
  for (std::string_view tree : kInstalledTrees) {
    std::error_code failure;
    fs::recursive_directory_iterator walk(prefix / tree, failure);
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
      std::string name = walk->path().filename().string();
      if (name.starts_with(".") &&
          (name.ends_with(kStagedSuffix) || name.ends_with(kBackupSuffix)) &&
          walk->symlink_status(failure).type() == fs::file_type::regular &&
          unlink(walk->path().c_str()) != 0 && errno != ENOENT) {
        return failed("removing", fs::relative(walk->path(), prefix).string(), errno);
      }
    }
  }
  return {};
}

std::string of_version(const SwapJournal& journal) {
  return journal.version.empty() ? "" : " of version " + server_text(journal.version);
}

RepairOutcome refused(const std::string& why) {
  return {false, "The installation journal " + std::string(kJournalPath) + " " + why +
                     "; nothing was changed"};
}

RepairOutcome unmatched(const std::string& why) {
  return refused("does not match the files on disk (" + why + ")");
}

// Undoes an installation whose files match; `what` names it in the report.
RepairOutcome undo(const fs::path& prefix, const SwapJournal& journal, const std::string& what) {
  auto placed = match(prefix, journal);
  if (!placed) return unmatched(placed.error());
  if (auto status = undo_files(*placed); !status) {
    return {false, what + " could not be undone: " + status.error() +
                       "; the journal was kept for the next start"};
  }
  remove_created_folders(prefix, journal);
  (void)sync_filesystem(prefix);
  remove_journal(prefix);
  return {true, what + " was undone; the previous version was put back"};
}

RepairOutcome finish(const fs::path& prefix, const SwapJournal& journal) {
  auto placed = match(prefix, journal);
  if (!placed) return unmatched(placed.error());
  if (auto status = remove_backups(*placed); !status) {
    return {false, "The backups of the installed version" + of_version(journal) +
                       " could not be removed: " + status.error()};
  }
  remove_journal(prefix);
  return {};
}

RepairOutcome remove_staged(const fs::path& prefix, const SwapJournal& journal) {
  const std::string what = "The files of an interrupted installation" + of_version(journal);
  if (!journal.files.empty()) return unmatched("files are listed before any was replaced");
  if (auto status = remove_leftovers(prefix); !status) {
    return {false, what + " could not all be removed: " + status.error() +
                       "; the journal was kept for the next start"};
  }
  remove_created_folders(prefix, journal);
  (void)sync_filesystem(prefix);
  remove_journal(prefix);
  return {true, what + " were removed"};
}

}  // namespace

RepairOutcome repair_locked(const fs::path& prefix, const ProcessIdentity& self) {
  remove_journal_draft(prefix);
  auto read = read_journal(prefix);
  if (!read) return refused(read.error());
  if (!*read) return {};
  const SwapJournal& journal = **read;
  switch (journal.phase) {
    case SwapPhase::Staging:
      return remove_staged(prefix, journal);
    case SwapPhase::Swapping:
      return undo(prefix, journal, "An interrupted installation" + of_version(journal));
    case SwapPhase::Installed:
      // The installer restarts into the new version, which confirms its start; until the
      // installer has ended, the journal is its own.
      if (journal.installer == self || is_running(journal.installer)) return {false, {}};
      return undo(
          prefix, journal,
          "An installation" + of_version(journal) + " whose new version never confirmed its start");
    case SwapPhase::Started:
      return finish(prefix, journal);
  }
  return {};
}

RepairOutcome undo_own_installation(const fs::path& prefix, const ProcessIdentity& self) {
  remove_journal_draft(prefix);
  auto read = read_journal(prefix);
  if (!read) return refused(read.error());
  if (!*read) return {};
  const SwapJournal& journal = **read;
  if (journal.installer != self) return refused("is not this installation's");
  if (journal.phase == SwapPhase::Staging) return remove_staged(prefix, journal);
  return undo(prefix, journal, "the installation" + of_version(journal));
}

std::optional<std::string> recover_interrupted_installation(const fs::path& prefix) {
  // Most starts find no journal and take no lock.
  if (!journal_present(prefix)) return std::nullopt;
  auto lock = PrefixLock::take(prefix);
  if (!lock) return "[updates] An interrupted installation could not be repaired: " + lock.error();
  RepairOutcome outcome = repair_locked(prefix, this_process());
  if (!outcome.report) return std::nullopt;
  return "[updates] " + *outcome.report;
}

Status confirm_start(const fs::path& prefix) {
  if (!journal_present(prefix)) return {};
  const std::string unrecorded = "The start of the new version could not be recorded: ";
  auto lock = PrefixLock::take(prefix);
  if (!lock) return error(unrecorded + lock.error());
  auto read = read_journal(prefix);
  if (!read || !*read) return {};
  SwapJournal journal = std::move(**read);
  if (journal.phase != SwapPhase::Installed || journal.installer != this_process()) return {};
  auto placed = match(prefix, journal);
  if (!placed) return error(unmatched(placed.error()).report.value_or(""));
  journal.phase = SwapPhase::Started;
  if (auto status = write_journal(prefix, journal); !status) {
    return error(unrecorded + status.error());
  }
  RepairOutcome finished = finish(prefix, journal);
  if (finished.report) return error(*finished.report);
  return {};
}

bool awaits_start(const fs::path& prefix, const ProcessIdentity& installer) {
  auto read = read_journal(prefix);
  return read && *read && (*read)->phase == SwapPhase::Installed && (*read)->installer == installer;
}

Result<bool> restore_unconfirmed(const fs::path& prefix, const ProcessIdentity& installer) {
  auto lock = PrefixLock::take(prefix);
  if (!lock) return Error{lock.error()};
  auto read = read_journal(prefix);
  if (!read || !*read || (*read)->phase != SwapPhase::Installed ||
      (*read)->installer != installer) {
    return false;
  }
  RepairOutcome outcome = undo(prefix, **read, "The installation");
  if (!outcome.settled) return error(outcome.report.value_or("the installation was not undone"));
  return true;
}

}  // namespace quillpost::platform::updater
