#!/usr/bin/env python3
"""Measures the shell against a bare WebKitGTK program opening the same page.

For each program, in one run: the time from exec to the hosted page's first request, the
program's resident memory once the hosted page has loaded, and the round trip of one page
command (10,000 sequential calls from the page). Prints each as a ratio to the floor.

Usage: bench/run_bench.py BUILD_DIR [--runs N]
The shell is BUILD_DIR/src/quillpost-dev (its hosted origin is http://127.0.0.1:47810);
the floor is BUILD_DIR/bench/quillpost_bench_floor.
"""

import argparse
import http.server
import json
import os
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


class Recorder:
    def __init__(self):
        self.lock = threading.Condition()
        self.reset()

    def reset(self):
        with self.lock:
            self.first_page_request = None
            self.loaded = None
            self.result = None

    def note(self, field, value):
        with self.lock:
            if getattr(self, field) is None:
                setattr(self, field, value)
            self.lock.notify_all()

    def wait(self, field, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while getattr(self, field) is None:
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
            self.respond(200, "text/plain", b"ok")
        elif self.path == "/":
            RECORDER.note("first_page_request", now)
            self.respond(200, "text/html", PAGE.encode())
        else:
            self.respond(404, "text/plain", b"")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/loaded":
            RECORDER.note("loaded", time.monotonic())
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


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def measure(command, env):
    RECORDER.reset()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        first = RECORDER.wait("first_page_request", 60)
        RECORDER.wait("loaded", 60)
        rss = resident_kib(process.pid)
        result = RECORDER.wait("result", 300)
        if "error" in result:
            raise RuntimeError(f"{command[0]}: {result['error']}")
        return {"startup_s": first - start, "rss_mib": rss / 1024,
                "call_us": result["ms"] * 1000 / CALLS,
                "version_us": result["versionMs"] * 1000 / CALLS}
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def private_env(root, display, bus):
    env = dict(os.environ, NO_AT_BRIDGE="1", DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus, HOME=root)
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--port", type=int, default=PORT,
                        help="the port of the build's hosted origin (QUILLPOST_DEV_HOSTED_ORIGIN)")
    args = parser.parse_args()
    shell = os.path.join(args.build_dir, "src", "quillpost-dev")
    floor = os.path.join(args.build_dir, "bench", "quillpost_bench_floor")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb = subprocess.Popen(["Xvfb", ":97", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, text=True)
    bus = bus_daemon.stdout.readline().strip()
    results = {"floor": [], "shell": []}
    try:
        time.sleep(0.5)
        for run in range(args.runs):
            for name, command in (("floor", [floor, f"http://127.0.0.1:{args.port}/"]), ("shell", [shell])):
                root = tempfile.mkdtemp(prefix=f"quillpost-bench-{name}-")
                try:
                    results[name].append(measure(command, private_env(root, ":97", bus)))
                finally:
                    shutil.rmtree(root, ignore_errors=True)
    finally:
        server.shutdown()
        bus_daemon.terminate()
        xvfb.terminate()

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    rows = [
        ("start-up to the hosted page's first request", "startup_s", "s", "ratio", "within 1.1x"),
        ("resident memory with the hosted page loaded", "rss_mib", "MiB", "delta", "within +10 MiB"),
        ("page command round trip", "call_us", "us", "ratio", "within 1.5x"),
        ("round trip of a command with an empty body", "version_us", "us", "ratio", "the bridge alone"),
    ]
    print(f"{'measure':46} {'floor':>12} {'shell':>12} {'vs floor':>10}  aim")
    for label, key, unit, kind, aim in rows:
        f, s = median("floor", key), median("shell", key)
        compare = f"{s / f:.2f}x" if kind == "ratio" else f"{s - f:+.1f} {unit}"
        print(f"{label:46} {f:8.2f} {unit:>3} {s:8.2f} {unit:>3} {compare:>10}  {aim}")
    print(f"(median of {args.runs} runs each; {CALLS} sequential calls per run)")


if __name__ == "__main__":
    sys.exit(main())
