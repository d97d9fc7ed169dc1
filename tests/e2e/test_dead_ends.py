"""Dead ends a user could be left in, and the way back: a crashed page, a hosted origin that
cannot be reached after start, no tray host to bring a hidden window back, and a quit whose
page can no longer answer."""

import os
import signal
import time
import unittest

from harness import HOSTED, LOADER, ProgramTestCase, wait_until

# How long to watch for something that must not happen.
QUIET_S = 1.5


class CrashedPageTest(ProgramTestCase):
    """A frame whose address redirects to a local file ends WebKit's page process."""

    def setUp(self):
        self.hosted_page()
        self.main_window = self.session.wait_for_windows(1)[0]["id"]

    def crash_frame_loads(self):
        return len([r for r in self.session.requests("foreign") if r["path"] == "/hostile/to-file"])

    def test_the_main_window_goes_back_to_the_loader_and_the_hosted_app(self):
        s = self.session
        mark = s.report_mark()
        probes = len(s.probes())
        crashes = self.crash_frame_loads()
        s.queue_eval("location.assign('/hostile/crash');")
        wait_until(lambda: self.crash_frame_loads() > crashes, 20, "the crashing frame to load")
        # The loader page comes back (it probes again) and brings the hosted application.
        s.wait_for_load("/", since=mark, timeout=30)
        self.assertGreater(len(s.probes()), probes, "the loader page did not come back")
        answer = s.page_invoke("set_unread_count", {"count": 2})
        self.assertTrue(answer["ok"], answer)

    def test_a_popup_whose_page_crashed_closes(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("location.assign('/links');")
        s.wait_for_load("/links", since=mark)
        crashes = self.crash_frame_loads()
        s.page_eval("document.getElementById('open-link').href = '/hostile/crash'; return true;")
        s.click_element(self.main_window, "open-link")
        wait_until(lambda: self.crash_frame_loads() > crashes, 20, "the popup's frame to load")
        s.wait_for_window_states(lambda ws: [w["id"] for w in ws] == [self.main_window],
                                 "the crashed popup to close", timeout=20)
        answer = s.page_eval("return location.pathname;")
        self.assertEqual(answer.get("value"), "/links", answer)


class UnreachableAfterStartTest(ProgramTestCase):
    def test_a_failed_load_of_the_hosted_origin_shows_the_loader_which_brings_it_back(self):
        s = self.session
        self.hosted_page()
        item = s.wait_for_tray_item()
        s.set_health("reset")
        probes_before = len(s.probes())
        s.tray("click", "Reload", item)
        # The loader's probes (reset by the service) show it is there and retrying.
        wait_until(lambda: len(s.probes()) > probes_before, 20, "the loader to probe")
        self.assertTrue(all(p["outcome"] == "reset" for p in s.probes()[probes_before:]))
        mark = s.report_mark()
        s.set_health("up")
        # The offline countdown's next attempt loads the hosted application.
        s.wait_for_load("/", since=mark, timeout=30)


class TrayHostCase(ProgramTestCase):
    def close_hides(self, main):
        """Closes the main window; true once it is hidden and the program still runs."""
        s = self.session
        s.close_window(main)
        try:
            s.wait_for_window_states(
                lambda ws: any(w["id"] == main and not w["mapped"] for w in ws),
                "the main window to hide", timeout=2)
        except AssertionError:
            return False
        return s.program_running()

    def assert_close_quits(self, main):
        s = self.session
        mark = s.report_mark()
        s.close_window(main)
        s.wait_for_report(lambda r: r["kind"] == "quit-event", since=mark,
                          what="the page to be asked to quit")
        self.assertEqual(s.program_exit_code(15), 0)


class NoTrayHostFromTheStartTest(TrayHostCase):
    tray_watcher = False

    def test_closing_the_main_window_quits(self):
        self.hosted_page()
        self.assert_close_quits(self.session.wait_for_windows(1)[0]["id"])


class TrayHostComesAndGoesTest(TrayHostCase):
    tray_watcher = False

    def test_closing_hides_while_a_host_is_registered_and_quits_once_it_is_gone(self):
        s = self.session
        self.hosted_page()
        main = s.wait_for_windows(1)[0]["id"]
        # A watcher without a host: the icon registers, but nothing shows it.
        s.start_watcher(host=False)
        item = s.wait_for_tray_item()
        s.set_tray_host(True)
        wait_until(lambda: self.close_hides(main), 10, "closing to hide the window")
        s.tray("activate", item)
        s.wait_for_windows(1)
        s.set_tray_host(False)
        self.assert_close_quits(main)


class TrayWatcherLeavesTest(TrayHostCase):
    def test_closing_quits_once_the_watcher_has_left_the_bus(self):
        s = self.session
        self.hosted_page()
        main = s.wait_for_windows(1)[0]["id"]
        item = s.wait_for_tray_item()
        wait_until(lambda: self.close_hides(main), 10, "closing to hide the window")
        s.tray("activate", item)
        s.wait_for_windows(1)
        s.stop_watcher()
        self.assert_close_quits(main)


class QuitWithoutALivePageTest(ProgramTestCase):
    # A live page would hold this quit for the whole watchdog.
    quit_mode = "cancel"

    def test_ctrl_c_in_a_terminal_ends_at_once(self):
        s = self.session
        self.hosted_page()
        # Ctrl+C reaches every process of the terminal's group, the web processes too.
        started = time.monotonic()
        os.killpg(os.getpgid(s.program.pid), signal.SIGINT)
        self.assertEqual(s.program_exit_code(10), 0)
        self.assertLess(time.monotonic() - started, 10)


if __name__ == "__main__":
    unittest.main()
