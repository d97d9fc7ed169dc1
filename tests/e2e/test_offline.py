"""The loader page while the hosted service cannot be reached: it retries with a growing wait
and hands over to the hosted page as soon as the service answers."""

import sys
import time
import unittest

from harness import HOSTED, ProgramTestCase, Session, wait_until


class OfflineRetryTest(ProgramTestCase):
    # Every connection to the hosted origin is reset, so each probe is seen and fails.
    initial_health = "reset"

    def test_waits_four_then_eight_seconds_and_recovers(self):
        s = self.session
        failed = wait_until(lambda: (lambda p: p if len(p) >= 2 else None)(
            [p for p in s.probes() if p["outcome"] == "reset"]), 15, "two failed probes")
        self.assertAlmostEqual(failed[1]["time"] - failed[0]["time"], 4.0, delta=1.5)
        s.set_health("up")
        up_at = s.control("GET", "/state")["now"]
        page = s.wait_for_load("/", timeout=15)
        self.assertEqual(page["href"], HOSTED + "/")
        answered = [p for p in s.probes() if p["outcome"] == 200]
        self.assertTrue(answered)
        self.assertGreater(answered[0]["time"], up_at)
        # The third attempt comes 8 seconds after the second.
        self.assertAlmostEqual(answered[0]["time"] - failed[1]["time"], 8.0, delta=1.5)
        self.assertEqual(len([p for p in s.probes() if p["outcome"] == "reset"]), 2)


class OfflineRefusedTest(ProgramTestCase):
    # Nothing listens on the hosted origin: connections are refused.
    initial_health = "down"

    def test_recovers_when_the_service_comes_up(self):
        s = self.session
        s.wait_for_windows(1)
        # The first probe fails at once; the loader then waits 4 seconds before the next.
        time.sleep(1.0)
        self.assertEqual(s.reports(), [])
        s.set_health("up")
        page = s.wait_for_load("/", timeout=12)
        self.assertEqual(page["historyLength"], 1)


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


class SlowProbeTest(ProgramTestCase):
    # The probe stays unanswered: the loader must not stay blank while it waits.
    initial_health = "hang"

    def test_the_loader_shows_its_content_while_the_probe_is_out(self):
        s = self.session
        wid = s.wait_for_windows(1)[0]["id"]

        def inked():
            out = s._run([sys.executable, "-c", INKED_PIXELS_SCRIPT, wid], timeout=20)
            self.assertEqual(out.returncode, 0, out.stderr)
            return int(out.stdout) or None

        # Well before the probe's own 8 s limit would show the offline state instead.
        wait_until(inked, 5, "the loader's text and mark on screen")
        self.assertEqual([p["outcome"] for p in s.probes()], ["hang"])


class ErrorStatusTest(unittest.TestCase):
    def test_an_error_answer_counts_as_reachable(self):
        for status in (500, 404):
            with self.subTest(status=status), Session(health=f"status-{status}") as s:
                page = s.wait_for_load("/", timeout=30)
                self.assertEqual(page["href"], HOSTED + "/")
                self.assertIn(status, [p["outcome"] for p in s.probes()])


if __name__ == "__main__":
    unittest.main()
