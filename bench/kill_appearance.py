#!/usr/bin/python3
"""Kills the program with SIGKILL at random moments while its page chooses icons in a loop, and
checks appearance.json after every kill: it must always hold one whole record, never be empty
or torn.

Each round starts the development build on the same configuration folder, has the hosted page
call set_app_icon over and over (four choices in turn), waits a random 0 to 250 ms once the
loop runs, kills the whole process group and reads the file. Prints the count of kills, of
intact files and of temporary files left behind by the interrupted writes.

Usage: bench/kill_appearance.py BUILD_DIR [--kills N] [--seed S]
Run it inside a private network namespace, as the end-to-end tests are (fixed loopback ports):
    unshare -n bash -c 'ip link set lo up && bench/kill_appearance.py build'
"""

import argparse
import os
import random
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import APP_ID, Session  # noqa: E402

CHOICES = [("midnight", "clear"), ("moss", "frosted"), ("slate", "solid"), ("paper", "clear")]
LOOP = """
report('icon-loop', {});
const choices = %s;
for (let i = 0; ; i++) {
  const [icon, style] = choices[i %% choices.length];
  await call('set_app_icon', {icon: icon, style: style});
}
""" % [list(c) for c in CHOICES]


def record(icon, style):
    return ('{\n  "icon": "%s",\n  "iconStyle": "%s",\n  "transparency": "off"\n}'
            % (icon, style))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--kills", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    os.environ["QUILLPOST_BINARY"] = os.path.join(os.path.abspath(options.build), "src",
                                                  "quillpost-dev")
    chance = random.Random(options.seed)
    valid = {record(icon, style) for icon, style in CHOICES}
    kills = intact = missing = 0
    bad = []
    started = time.monotonic()
    with Session(start_program=False) as s:
        folder = os.path.join(s.dirs["XDG_CONFIG_HOME"], APP_ID)
        path = os.path.join(folder, "appearance.json")
        for round_number in range(options.kills):
            mark = s.report_mark()
            s.queue_eval(LOOP)
            s.program = s.launch([], log_name="program")
            s.wait_for_report(lambda r: r["kind"] == "icon-loop", 60, mark, "the icon loop")
            time.sleep(chance.uniform(0.0, 0.25))
            os.killpg(s.program.pid, signal.SIGKILL)
            s.program.wait()
            while True:  # the web processes of the group go with it
                try:
                    os.killpg(s.program.pid, 0)
                    time.sleep(0.01)
                except ProcessLookupError:
                    break
            kills += 1
            for proc in s.procs:
                if proc.poll() is not None:
                    print(f"round {round_number}: {proc.args[0]} ended with {proc.returncode}",
                          flush=True)
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except FileNotFoundError:
                missing += 1  # killed before the first write of the run finished: still old
                continue
            if text in valid:
                intact += 1
            else:
                bad.append((round_number, text[:120]))
            if kills % 100 == 0:
                print(f"{kills} kills, {intact} intact, {len(bad)} torn "
                      f"({time.monotonic() - started:.0f} s)", flush=True)
        leftovers = [n for n in os.listdir(folder) if n.startswith("appearance.json.")]
    print(f"kills: {kills}")
    print(f"intact files: {intact}")
    print(f"no file yet (the first write not finished): {missing}")
    print(f"empty or torn files: {len(bad)}")
    print(f"temporary files left by interrupted writes: {len(leftovers)}")
    for round_number, text in bad[:10]:
        print(f"  round {round_number}: {text!r}")
    return 0 if not bad else 1


if __name__ == "__main__":
    sys.exit(main())
