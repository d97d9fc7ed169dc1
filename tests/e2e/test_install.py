"""A real `cmake --install` into a prefix of its own, read as a user's desktop reads it: the
desktop lists the program among the handlers of mailto: links, and its entry starts the
installed program whatever PATH holds."""

import os
import shutil
import subprocess
import tempfile
import unittest

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib

ENTRY = "com.quillpost.desktop.desktop"


class InstallTest(unittest.TestCase):
    def test_an_install_registers_the_program_with_the_desktop(self):
        binary = os.environ.get("QUILLPOST_BINARY")
        if not binary:
            raise unittest.SkipTest("QUILLPOST_BINARY does not name the build's program")
        for tool in ("update-desktop-database", "gtk-update-icon-cache", "gio"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        build = os.path.dirname(os.path.dirname(os.path.abspath(binary)))
        tmp = tempfile.mkdtemp(prefix="quillpost-install-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        # A prefix whose path needs quoting in an Exec line, and escaping inside the quotes (a
        # backslash too, but CMake's install takes that for a folder separator).
        prefix = os.path.join(tmp, 'my "pre$fix`')
        quiet = {"stdout": subprocess.DEVNULL, "check": True}
        subprocess.run(["cmake", "--build", build, "--target", "quillpost"], **quiet)
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], **quiet)

        # The desktop's own view: GIO's handlers of the scheme, from the prefix's share folder
        # alone, as the default-applications settings build their lists.
        home = os.path.join(tmp, "home")
        env = {"PATH": "/usr/bin:/bin", "HOME": home,
               "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_DATA_DIRS": os.path.join(prefix, "share")}
        listed = subprocess.run(["gio", "mime", "x-scheme-handler/mailto"], env=env,
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("Registered applications:\n\t" + ENTRY, listed)
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor",
                                                    "icon-theme.cache")))

        # Exec names the installed program itself, so PATH need not hold the prefix. Read as
        # GIO reads it: the key file's string escapes first, then the quoting of the words.
        entry = GLib.KeyFile()
        entry.load_from_file(os.path.join(prefix, "share", "applications", ENTRY),
                             GLib.KeyFileFlags.NONE)
        _, argv = GLib.shell_parse_argv(entry.get_string("Desktop Entry", "Exec"))
        self.assertEqual(argv, [os.path.join(prefix, "bin", "quillpost"), "%u"])
        self.assertTrue(os.access(argv[0], os.X_OK))


if __name__ == "__main__":
    unittest.main()
