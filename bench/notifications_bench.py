#!/usr/bin/env python3
"""Measures new-mail toasts in the shell against a notification server that answers at once and
closes every toast right after showing it (bench/notification_server.py):

- resident memory of the shell before and after 10,000 sequential notify_new_mail calls from
  the page (aim: within +2 MiB);
- the round trip of notify_new_mail as a ratio to that of set_unread_count in the same run.

With --keep-open the server never reports a toast closed, so all of them stay open and keep
their click targets in the shell.

Usage: bench/notifications_bench.py BUILD_DIR [--port PORT] [--keep-open]
Run it where the hosted origin's port is free (for example inside `unshare -n`, with lo up).
"""

import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import PORT, Recorder, private_env, resident_kib  # noqa: E402

CALLS = 10000
TIMED = 2000

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><p>bench</p><script>
const ipc = () => window.__QUILLPOST_IPC__;
const post = (path, value) => fetch(path, {method: 'POST', body: JSON.stringify(value || {})});
const toast = (i) => ipc().invoke('notify_new_mail', {title: 'Mail ' + i, body: '<b>From</b> ' + i,
                                                      target: {accountId: 'a', path: '/m/' + i, uid: i + 1}});
const unread = (i) => ipc().invoke('set_unread_count', {count: i % 7});
async function timed(call) {
  const start = performance.now();
  for (let i = 0; i < %TIMED%; i++) await call(i);
  return (performance.now() - start) * 1000 / %TIMED%;
}
async function main() {
  for (let i = 0; i < 300; i++) { await toast(i); await unread(i); }
  const unreadUs = await timed(unread);
  const toastUs = await timed(toast);
  await post('/phase', {name: 'before'});
  await (await fetch('/go')).text();
  for (let i = 0; i < %CALLS%; i++) await toast(i);
  await post('/phase', {name: 'after', unreadUs, toastUs});
}
window.addEventListener('load', () => main().catch(e => post('/phase', {name: 'error', error: String(e)})));
</script></body></html>""".replace("%CALLS%", str(CALLS)).replace("%TIMED%", str(TIMED))


class Phases(Recorder):
    def reset(self):
        with self.lock:
            self.before = None
            self.after = None
            self.error = None
            self.go = threading.Event()


PHASES = Phases()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/api/health":
            self.respond(200, "text/plain", b"ok")
        elif self.path == "/":
            self.respond(200, "text/html", PAGE.encode())
        elif self.path == "/go":
            PHASES.go.wait(60)
            self.respond(200, "text/plain", b"go")
        else:
            self.respond(404, "text/plain", b"")

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        if self.path == "/phase":
            PHASES.note(body["name"], body)
        self.respond(200, "text/plain", b"")

    def respond(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def settled_rss(pid, seconds=3.0):
    """The resident memory once the closes still in flight have been handled."""
    time.sleep(seconds)
    return resident_kib(pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--port", type=int, default=PORT)
    parser.add_argument("--keep-open", action="store_true")
    args = parser.parse_args()
    shell = os.path.join(args.build_dir, "src", "quillpost-dev")
    here = os.path.dirname(os.path.abspath(__file__))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb = subprocess.Popen(["Xvfb", ":96", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, text=True)
    bus = bus_daemon.stdout.readline().strip()
    root = tempfile.mkdtemp(prefix="quillpost-bench-notifications-")
    env = private_env(root, ":96", bus, os.path.join(root, "cache"))
    notifier = subprocess.Popen([sys.executable, os.path.join(here, "notification_server.py")]
                                + (["--keep-open"] if args.keep_open else []),
                                env=env, stdout=subprocess.PIPE, text=True)
    process = None
    try:
        if notifier.stdout.readline().strip() != "ready":
            raise RuntimeError("the notification server did not start")
        time.sleep(0.5)
        process = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        PHASES.wait("before", 120)
        before = settled_rss(process.pid)
        PHASES.go.set()
        after_phase = PHASES.wait("after", 900)
        after = settled_rss(process.pid)
    finally:
        if process is not None:
            process.terminate()
            process.wait(10)
        notifier.terminate()
        server.shutdown()
        bus_daemon.terminate()
        xvfb.terminate()
        shutil.rmtree(root, ignore_errors=True)

    print(f"resident memory before {CALLS} toasts: {before / 1024:8.2f} MiB")
    print(f"resident memory after them{' (all open)' if args.keep_open else ''}:"
          f" {after / 1024:8.2f} MiB"
          f"  ({(after - before) / 1024:+.2f} MiB; aim within +2 MiB)")
    unread_us, toast_us = after_phase["unreadUs"], after_phase["toastUs"]
    print(f"round trip of set_unread_count: {unread_us:8.1f} us")
    print(f"round trip of notify_new_mail:  {toast_us:8.1f} us  ({toast_us / unread_us:.1f}x)")
    print(f"({TIMED} sequential calls each, in one run)")


if __name__ == "__main__":
    sys.exit(main())
