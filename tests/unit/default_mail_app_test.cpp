/*
 * Checks how the program decides whether it is the system's mailto handler and how it opens the
 * settings for default applications. The fixture routes commands through dispatch_command and
 * builds a private folder holding an executable script named quillpost, so handler paths can be
 * compared as real files through links, dot segments, copies and PATH lookups. Further tests cover
 * skipping an env prefix in a launch command, picking a desktop's default-apps settings program,
 * and the replies of the default_mail_app and make_default_mail_app commands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "default_apps_settings.h"
#include "dispatch.h"
#include "exec_line.h"
#include "mail_links.h"
#include "quillpost/platform/files.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using testing::ShellTest;

class DefaultMailAppTest : public ShellTest {
 protected:
  DefaultMailAppTest() {
    // Every command sent in a test reaches dispatch_command with this app.
    app.set_command_handler(
        [this](platform::PageCommand& command) { return dispatch_command(app, command); });
    // Clears any folder left by an earlier run under the same name before building bin and other
    // anew.
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "other");
    program = root / "bin" / "quillpost";
    // Gives bin an executable file named quillpost, the program every handler is compared with.
    std::ofstream(program) << "#!/bin/sh\n";
    ::chmod(program.c_str(), 0755);
  }
  ~DefaultMailAppTest() override { fs::remove_all(root); }

  // Sends the command with an empty object payload and runs the pending work, so the returned call
  // already holds the command's answer.
  testing::CommandCall call(std::string name) {
    testing::CommandCall sent = app.send_command(std::move(name), Json::object());
    app.run_pending();
    return sent;
  }

  // The test name and the process id keep the folder separate for each test and for runs in
  // parallel processes.
  const fs::path root =
      fs::temp_directory_path() /
      ("quillpost-mail-app-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
       std::to_string(::getpid()));
  fs::path program;
};

TEST_F(DefaultMailAppTest, TheHandlerIsComparedAsAFile) {
  fs::create_symlink(program, root / "other" / "mail-link");
  fs::copy_file(program, root / "other" / "copy");
  ::chmod((root / "other" / "copy").c_str(), 0755);
  // A PATH-style list searched left to right: other first, then bin.
  const std::string path = (root / "other").string() + ":" + (root / "bin").string();
  struct Case {
    std::string executable;
    bool runs_it;
  };
  // A name counts as this program only if it leads to the same file: a dot segment, a link and a
  // bare name found on the path all match, while a copy with the same bytes does not, and missing
  // or empty names never match.
  const Case cases[] = {
      {program.string(), true},
      {(root / "bin" / "." / "quillpost").string(), true},
      {(root / "other" / "mail-link").string(), true},  // a link to this program
      {"mail-link", true},                              // a bare name found on the path
      {"quillpost", true},
      {(root / "other" / "copy").string(), false},  // the same bytes, another file
      {"copy", false},
      {(root / "bin" / "Quillpost").string(), false},  // names differing in case are two files
      {"Quillpost", false},
      {"missing", false},
      {"", false},
      // Desktop entries quote the program; the quotes at the ends are not part of it.
      {"\"" + program.string() + "\"", true},
      {"\"quillpost\"", true},
      {"\"\"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handler_runs_program(c.executable, program, path), c.runs_it) << c.executable;
  }
}

TEST_F(DefaultMailAppTest, BareNamesAreLookedUpInPathOrder) {
  // A second executable named quillpost in other, which comes first on the path, must win over the
  // one in bin.
  std::ofstream(root / "other" / "quillpost") << "#!/bin/sh\n";
  ::chmod((root / "other" / "quillpost").c_str(), 0755);
  std::ofstream(root / "other" / "not-executable") << "x";
  EXPECT_EQ(resolve_handler_program("quillpost",
                                    (root / "other").string() + ":" + (root / "bin").string()),
            root / "other" / "quillpost");
  // A path entry that does not exist is skipped and the search goes on to bin.
  EXPECT_EQ(resolve_handler_program("quillpost", "/nonexistent:" + (root / "bin").string()),
            program);
  // A file found by name but not executable does not count.
  EXPECT_EQ(resolve_handler_program("not-executable", (root / "other").string()), std::nullopt);
  EXPECT_EQ(resolve_handler_program("quillpost", ""), std::nullopt);  // the working folder
}

// The command answers JSON true only when the mailto handler is the current executable; no
// handler, another program, or a failing handler lookup all answer false.
TEST_F(DefaultMailAppTest, AnswersWhetherTheMailtoHandlerIsThisProgram) {
  EXPECT_EQ(call("default_mail_app").json(), false);  // no handler
  app.scheme_handlers["mailto"] = platform::current_executable_path().string();
  EXPECT_EQ(call("default_mail_app").json(), true);
  // The app's event log must show that the handler was looked up for the mailto scheme.
  EXPECT_THAT(app.events, ::testing::Contains("default_scheme_handler mailto"));
  app.scheme_handlers["mailto"] = program.string();
  EXPECT_EQ(call("default_mail_app").json(), false);
  app.scheme_handlers["mailto"] = platform::current_executable_path().string();
  app.scheme_handler_failure = "the application lists cannot be read";
  EXPECT_EQ(call("default_mail_app").json(), false);
}

TEST_F(DefaultMailAppTest, ComparesWithTheProgramsPathAtTheCall) {
  // The path read at the call, not the one recorded at launch: a program moved while it runs
  // is the handler that names its new place.
  app.executable = root / "bin" / "moved-away";
  // executable is set to a name that matches nothing, so a match here can only come through
  // running_program, the path reported at the call.
  app.running_program = program;
  app.scheme_handlers["mailto"] = "\"" + program.string() + "\"";
  EXPECT_EQ(call("default_mail_app").json(), true);
  app.running_program.clear();  // the program's own path could not be read
  // When the program's own path cannot be read, the command answers JSON null, neither true nor
  // false.
  EXPECT_EQ(call("default_mail_app").json(), nullptr);
}

TEST(ProgramPathNow, IsTheRunningFilesPlaceWhileItIsThere) {
  // While the program file is in place, the recorded path passed in is not what comes back; the
  // current executable's path is.
  EXPECT_EQ(platform::program_path_now("/recorded/quillpost"), platform::current_executable_path());
}

TEST(LaunchedProgram, SkipsEnvItsOptionsAndItsAssignments) {
  using Words = std::vector<std::string>;
  // Each case pairs the words of a launch command with the program it runs. env, by bare name or
  // full path, is skipped together with its options, including those taking a separate value such
  // as -u X, --unset X and -C dir, and any NAME=value words; the first other word is the program.
  // A word starting with = has no name, so it is the program; env with nothing left, no words, or
  // an empty first word give none.
  const std::pair<Words, std::optional<std::string>> cases[] = {
      {{"/opt/q/bin/quillpost", "%u"}, "/opt/q/bin/quillpost"},
      {{"env", "GDK_BACKEND=x11", "/opt/q/bin/quillpost", "%u"}, "/opt/q/bin/quillpost"},
      {{"/usr/bin/env", "A=1", "B=", "quillpost"}, "quillpost"},
      {{"env", "quillpost", "A=1"}, "quillpost"},
      {{"env", "=x", "quillpost"}, "=x"},  // no name: not an assignment
      {{"env", "A=1"}, std::nullopt},
      {{"env"}, std::nullopt},
      {{"environment", "A=1"}, "environment"},
      {{"env", "-u", "X", "/opt/q/bin/quillpost", "%u"}, "/opt/q/bin/quillpost"},
      {{"env", "--unset=X", "-i", "A=1", "quillpost"}, "quillpost"},
      {{"env", "--unset", "X", "-uY", "quillpost"}, "quillpost"},
      {{"env", "-iu", "X", "-C", "/tmp", "--", "quillpost"}, "quillpost"},
      {{"env", "-u"}, std::nullopt},
      {{}, std::nullopt},
      {{""}, std::nullopt},
  };
  for (const auto& [words, program] : cases) {
    // Streams the first word so a failed case names its command.
    EXPECT_EQ(platform::launched_program(words), program) << (words.empty() ? "" : words[0]);
  }
}

TEST_F(DefaultMailAppTest, OpensTheSettingsPageAndChangesNothing) {
  // The command answers "settings" and opens the default-apps settings URL under the Quillpost
  // name; when opening fails, its message becomes the command's error.
  EXPECT_EQ(call("make_default_mail_app").json(), "settings");
  EXPECT_THAT(app.opened_urls,
              ::testing::ElementsAre("ms-settings:defaultapps?registeredAppUser=Quillpost"));
  app.open_failure = "no settings program for default applications is installed";
  EXPECT_EQ(call("make_default_mail_app").error(),
            "no settings program for default applications is installed");
}

TEST(DefaultAppsSettings, TheCurrentDesktopsOwnComesFirstElseTheFirstInstalled) {
  using platform::choose_default_apps_settings;
  // Makes an installed-check that reports only the listed program names as present.
  const auto installed_of = [](std::vector<std::string> names) {
    return [names](const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
  };
  const std::vector<std::string> all = {"gnome-control-center", "kcmshell6", "kcmshell5",
                                        "xfce4-mime-settings"};
  struct Case {
    std::string desktops;
    std::vector<std::string> installed;
    std::optional<std::vector<std::string>> argv;
  };
  // The desktop list is split on colons and matched regardless of case; the first listed desktop
  // with a known program wins when that program is installed, otherwise the first installed
  // program in the order of all. KDE prefers kcmshell6 and falls back to kcmshell5 with another
  // module name; nothing installed gives no program.
  const Case cases[] = {
      {"GNOME", all, std::vector<std::string>{"gnome-control-center", "default-apps"}},
      {"ubuntu:GNOME", all, std::vector<std::string>{"gnome-control-center", "default-apps"}},
      {"KDE", all, std::vector<std::string>{"kcmshell6", "kcm_componentchooser"}},
      {"kde",
       {"kcmshell5", "xfce4-mime-settings"},
       std::vector<std::string>{"kcmshell5", "componentchooser"}},
      {"XFCE", all, std::vector<std::string>{"xfce4-mime-settings"}},
      {"X-Cinnamon:XFCE", all, std::vector<std::string>{"xfce4-mime-settings"}},
      {"XFCE", {"kcmshell6"}, std::vector<std::string>{"kcmshell6", "kcm_componentchooser"}},
      {"", {"xfce4-mime-settings"}, std::vector<std::string>{"xfce4-mime-settings"}},
      {"LXQt",
       {"kcmshell5", "xfce4-mime-settings"},
       std::vector<std::string>{"kcmshell5", "componentchooser"}},
      {"GNOME", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<platform::SettingsProgram> chosen =
        choose_default_apps_settings(c.desktops, installed_of(c.installed));
    // ASSERT before dereferencing, so a missing program ends the case rather than reading an empty
    // optional.
    ASSERT_EQ(chosen.has_value(), c.argv.has_value()) << c.desktops;
    if (chosen) {
      EXPECT_EQ(chosen->argv, *c.argv) << c.desktops;
    }
  }
}

}  // namespace
}  // namespace quillpost
