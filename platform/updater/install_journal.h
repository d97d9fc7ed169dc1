#pragma once
// The record of an installation, written and synced into the prefix before the first file is
// replaced, so that a start after a kill or a power cut finds one whole version.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

/// A file is written beside its target under this suffix, then renamed over it.
inline constexpr std::string_view kStagedSuffix = ".quillpost-new";
/// The file it replaces stays beside it under this suffix until the new version has started.
inline constexpr std::string_view kBackupSuffix = ".quillpost-old";

/// "bin/x" -> "bin/.x.quillpost-new" and the like.
std::filesystem::path beside(const std::filesystem::path& target, std::string_view suffix);

enum class SwapPhase {
  Staging,    // files are being written beside their targets; nothing is replaced yet
  Swapping,   // files are being renamed over their targets
  Installed,  // every file is in place; the backups wait for the new version to start
};

struct JournalFile {
  std::string path;  // relative to the prefix
  bool replaces_old = false;
};

struct SwapJournal {
  SwapPhase phase = SwapPhase::Staging;
  std::string version;  // the version being installed
  std::vector<JournalFile> files;
  std::vector<std::string> created_folders;  // relative to the prefix, in creation order
};

/// An exclusive lock on the prefix's bin folder, held by an installation and by a recovery, so
/// that a start never repairs a swap another process is making. Released when destroyed.
class PrefixLock {
 public:
  static Result<PrefixLock> take(const std::filesystem::path& prefix);
  PrefixLock(PrefixLock&& other) noexcept;
  PrefixLock& operator=(PrefixLock&&) = delete;
  ~PrefixLock();

 private:
  explicit PrefixLock(int fd) : fd_(fd) {}
  int fd_;
};

/// Flushes every file and folder written on the prefix's file system to the disk.
Status sync_filesystem(const std::filesystem::path& prefix);

/// Writes the journal into the prefix's bin folder in one rename and syncs the file and the
/// folder before it returns.
Status write_journal(const std::filesystem::path& prefix, const SwapJournal& journal);

/// Puts back the version the journal's installation replaced: each backup renamed over its
/// target, each added and staged file and each created folder removed, then the journal.
void undo_installation(const std::filesystem::path& prefix, const SwapJournal& journal);

/// Called at start, before anything else uses the prefix. Finishes a completed installation
/// silently (its backups and journal are removed); undoes one a kill interrupted and answers
/// the line to log about it. Takes the prefix lock.
std::optional<std::string> recover_interrupted_installation(const std::filesystem::path& prefix);

/// Called when the restart after an installation could not start the new program: puts the
/// previous version back. Takes the prefix lock.
Status restore_previous_version(const std::filesystem::path& prefix);

/// Recovery for a caller that already holds the prefix lock.
std::optional<std::string> recover_locked(const std::filesystem::path& prefix);

}  // namespace quillpost::platform::updater
