#!/usr/bin/env python3
"""Measures attachment downloads through the shell's download hook.

1. One large download (1 GiB by default) from a loopback server, in the shell and in the bare
   WebKitGTK floor program (which saves with WebKit's own default): wall time from the
   request reaching the server to the whole file being in the Downloads folder, as a ratio.
2. 1,000 downloads of the same name started together in the shell: all files present and
   distinct, none overwritten, and the total time.

Usage: bench/downloads_bench.py BUILD_DIR [--mib N] [--count N] [--runs N]
Run it inside a private network namespace (the hosted port is fixed).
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
CHUNK = b"\x5a" * (1 << 20)

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><script>
window.addEventListener('load', async () => {
  const plan = await (await fetch('/plan', {cache: 'no-store'})).json();
  // One frame per link: navigations of one frame would cancel each other before they
  // turn into downloads.
  for (const href of plan.links) {
    const frame = document.createElement('iframe');
    frame.src = href;
    document.body.appendChild(frame);
  }
});
</script></body></html>"""


class State:
    def __init__(self):
        self.cond = threading.Condition()
        self.plan = {"links": []}
        self.big_started = None
        self.mib = 1024


STATE = State()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/api/health":
            self.respond(200, "text/plain", b"ok")
        elif self.path == "/":
            self.respond(200, "text/html", PAGE)
        elif self.path == "/plan":
            self.respond(200, "application/json", json.dumps(STATE.plan).encode())
        elif self.path == "/big":
            with STATE.cond:
                STATE.big_started = time.monotonic()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(STATE.mib * len(CHUNK)))
            self.send_header("Content-Disposition", 'attachment; filename="big.bin"')
            self.end_headers()
            for _ in range(STATE.mib):
                self.wfile.write(CHUNK)
        elif self.path.startswith("/many/"):
            body = self.path.encode()
            self.respond(200, "application/octet-stream", body,
                         {"Content-Disposition": 'attachment; filename="report.pdf"'})
        else:
            self.respond(404, "text/plain", b"")

    def respond(self, status, kind, body, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)


def private_env(root, display, bus):
    env = dict(os.environ, NO_AT_BRIDGE="1", DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus,
               HOME=root, GDK_BACKEND="x11", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    downloads = os.path.join(root, "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    return env, downloads


def wait_for(probe, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.005)


def run_program(command, env, body):
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        return body()
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def big_download(command, env, downloads, timeout):
    with STATE.cond:
        STATE.big_started = None
        STATE.plan = {"links": ["/big"]}
    target = os.path.join(downloads, "big.bin")
    size = STATE.mib * len(CHUNK)

    def body():
        started = wait_for(lambda: STATE.big_started, 120, "the large download to start")

        def whole():
            try:
                return (os.path.getsize(target) == size
                        and not os.path.exists(target + ".wkdownload"))
            except OSError:
                return False
        wait_for(whole, timeout, "the large download to finish")
        return time.monotonic() - started
    return run_program(command, env, body)


def many_downloads(command, env, downloads, count):
    with STATE.cond:
        STATE.plan = {"links": [f"/many/{i}" for i in range(count)]}

    def body():
        start = time.monotonic()

        def done():
            names = [n for n in os.listdir(downloads) if not n.endswith(".wkdownload")]
            if len(names) < count:
                return None
            bodies = set()
            for name in names:
                with open(os.path.join(downloads, name), "rb") as f:
                    bodies.add(f.read())
            return names if len(bodies) == count and b"" not in bodies else None
        names = wait_for(done, 600, f"{count} downloads")
        return time.monotonic() - start, names
    return run_program(command, env, body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    STATE.mib = args.mib
    shell = os.path.join(args.build_dir, "src", "quillpost-dev")
    floor = os.path.join(args.build_dir, "bench", "quillpost_bench_floor")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb = subprocess.Popen(["Xvfb", ":96", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, text=True)
    bus = bus_daemon.stdout.readline().strip()
    times = {"floor": [], "shell": []}
    try:
        time.sleep(0.5)
        for _ in range(args.runs):
            for name, command in (("floor", [floor, f"http://127.0.0.1:{PORT}/"]),
                                  ("shell", [shell])):
                root = tempfile.mkdtemp(prefix=f"quillpost-dlbench-{name}-")
                try:
                    env, downloads = private_env(root, ":96", bus)
                    times[name].append(big_download(command, env, downloads, 600))
                finally:
                    shutil.rmtree(root, ignore_errors=True)
        root = tempfile.mkdtemp(prefix="quillpost-dlbench-many-")
        try:
            env, downloads = private_env(root, ":96", bus)
            many_s, names = many_downloads([shell], env, downloads, args.count)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    finally:
        server.shutdown()
        bus_daemon.terminate()
        xvfb.terminate()

    f, s = statistics.median(times["floor"]), statistics.median(times["shell"])
    print(f"{args.mib} MiB download: floor {f:.2f} s, shell {s:.2f} s, "
          f"{s / f:.3f}x (aim: within 1.05x; median of {args.runs})")
    print(f"{args.count} downloads of report.pdf together: {len(names)} files, "
          f"{len(set(names))} distinct names, all bodies distinct, {many_s:.2f} s in all "
          f"({many_s * 1000 / args.count:.1f} ms per download, the webview's work included)")


if __name__ == "__main__":
    sys.exit(main())
