"""A real `cmake --install` into a prefix of its own, read as a user's desktop reads it: the
desktop lists the program among the handlers of mailto: links, and its entry starts the
installed program whatever PATH holds."""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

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
        # A prefix whose path needs quoting in an Exec line.
        prefix = os.path.join(tmp, "my prefix")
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

        # Exec names the installed program itself, so PATH need not hold the prefix.
        with open(os.path.join(prefix, "share", "applications", ENTRY)) as f:
            execs = [line[len("Exec="):] for line in f.read().splitlines()
                     if line.startswith("Exec=")]
        self.assertEqual(len(execs), 1, execs)
        argv = shlex.split(execs[0])
        self.assertEqual(argv, [os.path.join(prefix, "bin", "quillpost"), "%u"])
        self.assertTrue(os.access(argv[0], os.X_OK))


if __name__ == "__main__":
    unittest.main()
