// The updater's package installer on a temporary prefix, with archives made here by libarchive.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install_journal.h"
#include "install_repair.h"
#include "package_installer.h"
#include "restart_watch.h"

namespace quillpost::platform::updater {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  mode_t mode = 0644;
  std::string data;
  std::string link;  // symlink target, or the hard link's original
  bool hard_link = false;
  std::uint64_t sparse_size = 0;  // when set, the data is the last bytes of a file this long
};

Entry file(std::string path, std::string data, mode_t mode = 0644) {
  Entry entry;
  entry.path = std::move(path);
  entry.mode = mode;
  entry.data = std::move(data);
  return entry;
}

Entry special(std::string path, mode_t type, mode_t mode = 0755) {
  Entry entry;
  entry.path = std::move(path);
  entry.type = type;
  entry.mode = mode;
  return entry;
}

Entry link_to(std::string path, std::string target, bool hard) {
  Entry entry = special(std::move(path), hard ? AE_IFREG : AE_IFLNK);
  entry.link = std::move(target);
  entry.hard_link = hard;
  return entry;
}

std::string this_machine() {
  utsname names{};
  uname(&names);
  return names.machine;
}

Entry manifest(std::string version, std::string target = "linux",
               std::string arch = this_machine()) {
  return file("quillpost-update.json", "{\"version\": \"" + version + "\", \"target\": \"" +
                                           target + "\", \"arch\": \"" + arch + "\"}");
}

// A program for this machine: the ELF header of the running test program, then a marker.
std::string program(const std::string& marker) {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string header(64, '\0');
  self.read(header.data(), 64);
  return header + marker;
}

int write_to_vector(archive*, void* user, const void* data, std::size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<int>(size);
}

la_ssize_t write_callback(archive* handle, void* user, const void* data, std::size_t size) {
  return write_to_vector(handle, user, data, size);
}

std::vector<std::uint8_t> tar_of(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  archive* writer = archive_write_new();
  archive_write_set_format_pax(writer);
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &out, nullptr, write_callback, nullptr);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    if (item.hard_link) {
      archive_entry_set_hardlink(entry, item.link.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
    } else {
      archive_entry_set_filetype(entry, item.type);
    }
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.link.c_str());
    if (item.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    archive_entry_set_perm(entry, item.mode);
    archive_entry_set_size(entry, item.type == AE_IFREG && !item.hard_link
                                      ? static_cast<la_int64_t>(item.data.size())
                                      : 0);
    if (item.sparse_size) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.sparse_size));
      archive_entry_sparse_add_entry(entry,
                                     static_cast<la_int64_t>(item.sparse_size - item.data.size()),
                                     static_cast<la_int64_t>(item.data.size()));
    }
    archive_write_header(writer, entry);
    if (item.type == AE_IFREG && !item.data.empty()) {
      archive_write_data(writer, item.data.data(), item.data.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry below a folder: its type, permission bits, owner and, for files, contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    lstat(item.path().c_str(), &info);
    std::string description = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid);
    if (S_ISREG(info.st_mode)) description += " " + read_text(item.path());
    if (S_ISLNK(info.st_mode)) description += " -> " + fs::read_symlink(item.path()).string();
    entries[fs::relative(item.path(), root).string()] = description;
  }
  return entries;
}

// Runs the installation as an account without special rights: as root, in a child process
// under the unprivileged account, so that folder permissions hold as they do for a user.
Status unprivileged(const std::function<Status()>& work) {
  if (geteuid() != 0) return work();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return error("pipe");
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string answer = "no rights dropped";
    if (setgid(kNobody) == 0 && setuid(kNobody) == 0) {
      Status status = work();
      answer = status ? "ok" : "error:" + status.error();
    }
    ssize_t ignored = write(pipe_ends[1], answer.data(), answer.size());
    (void)ignored;
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t count; (count = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  if (answer == "ok") return {};
  if (answer.starts_with("error:")) return error(answer.substr(6));
  return error(answer);
}

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (base_folder() / "installer_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    prefix_ = root_ / "prefix";
    fs::create_directories(prefix_ / "bin");
    fs::create_directories(prefix_ / "share/quillpost/sounds");
    fs::create_directories(prefix_ / "lib");
    put("bin/quillpost", program("old program"), 0755);
    put("share/quillpost/sounds/mail.wav", "old sound", 0644);
    put("lib/other", "not ours", 0644);
    chmod(root_.c_str(), 0755);
    give_to(kNobody);
  }
  virtual fs::path base_folder() { return testing::TempDir(); }

  void TearDown() override {
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
      if (item.is_directory() && !item.is_symlink()) chmod(item.path().c_str(), 0755);
    }
    fs::remove_all(root_);
  }

  /// The start-up repair of a later start, run as an ordinary account: its line as the error.
  Status next_start_repair() {
    return unprivileged([&]() -> Status {
      auto line = recover_interrupted_installation(prefix_);
      return line ? error(*line) : Status();
    });
  }

  void put(const std::string& relative, const std::string& data, mode_t mode) {
    std::ofstream(prefix_ / relative, std::ios::binary) << data;
    chmod((prefix_ / relative).c_str(), mode);
  }

  // As root, the prefix belongs to the unprivileged account the installer runs as.
  void give_to(uid_t owner) {
    if (geteuid() != 0) return;
    lchown(root_.c_str(), owner, owner);
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
      lchown(item.path().c_str(), owner, owner);
    }
  }

  Status install(const std::vector<Entry>& entries) {
    auto package = tar_of(entries);
    return unprivileged([&] { return install_package(package, prefix_, expected()); });
  }

  static PackageIdentity expected() { return {"0.9.0", "linux", this_machine(), "quillpost"}; }

  std::vector<Entry> good_package() {
    return {
        manifest("0.9.0"),
        special("bin", AE_IFDIR),
        file("bin/quillpost", program("new program"), 0755),
        // Built into a staging prefix of the release, not the one it is installed in.
        file("share/applications/com.quillpost.desktop.desktop",
             "[Desktop Entry]\nExec=\"/release/stage/bin/quillpost\" %u\n"),
        file("share/icons/hicolor/32x32/apps/com.quillpost.desktop.png", "icon"),
        file("share/quillpost/sounds/mail.wav", "new sound"),
    };
  }

  // A process that installs the package, leaves a watcher over its restart into the new version
  // (which the watcher then starts again as "/bin/sh", telling so on standard error) and ends
  // without confirming the start: what the watcher says once it has ended.
  std::string restart_and_end_unconfirmed(const std::vector<std::uint8_t>& package,
                                          std::chrono::milliseconds window) {
    int said[2];
    if (pipe(said) != 0) return "no pipe";
    pid_t installer = fork();
    if (installer == 0) {
      close(said[0]);
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
      if (!install_package(package, prefix_, expected()).ok()) _exit(3);
      dup2(said[1], STDERR_FILENO);
      close(said[1]);
      char* again[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                       const_cast<char*>("echo started again >&2"), nullptr};
      _exit(watch_restart(prefix_, "/bin/sh", again, window).ok() ? 0 : 4);
    }
    close(said[1]);
    // The watcher and what it starts hold the pipe open until they have ended.
    std::string text;
    char buffer[512];
    for (ssize_t count; (count = read(said[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
    close(said[0]);
    int status = 0;
    waitpid(installer, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the installer failed";
    return text;
  }

  fs::path root_;
  fs::path prefix_;
};

TEST_F(InstallerTest, InstallsEveryFileAndLeavesTheRestAlone) {
  auto package = tar_of(good_package());
  const fs::path backup = prefix_ / "bin/.quillpost.quillpost-old";
  // The installing process turns into the new version when it restarts: the old files stay as
  // backups through its start, until it confirms that start.
  Status status = unprivileged([&]() -> Status {
    if (auto installed = install_package(package, prefix_, expected()); !installed) {
      return installed;
    }
    if (read_text(backup) != program("old program")) return error("no backup of the program");
    if (auto line = recover_interrupted_installation(prefix_)) return error(*line);
    if (!fs::exists(backup)) return error("the start removed the backups");
    return confirm_start(prefix_);
  });
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(prefix_ / "bin/quillpost"), program("new program"));
  EXPECT_EQ(read_text(prefix_ / "share/applications/com.quillpost.desktop.desktop"),
            "[Desktop Entry]\nExec=\"" + (prefix_ / "bin/quillpost").string() + "\" %u\n");
  EXPECT_EQ(read_text(prefix_ / "share/icons/hicolor/32x32/apps/com.quillpost.desktop.png"),
            "icon");
  EXPECT_EQ(read_text(prefix_ / "share/quillpost/sounds/mail.wav"), "new sound");
  EXPECT_EQ(read_text(prefix_ / "lib/other"), "not ours");
  EXPECT_FALSE(fs::exists(prefix_ / "quillpost-update.json"));
  EXPECT_EQ(fs::status(prefix_ / "bin/quillpost").permissions() & fs::perms::all, fs::perms(0755));
  for (const auto& [path, description] : snapshot(prefix_)) {
    EXPECT_EQ(path.find(".quillpost-"), std::string::npos) << path << " left behind";
  }
}

TEST_F(InstallerTest, HostilePackagesChangeNothing) {
  auto with = [&](std::vector<Entry> extra, bool replace_manifest = false) {
    auto entries = good_package();
    if (replace_manifest) entries.erase(entries.begin());
    // The hostile entry comes last, after files that were already written beside their targets.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"a parent step", with({file("bin/../../escaped", "x")})},
      {"a leading parent step", with({file("../escaped", "x")})},
      {"an absolute path", with({file("/tmp/quillpost-escaped", "x")})},
      {"a folder outside the tree", with({file("lib/other", "replaced")})},
      {"a share folder of another program", with({file("share/other/x", "x")})},
      {"a file at the prefix's root", with({file("README", "x")})},
      {"a link leaving the tree", with({link_to("bin/link", "/etc", false)})},
      {"a link inside the tree", with({link_to("bin/link", "quillpost", false)})},
      {"a hard link", with({link_to("bin/hard", "bin/quillpost", true)})},
      {"a device", with({special("bin/null", AE_IFCHR)})},
      {"a pipe", with({special("bin/fifo", AE_IFIFO)})},
      {"a set-user-id file", with({file("bin/helper", "x", 04755)})},
      {"a set-group-id folder", with({special("share/quillpost/x", AE_IFDIR, 02755)})},
      {"the same path twice", with({file("bin/quillpost", "again", 0755)})},
      {"another version in the manifest", with({manifest("0.9.1")}, true)},
      {"a manifest that is not JSON", with({file("quillpost-update.json", "0.9.0")}, true)},
      {"a manifest without target and arch",
       with({file("quillpost-update.json", "{\"version\": \"0.9.0\"}")}, true)},
      {"a package for another target", with({manifest("0.9.0", "windows")}, true)},
      {"a package for another machine", with({manifest("0.9.0", "linux", "riscv128")}, true)},
      {"no manifest", with({}, true)},
      {"a file where a folder is installed", with({file("share/quillpost/sounds", "x")})},
  };
  const auto before = snapshot(root_);
  for (const auto& test : cases) {
    Status status = install(test.entries);
    EXPECT_FALSE(status.ok()) << test.name;
    EXPECT_EQ(snapshot(root_), before) << test.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/quillpost-escaped"));
}

TEST_F(InstallerTest, DataThatIsNoPackageIsRefused) {
  const auto before = snapshot(root_);
  std::vector<std::uint8_t> garbage(2048, 'x');
  Status status = unprivileged([&] { return install_package(garbage, prefix_, expected()); });
  EXPECT_FALSE(status.ok());
  auto whole = tar_of(good_package());
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 2048);
  status = unprivileged([&] { return install_package(cut, prefix_, expected()); });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(InstallerTest, AFolderLinkInThePrefixIsNotFollowed) {
  fs::create_directories(root_ / "elsewhere");
  fs::remove_all(prefix_ / "share/quillpost");
  fs::create_directory_symlink(root_ / "elsewhere", prefix_ / "share/quillpost");
  give_to(kNobody);
  const auto before = snapshot(root_);
  EXPECT_FALSE(install(good_package()).ok());
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(InstallerTest, AFailureHalfWayPutsEveryOldFileBack) {
  // bin/quillpost is written first; the sounds folder then refuses the new file.
  chmod((prefix_ / "share/quillpost/sounds").c_str(), 0555);
  const auto before = snapshot(root_);
  Status status = install(good_package());
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("the installed version was kept"), std::string::npos)
      << status.error();
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(InstallerTest, AFailureWhileReplacingPutsEveryOldFileBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second account to own one installed file";
  // Everything is written beside its target; then bin/quillpost is replaced, and the sound,
  // owned by another account in a sticky folder, cannot be: the program comes back.
  chmod((prefix_ / "share/quillpost/sounds").c_str(), 01777);
  lchown((prefix_ / "share/quillpost/sounds").c_str(), 0, 0);
  lchown((prefix_ / "share/quillpost/sounds/mail.wav").c_str(), 0, 0);
  const auto before = snapshot(root_);
  Status status = install(good_package());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(snapshot(root_), before);
}

// The program's folder turns read only once the program is replaced, as on a remount after an
// error: the installation fails at its last step and cannot put the program back. Its text
// says so rather than that the installed version was kept, and the next start that can write
// puts the previous version back.
TEST_F(InstallerTest, AFailureThatCannotBeUndoneSaysSo) {
  // Swapped after the program, while the folder turns read only: enough of them that the test
  // has turned it read only before the last one, also on a busy machine.
  constexpr int kDataFiles = 2000;
  auto entries = good_package();
  for (int i = 0; i < kDataFiles; ++i) {
    entries.push_back(file("share/quillpost/data/f" + std::to_string(i), "new"));
  }
  const auto package = tar_of(entries);
  const fs::path bin = prefix_ / "bin";
  const fs::perms bin_mode = fs::status(bin).permissions();
  const auto before = snapshot(root_);
  int notify = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(notify, 0);
  ASSERT_GE(inotify_add_watch(notify, bin.c_str(), IN_MOVED_TO), 0);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  pid_t installer = fork();
  if (installer == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    Status status = install_package(package, prefix_, expected());
    const std::string text = status ? "installed" : status.error();
    _exit(write(said[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 2);
  }
  close(said[1]);
  alignas(inotify_event) char events[4096];
  for (bool replaced = false; !replaced;) {
    ssize_t count = read(notify, events, sizeof events);
    ASSERT_GT(count, 0);
    for (char* at = events; at < events + count;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      replaced = replaced || (event->len > 0 && std::string_view(event->name) == "quillpost");
      at += sizeof(inotify_event) + event->len;
    }
  }
  fs::permissions(bin, fs::perms(0555));
  close(notify);
  std::string text;
  char buffer[512];
  for (ssize_t count; (count = read(said[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  close(said[0]);
  waitpid(installer, nullptr, 0);
  EXPECT_TRUE(
      text.ends_with("; the installation of version \"0.9.0\" could not be undone: "
                     "putting back \"bin/quillpost\" failed: Permission denied; the "
                     "journal was kept for the next start"))
      << text;
  EXPECT_EQ(text.find("was kept;"), std::string::npos) << text;
  EXPECT_EQ(read_text(bin / "quillpost"), program("new program"));
  fs::permissions(bin, bin_mode);
  Status next_start = next_start_repair();
  EXPECT_NE(next_start.error().find("the previous version was put back"), std::string::npos)
      << next_start.error();
  EXPECT_EQ(snapshot(root_), before);
}

// The installer's own installation is undone in every phase, also once all its files are in
// place and the journal waits for the new version's start.
TEST_F(InstallerTest, AnInstallerUndoesItsOwnCompleteInstallation) {
  const auto before = snapshot(root_);
  ASSERT_TRUE(install_package(tar_of(good_package()), prefix_, expected()).ok());
  ASSERT_TRUE(awaits_start(prefix_, this_process()));
  auto lock = PrefixLock::take(prefix_);
  ASSERT_TRUE(lock.ok()) << lock.error();
  RepairOutcome undone = undo_own_installation(prefix_, this_process());
  EXPECT_TRUE(undone.settled) << undone.report.value_or("");
  give_to(kNobody);
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(InstallerTest, AProgramThatCannotRunHereIsRefused) {
  std::string other_machine = program("new program");
  other_machine[18] ^= 0x7f;  // e_machine
  std::string other_class = program("new program");
  other_class[4] = other_class[4] == 2 ? 1 : 2;  // EI_CLASS
  struct Case {
    const char* name;
    Entry program;
  };
  const Case cases[] = {
      {"no execute bit", file("bin/quillpost", program("new program"), 0644)},
      {"a script", file("bin/quillpost", "#!/bin/sh\necho new\n", 0755)},
      {"another machine", file("bin/quillpost", other_machine, 0755)},
      {"another ELF class", file("bin/quillpost", other_class, 0755)},
      {"no program at all", file("bin/other-tool", program("tool"), 0755)},
  };
  const auto before = snapshot(root_);
  for (const auto& test : cases) {
    auto entries = good_package();
    entries[2] = test.program;
    Status status = install(entries);
    ASSERT_FALSE(status.ok()) << test.name;
    EXPECT_NE(status.error().find("program"), std::string::npos) << status.error();
    EXPECT_EQ(snapshot(root_), before) << test.name;
  }
}

TEST_F(InstallerTest, ASparseEntryCountsItsWholeLength) {
  Entry huge = file("share/quillpost/huge", "tail");
  huge.sparse_size = std::uint64_t(100) << 30;
  auto entries = good_package();
  entries.push_back(huge);
  const auto before = snapshot(root_);
  Status status = install(entries);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("more than 2 GiB"), std::string::npos) << status.error();
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(InstallerTest, ARestartThatCannotStartTheNewProgramGetsTheOldVersionBack) {
  const auto before = snapshot(root_);
  auto package = tar_of(good_package());
  Status status = unprivileged([&]() -> Status {
    if (auto installed = install_package(package, prefix_, expected()); !installed) {
      return installed;
    }
    auto restored = restore_unconfirmed(prefix_, this_process());
    if (!restored || !*restored) return error(restored ? "nothing restored" : restored.error());
    // With nothing left to undo, a second attempt does nothing.
    restored = restore_unconfirmed(prefix_, this_process());
    if (!restored || *restored) return error("restored twice");
    return {};
  });
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(snapshot(root_), before);
}

// A new version that ends unconfirmed right after the restart could not start: the watcher
// puts the previous version back and starts it. One that ends after the start window ran and
// was quit: nothing is started again, and the next start puts the previous version back.
TEST_F(InstallerTest, TheRestartWatcherStartsTheOldVersionOnlyRightAfterTheRestart) {
  const auto before = snapshot(root_);
  const auto package = tar_of(good_package());
  EXPECT_EQ(restart_and_end_unconfirmed(package, kRestartStartWindow),
            "[updates] The new version could not start; the previous version was put back\n"
            "started again\n");
  EXPECT_EQ(snapshot(root_), before);

  EXPECT_EQ(restart_and_end_unconfirmed(package, std::chrono::milliseconds(0)),
            "[updates] The new version ended without confirming its start; the next start puts "
            "the previous version back\n");
  EXPECT_EQ(read_text(prefix_ / "bin/quillpost"), program("new program"));
  Status next_start = next_start_repair();
  EXPECT_NE(next_start.error().find("the previous version was put back"), std::string::npos)
      << next_start.error();
  EXPECT_EQ(snapshot(root_), before);
}

// Only the installing process's own restart confirms an installation; a start of another
// process leaves it alone while the installer runs, and puts the old version back once the
// installer has ended without that confirmation.
TEST_F(InstallerTest, AnInstallationWaitsForItsOwnConfirmedStart) {
  const auto before = snapshot(root_);
  auto package = tar_of(good_package());
  auto another_start = [&]() -> std::optional<std::string> {
    Status started = unprivileged([&]() -> Status {
      auto line = recover_interrupted_installation(prefix_);
      if (auto confirmed = confirm_start(prefix_); !confirmed) return confirmed;
      return line ? error(*line) : Status();
    });
    return started ? std::nullopt : std::optional(started.error());
  };
  // This process installs and keeps running, as an installer on its way to its restart does;
  // the files are the unprivileged account's, as if it had installed them.
  ASSERT_TRUE(install_package(package, prefix_, expected()).ok());
  give_to(kNobody);
  const auto installed = snapshot(root_);
  EXPECT_EQ(another_start(), std::nullopt);
  EXPECT_EQ(snapshot(root_), installed) << "another start finished the installation";
  ASSERT_TRUE(confirm_start(prefix_).ok());
  EXPECT_EQ(read_text(prefix_ / "bin/quillpost"), program("new program"));
  EXPECT_FALSE(fs::exists(prefix_ / "bin/.quillpost.quillpost-old"));
  EXPECT_FALSE(fs::exists(prefix_ / "bin/.quillpost-install.json"));

  // An installer that ended before any start confirmed: the next start puts the old one back.
  put("bin/quillpost", program("old program"), 0755);
  put("share/quillpost/sounds/mail.wav", "old sound", 0644);
  fs::remove_all(prefix_ / "share/applications");
  fs::remove_all(prefix_ / "share/icons");
  give_to(kNobody);
  ASSERT_EQ(snapshot(root_), before);
  ASSERT_TRUE(install(good_package()).ok());
  std::optional<std::string> line = another_start();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            "[updates] An installation of version \"0.9.0\" whose new version never confirmed "
            "its start was undone; the previous version was put back");
  EXPECT_EQ(snapshot(root_), before);
}

// A start after a kill mid-way through removing the backups of a confirmed start finishes it.
TEST_F(InstallerTest, AConfirmedStartIsFinishedByAnyStart) {
  ASSERT_TRUE(install_package(tar_of(good_package()), prefix_, expected()).ok());
  give_to(kNobody);
  std::string journal = read_text(prefix_ / "bin/.quillpost-install.json");
  auto phase = journal.find("\"installed\"");
  ASSERT_NE(phase, std::string::npos) << journal;
  journal.replace(phase, 11, "\"started\"");
  std::ofstream(prefix_ / "bin/.quillpost-install.json", std::ios::trunc) << journal;
  Status started = next_start_repair();
  EXPECT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(read_text(prefix_ / "bin/quillpost"), program("new program"));
  for (const auto& [path, description] : snapshot(prefix_)) {
    EXPECT_EQ(path.find(".quillpost-"), std::string::npos) << path << " left behind";
  }
}

// Journals this installer did not write, or that do not agree with the files on disk, change
// nothing, however they name their files; each start says so in one line.
TEST_F(InstallerTest, CraftedJournalsChangeNothing) {
  fs::create_directories(root_ / "outside/folder");
  std::ofstream(root_ / "outside/victim") << "the user's file";
  std::ofstream(root_ / "outside/.victim.quillpost-old") << "an attacker's file";
  fs::create_directory_symlink(root_ / "outside", prefix_ / "share/quillpost/link");
  auto inode = [](const fs::path& path) {
    struct stat info {};
    lstat(path.c_str(), &info);
    return std::to_string(info.st_ino);
  };
  // The inodes of a finished swap, so that only the paths tell these entries apart.
  const std::string victim_inodes =
      "\"new_inode\": " + inode(root_ / "outside/victim") +
      ", \"old_inode\": " + inode(root_ / "outside/.victim.quillpost-old");
  auto journal = [](const std::string& phase, const std::string& files,
                    const std::string& folders = "") {
    return "{\"phase\": \"" + phase +
           "\", \"version\": \"0.9.0\", \"installer\": {\"pid\": 1, \"start_time\": 1}, "
           "\"files\": [" +
           files + "], \"created_folders\": [" + folders + "]}";
  };
  auto replaced = [&](const std::string& path) {
    return "{\"path\": \"" + path + "\", \"replaces_old\": true, " + victim_inodes + "}";
  };
  struct Case {
    const char* name;
    std::string journal;
    std::string said;
  };
  const std::string outside = "outside the installed files; nothing was changed";
  const std::string other = "is not one this version of Quillpost wrote; nothing was changed";
  const std::string unmatched = "does not match the files on disk";
  const Case cases[] = {
      {"an absolute path", journal("swapping", replaced((root_ / "outside/victim").string())),
       outside},
      {"a path that climbs out", journal("swapping", replaced("bin/../../outside/victim")),
       outside},
      {"a path in another folder", journal("swapping", replaced("lib/other")), outside},
      {"a folder outside", journal("staging", "", "\"../outside/folder\""), outside},
      {"a link on the way out", journal("installed", replaced("share/quillpost/link/victim")),
       unmatched},
      {"entries of another shape",
       journal("swapping",
               "{\"path\": \"bin/quillpost\"}, {\"path\": \"share/quillpost/sounds/mail.wav\"}"),
       other},
      {"no JSON", "{\"phase\": \"swapping\"", other},
      {"an unknown phase", journal("done", ""), other},
      {"files that are not the installer's",
       journal("swapping",
               "{\"path\": \"bin/quillpost\", \"replaces_old\": false, \"new_inode\": 1, "
               "\"old_inode\": 0}"),
       unmatched},
      {"files listed while staging",
       journal("staging", "{\"path\": \"bin/quillpost\", \"replaces_old\": false, \"new_inode\": " +
                              inode(prefix_ / "bin/quillpost") + ", \"old_inode\": 0}"),
       unmatched},
  };
  for (const auto& test : cases) {
    std::ofstream(prefix_ / "bin/.quillpost-install.json", std::ios::trunc) << test.journal;
    const auto before = snapshot(root_);
    std::optional<std::string> line = recover_interrupted_installation(prefix_);
    ASSERT_TRUE(line.has_value()) << test.name;
    EXPECT_TRUE(
        line->starts_with("[updates] The installation journal "
                          "bin/.quillpost-install.json "))
        << *line;
    EXPECT_NE(line->find(test.said), std::string::npos) << test.name << ": " << *line;
    EXPECT_EQ(snapshot(root_), before) << test.name;
    // An installation does not go ahead over it either.
    EXPECT_FALSE(install(good_package()).ok()) << test.name;
    EXPECT_EQ(snapshot(root_), before) << test.name;
  }
}

// A repair that cannot change the files says so, keeps the journal, and is done by the next
// start that can.
TEST_F(InstallerTest, ARepairThatCannotChangeTheFilesSaysSo) {
  const auto before = snapshot(root_);
  ASSERT_TRUE(install(good_package()).ok());  // its installer has ended unconfirmed
  chmod((prefix_ / "bin").c_str(), 0555);
  auto start = [&] { return next_start_repair(); };
  Status refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "[updates] An installation of version \"0.9.0\" whose new version never confirmed "
            "its start could not be undone: putting back \"bin/quillpost\" failed: Permission "
            "denied; the journal was kept for the next start");
  EXPECT_EQ(read_text(prefix_ / "bin/quillpost"), program("new program"));
  EXPECT_TRUE(fs::exists(prefix_ / "bin/.quillpost-install.json"));
  chmod((prefix_ / "bin").c_str(), 0755);
  Status repaired = start();
  ASSERT_FALSE(repaired.ok());
  EXPECT_NE(repaired.error().find("the previous version was put back"), std::string::npos)
      << repaired.error();
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(InstallerTest, NothingIsInstalledOnceTheProgramQuits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto before = snapshot(root_);
  // The cancellation lasts for the rest of the process, so it runs in a child of its own.
  EXPECT_EXIT(
      {
        cancel_updates();
        Status status = install(good_package());
        std::fprintf(stderr, "%s\n", status.ok() ? "installed" : status.error().c_str());
        std::fflush(stderr);
        std::_Exit(snapshot(root_) == before ? 0 : 1);
      },
      testing::ExitedWithCode(0), "cancelled because Quillpost is quitting");
}

// A kill depends on no disk: the prefix is in memory where it can be, so that the installer's
// syncs cost nothing and many kills fit in a short run.
class KilledInstallerTest : public InstallerTest {
 protected:
  fs::path base_folder() override {
    return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(testing::TempDir());
  }
};

// Kills the installer at many moments, as SIGKILL does, while it writes its files, while it
// renames them into place and after it is done, then starts as the program does, itself
// killed now and then: each time the old version is whole again, with no leftovers and no
// folder the package made (the killed installer never restarted into the new version, so
// nothing confirmed it), and the start that repairs says so in one line.
TEST_F(KilledInstallerTest, AKillAtAnyMomentLeavesOneWholeVersion) {
  constexpr int kDataFiles = 300;
  constexpr int kStagingRounds = 8;
  constexpr int kSwapRounds = 32;
  auto data_name = [](int i) { return "share/quillpost/data/f" + std::to_string(i); };
  auto put_old_version = [&] {
    fs::remove(prefix_ / "share/quillpost/data/added");
    fs::remove_all(prefix_ / "share/applications");
    fs::remove_all(prefix_ / "share/icons");
    fs::create_directories(prefix_ / "share/quillpost/data");
    put("bin/quillpost", program("old program"), 0755);
    for (int i = 0; i < kDataFiles; ++i) put(data_name(i), "old " + std::to_string(i), 0644);
    give_to(kNobody);
  };
  put_old_version();
  auto entries = good_package();
  for (int i = 0; i < kDataFiles; ++i)
    entries.push_back(file(data_name(i), "new " + std::to_string(i)));
  entries.push_back(file("share/quillpost/data/added", "new"));
  const auto package = tar_of(entries);
  int unconfirmed_outcomes = 0;
  for (int round = 0; round < kStagingRounds + kSwapRounds; ++round) {
    const bool in_swap = round >= kStagingRounds;
    // The journal moves into place before the first file is written; the program is the first
    // file renamed into place.
    const std::string watched = in_swap ? "quillpost" : ".quillpost-install.json";
    // Dense at the first renames, then longer, up to past the installation's end.
    const auto delay = std::chrono::microseconds(
        in_swap ? static_cast<long>(40 * std::pow(1.25, round - kStagingRounds)) : round * 400);
    int notify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(inotify_add_watch(notify, (prefix_ / "bin").c_str(), IN_MOVED_TO), 0);
    pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
      _exit(install_package(package, prefix_, expected()).ok() ? 0 : 1);
    }
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    while (!seen) {
      ssize_t count = read(notify, buffer, sizeof buffer);
      ASSERT_GT(count, 0);
      for (char* at = buffer; at < buffer + count;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0 && watched == event->name) seen = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    for (auto until = std::chrono::steady_clock::now() + delay;
         std::chrono::steady_clock::now() < until;) {
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(notify);

    // In every other round the first start is killed too, at a moment of its own, while it
    // repairs; the next start finishes its work.
    if (round % 2 == 1) {
      pid_t repair = fork();
      if (repair == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        (void)recover_interrupted_installation(prefix_);
        _exit(0);
      }
      for (auto until =
               std::chrono::steady_clock::now() + std::chrono::microseconds((round * 97) % 2000);
           std::chrono::steady_clock::now() < until;) {
      }
      kill(repair, SIGKILL);
      waitpid(repair, nullptr, 0);
    }
    const bool repair_left = fs::exists(prefix_ / "bin/.quillpost-install.json");
    Status started = unprivileged([&]() -> Status {
      auto repaired = recover_interrupted_installation(prefix_);
      return repaired ? error(*repaired) : Status();
    });
    ASSERT_EQ(started.ok(), !repair_left) << "round " << round << ": " << started.error();
    if (repair_left) {
      const std::string line = started.error();
      EXPECT_TRUE(line.starts_with("[updates] ")) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_EQ(line.find("could not"), std::string::npos) << line;
      if (line.find("never confirmed") != std::string::npos) ++unconfirmed_outcomes;
    }
    ASSERT_EQ(read_text(prefix_ / "bin/quillpost"), program("old program")) << "round " << round;
    for (int i = 0; i < kDataFiles; ++i) {
      ASSERT_EQ(read_text(prefix_ / data_name(i)), "old " + std::to_string(i))
          << "round " << round << ", file " << i;
    }
    EXPECT_FALSE(fs::exists(prefix_ / "share/quillpost/data/added")) << "round " << round;
    EXPECT_FALSE(fs::exists(prefix_ / "share/applications")) << "round " << round;
    EXPECT_FALSE(fs::exists(prefix_ / "share/icons")) << "round " << round;
    for (const auto& [path, description] : snapshot(prefix_)) {
      EXPECT_EQ(path.find(".quillpost-"), std::string::npos) << path << ", round " << round;
    }
    put_old_version();
  }
  // Some kills fell after the installation's end.
  EXPECT_GT(unconfirmed_outcomes, 0);
}

TEST_F(InstallerTest, APrefixThisAccountCannotWriteIsLeftToThePackageManager) {
  chmod((prefix_ / "bin").c_str(), 0555);
  const auto before = snapshot(root_);
  Status status = install(good_package());
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("Update it through the system's package manager"),
            std::string::npos)
      << status.error();
  EXPECT_EQ(snapshot(root_), before);
}

TEST(InstallPrefixTest, IsTheFolderAboveBin) {
  EXPECT_EQ(*install_prefix_of("/home/a/.local/bin/quillpost"), fs::path("/home/a/.local"));
  EXPECT_FALSE(install_prefix_of("/opt/quillpost/quillpost").ok());
  EXPECT_FALSE(install_prefix_of("").ok());
}

}  // namespace
}  // namespace quillpost::platform::updater
