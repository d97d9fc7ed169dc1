#pragma once
// The record of an installation, written and synced into the prefix before the first file is
// replaced, so that a start after a kill or a power cut finds one whole version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process_identity.h"
#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

/// A file is written beside its target under this suffix, then renamed over it.
inline constexpr std::string_view kStagedSuffix = ".quillpost-new";
/// The file it replaces stays beside it under this suffix until the new version has started.
inline constexpr std::string_view kBackupSuffix = ".quillpost-old";
/// The journal's place in the prefix, as the repair's lines name it.
inline constexpr std::string_view kJournalPath = "bin/.quillpost-install.json";

/// "bin/x" -> "bin/.x.quillpost-new" and the like.
std::filesystem::path beside(const std::filesystem::path& target, std::string_view suffix);

enum class SwapPhase {
  Staging,    // files are being written beside their targets; nothing is replaced yet
  Swapping,   // files are being renamed over their targets
  Installed,  // every file is in place; the backups wait for the new version to confirm its start
  Started,    // the new version confirmed its start; the backups are being removed
};

struct JournalFile {
  std::string path;  // relative to the prefix, inside the installed trees
  bool replaces_old = false;
  std::uint64_t new_inode = 0;  // the staged file, which the rename keeps
  std::uint64_t old_inode = 0;  // the replaced file, which its backup keeps; 0 for an added file
};

struct SwapJournal {
  SwapPhase phase = SwapPhase::Staging;
  std::string version;  // the version being installed
  /// The installing process; its restart turns it into the new version.
  ProcessIdentity installer;
  std::vector<JournalFile> files;
  std::vector<std::string> created_folders;  // relative to the prefix, in creation order
};

/// An exclusive lock on the prefix's bin folder, held by an installation and by a repair, so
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

/// Flushes one folder's entries to the disk.
Status sync_folder(const std::filesystem::path& folder);

/// Writes the journal into the prefix's bin folder in one rename and syncs the file and the
/// folder before it returns.
Status write_journal(const std::filesystem::path& prefix, const SwapJournal& journal);

/// Whether a journal, or a draft of one, is in the prefix.
bool journal_present(const std::filesystem::path& prefix);

/// The journal, none when there is none, or why it is not one the installer wrote: a path
/// outside the installed trees (absolute, with "..", or in another folder) or another shape.
Result<std::optional<SwapJournal>> read_journal(const std::filesystem::path& prefix);

/// Removes a draft of the journal, which only a kill while it was written leaves; the journal
/// it would have replaced still holds. Under the prefix lock only.
void remove_journal_draft(const std::filesystem::path& prefix);

/// Removes the journal and syncs its folder.
void remove_journal(const std::filesystem::path& prefix);

}  // namespace quillpost::platform::updater
