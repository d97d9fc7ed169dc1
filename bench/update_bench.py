#!/usr/bin/env python3
"""Measures the updater's signature check on a large package against minisign itself, and its
peak memory while downloading and verifying that package.

Usage: bench/update_bench.py BUILD_DIR [--mib N] [--runs N]
Makes an N MiB (default 256) package of random bytes and a key pair in a temporary folder,
signs it with minisign, then in the same run times `minisign -V` and the updater's check on
the same file (the best of --runs each) and prints their ratio; then serves the package on
loopback, downloads and verifies it as the updater does, and prints the peak resident memory
against the package's size.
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


def best_of(runs, command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build_dir), "bench", "quillpost_bench_update")
    tmp = tempfile.mkdtemp(prefix="quillpost-update-bench-")
    try:
        package = os.path.join(tmp, "package.tar")
        with open(package, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        pub, key, sig = (os.path.join(tmp, n) for n in ("k.pub", "k.key", "package.tar.minisig"))
        quiet = {"check": True, "stdout": subprocess.DEVNULL}
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], **quiet)
        subprocess.run(["minisign", "-S", "-s", key, "-m", package], **quiet)

        minisign_s = best_of(args.runs, ["minisign", "-V", "-q", "-p", pub, "-m", package])
        ours_s = best_of(args.runs, [tool, "verify", pub, package, sig])
        checks = [json.loads(subprocess.run([tool, "verify", pub, package, sig], check=True,
                                            capture_output=True, text=True).stdout)["verify_s"]
                  for _ in range(args.runs)]
        print(f"verify {args.mib} MiB: minisign -V {minisign_s:.3f} s; updater {ours_s:.3f} s "
              f"as a whole process (ratio {ours_s / minisign_s:.2f}x), of which the check of "
              f"the package in memory {min(checks):.3f} s (ratio {min(checks) / minisign_s:.2f}x)")

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=tmp, **kw)

            def log_message(self, *a):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/package.tar"
        out = subprocess.run([tool, "download", pub, url, sig], check=True, capture_output=True,
                             text=True, cwd=tmp).stdout
        server.shutdown()
        result = json.loads(out)
        size_kib = os.path.getsize(package) // 1024
        print(f"download and verify: peak resident {result['peak_rss_kib'] / 1024:.0f} MiB for a "
              f"{size_kib / 1024:.0f} MiB package ({result['peak_rss_kib'] / size_kib:.2f}x), "
              f"signature {'valid' if result['ok'] else 'INVALID'}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
