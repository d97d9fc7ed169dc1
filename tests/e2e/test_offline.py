"""The loader page while the hosted service cannot be reached: it retries with a growing wait
and hands over to the hosted page as soon as the service answers."""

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
        wid = s.wait_for_windows(1)[0]["id"]
        # The first probe goes out before the loader draws and fails at once; the loader then
        # waits 4 seconds before the next.
        s.wait_for_loader_on_screen(wid)
        self.assertEqual(s.reports(), [])
        s.set_health("up")
        page = s.wait_for_load("/", timeout=12)
        self.assertEqual(page["historyLength"], 1)


class SlowProbeTest(ProgramTestCase):
    # The probe stays unanswered: the loader must not stay blank while it waits.
    initial_health = "hang"

    def test_the_loader_shows_its_content_while_the_probe_is_out(self):
        s = self.session
        wid = s.wait_for_windows(1)[0]["id"]
        s.wait_for_loader_on_screen(wid)
        shown_at = time.monotonic()
        # Before the probe's own 8 s limit would show the offline state instead.
        probes = s.probes()
        self.assertEqual([p["outcome"] for p in probes], ["hang"])
        self.assertLess(shown_at - probes[0]["time"], 8.0)


class ErrorStatusTest(unittest.TestCase):
    def test_an_error_answer_counts_as_reachable(self):
        for status in (500, 404):
            with self.subTest(status=status), Session(health=f"status-{status}") as s:
                page = s.wait_for_load("/", timeout=30)
                self.assertEqual(page["href"], HOSTED + "/")
                self.assertIn(status, [p["outcome"] for p in s.probes()])


if __name__ == "__main__":
    unittest.main()
