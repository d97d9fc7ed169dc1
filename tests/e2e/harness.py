"""Runs the real program for the end-to-end tests: a private X server (Xvfb), a private session
bus, the StatusNotifierWatcher stand-in, the stand-in hosted service and the program itself,
each in a temporary home of its own. Waits on events with deadlines, never on fixed sleeps, and
ends every process it started.

The program comes from QUILLPOST_BINARY (CTest sets it to the development flavour, whose
origins are the loopback listeners of tests/fixtures/hosted_service.py).
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURE_SERVICE = os.environ.get(
    "QUILLPOST_FIXTURE_SERVICE", os.path.join(SOURCE_ROOT, "tests", "fixtures", "hosted_service.py"))
SNI_WATCHER = os.environ.get("QUILLPOST_SNI_WATCHER", os.path.join(HERE, "sni_watcher.py"))
TRAY_HOST = os.path.join(HERE, "tray_host.py")

HOSTED = "http://127.0.0.1:47810"
ACCOUNTS = "http://localhost:47811"
FOREIGN = "http://127.0.0.1:47812"
CONTROL = "http://127.0.0.1:47819"
LOADER = "quillpost://localhost/index.html"

APP_ID = "com.quillpost.desktop.dev"


class Timeout(AssertionError):
    pass


def wait_until(probe, timeout, what, interval=0.1):
    """Polls probe() until it answers something truthy, which is returned; fails after timeout
    seconds with a message naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# Counts the pixels in the middle third of an X window (where the loader centres its mark and
# status text) that are far from the loader's light background; the faint dot grid is not.
INKED_PIXELS_SCRIPT = """
import sys, gi
gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1], 0))
left, width = window.get_width() // 3, window.get_width() // 3
pixbuf = Gdk.pixbuf_get_from_window(window, left, 0, width, window.get_height())
data, step, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
inked = 0
for y in range(pixbuf.get_height()):
    row = y * step
    for x in range(0, width * channels, channels):
        if min(data[row + x], data[row + x + 1], data[row + x + 2]) < 150:
            inked += 1
print(inked)
"""


def _kill_group(proc, grace=5.0):
    """Ends a child started in its own session, and everything it started, by its id."""
    if proc is None or proc.poll() is not None and not _group_alive(proc.pid):
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            continue
        if not _group_alive(proc.pid):
            break
        # The leader is gone; give the rest of the group a moment before the next signal.
        try:
            wait_until(lambda: not _group_alive(proc.pid), 2.0, "the process group to end")
            break
        except Timeout:
            continue


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except (ProcessLookupError, PermissionError):
        return False


class _LineReader:
    """Collects the lines a child writes to a pipe, on a thread of its own."""

    def __init__(self, stream, log_path=None):
        self.lines = []
        self.ended = False
        self.cond = threading.Condition()
        self.log = open(log_path, "w", encoding="utf-8") if log_path else None
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
            if self.log:
                self.log.write(line + "\n")
                self.log.flush()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, predicate, timeout, what, writer=None):
        """The first line predicate accepts; fails after timeout seconds, or at once when the
        writer process, if given, has ended without writing it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                ended = writer is not None and writer.poll() is not None and self.ended
                if left <= 0 or ended:
                    because = f"the writer ended (code {writer.returncode})" if ended else (
                        f"timed out after {timeout:.0f} s")
                    raise Timeout(f"{because} waiting for {what}; "
                                  f"lines so far: {self.lines[-10:]}")
                self.cond.wait(min(left, 0.5))


class Session:
    """One run of the program with its private desktop. Use as a context manager or call
    start() and stop()."""

    def __init__(self, args=(), health="up", quit_mode=None, start_program=True,
                 window_manager=False, tray_watcher=True):
        self.args = list(args)
        self.health = health
        self.quit_mode = quit_mode
        self.start_program = start_program
        # Openbox on the private display, for tests of moving, maximising and closing windows.
        self.window_manager = window_manager
        # Without the watcher stand-in no tray host is on the bus (start_watcher adds it later).
        self.tray_watcher = tray_watcher
        self.watcher = None
        self.procs = []
        self.program = None
        self.watcher_lines = None
        self.tmp = None

    # Life cycle -------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        binary = os.environ.get("QUILLPOST_BINARY")
        if not binary or not os.access(binary, os.X_OK):
            raise unittest.SkipTest("QUILLPOST_BINARY does not name an executable program")
        self.binary = binary
        self.tmp = tempfile.mkdtemp(prefix="quillpost-e2e-")
        try:
            self._make_home()
            self._start_xvfb()
            if self.window_manager:
                self._start_window_manager()
            self._start_bus()
            if self.tray_watcher:
                self.start_watcher()
            self._start_service()
            if self.start_program:
                self.program = self.launch(self.args, log_name="program")
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.tmp is None:
            return
        if self.program is not None:
            _kill_group(self.program)
        for proc in reversed(self.procs):
            _kill_group(proc)
            if proc.stdout is not None:
                proc.stdout.close()
        self.procs = []
        if self.watcher_lines is not None and self.watcher_lines.log:
            self.watcher_lines.thread.join(timeout=5)
            self.watcher_lines.log.close()
        self._dump_logs()
        if not os.environ.get("QUILLPOST_E2E_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            sys.stderr.write(f"[e2e] kept {self.tmp}\n")
        self.tmp = None

    def _dump_logs(self):
        # CTest shows this only when a test fails (or with --verbose).
        for name in ("program.stderr", "service.stderr", "watcher.stderr"):
            path = os.path.join(self.tmp, name)
            if os.path.exists(path) and os.path.getsize(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    tail = f.readlines()[-60:]
                sys.stderr.write(f"----- {name} (last {len(tail)} lines) -----\n")
                sys.stderr.writelines(tail)

    def _make_home(self):
        self.dirs = {}
        for key, name in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.tmp, name)
            os.makedirs(path, mode=0o700)
            self.dirs[key] = path
        # Every address handed to the desktop (browser, mail program) lands in this file
        # instead of a real program.
        self.opened_urls_file = os.path.join(self.tmp, "opened-urls")
        opener = os.path.join(self.tmp, "record-url")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_urls_file}"\n')
        os.chmod(opener, 0o755)
        apps = os.path.join(self.dirs["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        schemes = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto")
        with open(os.path.join(apps, "quillpost-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={opener} %u\nMimeType={';'.join(schemes)};\nNoDisplay=true\n")
        with open(os.path.join(self.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in schemes:
                f.write(f"{s}=quillpost-test-opener.desktop\n")
        self.config_dir = os.path.join(self.dirs["XDG_CONFIG_HOME"], APP_ID)

    def _spawn(self, argv, name, env=None, stdout=None, pass_fds=()):
        err = open(os.path.join(self.tmp, f"{name}.stderr"), "wb")
        out = stdout if stdout is not None else open(os.path.join(self.tmp, f"{name}.stdout"), "wb")
        proc = subprocess.Popen(argv, env=env or self.env(), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True,
                                pass_fds=pass_fds)
        err.close()
        if stdout is None:
            out.close()
        return proc

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        proc = self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                            "-nolisten", "tcp", "-noreset"], "xvfb", env=dict(os.environ),
                           pass_fds=(write_fd,))
        os.close(write_fd)
        self.procs.append(proc)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not report a display")
        self.display = f":{number}"

    def _start_window_manager(self):
        proc = self._spawn(["openbox", "--sm-disable"], "openbox", env=self.env(bus=False))
        self.procs.append(proc)

        def managed():
            if proc.poll() is not None:
                raise RuntimeError(f"openbox ended at start (code {proc.returncode})")
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 env=self.env(bus=False), capture_output=True, text=True,
                                 timeout=10)
            return out.returncode == 0 and "window id" in out.stdout
        wait_until(managed, 10, "openbox to manage the display")

    def _start_bus(self):
        # A session bus without service activation: only the peers the tests start are on it
        # (no accessibility bus or other desktop services spawned behind the tests' back).
        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type>"
                    f"<listen>unix:dir={self.dirs['XDG_RUNTIME_DIR']}</listen>"
                    "<auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
        proc = self._spawn(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                            "--print-address=1"], "bus", env=self.env(bus=False),
                           stdout=subprocess.PIPE)
        self.procs.append(proc)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not print its address")
        self.bus_address = address

    def start_watcher(self, host=True):
        """Starts the watcher stand-in; without `host` it says no tray host is registered."""
        if not os.path.exists(SNI_WATCHER):
            return
        argv = [sys.executable, SNI_WATCHER] + ([] if host else ["--no-host"])
        proc = self._spawn(argv, "watcher", stdout=subprocess.PIPE)
        self.procs.append(proc)
        self.watcher = proc
        self.watcher_lines = _LineReader(proc.stdout, os.path.join(self.tmp, "watcher.stdout"))
        self.watcher_lines.wait_for(lambda line: line == "#owned", 60,
                                    "the StatusNotifierWatcher stand-in on the bus", proc)

    def _start_service(self):
        argv = [sys.executable, FIXTURE_SERVICE, "--health", self.health]
        proc = self._spawn(argv, "service", env=dict(os.environ), stdout=subprocess.PIPE)
        self.procs.append(proc)
        ready = proc.stdout.readline().decode()
        if not ready.startswith("ready"):
            raise RuntimeError("the stand-in hosted service did not start (ports taken?)")
        if self.quit_mode:
            self.control("POST", f"/quit-mode/{self.quit_mode}")

    def set_tray_host(self, present):
        """Has the watcher stand-in register or drop its tray host, and returns once the program
        has taken the change in: the bus hands the program the watcher's signal before a later
        call of the test's own, so one answered call to the tray item follows it."""
        with self.watcher_lines.cond:
            changes = sum(1 for line in self.watcher_lines.lines if line.startswith("#host "))
        self.watcher.send_signal(signal.SIGUSR1 if present else signal.SIGUSR2)
        self.watcher_lines.wait_for(lambda line: line == f"#host {changes + 1}", 10,
                                    "the watcher to announce its tray host")
        for item in self.tray_items()[-1:]:
            self.tray("props", item)

    def stop_watcher(self):
        """Ends the watcher stand-in: the tray host leaves the bus."""
        if self.watcher is None:
            return
        _kill_group(self.watcher)
        self.procs.remove(self.watcher)
        self.watcher_lines.thread.join(timeout=5)
        self.watcher.stdout.close()
        self.watcher = None
        wait_until(lambda: not self.name_has_owner("org.kde.StatusNotifierWatcher"), 10,
                   "the StatusNotifierWatcher stand-in to leave the bus")

    def env(self, bus=True):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "BROWSER",
                            "SESSION_MANAGER", "XAUTHORITY", "XDG_SESSION_TYPE")}
        env.update(self.dirs)
        env.update({
            "DISPLAY": getattr(self, "display", ""),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "LANG": "C.UTF-8",
        })
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    # The program --------------------------------------------------------------------------

    def launch(self, args, log_name):
        proc = self._spawn([self.binary] + list(args), log_name)
        if log_name != "program":
            self.procs.append(proc)
        return proc

    def second_launch(self, args, timeout=20):
        """Starts the program again with args while the first runs; answers its exit code and
        its standard error. Fails when it does not end within timeout seconds."""
        name = f"launch-{int(time.monotonic() * 1000)}"
        proc = self.launch(args, log_name=name)
        try:
            rc = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_group(proc)
            raise Timeout(f"the later launch {args} did not end within {timeout} s")
        with open(os.path.join(self.tmp, f"{name}.stderr"), encoding="utf-8",
                  errors="replace") as f:
            return rc, f.read()

    def program_exit_code(self, timeout):
        """Waits for the program to end; answers its exit code."""
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"the program did not end within {timeout} s")

    def program_running(self):
        return self.program is not None and self.program.poll() is None

    def stderr_text(self):
        with open(os.path.join(self.tmp, "program.stderr"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def opened_urls(self):
        """Addresses the program handed to the desktop's default handlers, in order."""
        try:
            with open(self.opened_urls_file, encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    # The stand-in service -------------------------------------------------------------------

    def control(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else (b"" if method == "POST" else None)
        req = urllib.request.Request(CONTROL + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read().decode() or "null")

    def set_health(self, mode):
        self.control("POST", f"/health/{mode}")

    def reports(self, since=0):
        return self.control("GET", f"/reports?since={since}")

    def probes(self):
        return self.control("GET", "/probes")

    def requests(self, role):
        """The requests an origin of the stand-in service got: method, path and query."""
        return self.control("GET", f"/requests?role={role}")

    def report_mark(self):
        """The sequence number of the latest report; pass it as `since` to see later ones."""
        reports = self.reports()
        return reports[-1]["seq"] if reports else 0

    def wait_for_report(self, predicate, timeout=20, since=0, what="a report"):
        """The first report after `since` that predicate accepts."""
        deadline = time.monotonic() + timeout
        while True:
            reports = self.reports(since)
            for r in reports:
                if predicate(r):
                    return r
            if not self.program_running() and self.program is not None:
                raise AssertionError(
                    f"the program ended (code {self.program.returncode}) while waiting for "
                    f"{what}; reports: {reports[-8:]}")
            if time.monotonic() >= deadline:
                raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}; "
                              f"reports after {since}: {reports[-8:]}")
            time.sleep(0.1)

    def wait_for_load(self, path="/", origin="hosted", timeout=30, since=0):
        """The load report of a top-level page at path on origin."""
        def match(r):
            return (r["kind"] == "load" and r["origin"] == origin and r["top"]
                    and _path_of(r["href"]) == path)
        return self.wait_for_report(match, timeout, since, f"a {origin} page {path} to load")

    def _action(self, action, timeout):
        mark = self.report_mark()
        seq = self.control("POST", "/actions", action)["seq"]
        return self.wait_for_report(
            lambda r: r["kind"] == "action" and r.get("action") == seq, timeout, mark,
            f"the answer of action {action}")

    def page_invoke(self, name, args=None, no_args=False, origin="hosted", path=None,
                    timeout=15):
        """Has a page call a command; answers {ok, value} or {ok: False, error}."""
        action = {"type": "invoke", "name": name, "origin": origin}
        if not no_args:
            action["args"] = {} if args is None else args
        if path is not None:
            action["path"] = path
        return self._action(action, timeout)

    def page_eval(self, code, origin="hosted", path=None, timeout=15):
        """Runs code as the body of an async function in a page (with call, report and page in
        scope); answers {ok, value} or {ok: False, error}."""
        action = {"type": "eval", "code": code, "origin": origin}
        if path is not None:
            action["path"] = path
        return self._action(action, timeout)

    def queue_eval(self, code, origin="hosted", path=None):
        """Queues code for a page without waiting for its answer (for code that navigates)."""
        action = {"type": "eval", "code": code, "origin": origin}
        if path is not None:
            action["path"] = path
        return self.control("POST", "/actions", action)["seq"]

    # The desktop ----------------------------------------------------------------------------

    def _run(self, argv, timeout=10):
        return subprocess.run(argv, env=self.env(), capture_output=True, text=True,
                              timeout=timeout)

    def name_has_owner(self, name):
        out = self._run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                         "--object-path", "/org/freedesktop/DBus", "--method",
                         "org.freedesktop.DBus.NameHasOwner", name])
        return out.returncode == 0 and "true" in out.stdout

    def windows(self, title="Quillpost", visible_only=True):
        """Top-level windows whose title is exactly `title`: id, width, height, mapped."""
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + [
            "--name", f"^{title}$"]
        out = self._run(argv)
        found = []
        for wid in out.stdout.split():
            info = self._run(["xwininfo", "-id", wid])
            if info.returncode != 0:
                continue
            fields = {}
            for line in info.stdout.splitlines():
                key, _, value = line.strip().partition(":")
                fields[key] = value.strip()
            name = self._run(["xdotool", "getwindowname", wid]).stdout.rstrip("\n")
            if name != title:
                continue
            found.append({"id": wid, "title": name, "width": int(fields.get("Width", 0)),
                          "height": int(fields.get("Height", 0)),
                          "mapped": fields.get("Map State") == "IsViewable"})
        return found

    def wait_for_windows(self, count, title="Quillpost", timeout=20):
        return wait_until(lambda: (lambda w: w if len(w) == count else None)(
            self.windows(title)), timeout, f"{count} visible window(s) titled {title!r}")

    def tray_items(self):
        """Bus names of the tray items registered with the watcher stand-in, in order."""
        if self.watcher_lines is None:
            return []
        with self.watcher_lines.cond:
            return [line.strip() for line in self.watcher_lines.lines
                    if line.strip() and not line.startswith("#")]

    def wait_for_tray_item(self, timeout=20):
        if self.watcher_lines is None:
            raise AssertionError(f"no StatusNotifierWatcher stand-in at {SNI_WATCHER}")
        return self.watcher_lines.wait_for(
            lambda line: bool(line.strip()) and not line.startswith("#"), timeout,
                                           "a tray item to register").strip()

    def tray(self, *argv):
        """Runs one tray_host.py command against the private bus; answers its JSON."""
        out = self._run([sys.executable, TRAY_HOST] + list(argv), timeout=20)
        if out.returncode != 0:
            raise AssertionError(f"tray_host {' '.join(argv)} failed: {out.stderr.strip()}")
        return json.loads(out.stdout)

    def tray_tooltip(self, item):
        return self.tray("props", item)["ToolTip"][2]

    def wait_for_tray_tooltip(self, item, text, timeout=10):
        seen = []

        def probe():
            seen.append(self.tray_tooltip(item))
            return seen[-1] == text
        try:
            wait_until(probe, timeout, f"the tray hover text {text!r}", interval=0.2)
        except Timeout as e:
            raise Timeout(f"{e}; last seen {seen[-1:]}") from None

    def all_windows(self, title="Quillpost"):
        """Every top-level window titled `title`, mapped or not, in creation order (X ids grow)."""
        return sorted(self.windows(title, visible_only=False), key=lambda w: int(w["id"]))

    def wait_for_window_states(self, predicate, what, title="Quillpost", timeout=15):
        """Polls all_windows() until predicate(windows) holds; answers the windows."""
        seen = []

        def probe():
            seen[:] = [self.all_windows(title)]
            return seen[0] if predicate(seen[0]) else None
        try:
            return wait_until(probe, timeout, what, interval=0.2)
        except Timeout as e:
            raise Timeout(f"{e}; windows: {seen[-1:]}") from None

    def close_window(self, wid):
        """Asks a window to close as a window manager does when the user clicks its close button:
        a WM_DELETE_WINDOW client message (the private X server runs no window manager)."""
        _send_wm_delete(self.display, int(wid))

    def click_element(self, wid, element_id, origin="hosted", path=None):
        """Clicks the middle of a page element with the real pointer, so the page sees a user
        gesture. The window is raised first, since windows overlap without a window manager."""
        where = self.page_eval(
            f"const r = document.getElementById({json.dumps(element_id)}).getBoundingClientRect();"
            " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
            origin=origin, path=path)
        if not where["ok"]:
            raise AssertionError(f"no element {element_id!r} to click: {where}")
        x, y = where["value"]
        out = self._run(["xdotool", "windowraise", str(wid), "mousemove", "--window", str(wid),
                         str(x), str(y), "click", "1"])
        if out.returncode != 0:
            raise AssertionError(f"xdotool could not click: {out.stderr.strip()}")

    def menu_event(self, item, entry_id):
        """Sends a dbusmenu "clicked" event for entry_id, which need not exist. Answers None, or
        the error text of a refused call."""
        script = ("import sys, tray_host; from gi.repository import GLib\n"
                  "item = sys.argv[1]; bus, _ = tray_host.split_item(item)\n"
                  "try:\n"
                  "    tray_host._call(bus, tray_host.menu_path(item), tray_host.MENU_INTERFACE,"
                  " 'Event', GLib.Variant('(isvu)', (int(sys.argv[2]), 'clicked',"
                  " GLib.Variant('s', ''), 0)))\n"
                  "except tray_host.HostError as e:\n"
                  "    print(e)\n")
        out = subprocess.run([sys.executable, "-c", script, item, str(entry_id)], env=self.env(),
                             capture_output=True, text=True, timeout=20, cwd=HERE)
        if out.returncode != 0:
            raise AssertionError(f"the menu event could not be sent: {out.stderr.strip()}")
        return out.stdout.strip() or None

    def loader_inked_pixels(self, wid):
        """How many pixels of the loader's text and mark the window shows."""
        out = self._run([sys.executable, "-c", INKED_PIXELS_SCRIPT, str(wid)], timeout=60)
        if out.returncode != 0:
            raise AssertionError(f"the window could not be read: {out.stderr.strip()}")
        return int(out.stdout)

    def wait_for_loader_on_screen(self, wid, timeout=60):
        """Waits until the window shows the loader's content. From then on its page is loaded
        and its script runs: a press on its drag strip reaches the program. (The window is
        mapped, blank, before that.)"""
        wait_until(lambda: self.loader_inked_pixels(wid), timeout, "the loader on screen",
                   interval=0.05)

    def screenshot(self, path):
        """Saves the whole screen as a PNG (for looking into a failure)."""
        script = ("import gi, sys; gi.require_version('Gdk', '3.0'); "
                  "from gi.repository import Gdk; w = Gdk.get_default_root_window(); "
                  "p = Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()); "
                  "p.savev(sys.argv[1], 'png', [], [])")
        self._run([sys.executable, "-c", script, path], timeout=20)
        return path


_ClientMessage = 33


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_wm_delete(display_name, wid):
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise AssertionError(f"cannot open the X display {display_name}")
    try:
        event = _XEvent()
        event.xclient.type = _ClientMessage
        event.xclient.send_event = 1
        event.xclient.display = display
        event.xclient.window = wid
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, wid, 0, 0, ctypes.byref(event)):
            raise AssertionError(f"the X server refused the close request for window {wid}")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def _path_of(href):
    from urllib.parse import urlsplit
    return urlsplit(href).path


class ProgramTestCase(unittest.TestCase):
    """One program run shared by the tests of a class. Subclasses set `launch_args`,
    `initial_health` and `quit_mode`."""

    launch_args = ()
    initial_health = "up"
    quit_mode = None
    window_manager = False
    tray_watcher = True
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session(cls.launch_args, cls.initial_health, cls.quit_mode,
                              window_manager=cls.window_manager, tray_watcher=cls.tray_watcher)
        cls.session.start()

    @classmethod
    def tearDownClass(cls):
        if cls.session is not None:
            cls.session.stop()
            cls.session = None

    def hosted_page(self, timeout=30):
        """The first load report of the hosted application's root page. Once it failed to
        come, later tests of the class fail at once instead of waiting again."""
        cls = type(self)
        if getattr(cls, "_no_hosted_page", None):
            self.fail(f"the hosted page never loaded: {cls._no_hosted_page}")
        try:
            return self.session.wait_for_load("/", "hosted", timeout)
        except AssertionError as failure:
            probes = self.session.probes()
            cls._no_hosted_page = (f"{failure}; the loader probed /api/health {len(probes)} "
                                   f"time(s); windows: {self.session.windows(visible_only=False)}")
            raise AssertionError(cls._no_hosted_page) from None


class HostedPageTestCase(ProgramTestCase):
    """Tests that start each on one page of the hosted application (`page_path`) in the main
    window, which may open popups; `main_window` is the main window's id and `page_id` the
    page's own id."""

    page_path = "/"
    main_window = None

    def setUp(self):
        self.hosted_page()
        self.page_id = self.show_page()
        cls = type(self)
        if cls.main_window is None:
            cls.main_window = self.session.wait_for_windows(1)[0]["id"]

    def show_page(self):
        """Shows the class's page in the main window; answers its page id."""
        s = self.session
        where = s.page_eval("return [location.pathname, page.pageId];")["value"]
        if where[0] != self.page_path:
            mark = s.report_mark()
            s.queue_eval(f"location.assign({json.dumps(self.page_path)});")
            return s.wait_for_load(self.page_path, since=mark)["pageId"]
        return where[1]

    def popup_windows(self):
        return [w for w in self.session.all_windows() if w["id"] != self.main_window]

    def close_popups(self):
        s = self.session
        for w in self.popup_windows():
            s.close_window(w["id"])
        s.wait_for_window_states(lambda ws: [w["id"] for w in ws] == [self.main_window],
                                 "the popup windows to close")
