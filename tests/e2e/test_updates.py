"""Update checks end to end: the real program installed into a temporary prefix with
cmake --install, built with this build folder's own update key, asks the stand-in update
endpoint, shows its message boxes, and installs a package signed here with minisign. The
package's program is a small stand-in that notes how the restart started it."""

import base64
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import unittest
import urllib.request

from harness import CONTROL, HOSTED, Session, Timeout, _kill_group, wait_until

BINARY_NAME = "quillpost-update-test"
STUB_NAME = "quillpost_update_stub"
LAUNCH_ARGS = ["mailto:updates@example.com"]
UP_TO_DATE = "You\u2019re up to date"
FAILED = "Couldn\u2019t check for updates"
OFFERED = "Update available"
BOX_TITLES = (UP_TO_DATE, FAILED, OFFERED, "Already checking")
# How long to watch for something that must not happen.
QUIET_S = 1.5
# A small laptop's screen, which every box has to fit.
SMALL_SCREEN = (1280, 720)
JOURNAL = os.path.join("bin", ".quillpost-install.json")
RESTORED = "[updates] The new version could not start; the previous version was put back"


def with_missing_interpreter(program):
    """The ELF program with the last letter of its interpreter's path changed: it passes every
    check of its header, and the kernel cannot start it."""
    data = bytearray(program)
    assert data[4] == 2 and data[5] == 1, "a 64-bit little-endian program"
    phoff = struct.unpack_from("<Q", data, 32)[0]
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
        if kind == 3:  # PT_INTERP, ending in a NUL byte
            data[offset + size - 2] = ord("X")
            return bytes(data)
    raise AssertionError("the program names no interpreter")


def with_missing_library(program):
    """The ELF program with the C library it needs renamed: the kernel starts it, and the
    dynamic loader ends it with status 127 before its main function."""
    assert program.count(b"libc.so.6\0") == 1, "the program names its C library once"
    return program.replace(b"libc.so.6\0", b"libQ.so.6\0")


def journal_of(prefix):
    with open(os.path.join(prefix, JOURNAL)) as f:
        return json.load(f)


def snapshot(root):
    """Every entry below root: its mode and, for files, the hash of its contents."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            digest = ""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, root)] = (info.st_mode, digest)
    return entries


class InstalledProgram(unittest.TestCase):
    """The program installed into a prefix of its own and started; the helpers its tests use."""
    session = None

    @classmethod
    def setUpClass(cls):
        binary = os.environ.get("QUILLPOST_BINARY")
        if not binary:
            raise unittest.SkipTest("QUILLPOST_BINARY does not name the build's program")
        cls.build = os.path.dirname(os.path.dirname(os.path.abspath(binary)))
        cls.key = os.path.join(cls.build, "update-test-key", "minisign.key")
        if not os.path.exists(cls.key):
            raise unittest.SkipTest(f"no update test key in {cls.build}")
        cls.tmp = tempfile.mkdtemp(prefix="quillpost-updates-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        cls.relaunched = os.path.join(cls.tmp, "relaunched-with")
        quiet = {"stdout": subprocess.DEVNULL, "check": True}
        # The default install takes the release program too; both are only linked here.
        subprocess.run(["cmake", "--build", cls.build, "--target", BINARY_NAME, "quillpost",
                        STUB_NAME], **quiet)
        with open(os.path.join(cls.build, "tests", STUB_NAME), "rb") as f:
            cls.stub = f.read()
        subprocess.run(["cmake", "--install", cls.build, "--prefix", cls.prefix], **quiet)
        subprocess.run(["cmake", "--install", cls.build, "--prefix", cls.prefix, "--component",
                        "update-test"], **quiet)
        cls.executable = os.path.join(cls.prefix, "bin", BINARY_NAME)
        saved = os.environ["QUILLPOST_BINARY"]
        os.environ["QUILLPOST_BINARY"] = cls.executable
        try:
            cls.session = Session(LAUNCH_ARGS, window_manager=True)
            cls.session.start()
        finally:
            os.environ["QUILLPOST_BINARY"] = saved
        cls.item = cls.session.wait_for_tray_item()

    @classmethod
    def tearDownClass(cls):
        if cls.session is not None:
            cls.session.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # Helpers ------------------------------------------------------------------------------

    def set_answer(self, answer):
        self.session.control("POST", "/update/answer", answer)

    def requests(self):
        return self.session.control("GET", "/update/requests")

    def serve_package(self, name, data):
        req = urllib.request.Request(f"{CONTROL}/update/package/{name}", data=data,
                                     method="POST")
        with urllib.request.urlopen(req, timeout=10) as r:
            r.read()

    def check_now(self):
        self.session.tray("click", "Check for Updates…", self.item)

    def wait_for_box(self, title, timeout=30):
        return self.session.wait_for_windows(1, title=title, timeout=timeout)[0]["id"]

    def close_box(self, title, wid):
        self.session.close_window(wid)
        wait_until(lambda: not self.session.windows(title), 10, f"the box {title!r} to close")

    def size_needed(self, wid):
        """The smallest size the box asks for, to show all of itself: width and height."""
        out = self.session._run(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
        found = re.search(r"program specified minimum size: (\d+) by (\d+)", out.stdout)
        self.assertIsNotNone(found, out.stdout)
        return int(found.group(1)), int(found.group(2))

    def accept_offer(self, wid):
        """Presses the default button, "Install and Restart", with the keyboard."""
        out = self.session._run(["xdotool", "windowactivate", "--sync", wid, "key",
                                 "--clearmodifiers", "Return"])
        self.assertEqual(out.returncode, 0, out.stderr)

    def package(self, version="0.9.0", arch=None, program=None, program_mode=0o755):
        """A package of the install tree: a new program that notes how it was started, a new
        desktop entry and a new resource file, with its manifest."""
        manifest = {"version": version, "target": "linux", "arch": arch or os.uname().machine}
        files = {
            "quillpost-update.json": (json.dumps(manifest).encode(), 0o644),
            f"bin/{BINARY_NAME}": (program or self.stub, program_mode),
            # The release built it into a staging prefix of its own.
            "share/applications/com.quillpost.desktop.desktop": (
                b"[Desktop Entry]\nType=Application\nName=Quillpost 0.9.0\n"
                b"Exec=\"/release/stage/bin/quillpost\" %u\n", 0o644),
            "share/quillpost/update-note.txt": (f"version {version}\n".encode(), 0o644),
        }
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as tar:
            for path, (data, mode) in files.items():
                info = tarfile.TarInfo(path)
                info.size = len(data)
                info.mode = mode
                info.mtime = int(time.time())
                tar.addfile(info, io.BytesIO(data))
        return out.getvalue(), files

    def signature_of(self, data):
        path = os.path.join(self.tmp, "package.tar")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", self.key, "-m", path, "-t", "quillpost 0.9.0"],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def offer(self, name, signature, version="0.9.0"):
        # "platforms" is a key this program does not read; it is ignored.
        self.set_answer({"mode": "offer", "offer": {
            "version": version, "url": f"{HOSTED}/updates/{name}", "signature": signature,
            "notes": "Test release", "pub_date": "2026-12-15T00:00:00Z", "platforms": {}}})

    def assert_refused(self, name, data, signature):
        """Offers the package, accepts it and sees the error box; the prefix is unchanged."""
        self.serve_package(name, data)
        self.offer(name, signature)
        before = snapshot(self.prefix)
        self.check_now()
        self.accept_offer(self.wait_for_box(OFFERED))
        self.close_box(FAILED, self.wait_for_box(FAILED))
        self.assertEqual(snapshot(self.prefix), before)
        self.assertTrue(self.session.program_running())

    def assert_no_box(self):
        time.sleep(QUIET_S)
        for title in BOX_TITLES:
            self.assertEqual(self.session.windows(title), [], title)



class UpdatesTest(InstalledProgram):
    # Tests, in order: the last one replaces the program ---------------------------------

    def test_1_the_automatic_check_is_silent_without_a_newer_version(self):
        endpoint = f"/api/desktop/update/linux/{os.uname().machine}/0.8.0"
        found = wait_until(lambda: [r for r in self.requests() if r["path"] == endpoint], 40,
                           "the automatic check 15 s after start")
        self.assertEqual(found[0]["accept"], "application/json")
        self.assert_no_box()
        self.assertNotIn("[updates]", self.session.stderr_text())

    def test_2_a_manual_check_without_a_newer_version_says_so(self):
        self.set_answer({"mode": "none"})
        self.check_now()
        self.close_box(UP_TO_DATE, self.wait_for_box(UP_TO_DATE))

    def test_3_a_broken_endpoint_gives_the_error_box(self):
        for answer in ({"mode": "garbage"}, {"mode": "reset"}, {"mode": "status", "status": 500},
                       {"mode": "redirect", "location": "file:///etc/passwd"},
                       {"mode": "huge"}):
            with self.subTest(answer=answer):
                self.set_answer(answer)
                self.check_now()
                self.close_box(FAILED, self.wait_for_box(FAILED))
        self.assertTrue(self.session.program_running())

    def test_3b_boxes_with_long_server_texts_stay_within_the_screen(self):
        # A valid semantic version of 48 KiB, and a package that holds another version, so that
        # the error box quotes the offered one.
        huge = "0.9.0-" + "a" * (48 * 1024)
        data, _ = self.package()
        self.serve_package("other-version.tar", data)
        self.offer("other-version.tar", self.signature_of(data), version=huge)
        before = snapshot(self.prefix)
        self.check_now()
        for title in (OFFERED, FAILED):
            wid = self.wait_for_box(title)
            width, height = self.size_needed(wid)
            self.assertLessEqual(width, SMALL_SCREEN[0], title)
            self.assertLessEqual(height, SMALL_SCREEN[1], title)
            if title == OFFERED:
                self.accept_offer(wid)
            else:
                self.close_box(title, wid)
        self.assertEqual(snapshot(self.prefix), before)

    def test_4_a_tampered_package_installs_nothing(self):
        data, _ = self.package()
        signature = self.signature_of(data)
        tampered = bytearray(data)
        tampered[len(tampered) // 3] ^= 0x01
        self.assert_refused("tampered.tar", bytes(tampered), signature)

    def test_4b_a_package_that_cannot_run_here_installs_nothing(self):
        other_machine = bytearray(self.stub)
        other_machine[18] ^= 0x7F  # e_machine
        for name, data in (
                ("other-arch.tar", self.package(arch="sparc64")[0]),
                ("no-exec-bit.tar", self.package(program_mode=0o644)[0]),
                ("other-machine.tar", self.package(program=bytes(other_machine))[0])):
            with self.subTest(package=name):
                self.assert_refused(name, data, self.signature_of(data))

    def test_4c_a_restart_that_cannot_start_the_new_program_starts_the_old_one(self):
        data, _ = self.package(program=with_missing_interpreter(self.stub))
        self.serve_package("no-interpreter.tar", data)
        self.offer("no-interpreter.tar", self.signature_of(data))
        before = snapshot(self.prefix)
        registrations = len(self.session.watcher_lines.lines)
        self.check_now()
        self.accept_offer(self.wait_for_box(OFFERED))
        wait_until(lambda: RESTORED in self.session.stderr_text(), 40, "the old version back")
        self.set_answer({"mode": "none"})
        # The old program starts again in the same process and registers its tray item again.
        watcher = self.session.watcher_lines
        wait_until(lambda: len(watcher.lines) > registrations, 40,
                   "the restarted program's tray item")
        self.assertTrue(self.session.program_running())
        self.assertEqual(snapshot(self.prefix), before)
        # Its first automatic check, 15 s after its start, finds nothing, so that it stays
        # out of the next test's way.
        endpoint = f"/api/desktop/update/linux/{os.uname().machine}/0.8.0"
        mark = len(self.requests())
        wait_until(lambda: [r for r in self.requests()[mark:] if r["path"] == endpoint], 40,
                   "the restarted program's automatic check")

    def test_5_an_accepted_offer_installs_and_restarts_with_the_same_arguments(self):
        data, files = self.package()
        self.serve_package("good.tar", data)
        self.offer("good.tar", self.signature_of(data))
        mark = len(self.requests())
        self.check_now()
        self.accept_offer(self.wait_for_box(OFFERED))
        # The program restarts as the newly installed executable, which notes its arguments.
        self.assertEqual(self.session.program_exit_code(30), 0)
        with open(self.relaunched) as f:
            self.assertEqual(f.read().splitlines(), LAUNCH_ARGS)
        entry = "share/applications/com.quillpost.desktop.desktop"
        # The installed entry starts the program of this prefix, not the staging prefix's.
        installed = dict(files)
        installed[entry] = (files[entry][0].replace(b"/release/stage/bin/quillpost",
                                                    self.executable.encode()), 0o644)
        for path, (content, mode) in installed.items():
            target = os.path.join(self.prefix, path)
            if path == "quillpost-update.json":
                self.assertFalse(os.path.exists(target))
                continue
            with open(target, "rb") as f:
                self.assertEqual(f.read(), content, path)
            self.assertEqual(os.stat(target).st_mode & 0o7777, mode, path)
        self.assertTrue(os.path.exists(
            os.path.join(self.prefix, "share/quillpost/sounds/quillpost-new-mail.wav")))
        # No descriptor of the old image reached the new one.
        with open(os.path.join(self.tmp, "relaunched-fds")) as f:
            self.assertEqual(f.read(), "")
        # The new program confirmed its start in the journal; the replaced files wait beside it
        # for the next start, which removes them; nothing staged is left.
        self.assertEqual(journal_of(self.prefix)["phase"], "started")
        leftovers = sorted(p for p in snapshot(self.prefix) if ".quillpost-" in p)
        self.assertIn(os.path.join("bin", f".{BINARY_NAME}.quillpost-old"), leftovers)
        self.assertEqual([p for p in leftovers if p.endswith(".quillpost-new")], [])
        download = [r for r in self.requests()[mark:] if r["path"] == "/updates/good.tar"]
        self.assertEqual([r["accept"] for r in download], ["application/octet-stream"])



class RestartTest(InstalledProgram):
    """Starts that find a journal, and restarts into a new program, on one installed prefix."""

    def start_without_bus(self, name):
        """Starts the installed program a second time, as a plain instance of its own (without a
        session bus it does not hand over to the running one); answers its process."""
        env = self.session.env(bus=False)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        return self.session._spawn([self.executable], name, env=env)

    def log_of(self, name):
        with open(os.path.join(self.session.tmp, f"{name}.stderr"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def test_1_crafted_journals_change_nothing(self):
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(os.path.join(outside, "folder"))
        victim = os.path.join(outside, "victim")
        with open(victim, "w") as f:
            f.write("the user's file")
        with open(os.path.join(outside, ".victim.quillpost-old"), "w") as f:
            f.write("an attacker's file")
        program = os.path.join("bin", BINARY_NAME)
        entry = "share/applications/com.quillpost.desktop.desktop"

        def journal(files, folders=(), phase="swapping"):
            return {"phase": phase, "version": "0.9.0",
                    "installer": {"pid": 1, "start_time": 1},
                    "files": files, "created_folders": list(folders)}

        def replacing(path):
            # The inodes a finished swap of that path would have left.
            return {"path": path, "replaces_old": True,
                    "new_inode": os.lstat(victim).st_ino,
                    "old_inode": os.lstat(os.path.join(outside, ".victim.quillpost-old")).st_ino}

        cases = (
            ("an absolute path", journal([replacing(victim)], [os.path.join(outside, "folder")]),
             "outside the installed files"),
            ("a path that climbs out", journal([replacing("bin/../../outside/victim")]),
             "outside the installed files"),
            ("entries of another shape", journal([{"path": program}, {"path": entry}]),
             "is not one this version of Quillpost wrote"),
            ("files the installer did not write",
             journal([{"path": program, "replaces_old": False, "new_inode": 1, "old_inode": 0},
                      {"path": entry, "replaces_old": False, "new_inode": 2, "old_inode": 0}]),
             "does not match the files on disk"),
        )
        for number, (name, crafted, said) in enumerate(cases):
            with self.subTest(journal=name):
                with open(os.path.join(self.prefix, JOURNAL), "w") as f:
                    json.dump(crafted, f)
                before = (snapshot(self.prefix), snapshot(outside))
                log = f"crafted-{number}"
                proc = self.start_without_bus(log)
                try:
                    wait_until(lambda: "[updates]" in self.log_of(log), 30, "the start's line")
                finally:
                    _kill_group(proc)
                lines = [l for l in self.log_of(log).splitlines() if l.startswith("[updates]")]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(said, lines[0])
                self.assertIn("nothing was changed", lines[0])
                self.assertEqual((snapshot(self.prefix), snapshot(outside)), before)
        os.unlink(os.path.join(self.prefix, JOURNAL))

    def test_2_the_new_program_confirms_its_start(self):
        # The package's program is this program itself: restarted into it, the same process
        # runs its set-up and confirms the start, which removes the backups and the journal.
        with open(self.executable, "rb") as f:
            data, files = self.package(program=f.read())
        self.serve_package("real.tar", data)
        self.offer("real.tar", self.signature_of(data))
        registrations = len(self.session.watcher_lines.lines)
        self.check_now()
        self.accept_offer(self.wait_for_box(OFFERED))
        watcher = self.session.watcher_lines
        wait_until(lambda: len(watcher.lines) > registrations, 60,
                   "the restarted program's tray item")
        wait_until(lambda: not os.path.exists(os.path.join(self.prefix, JOURNAL)), 30,
                   "the confirmed start to finish the installation")
        self.set_answer({"mode": "none"})
        self.assertTrue(self.session.program_running())
        self.assertEqual([p for p in snapshot(self.prefix) if ".quillpost-" in p], [])
        with open(os.path.join(self.prefix, "share/quillpost/update-note.txt"), "rb") as f:
            self.assertEqual(f.read(), files["share/quillpost/update-note.txt"][0])
        self.assertNotIn("[updates]", self.session.stderr_text())

    def test_3_a_new_program_that_ends_before_confirming_brings_the_old_one_back(self):
        data, _ = self.package(program=with_missing_library(self.stub))
        self.serve_package("no-library.tar", data)
        self.offer("no-library.tar", self.signature_of(data))
        before = snapshot(self.prefix)
        registrations = len(self.session.watcher_lines.lines)
        self.check_now()
        self.accept_offer(self.wait_for_box(OFFERED))
        # The dynamic loader ends the restarted process before the program's main function.
        self.assertEqual(self.session.program_exit_code(60), 127)
        wait_until(lambda: RESTORED in self.session.stderr_text(), 30, "the old version back")
        self.set_answer({"mode": "none"})
        watcher = self.session.watcher_lines
        wait_until(lambda: len(watcher.lines) > registrations, 60,
                   "the old program's tray item, started again")
        self.assertEqual(snapshot(self.prefix), before)
        self.assertFalse(os.path.exists(self.relaunched))


class QuitDuringUpdateTest(InstalledProgram):
    def test_a_quit_during_a_download_ends_the_program(self):
        data, _ = self.package()
        self.serve_package("stalled-package.tar", data)
        self.offer("stalled-package.tar", self.signature_of(data))
        before = snapshot(self.prefix)
        self.check_now()
        self.accept_offer(self.wait_for_box(OFFERED))
        wait_until(lambda: [r for r in self.requests()
                            if r["path"] == "/updates/stalled-package.tar"], 30,
                   "the package download to begin")
        self.session.tray("click", "Quit Quillpost", self.item)
        # The download would wait a minute for the next byte; the quit ends it.
        self.assertEqual(self.session.program_exit_code(30), 0)
        self.assertEqual(snapshot(self.prefix), before)


if __name__ == "__main__":
    unittest.main()
