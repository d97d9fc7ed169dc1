/*
 * Installs an update package into an installation prefix; the package is a tar archive, read with
 * gzip and xz filters enabled. Both install_package forms go through install_with. install_with
 * takes a process-wide mutex and a prefix lock, repairs an earlier interrupted installation, and
 * then calls install_from. install_entries walks the archive once: each entry must be a plain path
 * inside the install tree, and an Installation makes folders and stages files beside their
 * targets. Only after the manifest and the program's ELF kind match does commit rename the staged
 * files into place. The journal is written before each kind of change, so undo_own_installation
 * can reverse a failure.
 */
#include "package_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install_journal.h"
#include "install_repair.h"
#include "install_tree.h"
#include "installed_desktop_entry.h"
#include "quillpost/platform/json.h"
#include "server_text.h"

namespace quillpost::platform::updater {

namespace fs = std::filesystem;

namespace {

// Limits on what a package unpacks to: 2 GiB of installed bytes in all, 20000 entries, and 64 KiB
// each for the manifest and a desktop entry's text.
constexpr std::uint64_t kMaxInstalledBytes = std::uint64_t(2) << 30;
constexpr std::size_t kMaxEntries = 20000;
constexpr std::size_t kMaxManifestBytes = 64 * 1024;
constexpr std::size_t kMaxDesktopEntryBytes = 64 * 1024;

Error invalid_package(std::string_view why) {
  return error("The update package is not valid: " + std::string(why));
}

// The path is shown through server_text, like other text taken from a package or the file system.
// `operation` is a verb such as "writing" or "replacing".
Error system_failure(std::string_view operation, const fs::path& path, int code) {
  return error("Installing the update failed (" + std::string(operation) + " " +
               server_text(path.string()) + ": " + std::strerror(code) + ")");
}

// libarchive may give no error text, and a fixed phrase is used then.
std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return text ? text : "unreadable data";
}

// The whole data of the current entry, which holds `what`, up to `limit` bytes.
Result<std::string> read_entry_text(archive* reader, std::size_t limit, std::string_view what) {
  std::string text;
  char buffer[4096];
  la_ssize_t count;
  // A count of zero ends the entry and a negative count means damage. The limit is checked after
  // each append, so at most limit plus one 4096-byte buffer is held.
  while ((count = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
    if (text.size() > limit) return invalid_package("its " + std::string(what) + " is too large");
  }
  if (count < 0) return invalid_package("its " + std::string(what) + " is damaged");
  return text;
}

// Writes all the bytes at the offset; false, with errno set, when the file system refuses.
bool write_at(int fd, const char* bytes, std::size_t size, off_t offset) {
  // pwrite may write less than asked. The loop moves the pointer, the offset and the count on
  // until all bytes are written, and it retries on EINTR. A size of zero writes nothing and
  // succeeds.
  while (size > 0) {
    ssize_t written = pwrite(fd, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Frees the libarchive reader when its owning unique_ptr goes away, including on every early
// return.
struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};

Error cancelled() {
  return error(std::string(kCancelledText));
}

// The ELF identity and machine of an executable: its class, byte order and machine type.
struct ElfKind {
  // The EI_CLASS byte, which tells a 32-bit file from a 64-bit one.
  unsigned char elf_class = 0;
  // The EI_DATA byte, which decides how `machine` is assembled.
  unsigned char byte_order = 0;
  // e_machine, read in the file's byte order.
  std::uint16_t machine = 0;
  bool operator==(const ElfKind&) const = default;
};

std::optional<ElfKind> elf_kind_of(int fd) {
  unsigned char header[EI_NIDENT + 4];
  // pread reads the 16 identity bytes and the next 4 from offset 0 without moving the descriptor's
  // position. A shorter file gives none.
  if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return std::nullopt;
  }
  if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
      header[EI_MAG3] != ELFMAG3) {
    return std::nullopt;
  }
  // e_type (2 bytes) follows the identity, then e_machine, in the file's byte order.
  const unsigned char* machine = header + EI_NIDENT + 2;
  ElfKind kind{header[EI_CLASS], header[EI_DATA], 0};
  // Example: e_machine bytes 0x3E 0x00 give 0x003E in a little-endian file and 0x3E00 in a
  // big-endian one.
  kind.machine = kind.byte_order == ELFDATA2MSB ? std::uint16_t(machine[0] << 8 | machine[1])
                                                : std::uint16_t(machine[1] << 8 | machine[0]);
  return kind;
}

std::optional<ElfKind> running_elf_kind() {
  // Computed once per process from /proc/self/exe and cached, even when it fails. A failure makes
  // every check_executable refuse the program.
  static const std::optional<ElfKind> kind = [] {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::optional<ElfKind>();
    auto found = elf_kind_of(fd);
    close(fd);
    return found;
  }();
  return kind;
}

// One installation: what it staged, replaced and created, so that a failure can undo it all.
class Installation {
 public:
  // `executable` is the program's file name in bin/, which the desktop entries start.
  Installation(fs::path prefix, std::string version, const std::string& executable)
      : prefix_(std::move(prefix)), program_(prefix_ / "bin" / executable) {
    // The journal carries the version and this_process(), the same value install_from later passes
    // to undo_own_installation.
    journal_.version = std::move(version);
    journal_.installer = this_process();
  }
  // Records the installation before it writes anything, so that a kill while writing leaves
  // files the next start finds.
  Status begin() {
    // The journal is written before any folder or file is touched.
    if (auto status = write_journal(prefix_, journal_); !status) {
      return system_failure_text("recording the installation in", status.error());
    }
    return {};
  }

  // Makes the folder and the missing folders above it below the prefix. Each existing one must
  // be a real folder, not a link. Each new folder is in the journal before it is made, so that
  // a kill leaves none behind.
  Status ensure_folder(const std::string& relative) {
    // Example: "share/icons/hicolor" checks prefix/share, then share/icons, then
    // share/icons/hicolor, with `created` growing in step. An empty path does nothing. lstat does
    // not follow links, so a link where a folder belongs fails as "not a folder".
    fs::path path = prefix_;
    std::string created;
    std::string_view rest = relative;
    while (!rest.empty()) {
      auto slash = rest.find('/');
      std::string part(rest.substr(0, slash));
      path /= part;
      created += (created.empty() ? "" : "/") + part;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      struct stat info {};
      if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
          return invalid_package(server_text(created) + " is not a folder");
        }
        continue;
      }
      // Only a missing component is made; any other lstat failure stops the installation.
      if (errno != ENOENT) return system_failure("reading", path, errno);
      // The folder is journalled before mkdir, so a kill between the two leaves at most a listed
      // folder, never an unlisted one.
      journal_.created_folders.push_back(created);
      if (auto status = write_journal(prefix_, journal_); !status) {
        return system_failure_text("recording the installation in", status.error());
      }
      if (mkdir(path.c_str(), 0755) != 0) return system_failure("creating", path, errno);
    }
    return {};
  }

  // Writes the entry's data beside its target. `total_bytes` counts each file's extent, holes
  // included.
  Status stage_file(archive* reader, archive_entry* entry, const std::string& relative,
                    std::uint64_t& total_bytes) {
    fs::path target = prefix_ / relative;
    // The parent folders are made first; for "bin/quillpost" that is just "bin".
    if (auto status = ensure_folder(fs::path(relative).parent_path().string()); !status) {
      return status;
    }
    // An entry without a declared size counts as 0 here, and write_data counts its real extent.
    // The check is written as a subtraction so it cannot overflow. For example, with total_bytes
    // at 2 GiB minus 10, a declared 11 fails.
    const std::uint64_t declared =
        archive_entry_size_is_set(entry) ? std::uint64_t(archive_entry_size(entry)) : 0;
    if (declared > kMaxInstalledBytes - total_bytes) return too_large();
    struct stat info {};
    bool exists = lstat(target.c_str(), &info) == 0;
    // Only a regular file may be replaced, and lstat keeps a link at the target from being
    // followed.
    if (exists && !S_ISREG(info.st_mode)) {
      return invalid_package(server_text(relative) +
                             " is installed as something other than a file");
    }
    if (!exists && errno != ENOENT) return system_failure("reading", target, errno);
    fs::path staged = beside(target, kStagedSuffix);
    unlink(staged.c_str());  // left over from an interrupted installation
    // O_EXCL fails on any existing name, which is why the stale staged file is removed first.
    // Together with O_NOFOLLOW it refuses a link at the staged name, and mode 0600 keeps the file
    // private until fchmod.
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return system_failure("writing", staged, errno);
    struct stat written_info {};
    if (fstat(fd, &written_info) != 0) {
      int code = errno;
      close(fd);
      return system_failure("writing", staged, code);
    }
    // The record holds the path, whether an old file exists, and the inode numbers of the staged
    // and old files. It joins the journal only in commit.
    staged_.push_back({relative, exists, static_cast<std::uint64_t>(written_info.st_ino),
                       exists ? static_cast<std::uint64_t>(info.st_ino) : 0});
    // Desktop entries are rewritten to start this prefix's program; every other file is copied
    // block by block.
    Status written = is_desktop_entry(relative)
                         ? write_desktop_entry(reader, fd, staged, relative, total_bytes)
                         : write_data(reader, fd, staged, total_bytes, declared);
    if (written) {
      // Masking with 0755 drops group and other write bits and any set-id or sticky bit. fchmod
      // runs only when the data was written.
      mode_t mode = archive_entry_perm(entry) & 0755;
      if (fchmod(fd, mode) != 0) written = system_failure("writing", staged, errno);
    }
    // close is checked because a delayed write error may show up there. An earlier error is kept
    // in preference to it.
    if (close(fd) != 0 && written) written = system_failure("writing", staged, errno);
    return written;
  }

  // The program's own file, as staged: an executable for this machine.
  Status check_executable(const std::string& relative) {
    // Checks the staged copy, not the installed file. It must be a regular file with the owner
    // execute bit, and have the same ELF class, byte order and machine as the running process.
    fs::path staged = beside(prefix_ / relative, kStagedSuffix);
    struct stat info {};
    if (lstat(staged.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return invalid_package("it does not hold the program " + relative);
    }
    if ((info.st_mode & S_IXUSR) == 0) {
      return invalid_package("its program " + relative + " is not executable");
    }
    int fd = open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return system_failure("reading", staged, errno);
    std::optional<ElfKind> kind = elf_kind_of(fd);
    close(fd);
    std::optional<ElfKind> running = running_elf_kind();
    if (!kind || !running || *kind != *running) {
      return invalid_package("its program " + relative + " is not an executable for this machine");
    }
    return {};
  }

  // Records every staged file in the journal, synced, then renames each into place, keeping
  // a link to each old file as its backup until the new version starts.
  Status commit() {
    // The staged data is synced before the journal records the Swapping phase, so that phase is
    // written only after the new files.
    if (auto synced = sync_filesystem(prefix_); !synced) {
      return system_failure_text("writing", synced.error());
    }
    journal_.phase = SwapPhase::Swapping;
    journal_.files = staged_;
    if (auto status = write_journal(prefix_, journal_); !status) {
      return system_failure_text("recording the installation in", status.error());
    }
    // For each file with an old version, any stale backup is removed and a hard link to the old
    // file is made before rename replaces the name. A new file is just renamed. rename swaps each
    // name in one step, so a target holds either its old or its new content.
    for (const JournalFile& file : journal_.files) {
      fs::path target = prefix_ / file.path;
      if (file.replaces_old) {
        fs::path backup = beside(target, kBackupSuffix);
        unlink(backup.c_str());
        if (link(target.c_str(), backup.c_str()) != 0) {
          return system_failure("keeping", target, errno);
        }
      }
      if (rename(beside(target, kStagedSuffix).c_str(), target.c_str()) != 0) {
        return system_failure("replacing", target, errno);
      }
    }
    // The second sync covers the renames before the journal records Installed.
    if (auto synced = sync_filesystem(prefix_); !synced) {
      return system_failure_text("writing", synced.error());
    }
    journal_.phase = SwapPhase::Installed;
    // A journal renamed into place whose folder then cannot be synced may not hold: that is a
    // failure too, undone like any other.
    if (auto status = write_journal(prefix_, journal_); !status) {
      return system_failure_text("recording the installation in", status.error());
    }
    return {};
  }

 private:
  // 2 GiB is kMaxInstalledBytes.
  static Error too_large() { return invalid_package("it unpacks to more than 2 GiB"); }

  static Error system_failure_text(std::string_view operation, const std::string& detail) {
    return error("Installing the update failed (" + std::string(operation) + " " + detail + ")");
  }

  // Blocks come with their offsets, so sparse entries leave holes instead of written zeros. For
  // example, a 1 MiB entry with 4 KiB of data at offset 0 writes 4 KiB, is truncated to 1 MiB, and
  // adds 1 MiB to total_bytes.
  Status write_data(archive* reader, int fd, const fs::path& staged, std::uint64_t& total_bytes,
                    std::uint64_t declared) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t extent = declared;
    int result;
    while ((result = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
      if (updates_cancelled()) return cancelled();
      // A negative offset is refused outright. The first comparison ensures the subtraction in the
      // second cannot wrap, so offset plus size never exceeds the remaining budget.
      if (offset < 0 || std::uint64_t(offset) > kMaxInstalledBytes - total_bytes ||
          size > kMaxInstalledBytes - total_bytes - std::uint64_t(offset)) {
        return too_large();
      }
      // extent starts at the declared size, so a file that is longer than its last block is still
      // cut to its full length.
      extent = std::max<std::uint64_t>(extent, std::uint64_t(offset) + size);
      if (!write_at(fd, static_cast<const char*>(block), size, offset)) {
        return system_failure("writing", staged, errno);
      }
    }
    if (result != ARCHIVE_EOF) {
      return invalid_package("it is damaged (" + server_text(reader_error(reader)) + ")");
    }
    // A file whose content ends in a hole gets its full length too.
    if (ftruncate(fd, static_cast<off_t>(extent)) != 0) {
      return system_failure("writing", staged, errno);
    }
    total_bytes += extent;
    return {};
  }

  // A desktop entry of the package names the program of the prefix it was built for, which
  // need not be this one: its Exec lines are made to start this prefix's program.
  Status write_desktop_entry(archive* reader, int fd, const fs::path& staged,
                             const std::string& relative, std::uint64_t& total_bytes) {
    // The whole entry is held in memory, at most 64 KiB. Its size after rewriting is what counts
    // towards the 2 GiB.
    auto text =
        read_entry_text(reader, kMaxDesktopEntryBytes, "desktop entry " + server_text(relative));
    if (!text) return Error{text.error()};
    const std::string entry = with_installed_program(*text, program_);
    if (entry.size() > kMaxInstalledBytes - total_bytes) return too_large();
    // The staged file is new and empty, so writing at offset 0 leaves exactly the rewritten entry.
    if (!write_at(fd, entry.data(), entry.size(), 0)) {
      return system_failure("writing", staged, errno);
    }
    total_bytes += entry.size();
    return {};
  }

  fs::path prefix_;
  // The full path of the program in this prefix's bin/, written into the desktop entries' Exec
  // lines.
  fs::path program_;
  // Written whole by each write_journal. created_folders grows as ensure_folder makes folders, and
  // files is filled only in commit.
  SwapJournal journal_;
  std::vector<JournalFile> staged_;  // listed in the journal once the swap begins
};

// Held for the whole of each installation.
std::mutex& installation_mutex() {
  // One mutex per process. Every installation and end_updates_for_exit share it.
  static std::mutex mutex;
  return mutex;
}

// The three fields a manifest must hold, each compared with the PackageIdentity the caller
// expects.
struct Manifest {
  std::string version;
  std::string target;
  std::string arch;
};

Result<Manifest> read_manifest(archive* reader) {
  auto text = read_entry_text(reader, kMaxManifestBytes, "manifest");
  if (!text) return Error{text.error()};
  // With exceptions off, invalid text does not throw; it has to fail the object check below
  // instead.
  Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  Manifest manifest;
  // Exactly three keys, each a string, so a fourth key fails even when all three are present. The
  // loop stops at the first missing or non-string field.
  bool complete = json.is_object() && json.size() == 3;
  for (auto [key, field] :
       {std::pair{"version", &manifest.version}, std::pair{"target", &manifest.target},
        std::pair{"arch", &manifest.arch}}) {
    if (!complete) break;
    auto found = json.find(key);
    complete = found != json.end() && found->is_string();
    if (complete) *field = found->get<std::string>();
  }
  if (!complete) {
    return invalid_package(
        "its manifest is not {\"version\": \"...\", \"target\": \"...\", \"arch\": \"...\"}");
  }
  return manifest;
}

Status install_entries(archive* reader, Installation& installation,
                       const PackageIdentity& expected) {
  // The journal is written before the first entry is read. Entries are installed in archive order,
  // so a bad entry late in the archive fails after earlier files were staged, and install_from
  // undoes those.
  if (auto status = installation.begin(); !status) return status;
  std::optional<Manifest> manifest;
  std::set<std::string> seen;
  std::uint64_t total_bytes = 0;
  archive_entry* entry = nullptr;
  int result;
  while ((result = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    if (updates_cancelled()) return cancelled();
    // Counts entries checked so far, the manifest included, so the 20001st entry fails.
    if (seen.size() >= kMaxEntries) return invalid_package("it holds too many entries");
    const char* raw_path = archive_entry_pathname(entry);
    // A null pathname is treated like an unclean path.
    std::optional<std::string> path = raw_path ? clean_relative_path(raw_path) : std::nullopt;
    if (!path) {
      return invalid_package("the entry " + server_text(raw_path ? raw_path : "") +
                             " is not a plain relative path");
    }
    const std::string shown = server_text(*path);
    // Duplicates are compared after cleaning, so "./bin/x" and "bin/x" count as the same entry.
    if (!seen.insert(*path).second) return invalid_package(shown + " appears twice");
    mode_t type = archive_entry_filetype(entry);
    // Hard links, symlinks and any type other than a regular file or folder are refused.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      return invalid_package(shown + " is not a regular file or folder");
    }
    if ((archive_entry_mode(entry) & 07000) != 0) {
      return invalid_package(shown + " has set-id or sticky bits");
    }
    // The manifest may appear anywhere in the archive. It is read only when it is a regular file;
    // a folder at that path goes on to the folder checks.
    if (*path == kPackageManifest && type == AE_IFREG) {
      auto read = read_manifest(reader);
      if (!read) return Error{read.error()};
      manifest = std::move(*read);
      continue;
    }
    // A folder entry must be an installed tree, a folder inside one, or "share". It is made at
    // once, even when no file follows.
    if (type == AE_IFDIR) {
      if (!allowed_folder(*path)) return invalid_package(shown + " is outside the install tree");
      if (auto status = installation.ensure_folder(*path); !status) return status;
      continue;
    }
    if (!allowed_file(*path)) return invalid_package(shown + " is outside the install tree");
    if (auto status = installation.stage_file(reader, entry, *path, total_bytes); !status) {
      return status;
    }
  }
  if (result != ARCHIVE_EOF) {
    return invalid_package("it is damaged (" + server_text(reader_error(reader)) + ")");
  }
  // A package without a manifest fails even when every file staged cleanly.
  if (!manifest) return invalid_package("it has no manifest");
  if (manifest->version != expected.version) {
    return invalid_package("it holds version " + server_text(manifest->version) +
                           ", not the offered " + server_text(expected.version));
  }
  // The version, target and architecture are compared only after every entry has been staged.
  if (manifest->target != expected.target || manifest->arch != expected.arch) {
    return invalid_package("it is for " + server_text(manifest->target) + " on " +
                           server_text(manifest->arch) + ", not " + expected.target + " on " +
                           expected.arch);
  }
  // Only the program named by expected.executable is checked, at bin/ followed by that name.
  if (auto status = installation.check_executable("bin/" + expected.executable); !status) {
    return status;
  }
  // This is the last cancellation check; commit does not check again once the swap starts.
  if (updates_cancelled()) return cancelled();
  return installation.commit();
}

// Installs the package; a failure at any step, also after the last file is in place, is undone
// here, and its text says whether that put the installed version back.
Status install_from(archive* reader, const fs::path& prefix, const PackageIdentity& expected) {
  // Any failed status, including one from commit after files are in place, leads to
  // undo_own_installation for this process's journal. The error then says either that the
  // installed version was kept or what the repair reported.
  Installation installation(prefix, expected.version, expected.executable);
  Status installed = install_entries(reader, installation, expected);
  if (installed) return installed;
  RepairOutcome undone = undo_own_installation(prefix, this_process());
  if (undone.settled) return error(installed.error() + "; the installed version was kept");
  return error(installed.error() + "; " + undone.report.value_or("it was not undone"));
}

using ArchiveOpener = std::function<int(archive*)>;

// The writable check needs no lock. The process mutex comes before the prefix lock, so
// installations in one process wait on the mutex. Cancellation is checked once the mutex is held,
// so an installation that waited behind end_updates_for_exit stops there.
Status install_with(const ArchiveOpener& open_archive, const fs::path& prefix,
                    const PackageIdentity& expected) {
  if (auto writable = check_prefix_writable(prefix); !writable) return writable;
  std::lock_guard installing(installation_mutex());
  if (updates_cancelled()) return cancelled();
  auto lock = PrefixLock::take(prefix);
  if (!lock) return error("Installing the update failed (" + lock.error() + ")");
  // An installation killed earlier is repaired before this one writes anything; one that waits
  // for its new version's start, or that cannot be repaired, is left alone.
  if (RepairOutcome earlier = repair_locked(prefix, this_process()); !earlier.settled) {
    // An earlier installation that is not settled blocks this one. The message uses the repair's
    // report, or else says the earlier update waits for a restart.
    return error("Installing the update failed (" +
                 earlier.report.value_or("an update installed earlier waits for Quillpost to "
                                         "restart") +
                 "); the installed version was kept");
  }
  // Only the tar format is enabled, with gzip and xz filters.
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return error("the package reader could not be started");
  archive_read_support_format_tar(reader.get());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_filter_xz(reader.get());
  // open_archive opens the descriptor or memory given by the install_package overload. Any open
  // failure is reported as "not a tar archive".
  if (open_archive(reader.get()) != ARCHIVE_OK) return invalid_package("it is not a tar archive");
  return install_from(reader.get(), prefix, expected);
}

}  // namespace

// Example: /opt/q/bin/quillpost gives /opt/q, while /opt/q/libexec/quillpost fails because its
// folder is not named bin.
Result<fs::path> install_prefix_of(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  if (executable.empty() || folder.filename() != "bin") {
    return error("Quillpost is not installed in a bin folder (" + executable.string() +
                 "), so it cannot update itself");
  }
  return folder.parent_path();
}

Status check_prefix_writable(const fs::path& prefix) {
  // Only write access to bin is tested, with access() and the process's real user IDs. The other
  // installed trees are not checked here.
  if (access((prefix / "bin").c_str(), W_OK) != 0) {
    return error("Quillpost is installed in " + prefix.string() +
                 ", which this account cannot change. Update it through the system's package "
                 "manager.");
  }
  return {};
}

Status install_package(int package_fd, const fs::path& prefix, const PackageIdentity& expected) {
  // The download left the file position at its end, so it is rewound for libarchive to read from
  // the start.
  if (lseek(package_fd, 0, SEEK_SET) != 0) {
    return error(std::string("the downloaded package cannot be read: ") + std::strerror(errno));
  }
  return install_with(
      [package_fd](archive* reader) { return archive_read_open_fd(reader, package_fd, 65536); },
      prefix, expected);
}

Status install_package(std::span<const std::uint8_t> package, const fs::path& prefix,
                       const PackageIdentity& expected) {
  // The span is captured by value, but the bytes it views must stay alive until install_with
  // returns.
  return install_with(
      [package](archive* reader) {
        return archive_read_open_memory(reader, package.data(), package.size());
      },
      prefix, expected);
}

// Cancels first, then takes and releases the installation mutex. It returns only after a running
// installation has finished or stopped at a cancellation check.
void end_updates_for_exit() {
  cancel_updates();
  std::lock_guard waiting(installation_mutex());
}

}  // namespace quillpost::platform::updater
