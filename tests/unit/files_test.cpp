/*
 * Tests the file helpers against a fresh temporary folder for each test: whole-file reads and
 * writes, clearing leftover temporaries, error texts, folder trees, moves, the config and
 * downloads folders taken from the environment, and where the running executable and its resources
 * are found. FilesTest makes a unique folder with mkdtemp before each test and removes the whole
 * tree afterwards, so no test sees another's files. The environment tests put each ScopedEnv in
 * its own block, expecting a variable's value, or its absence, to hold only for that block.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/files.h"
#include "scoped_env.h"

namespace quillpost::platform {
namespace {

using quillpost::testing::ScopedEnv;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing six X characters in place, so the pattern must be a writable
    // buffer, which non-const std::string::data() gives.
    std::string pattern = (fs::path(::testing::TempDir()) / "files_test.XXXXXX").string();
    // A null result means no folder was made, and the fatal assertion keeps the test body from
    // running against an empty root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  // remove_all deletes symlinks themselves rather than their targets, so the link tests below
  // cannot reach outside root through it.
  void TearDown() override { fs::remove_all(root); }

  static void put(const fs::path& path, std::string_view text) {
    // Binary mode writes the bytes exactly and truncates an existing file; the temporary stream is
    // flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root;
};

TEST_F(FilesTest, WriteThenReadRoundTrip) {
  fs::path file = root / "state.json";
  // Five bytes with an embedded zero and a 0xff byte; the explicit length keeps the constructor
  // from stopping at the zero, so the round trip covers binary data rather than C strings.
  std::string bytes("a\0b\xff\n", 5);
  ASSERT_TRUE(write_whole_file(file, bytes).ok());
  EXPECT_EQ(read_whole_file(file).value(), bytes);

  // Overwriting with fewer bytes shows that no tail of the old contents is left after the new
  // ones.
  ASSERT_TRUE(write_whole_file(file, "shorter").ok());
  EXPECT_EQ(read_whole_file(file).value(), "shorter");

  // An empty write still leaves a file that reads back as empty, not a missing one.
  ASSERT_TRUE(write_whole_file(file, "").ok());
  EXPECT_EQ(read_whole_file(file).value(), "");

  // Only the file itself is left: the temporary copy was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  // The new file must have the permissions a freshly created file gets: 0666 with the process
  // umask bits cleared.
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to zero and restored at once; with a mask
  // of 022 the expected bits are 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(FilesTest, LeftoverTemporariesOfOneFileAreRemoved) {
  const fs::path file = root / "appearance.json";
  put(file, "kept");
  // Every name in this list must be removed and every name in the next must stay; the kept names
  // change one thing at a time: case, length, a character outside the set, a missing dot, or
  // another file's prefix.
  const std::vector<std::string> leftovers = {
      "appearance.json.quillpost-tmp-aB3xYz", "appearance.json.quillpost-tmp-backup",
      // Earlier versions' "{name}.XXXXXX", where the six characters are mkstemp's
      "appearance.json.aB3xYz", "appearance.json.0a1b2c", "appearance.json.ABCdef"};
  const std::vector<std::string> others = {
      "appearance.json.backup",  // the user's words and numbers
      "appearance.json.Backup",
      "appearance.json.BACKUP",
      "appearance.json.bak001",
      "appearance.json.000000",
      "appearance.json.aB3xY",                // five characters: not a temporary of it
      "appearance.json.aB3xYz7",              // seven
      "appearance.json.aB-xYz",               // a character mkstemp does not write
      "appearance.jsonXaB3xYz",               // no dot
      "appearance.json.quillpost-tmp-aB3xY",  // five after the mark
      ".window-state.json.aB3xYz",            // another file's
      ".window-state.json.quillpost-tmp-aB3xYz"};
  // All these files are written empty, so only their names decide what is removed.
  for (const auto& name : leftovers) put(root / name, "");
  for (const auto& name : others) put(root / name, "");
  fs::create_directory(root / "appearance.json.quillpost-tmp-folder");  // a folder is never removed
  // A symlink whose name carries the tmp mark and points at the real file must survive, and so
  // must its target, whose contents are checked below.
  fs::create_symlink(root / "appearance.json", root / "appearance.json.quillpost-tmp-linkXX");
  remove_leftover_temporaries(file);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(root / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(root / name)) << name;
  EXPECT_TRUE(fs::is_directory(root / "appearance.json.quillpost-tmp-folder"));
  EXPECT_TRUE(fs::is_symlink(root / "appearance.json.quillpost-tmp-linkXX"));
  // The file the temporaries belong to keeps its contents.
  EXPECT_EQ(read_whole_file(file).value(), "kept");
  // No expectation follows: the call must simply return for a parent folder that does not exist.
  remove_leftover_temporaries(root / "missing" / "appearance.json");  // no folder: nothing
}

// Each error text is the operation word, the path, a colon and the system's message, so the
// expectations compare whole strings.
TEST_F(FilesTest, FailuresNameTheOperationAndPath) {
  fs::path missing = root / "nope" / "file.txt";
  auto read = read_whole_file(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "open " + missing.string() + ": No such file or directory");

  Status write = write_whole_file(missing, "x");
  ASSERT_FALSE(write.ok());
  // A write into a missing folder fails with write as the operation, so no parent folder is
  // created along the way.
  EXPECT_EQ(write.error(), "write " + missing.string() + ": No such file or directory");

  Status gone = delete_file(missing);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "delete " + missing.string() + ": No such file or directory");

  fs::create_directory(root / "folder");
  auto folder = read_whole_file(root / "folder");
  ASSERT_FALSE(folder.ok());
  // Opening a folder read-only succeeds on Linux, so the failure shows up at the read step with
  // the EISDIR message.
  EXPECT_EQ(folder.error(), "read " + (root / "folder").string() + ": Is a directory");
  // delete_file refuses a folder, and the check on the next line confirms the folder was left in
  // place.
  EXPECT_FALSE(delete_file(root / "folder").ok()) << "a folder is not a file";
  EXPECT_TRUE(file_exists(root / "folder"));
}

TEST_F(FilesTest, FolderTreesAreCreatedAndDeleted) {
  fs::path deep = root / "a" / "b" / "c";
  ASSERT_TRUE(create_folder_tree(deep).ok());
  // Creating the same tree again must succeed, so an existing folder is not an error.
  ASSERT_TRUE(create_folder_tree(deep).ok()) << "an existing tree is fine";
  put(deep / "file", "x");
  put(root / "a" / "other", "y");

  // The tree holds a file two levels down and another beside it, so deletion must recurse; root
  // itself must survive.
  ASSERT_TRUE(delete_folder_tree(root / "a").ok());
  EXPECT_FALSE(file_exists(root / "a"));
  EXPECT_TRUE(file_exists(root));

  put(root / "plain", "z");
  // A plain file in the way of the path makes creation fail.
  EXPECT_FALSE(create_folder_tree(root / "plain" / "sub").ok());
}

TEST_F(FilesTest, MoveReplacesTheTargetAndKeepsTheBytes) {
  put(root / "from", "new");
  put(root / "to", "old");
  // The move replaces an existing target, and its bytes become those of the source.
  ASSERT_TRUE(move_file(root / "from", root / "to").ok());
  EXPECT_FALSE(file_exists(root / "from"));
  EXPECT_EQ(read_whole_file(root / "to").value(), "new");

  // from is already gone after the first move, so this move fails; the error text must name both
  // paths, and the earlier target is left as it was.
  Status missing = move_file(root / "from", root / "elsewhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find((root / "from").string()), std::string::npos);
  EXPECT_NE(missing.error().find((root / "elsewhere").string()), std::string::npos);
  EXPECT_EQ(read_whole_file(root / "to").value(), "new");
}

TEST_F(FilesTest, ConfigFolderFollowsXdgConfigHome) {
  ScopedEnv home("HOME", root.string());
  {
    ScopedEnv config("XDG_CONFIG_HOME", (root / "cfg").string());
    // An absolute XDG_CONFIG_HOME is used as it is, with the given folder name appended.
    EXPECT_EQ(find_config_folder("com.quillpost.desktop"), root / "cfg" / "com.quillpost.desktop");
  }
  {
    // With the variable unset, the folder falls back to HOME/.config.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(find_config_folder("com.quillpost.desktop"),
              root / ".config" / "com.quillpost.desktop");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
    EXPECT_EQ(find_config_folder("com.quillpost.desktop"),
              root / ".config" / "com.quillpost.desktop");
    // Asking again gives the same answer, so the ignored relative value has no effect on a later
    // call.
    EXPECT_EQ(find_config_folder("com.quillpost.desktop"),
              root / ".config" / "com.quillpost.desktop");
  }
}

TEST_F(FilesTest, NoConfigFolderWithoutAnAbsoluteConfigHomeOrHome) {
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // An unset, empty or relative HOME each gives no config folder when XDG_CONFIG_HOME is unset:
  // the answer is nullopt rather than a relative path.
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative")}) {
    ScopedEnv unset_home("HOME", home);
    EXPECT_EQ(find_config_folder("com.quillpost.desktop"), std::nullopt) << home.value_or("unset");
  }
  // HOME is not needed at all when XDG_CONFIG_HOME is absolute.
  ScopedEnv unset_home("HOME", std::nullopt);
  ScopedEnv absolute("XDG_CONFIG_HOME", (root / "cfg").string());
  EXPECT_EQ(find_config_folder("com.quillpost.desktop"), root / "cfg" / "com.quillpost.desktop");
}

TEST_F(FilesTest, SmallFileReadsStopAtTheLimit) {
  // The Status is tested directly here, relying on its conversion to bool.
  ASSERT_TRUE(write_whole_file(root / "five", "12345"));
  // The limit is inclusive: a five-byte file passes a limit of 5 and fails a limit of 4 with the
  // size in the text.
  EXPECT_EQ(read_small_file(root / "five", 5).value(), "12345");
  Result<std::string> over = read_small_file(root / "five", 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "read " + (root / "five").string() + ": larger than 4 bytes");
  // A folder is refused with its own error text instead of being read.
  EXPECT_EQ(read_small_file(root, 100).error(), "read " + root.string() + ": not a regular file");
  EXPECT_FALSE(read_small_file(root / "missing", 100).ok());
}

TEST_F(FilesTest, DownloadsFolderFromUserDirs) {
  ScopedEnv home("HOME", root.string());
  ScopedEnv config("XDG_CONFIG_HOME", (root / "cfg").string());
  // With no user-dirs.dirs under the config folder, the default is HOME/Downloads.
  EXPECT_EQ(downloads_folder().value(), root / "Downloads") << "no user-dirs.dirs";
  // Looking the folder up also creates it.
  EXPECT_TRUE(fs::is_directory(root / "Downloads")) << "a missing folder is created";

  fs::create_directories(root / "cfg");
  // Each case is a user-dirs.dirs text and the folder it must give: commented lines are skipped,
  // $HOME expands to HOME, an absolute path is used as it is, and a relative path, an unterminated
  // quote or a missing XDG_DOWNLOAD_DIR line falls back to HOME/Downloads.
  struct {
    std::string contents;
    fs::path expected;
  } const cases[] = {
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", root / "Fetched"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"" + (root / "abs").string() + "\"\n",
       root / "abs"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", root},
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", root / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", root / "Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", root / "Downloads"},
  };
  for (const auto& c : cases) {
    // The file is rewritten for each case, and each expected folder lies under root, where it can
    // be created.
    put(root / "cfg" / "user-dirs.dirs", c.contents);
    EXPECT_EQ(downloads_folder().value(), c.expected) << c.contents;
  }

  // A file where the folder should be, or a folder that cannot be made, is no Downloads folder.
  put(root / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/plain\"\n");
  // plain is a file where the folder should be, so the lookup fails instead of falling back to the
  // default.
  put(root / "plain", "x");
  EXPECT_FALSE(downloads_folder().ok());
  put(root / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/plain/below\"\n");
  // A folder below a plain file cannot be made, so this lookup fails too.
  EXPECT_FALSE(downloads_folder().ok());
}

TEST(ProcessPaths, ExecutableAndResources) {
  fs::path exe = current_executable_path();
  ASSERT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::exists(exe));
  // The tests run in the build tree, so resources come from the source tree.
  EXPECT_TRUE(in_build_tree(exe.parent_path()));
  // QUILLPOST_SOURCE_DIR comes from outside this file; running from the build tree, resources
  // resolve under it.
  EXPECT_EQ(resource_path("sounds/quillpost-new-mail.wav"),
            fs::path(QUILLPOST_SOURCE_DIR) / "sounds" / "quillpost-new-mail.wav");
}

TEST(ProcessPaths, OnlyTheBuildTreeItselfCountsAsTheBuildTree) {
  const fs::path exe = current_executable_path();
  fs::path tree = exe.parent_path();
  // Walks up from the executable's folder to the first folder holding CMakeCache.txt, the top of
  // the build tree; reaching the root path ends the loop.
  while (!fs::exists(tree / "CMakeCache.txt") && tree != tree.root_path()) {
    tree = tree.parent_path();
  }
  ASSERT_TRUE(fs::exists(tree / "CMakeCache.txt"));
  // A second tree outside the build tree, with subfolders named like build output folders, shows
  // that folder names alone do not count.
  const fs::path outside = fs::temp_directory_path() / "quillpost-files-test" / "build";
  fs::create_directories(outside / "src");
  fs::create_directories(outside / "target" / "debug");
  // A link left from a previous run is removed first so that create_directory_symlink can succeed.
  fs::remove(outside.parent_path() / "tree-link");
  fs::create_directory_symlink(tree, outside.parent_path() / "tree-link");
  // The inside cases include a path with .. that stays within the tree and one reached through a
  // symlink into it, so the check must compare resolved paths rather than text; the tree's parent,
  // the look-alike folders and system folders are outside.
  struct Case {
    fs::path folder;
    bool inside;
  } const cases[] = {
      {tree, true},
      {tree / "src", true},
      {tree / "src" / ".." / "tests", true},
      {outside.parent_path() / "tree-link" / "src", true},
      {tree.parent_path(), false},
      {outside / "src", false},  // named like a build folder, but another one
      {outside / "target" / "debug", false},
      {"/usr/bin", false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_build_tree(c.folder), c.inside) << c.folder;
  // Removes the look-alike tree and the link itself, not the build tree the link points to.
  fs::remove_all(outside.parent_path());
}

}  // namespace
}  // namespace quillpost::platform
