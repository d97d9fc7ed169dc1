#!/usr/bin/env python3
"""Measures the shell against a bare WebKitGTK program opening the same page.

For each program, in one run: the time from exec to the hosted page's first request (and, for
the shell, where that time goes: exec to the window on screen, to the loader's health probe
being answered, to the hosted request), the program's resident
memory once the hosted page has loaded (a second after the page reports it, while the page waits;
the reading at that instant is shown too), the round trips of two page commands (10,000 sequential
calls each from the page: `set_unread_count`, and `plugin:app|version`, whose body does no
work), and the processor time of the program and of its web processes while
the hosted page sits idle. A separate launch of the shell, with every connection to the hosted
origin reset, measures the same idle figures for the loader's offline state. Each run prints
its figures as ratios to the floor's of the same run; the closing table gives the medians.

Both programs run with BUILD_DIR/bench/libquillpost_bench_marks.so preloaded, which notes when
each reaches the steps on its way to the window (libraries loaded, display open, window made,
shown, page load asked, and the shell's own: application object, bus name, content rules);
the closing table sets those beside the floor's. Each program keeps one cache folder over the
runs, as a user's does over launches: a first launch with it empty (the shell compiles its
content rules there) comes before the measured runs and is shown on its own.

Usage: /usr/bin/python3 bench/run_bench.py BUILD_DIR [--runs N]
The shell is BUILD_DIR/src/quillpost-dev (its hosted origin is http://127.0.0.1:47810);
the floor is BUILD_DIR/bench/quillpost_bench_floor. The window watcher needs libX11.
"""

import argparse
import ctypes
import ctypes.util
import http.server
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PORT = 47810
CALLS = 10000

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><p>bench</p><script>
const ipc = window.__QUILLPOST_IPC__;
// The floor answers every message with its do-nothing handler.
function unread(i) {
  if (ipc) return ipc.invoke('set_unread_count', {count: i % 7});
  return window.webkit.messageHandlers.bench.postMessage({count: i % 7});
}
// A command whose body does no work: the bridge's own cost.
function version(i) {
  if (ipc) return ipc.invoke('plugin:app|version');
  return window.webkit.messageHandlers.bench.postMessage({});
}
async function timed(call) {
  for (let i = 0; i < 200; i++) await call(i);
  const start = performance.now();
  for (let i = 0; i < %CALLS%; i++) await call(i);
  return performance.now() - start;
}
async function main() {
  await fetch('/loaded', {method: 'POST', body: '{}'});
  const ms = await timed(unread);
  const versionMs = await timed(version);
  await fetch('/result', {method: 'POST', body: JSON.stringify({ms, versionMs})});
}
window.addEventListener('load', () => main().catch(e => fetch('/result', {method: 'POST', body: JSON.stringify({error: String(e)})})));
</script></body></html>""".replace("%CALLS%", str(CALLS))


SETTLE_S = 2.0
MEMORY_SETTLE_S = 1.0
IDLE_SAMPLE_S = 5.0


class Recorder:
    def __init__(self):
        self.lock = threading.Condition()
        self.reset()

    def reset(self, offline=False):
        with self.lock:
            self.offline = offline
            self.first_page_request = None
            self.probe_answered = None
            self.failed_probes = []
            self.loaded = None
            self.result = None
            # Set once the memory readings are taken; the page waits for it before its calls.
            self.measured = threading.Event()

    def note(self, field, value):
        with self.lock:
            if getattr(self, field) is None:
                setattr(self, field, value)
            self.lock.notify_all()

    def note_failed_probe(self, when):
        with self.lock:
            self.failed_probes.append(when)
            self.lock.notify_all()

    def wait(self, field, timeout, ready=lambda value: value is not None):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not ready(getattr(self, field)):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(field)
                self.lock.wait(left)
            return getattr(self, field)


RECORDER = Recorder()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        now = time.monotonic()
        if self.path == "/api/health":
            if RECORDER.offline:
                # No answer at all: the connection closes, as when the service is unreachable.
                self.close_connection = True
                RECORDER.note_failed_probe(now)
                return
            self.respond(200, "text/plain", b"ok")
            RECORDER.note("probe_answered", time.monotonic())
        elif self.path == "/":
            RECORDER.note("first_page_request", now)
            self.respond(200, "text/html", PAGE.encode())
        else:
            self.respond(404, "text/plain", b"")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/loaded":
            RECORDER.note("loaded", time.monotonic())
            RECORDER.measured.wait(30)
        elif self.path == "/result":
            RECORDER.note("result", json.loads(body))
        self.respond(200, "text/plain", b"")

    def respond(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _MapEvent), ("pad", ctypes.c_long * 24)]


_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class WindowWatcher:
    """Notes, from the X server, when a launched program's window is mapped. One thread owns
    the X connection."""

    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between the event and the read is no reason to exit.
        self._ignore = _ERROR_HANDLER(lambda display, event: 0)
        self.x.XSetErrorHandler(self._ignore)
        self.display = display
        self.lock = threading.Condition()
        self.armed = False
        self.mapped = None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def stop(self):
        """Closes the X connection, before the X server goes: Xlib ends a process whose
        connection breaks."""
        self.stopping.set()
        self.thread.join(5)

    def arm(self):
        with self.lock:
            self.armed = True
            self.mapped = None

    def result(self, timeout=20):
        deadline = time.monotonic() + timeout
        with self.lock:
            while self.armed and time.monotonic() < deadline:
                self.lock.wait(0.05)
            self.armed = False
            return self.mapped

    def _run(self):
        dpy = self.x.XOpenDisplay(self.display.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {self.display}")
        self.x.XSelectInput(dpy, self.x.XDefaultRootWindow(dpy), _SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(dpy, 0)
        event = _Event()
        while not self.stopping.is_set():
            while self.x.XPending(dpy):
                self.x.XNextEvent(dpy, ctypes.byref(event))
                if event.type == _MAP_NOTIFY and not event.xmap.override_redirect:
                    now = time.monotonic()
                    with self.lock:
                        if self.armed and self.mapped is None:
                            self.mapped = now
                            self.armed = False
                        self.lock.notify_all()
            time.sleep(0.002)
        self.x.XCloseDisplay(dpy)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def _stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return comm, int(fields[1]), int(fields[11]) + int(fields[12])


def descendants(pid):
    """The processes below `pid` at any depth, each with its command name."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                comm, ppid, _ = _stat(int(entry))
            except (OSError, ValueError):
                continue
            parents[int(entry)] = (ppid, comm)
    found = []
    for child, (ppid, comm) in parents.items():
        up = ppid
        while up in parents and up != pid:
            up = parents[up][0]
        if up == pid:
            found.append((child, comm))
    return found


def web_processes(pid):
    """The WebKit web processes started on behalf of the program (at any depth below it)."""
    return [child for child, comm in descendants(pid) if comm.startswith("WebKitWebProces")]


def idle_cpu(pid, seconds=IDLE_SAMPLE_S):
    """Percent of one core used by the program and by its web processes over `seconds`."""
    def ticks(pids):
        total = 0
        for p in pids:
            try:
                total += _stat(p)[2]
            except OSError:
                pass
        return total

    webs = web_processes(pid)
    before = (ticks([pid]), ticks(webs), time.monotonic())
    time.sleep(seconds)
    after = (ticks([pid]), ticks(webs), time.monotonic())
    hz = os.sysconf("SC_CLK_TCK")
    span = after[2] - before[2]
    return (100 * (after[0] - before[0]) / hz / span, 100 * (after[1] - before[1]) / hz / span)


def _stop(process):
    """Ends the program and waits until its web and network processes are gone too, so that
    their shutdown does not overlap the next program's start."""
    children = []
    for child, _ in descendants(process.pid):
        try:
            children.append(os.pidfd_open(child))
        except OSError:
            pass  # already gone
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for fd in children:
        try:
            # A process's descriptor becomes readable when it has ended.
            if not select.select([fd], [], [], 10)[0]:
                raise RuntimeError("a process of the program did not end within 10 s")
        finally:
            os.close(fd)


def read_marks(path, start):
    """The start-up marks a program noted, as seconds from its exec."""
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, when = line.partition(" ")
                marks.setdefault(name, float(when) - start)
    except FileNotFoundError:
        pass
    return marks


def with_marks(env, marks_library, path):
    return dict(env, LD_PRELOAD=marks_library, QUILLPOST_BENCH_MARKS=path)


def launch(command, env, watcher):
    """Starts a program with the recorder and the window watcher armed; answers it and when."""
    RECORDER.reset()
    watcher.arm()
    start = time.monotonic()
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL), start


def measure_first_start(command, env, watcher):
    """A launch with an empty cache folder: exec to the window and to the first page request."""
    process, start = launch(command, env, watcher)
    try:
        first = RECORDER.wait("first_page_request", 60)
        return {"window_s": watcher.result() - start, "startup_s": first - start}
    finally:
        _stop(process)
        RECORDER.reset()


def measure(command, env, watcher):
    process, start = launch(command, env, watcher)
    try:
        first = RECORDER.wait("first_page_request", 60)
        RECORDER.wait("loaded", 60)
        rss_at_load = resident_kib(process.pid)
        # At the instant of the load either program may still be painting its first frame of
        # the page; the settled reading compares the two at rest.
        time.sleep(MEMORY_SETTLE_S)
        rss = resident_kib(process.pid)
        RECORDER.measured.set()
        result = RECORDER.wait("result", 300)
        if "error" in result:
            raise RuntimeError(f"{command[0]}: {result['error']}")
        mapped = watcher.result()
        time.sleep(SETTLE_S)
        program_cpu, web_cpu = idle_cpu(process.pid)
        since = lambda t: (t - start) if t is not None else float("nan")
        marks = read_marks(env.get("QUILLPOST_BENCH_MARKS", ""), start)
        return {"startup_s": first - start, "rss_mib": rss / 1024, "marks": marks,
                "rss_load_mib": rss_at_load / 1024,
                "call_us": result["ms"] * 1000 / CALLS,
                "version_us": result["versionMs"] * 1000 / CALLS,
                "window_s": since(mapped),
                "probe_s": since(RECORDER.probe_answered),
                "idle_program": program_cpu, "idle_web": web_cpu}
    finally:
        _stop(process)


def measure_offline(command, env):
    """The shell's loader in its offline state, between the second and third attempts."""
    RECORDER.reset(offline=True)
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        RECORDER.wait("failed_probes", 60, ready=lambda probes: len(probes) >= 2)
        # The next attempt comes 8 seconds after the second failure; the sample fits between.
        time.sleep(1.5)
        program_cpu, web_cpu = idle_cpu(process.pid)
        if len(RECORDER.failed_probes) > 2:
            raise RuntimeError("the loader retried during the offline sample")
        return {"offline_program": program_cpu, "offline_web": web_cpu}
    finally:
        _stop(process)
        RECORDER.reset()


def private_env(root, display, bus, cache):
    env = dict(os.environ, NO_AT_BRIDGE="1", DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus,
               HOME=root, XDG_CACHE_HOME=cache)
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    return env


def start_xvfb():
    """A private X server on the first free display number; answers it and its display."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL, pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return xvfb, f":{number}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--port", type=int, default=PORT,
                        help="the port of the build's hosted origin (QUILLPOST_DEV_HOSTED_ORIGIN)")
    args = parser.parse_args()
    shell = os.path.join(args.build_dir, "src", "quillpost-dev")
    floor = os.path.join(args.build_dir, "bench", "quillpost_bench_floor")
    marks_library = os.path.abspath(
        os.path.join(args.build_dir, "bench", "libquillpost_bench_marks.so"))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, display = start_xvfb()
    bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    bus = bus_daemon.stdout.readline().strip()
    watcher = WindowWatcher(display)
    load_before = os.getloadavg()
    programs = (("floor", [floor, f"http://127.0.0.1:{args.port}/"]), ("shell", [shell]))
    caches = {name: tempfile.mkdtemp(prefix=f"quillpost-bench-cache-{name}-")
              for name, _ in programs}
    runs = []
    try:
        first = {}
        for name, command in programs:
            root = tempfile.mkdtemp(prefix=f"quillpost-bench-{name}-")
            try:
                first[name] = measure_first_start(
                    command, private_env(root, display, bus, caches[name]), watcher)
            finally:
                shutil.rmtree(root, ignore_errors=True)
        print("first start, empty cache: " + "; ".join(
            f"{name} window {f['window_s']:.3f}s hosted {f['startup_s']:.3f}s"
            for name, f in first.items()), flush=True)
        for run in range(args.runs):
            figures = {}
            for name, command in programs:
                root = tempfile.mkdtemp(prefix=f"quillpost-bench-{name}-")
                try:
                    env = with_marks(private_env(root, display, bus, caches[name]),
                                     marks_library, os.path.join(root, "marks"))
                    figures[name] = measure(command, env, watcher)
                finally:
                    shutil.rmtree(root, ignore_errors=True)
            root = tempfile.mkdtemp(prefix="quillpost-bench-offline-")
            try:
                figures["shell"].update(measure_offline(
                    [shell], private_env(root, display, bus, caches["shell"])))
            finally:
                shutil.rmtree(root, ignore_errors=True)
            runs.append(figures)
            print_run(run + 1, figures)
        print_medians(runs, load_before, os.getloadavg())
    finally:
        server.shutdown()
        bus_daemon.terminate()
        watcher.stop()
        xvfb.terminate()
        for cache in caches.values():
            shutil.rmtree(cache, ignore_errors=True)


def compare(kind, floor, shell):
    return f"{shell / floor:.2f}x" if kind == "ratio" else f"{shell - floor:+.1f}"


ROWS = [
    ("start-up to the hosted page's first request", "startup_s", "s", "ratio", "within 1.1x"),
    ("resident memory with the hosted page loaded", "rss_mib", "MiB", "delta", "within +10 MiB"),
    ("the same, read the instant the page loads", "rss_load_mib", "MiB", "delta", "(shown only)"),
    ("page command round trip", "call_us", "us", "ratio", "within 1.5x"),
    ("round trip of a command with an empty body", "version_us", "us", "ratio", "the bridge alone"),
]
PHASES = [
    ("exec to the window on screen", "window_s"),
    ("exec to the health probe's answer", "probe_s"),
    ("exec to the hosted page's first request", "startup_s"),
]
# The preloaded marks, in the order a start-up passes them; the floor has no application
# object, bus name or content rules.
MARKS = [
    ("libraries loaded (before main)", "libraries-loaded"),
    ("X display open (GTK initialised)", "display-open"),
    ("application object made (context built)", "application-new"),
    ("single-instance name owned on the bus", "bus-name-owned"),
    ("main window made", "window-new"),
    ("window asked to show", "window-show"),
    ("window on screen", "window_s"),
    ("content rules loaded from the store", "rules-loaded"),
    ("content rules compiled", "rules-compiled"),
    ("first page load asked", "page-load-asked"),
    ("hosted page's first request", "startup_s"),
]
IDLE = [
    ("idle hosted page: program", "idle_program"),
    ("idle hosted page: web processes", "idle_web"),
    ("offline loader: program", "offline_program"),
    ("offline loader: web processes", "offline_web"),
]


def print_run(number, figures):
    f, s = figures["floor"], figures["shell"]
    parts = [f"{key.rsplit('_', 1)[0]} {compare(kind, f[key], s[key])}"
             for _, key, _, kind, _ in ROWS]
    parts.append(f"window {s['window_s']:.3f}s "
                 f"probe {s['probe_s']:.3f}s hosted {s['startup_s']:.3f}s")
    parts.append("idle cpu % " + " ".join(f"{s[key]:.1f}" for _, key in IDLE))
    print(f"run {number}: " + "; ".join(parts), flush=True)


def print_medians(runs, load_before, load_after):
    def median(name, key):
        values = [r[name][key] for r in runs if key in r[name]]
        return statistics.median(values) if values else float("nan")

    def median_ratio(key, kind):
        values = [r["shell"][key] / r["floor"][key] if kind == "ratio"
                  else r["shell"][key] - r["floor"][key] for r in runs]
        return statistics.median(values)

    print(f"\n{'measure':46} {'floor':>12} {'shell':>12} {'vs floor':>10}  aim")
    for label, key, unit, kind, aim in ROWS:
        f, s = median("floor", key), median("shell", key)
        ratio = median_ratio(key, kind)
        shown = f"{ratio:.2f}x" if kind == "ratio" else f"{ratio:+.1f} {unit}"
        print(f"{label:46} {f:8.2f} {unit:>3} {s:8.2f} {unit:>3} {shown:>10}  {aim}")
    print("\nwhere the start-up goes (seconds from exec)      floor        shell")
    for label, key in PHASES:
        f = median("floor", key) if key in ("window_s", "startup_s") else float("nan")
        print(f"{label:46} {f:10.3f} {median('shell', key):12.3f}")

    def median_mark(name, key):
        values = [r[name][key] if key in r[name] else r[name]["marks"].get(key) for r in runs]
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None

    print("\nsteps on the way (seconds from exec)             floor        shell   shell - floor")
    for label, key in MARKS:
        f, s = median_mark("floor", key), median_mark("shell", key)
        if f is None and s is None:
            continue
        shown = [f"{v:10.3f}" if v is not None else f"{'-':>10}" for v in (f, s)]
        gap = f"{s - f:+10.3f}" if f is not None and s is not None else ""
        print(f"{label:46} {shown[0]} {shown[1]:>12} {gap:>14}")
    print("\nidle processor time (% of one core)             floor        shell   aim")
    for label, key in IDLE:
        print(f"{label:46} {median('floor', key):10.1f} {median('shell', key):12.1f}   under 1 %")
    print(f"(median of {len(runs)} runs each, and of the per-run ratios; {CALLS} sequential calls "
          f"per run; {IDLE_SAMPLE_S:.0f} s idle samples; load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after, on {os.cpu_count()} cores)")


if __name__ == "__main__":
    sys.exit(main())
