// The desktop entries of an update package, pointed at the program of the prefix they go to.
#include <gtest/gtest.h>

#include <string>

#include "installed_desktop_entry.h"

namespace quillpost::platform::updater {
namespace {

// Only Exec keys, in any group and with spaces around the equals sign, get their program replaced;
// env and its assignments stay before the new path, and arguments and line endings after the
// program are kept, while lines with no program are left as they are.
TEST(InstalledDesktopEntry, ExecStartsThePrefixProgramWithItsArgumentsKept) {
  struct Case {
    const char* name;
    std::string entry;
    std::string program;
    std::string expected;
  };
  // In the expected text the new path is quoted: a dollar sign or quote in it appears after two
  // backslashes, each backslash becomes four, and a percent sign is doubled.
  const Case cases[] = {
      {"a plain Exec", "[Desktop Entry]\nName=Quillpost\nExec=quillpost %u\nIcon=q\n",
       "/home/ana/.local/bin/quillpost",
       "[Desktop Entry]\nName=Quillpost\nExec=\"/home/ana/.local/bin/quillpost\" %u\nIcon=q\n"},
      {"a quoted program with a space, into a prefix that needs quoting",
       "[Desktop Entry]\nExec=\"/srv/release stage/bin/quillpost\" --name \"a \\\\\"b\\\\\"\" %u\n",
       "/opt/my $5 \"mail\"/bin/quillpost",
       "[Desktop Entry]\nExec=\"/opt/my \\\\$5 \\\\\"mail\\\\\"/bin/quillpost\" --name "
       "\"a \\\\\"b\\\\\"\" %u\n"},
      {"a percent sign and a backslash in the prefix",
       "[Desktop Entry]\nExec=/stage/bin/quillpost %u\n", "/opt/100%\\q/bin/quillpost",
       "[Desktop Entry]\nExec=\"/opt/100%%\\\\\\\\q/bin/quillpost\" %u\n"},
      {"env and its assignments before the program",
       "[Desktop Entry]\nExec=env GDK_BACKEND=x11 /stage/bin/quillpost %u\n",
       "/usr/local/bin/quillpost",
       "[Desktop Entry]\nExec=env GDK_BACKEND=x11 \"/usr/local/bin/quillpost\" %u\n"},
      {"no Exec line", "[Desktop Entry]\nTryExec=/stage/bin/quillpost\nX-Exec=quillpost\n",
       "/usr/local/bin/quillpost",
       "[Desktop Entry]\nTryExec=/stage/bin/quillpost\nX-Exec=quillpost\n"},
      {"a Desktop Action group's Exec too",
       "[Desktop Entry]\nExec=/stage/bin/quillpost %u\nActions=compose;\n\n"
       "[Desktop Action compose]\nName=Compose\nExec = /stage/bin/quillpost mailto:\r\n",
       "/p/bin/quillpost",
       "[Desktop Entry]\nExec=\"/p/bin/quillpost\" %u\nActions=compose;\n\n"
       "[Desktop Action compose]\nName=Compose\nExec = \"/p/bin/quillpost\" mailto:\r\n"},
      {"an Exec that names no program", "[Desktop Entry]\nExec=env A=1\nExec=\"open\n",
       "/p/bin/quillpost", "[Desktop Entry]\nExec=env A=1\nExec=\"open\n"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(with_installed_program(test.entry, test.program), test.expected) << test.name;
  }
}

// Only files ending in .desktop under share/applications, subfolders included, count; another file
// there or a .desktop file elsewhere does not.
TEST(InstalledDesktopEntry, IsAnEntryUnderApplications) {
  EXPECT_TRUE(is_desktop_entry("share/applications/com.quillpost.desktop.desktop"));
  EXPECT_TRUE(is_desktop_entry("share/applications/kde/quillpost.desktop"));
  EXPECT_FALSE(is_desktop_entry("share/applications/mimeinfo.cache"));
  EXPECT_FALSE(is_desktop_entry("share/quillpost/com.quillpost.desktop.desktop"));
}

}  // namespace
}  // namespace quillpost::platform::updater
