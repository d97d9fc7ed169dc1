/*
 * Records an installation as a JSON object in the prefix's bin folder and reads it back under
 * strict checks. write_journal serializes a SwapJournal into a draft file, syncs it, renames it
 * over the journal and then syncs bin, so the journal on disk is always either the old one or the
 * new one, whole. read_journal reads up to a size cap and hands the text to parse_journal. That
 * function accepts only the exact key sets it writes, and only paths that are already clean and
 * lie inside the installed trees. PrefixLock holds an flock on the bin folder for its lifetime.
 */
#include "install_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "install_tree.h"
#include "quillpost/platform/json.h"
#include "server_text.h"

namespace quillpost::platform::updater {

namespace fs = std::filesystem;

namespace {

// 16 << 20 is 16 MiB; a larger file is reported as another shape and is never parsed.
constexpr std::size_t kMaxJournalBytes = 16 << 20;

fs::path journal_path(const fs::path& prefix) {
  return prefix / std::string(kJournalPath);
}

// The journal's next state is written here, then renamed over it.
fs::path journal_draft_path(const fs::path& prefix) {
  // The draft sits in the journal's own folder, so the rename in write_journal stays within one
  // file system.
  return journal_path(prefix).string() + ".tmp";
}

// One table serves both directions: phase_name turns a phase into text for writing, and
// parse_journal turns the text back, so both always use the same spelling.
constexpr std::pair<SwapPhase, std::string_view> kPhaseNames[] = {
    {SwapPhase::Staging, "staging"},
    {SwapPhase::Swapping, "swapping"},
    {SwapPhase::Installed, "installed"},
    {SwapPhase::Started, "started"},
};

std::string_view phase_name(SwapPhase phase) {
  for (auto [value, name] : kPhaseNames) {
    if (value == phase) return name;
  }
  // A phase missing from the table is written as "staging".
  return "staging";
}

// Opens the folder and runs `sync` (fsync or syncfs) on it.
Status sync_with(const fs::path& folder, int (*sync)(int)) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(folder.string() + ": " + std::strerror(errno));
  int result = sync(fd);
  // errno is saved before close, which may overwrite it.
  int code = errno;
  close(fd);
  if (result != 0) return error(folder.string() + ": " + std::strerror(code));
  return {};
}

Error other_shape() {
  return error("is not one this version of Quillpost wrote");
}

Error outside(const std::string& path) {
  return error("names " + server_text(path) + ", which is outside the installed files");
}

// Only a value for which is_number_unsigned holds counts; a string or another kind of number reads
// as missing.
std::optional<std::uint64_t> number_at(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

std::optional<std::string> text_at(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<JournalFile> read_file_entry(const Json& entry) {
  // It needs exactly four keys, so an extra key fails even when all four required ones are
  // present.
  if (!entry.is_object() || entry.size() != 4) return other_shape();
  auto path = text_at(entry, "path");
  auto replaces = entry.find("replaces_old");
  auto new_inode = number_at(entry, "new_inode");
  auto old_inode = number_at(entry, "old_inode");
  if (!path || replaces == entry.end() || !replaces->is_boolean() || !new_inode || !old_inode) {
    return other_shape();
  }
  // The path must come back unchanged from clean_relative_path, so "./bin/x", "bin/x/" and
  // "bin//x" are all refused, and it must lie below an installed tree.
  if (clean_relative_path(*path) != *path || !allowed_file(*path)) return outside(*path);
  const bool replaces_old = replaces->get<bool>();
  // A staged file always has an inode, and old_inode is nonzero exactly when replaces_old is true;
  // for example, replaces_old false with old_inode 7 is refused.
  if (*new_inode == 0 || replaces_old != (*old_inode != 0)) return other_shape();
  return JournalFile{*path, replaces_old, *new_inode, *old_inode};
}

Result<SwapJournal> parse_journal(const std::string& text) {
  // With exceptions off, malformed text gives a value that is not an object, so it fails the shape
  // check below.
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || json.size() != 5) return other_shape();
  SwapJournal journal;
  auto phase = text_at(json, "phase");
  auto version = text_at(json, "version");
  auto installer = json.find("installer");
  auto files = json.find("files");
  auto folders = json.find("created_folders");
  if (!phase || !version || installer == json.end() || !installer->is_object() ||
      files == json.end() || !files->is_array() || folders == json.end() || !folders->is_array()) {
    return other_shape();
  }
  bool known_phase = false;
  // An unknown phase string leaves known_phase false, and the journal is refused.
  for (auto [value, name] : kPhaseNames) {
    if (name == *phase) {
      journal.phase = value;
      known_phase = true;
    }
  }
  auto pid = number_at(*installer, "pid");
  auto start_time = number_at(*installer, "start_time");
  // The pid must be positive and fit a 32-bit signed integer before it is cast to pid_t.
  if (!known_phase || !pid || !start_time || *pid == 0 || *pid > 0x7fffffff) {
    return other_shape();
  }
  journal.version = std::move(*version);
  journal.installer = {static_cast<pid_t>(*pid), *start_time};
  for (const Json& entry : *files) {
    auto file = read_file_entry(entry);
    // The first bad entry ends parsing, and its own error is returned.
    if (!file) return Error{file.error()};
    journal.files.push_back(std::move(*file));
  }
  for (const Json& folder : *folders) {
    if (!folder.is_string()) return other_shape();
    std::string path = folder.get<std::string>();
    // Folders go through allowed_folder, which also accepts a tree root and "share"; files must
    // lie below a tree.
    if (clean_relative_path(path) != path || !allowed_folder(path)) return outside(path);
    journal.created_folders.push_back(std::move(path));
  }
  return journal;
}

}  // namespace

Status sync_filesystem(const fs::path& prefix) {
  // syncfs flushes the whole file system that holds the prefix, not only one folder.
  return sync_with(prefix, syncfs);
}

Status sync_folder(const fs::path& folder) {
  return sync_with(folder, fsync);
}

fs::path beside(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

Result<PrefixLock> PrefixLock::take(const fs::path& prefix) {
  fs::path bin = prefix / "bin";
  int fd = open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(bin.string() + ": " + std::strerror(errno));
  // This blocks until any other holder releases the lock and retries when a signal interrupts it;
  // on any other failure the fd is closed.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int code = errno;
    close(fd);
    return error(bin.string() + ": " + std::strerror(code));
  }
  return PrefixLock(fd);
}

PrefixLock::PrefixLock(PrefixLock&& other) noexcept : fd_(other.fd_) {
  // Setting the moved-from fd to -1 keeps its destructor from closing the fd and so releasing the
  // lock.
  other.fd_ = -1;
}

PrefixLock::~PrefixLock() {
  if (fd_ >= 0) close(fd_);
}

Status write_journal(const fs::path& prefix, const SwapJournal& journal) {
  Json files = Json::array();
  for (const JournalFile& file : journal.files) {
    files.push_back({{"path", file.path},
                     {"replaces_old", file.replaces_old},
                     {"new_inode", file.new_inode},
                     {"old_inode", file.old_inode}});
  }
  Json json = {{"phase", phase_name(journal.phase)},
               {"version", journal.version},
               {"installer",
                {{"pid", static_cast<std::uint64_t>(journal.installer.pid)},
                 {"start_time", journal.installer.start_time}}},
               {"files", std::move(files)},
               {"created_folders", journal.created_folders}};
  std::string text = json.dump();
  fs::path target = journal_path(prefix);
  fs::path temporary = journal_draft_path(prefix);
  // A draft left by an earlier kill would make the O_EXCL open fail, so it is removed first;
  // O_NOFOLLOW refuses a link at the draft's name.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error(temporary.string() + ": " + std::strerror(errno));
  const char* bytes = text.data();
  std::size_t left = text.size();
  // Writes can be partial, so the loop advances through the text. EINTR retries, and a write of
  // zero bytes counts as a failure so the loop cannot spin.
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
  // Without the fsync before the rename, a power cut could leave the journal's name pointing at an
  // empty or partial file.
  if (fsync(fd) != 0 || close(fd) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    return error(temporary.string() + ": " + std::strerror(code));
  }
  // The rename swaps the whole journal in one step, so a reader sees either the old journal or the
  // new one.
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    return error(target.string() + ": " + std::strerror(code));
  }
  // Syncing bin makes the rename itself survive a power cut.
  return sync_folder(prefix / "bin");
}

bool journal_present(const fs::path& prefix) {
  // A draft counts too, so a start after a kill during writing still takes the lock and removes
  // the draft.
  return access(journal_path(prefix).c_str(), F_OK) == 0 ||
         access(journal_draft_path(prefix).c_str(), F_OK) == 0;
}

void remove_journal_draft(const fs::path& prefix) {
  unlink(journal_draft_path(prefix).c_str());
}

Result<std::optional<SwapJournal>> read_journal(const fs::path& prefix) {
  // A missing journal is not an error: the result holds no journal.
  int fd = open(journal_path(prefix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<SwapJournal>();
  if (fd < 0) return error(std::string("cannot be read: ") + std::strerror(errno));
  std::string text;
  char buffer[8192];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
    // Reading stops once the cap is passed; the text can exceed it by at most one buffer.
    if (text.size() > kMaxJournalBytes) break;
  }
  int code = errno;
  close(fd);
  // count is negative only when read failed; errno was saved before close.
  if (count < 0) return error(std::string("cannot be read: ") + std::strerror(code));
  if (text.size() > kMaxJournalBytes) return other_shape();
  auto journal = parse_journal(text);
  if (!journal) return Error{journal.error()};
  return std::optional<SwapJournal>(std::move(*journal));
}

void remove_journal(const fs::path& prefix) {
  unlink(journal_path(prefix).c_str());
  (void)sync_folder(prefix / "bin");
}

}  // namespace quillpost::platform::updater
