/*
 * Checks the login launcher that registers the program through an autostart desktop entry in a
 * temporary folder. Enabling writes the entry, the enabled check reads its Hidden and
 * X-GNOME-Autostart-enabled keys, and disabling deletes it. parse_exec plays the desktop's part,
 * reading the Exec value back into arguments, so odd paths can be shown to round-trip. Further
 * cases cover entries switched off by the desktop, a file or folder where a folder or entry should
 * be, an oversized entry, and how autostart_entry_path picks the folder from XDG_CONFIG_HOME or
 * HOME.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "quillpost/platform/login_launch.h"
#include "scoped_env.h"

namespace quillpost::platform {
namespace {

namespace fs = std::filesystem;

// Makes a folder with a unique name through mkdtemp, and deletes it with all its contents on
// destruction.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillpost-autostart-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code code;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, code);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes) {
  // Truncates earlier content, so a test can write each case over the same entry in turn.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a desktop makes of an Exec value, by the desktop entry rules: the key file's string
// escapes first, then the quoting of each argument, then %% as a literal %.
std::vector<std::string> parse_exec(std::string_view value) {
  // First pass, for the key file: a backslash and the next character become one character. \s
  // gives a space, any other escaped character stands for itself (a backslash included), and a
  // backslash at the very end is kept.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      unescaped += next == 'n'   ? '\n'
                   : next == 't' ? '\t'
                   : next == 'r' ? '\r'
                   : next == 's' ? ' '
                                 : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> argv;
  std::string current;
  // quoted holds while inside double quotes; any records that an argument has begun, so an empty
  // pair of quotes yields an empty argument while runs of spaces yield none.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (quoted) {
      // Inside quotes a backslash takes the next character literally and %% becomes one %; outside
      // quotes neither rule applies.
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      // A space outside quotes ends the current argument; exchange hands it over and leaves
      // current empty.
      if (any) argv.push_back(std::exchange(current, {}));
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  // The last argument has no space after it.
  if (any) argv.push_back(current);
  return argv;
}

std::string exec_line(const std::string& entry) {
  // Exec is matched only after a newline, so it is never the first line; 6 skips the text \nExec=.
  // With no newline after the value, the substring runs to the end.
  std::size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  at += 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

class AutostartTest : public ::testing::Test {
 protected:
  std::shared_ptr<LoginLaunch> entry_for(fs::path executable,
                                         std::vector<std::string> arguments = {}) {
    return make_autostart_login_launch(entry, "Quillpost", std::move(executable),
                                       std::move(arguments));
  }

  // Declared before autostart and entry, so the folder exists when their initialisers call
  // folder.path(); members are initialised in declaration order.
  TempFolder folder;
  fs::path autostart = folder.path() / "autostart";
  fs::path entry = autostart / "com.quillpost.desktop.desktop";
};

TEST_F(AutostartTest, EnablingWritesAnEntryThatRunsTheProgramWithoutArguments) {
  auto launcher = entry_for("/usr/bin/quillpost");
  // Nothing exists under the temporary folder yet; enabling creates the autostart folder as well
  // as the entry.
  EXPECT_EQ(launcher->login_launch_enabled().value(), false);
  ASSERT_TRUE(launcher->enable_login_launch());
  // The path is quoted in Exec even without spaces, and no arguments follow it.
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Quillpost\nExec=\"/usr/bin/quillpost\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(launcher->login_launch_enabled().value(), true);
  ASSERT_TRUE(launcher->enable_login_launch());  // again: the same entry
  EXPECT_EQ(launcher->login_launch_enabled().value(), true);
  // The second enable rewrote the same file instead of adding one; the folder holds just the one
  // entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);
}

TEST_F(AutostartTest, ExecQuotesEveryPathSoTheDesktopRunsThatPath) {
  // Paths with a space, a quote and a backtick, $ and field codes, backslashes, a tab, shell
  // characters and a newline.
  for (const std::string path :
       {"/opt/Quill Post/bin/quillpost", "/home/a\"b/quill`post", "/srv/$HOME/%u/%%/q",
        "/tmp/back\\slash/and\\\\two", "/tmp/tab\there", "/tmp/it's (new)/q;rm -rf ~",
        "/tmp/line\nbreak/q"}) {
    auto launcher = entry_for(path);
    ASSERT_TRUE(launcher->enable_login_launch()) << path;
    const std::string entry_text = read_file(entry);
    const std::string exec = exec_line(entry_text);
    // Reading the Exec value back must give exactly one argument, the path unchanged.
    EXPECT_EQ(parse_exec(exec), std::vector<std::string>{path}) << exec;
    // The entry stays one key a line, and no field code is left in it.
    EXPECT_EQ(std::count(entry_text.begin(), entry_text.end(), '\n'), 6) << exec;
  }
  // Every argument is quoted, % is doubled, and $ gets a backslash, which the key file's escaping
  // then doubles. parse_exec reverses this: \\$ becomes \$, then the quote rule gives $.
  EXPECT_EQ(desktop_entry_exec({"/a b/%f", "$x"}), R"("/a b/%%f" "\\$x")");
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled) {
  auto launcher = entry_for("/usr/bin/quillpost");
  fs::create_directories(autostart);
  // Hidden=true, including with spaces around = and a CRLF ending, or
  // X-GNOME-Autostart-enabled=false, switches the entry off. The same keys in another group or in
  // a comment do not, and an empty file counts as enabled.
  const std::pair<const char*, bool> entries[] = {
      {"[Desktop Entry]\nExec=quillpost\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=quillpost\nHidden = true\r\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=quillpost\n[Desktop Action x]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=quillpost\n", true},
      {"", true},
  };
  for (const auto& [text, enabled] : entries) {
    write_file(entry, text);
    EXPECT_EQ(launcher->login_launch_enabled().value(), enabled) << text;
  }
  // Enabling replaces a switched-off entry with one that runs.
  write_file(entry, "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(launcher->enable_login_launch());
  EXPECT_EQ(launcher->login_launch_enabled().value(), true);
}

TEST_F(AutostartTest, DisablingRemovesOnlyThatEntry) {
  auto launcher = entry_for("/usr/bin/quillpost");
  // With nothing to delete, disabling still succeeds.
  ASSERT_TRUE(launcher->disable_login_launch());  // nothing to remove
  ASSERT_TRUE(launcher->enable_login_launch());
  // Another entry in the same folder must survive disabling.
  write_file(autostart / "other.desktop", "[Desktop Entry]\n");
  ASSERT_TRUE(launcher->disable_login_launch());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(autostart / "other.desktop"));
  EXPECT_EQ(launcher->login_launch_enabled().value(), false);
  ASSERT_TRUE(launcher->disable_login_launch());
}

TEST_F(AutostartTest, WhatIsNoEntryIsReportedAndLeftAlone) {
  auto launcher = entry_for("/usr/bin/quillpost");
  // The autostart folder is a file: nothing can be registered, and nothing is.
  write_file(autostart, "not a folder");
  // With a file where the autostart folder should be, enabling fails and the error names that
  // path.
  Status enabled = launcher->enable_login_launch();
  ASSERT_FALSE(enabled);
  EXPECT_THAT(enabled.error(), ::testing::HasSubstr(autostart.string()));
  // The enabled check gives false here, not an error, and disabling succeeds without touching the
  // file.
  EXPECT_EQ(launcher->login_launch_enabled().value(), false);
  EXPECT_TRUE(launcher->disable_login_launch());
  EXPECT_EQ(read_file(autostart), "not a folder");
  fs::remove(autostart);

  // A folder under the entry's name is not removed.
  fs::create_directories(entry / "inside");
  // A folder at the entry's path makes disabling fail instead of deleting it, and makes the
  // enabled check give an error instead of a value.
  EXPECT_FALSE(launcher->disable_login_launch());
  EXPECT_FALSE(launcher->login_launch_enabled().ok());
  EXPECT_TRUE(fs::exists(entry / "inside"));
  fs::remove_all(entry);

  // An entry of many megabytes is not read.
  write_file(entry, std::string(8 * 1024 * 1024, '#'));
  Result<bool> huge = launcher->login_launch_enabled();
  ASSERT_FALSE(huge.ok());
  // The test fixes no limit; it shows only that 8 MiB is over it and that the error says so.
  EXPECT_THAT(huge.error(), ::testing::HasSubstr("larger than"));
}

using quillpost::testing::ScopedEnv;

TEST(AutostartPath, TheEntryIsInTheAutostartFolderOfTheConfigHome) {
  ScopedEnv config("XDG_CONFIG_HOME", "/home/u/.cfg");
  // The entry is <config home>/autostart/<id>.desktop.
  EXPECT_EQ(autostart_entry_path("com.quillpost.desktop"),
            fs::path("/home/u/.cfg/autostart/com.quillpost.desktop.desktop"));
}

TEST(AutostartPath, WithoutAConfigFolderEnablingIsRefusedAndNothingIsWritten) {
  // As for the appearance: a relative or missing HOME and no XDG_CONFIG_HOME leave no per-user
  // place, and the working folder is none.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnv unset_home("HOME", home);
    // No per-user folder gives no path at all.
    std::optional<fs::path> path = autostart_entry_path("com.quillpost.desktop");
    EXPECT_EQ(path, std::nullopt) << home.value_or("unset");
    // A launcher built without a path: enabling fails with this message, the check reports false,
    // and disabling succeeds with nothing to do.
    auto launcher = make_autostart_login_launch(path, "Quillpost", "/usr/bin/quillpost", {});
    Status enabled = launcher->enable_login_launch();
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error(), "No config folder to put the autostart entry in");
    EXPECT_EQ(launcher->login_launch_enabled().value(), false);
    EXPECT_TRUE(launcher->disable_login_launch().ok());
  }
}

}  // namespace
}  // namespace quillpost::platform
