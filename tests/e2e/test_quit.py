"""Quitting: the hosted page is told and may finish its work before the process ends; with no
page to ask, the process ends at once. Each run ends the program, so each class tests one
quit."""

import os
import signal
import time
import unittest

from harness import HOSTED, ProgramTestCase

WATCHDOG_S = 18
# Well below the watchdog: the end came from the page's answer or a second request.
AT_ONCE_S = 6
# How long to watch for something that must not happen.
QUIET_S = 1.5


class QuitTestCase(ProgramTestCase):
    def setUp(self):
        self.hosted_page()
        self.item = self.session.wait_for_tray_item()

    def quit_from_tray(self):
        """Picks Quit Quillpost; answers when the pick was delivered."""
        self.session.tray("click", "Quit Quillpost", self.item)
        return time.monotonic()

    def wait_for_quit_event(self, mark=0):
        return self.session.wait_for_report(lambda r: r["kind"] == "quit-event", since=mark,
                                            what="the quillpost:quit event")

    def assert_ends_with_zero(self, since, within):
        rc = self.session.program_exit_code(timeout=within + 5)
        took = time.monotonic() - since
        self.assertEqual(rc, 0)
        self.assertLess(took, within, f"the program took {took:.1f} s to end")
        return took

    def open_popup(self):
        """Has the user open an in-app popup window from the hosted page of links; answers the
        popup's X window id."""
        s = self.session
        main = s.wait_for_windows(1)[0]["id"]
        mark = s.report_mark()
        s.queue_eval("location.assign('/links');")
        s.wait_for_load("/links", since=mark)
        s.page_eval("document.getElementById('open-link').href = '/popup?n=1'; return 1;")
        s.click_element(main, "open-link")
        s.wait_for_report(lambda r: r["kind"] == "load" and r["href"] == HOSTED + "/popup?n=1",
                          since=mark, what="the popup to load")
        windows = s.wait_for_window_states(lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws),
                                           "the popup window to show")
        return [w["id"] for w in windows if w["id"] != main][0]

    def assert_all_hidden(self, count):
        """The program's `count` windows all exist but are hidden, and so is the tray icon."""
        s = self.session
        s.wait_for_window_states(
            lambda ws: len(ws) == count and not any(w["mapped"] for w in ws),
            f"the {count} window(s) to be hidden")
        self.assertEqual(s.tray("props", self.item)["Status"], "Passive")


class QuitAnsweredTest(QuitTestCase):
    quit_mode = "answer"

    def test_the_page_is_told_and_the_program_ends_when_it_is_ready(self):
        quit_at = self.quit_from_tray()
        event = self.wait_for_quit_event()
        self.assertEqual((event["cancelable"], event["href"], event["top"]),
                         (True, HOSTED + "/", True), event)
        self.assert_ends_with_zero(quit_at, AT_ONCE_S)


class QuitHeldByThePageTest(QuitTestCase):
    quit_mode = "cancel"

    def test_windows_and_tray_stay_hidden_until_the_page_answers(self):
        s = self.session
        self.open_popup()
        mark = s.report_mark()
        quit_at = self.quit_from_tray()
        event = self.wait_for_quit_event(mark)
        self.assertEqual(event["href"], HOSTED + "/links")
        self.assert_all_hidden(2)
        # While the page finishes, nothing brings a window back.
        s.tray("activate", self.item)
        for label in ("Open Quillpost", "Reload", "Settings"):
            s.tray("click", label, self.item)
        time.sleep(QUIET_S)
        self.assertEqual([w["mapped"] for w in s.all_windows()], [False, False])
        self.assertEqual([r for r in s.reports(mark) if r["kind"] in ("load", "pagehide")], [])
        self.assertTrue(s.program_running())
        answered_at = time.monotonic()
        s.queue_eval("await call('ready_to_quit');", path="/links")
        self.assert_ends_with_zero(answered_at, AT_ONCE_S)
        self.assertLess(time.monotonic() - quit_at, WATCHDOG_S - 2)


class QuitWatchdogTest(QuitTestCase):
    quit_mode = "cancel"

    def test_a_page_that_never_answers_is_left_after_eighteen_seconds(self):
        s = self.session
        quit_at = self.quit_from_tray()
        self.wait_for_quit_event()
        self.assertTrue(s.program_running())
        rc = s.program_exit_code(timeout=WATCHDOG_S + 15)
        took = time.monotonic() - quit_at
        self.assertEqual(rc, 0)
        self.assertGreaterEqual(took, WATCHDOG_S - 1, f"ended after {took:.1f} s")
        self.assertLessEqual(took, WATCHDOG_S + 7, f"ended after {took:.1f} s")


class SecondQuitTest(QuitTestCase):
    quit_mode = "cancel"

    def test_a_second_quit_while_the_page_holds_the_first_ends_at_once(self):
        self.quit_from_tray()
        self.wait_for_quit_event()
        self.assert_all_hidden(1)
        again_at = self.quit_from_tray()
        self.assert_ends_with_zero(again_at, AT_ONCE_S)


class QuitFromTheLoaderTest(QuitTestCase):
    # The hosted service is down, so the loader page stays in the window.
    initial_health = "down"

    def setUp(self):
        self.item = self.session.wait_for_tray_item()
        self.session.wait_for_windows(1)

    def test_with_no_page_to_ask_the_program_ends_at_once(self):
        quit_at = self.quit_from_tray()
        self.assert_ends_with_zero(quit_at, AT_ONCE_S)
        self.assertEqual(self.session.reports(), [])


class QuitFromABlobDocumentTest(QuitTestCase):
    # The page would cancel the event: a quit that asks anything waits for the watchdog.
    quit_mode = "cancel"

    def test_a_blob_document_of_the_hosted_page_is_not_asked(self):
        s = self.session
        mark = s.report_mark()
        # The blob document reports itself to the hosted origin, then the quit comes.
        document = ("<p>an attachment</p><script>const x = new XMLHttpRequest();"
                    f"x.open('POST', '{HOSTED}/report', false);"
                    "x.setRequestHeader('Content-Type', 'application/json');"
                    "x.send(JSON.stringify({kind: 'blob-shown', href: location.href}));</script>")
        s.queue_eval(f"location.href = URL.createObjectURL(new Blob([{document!r}],"
                     " {type: 'text/html'}));")
        shown = s.wait_for_report(lambda r: r["kind"] == "blob-shown", since=mark,
                                  what="the blob: document to show")
        self.assertTrue(shown["href"].startswith("blob:" + HOSTED + "/"), shown)
        quit_at = self.quit_from_tray()
        self.assert_ends_with_zero(quit_at, AT_ONCE_S)


class TerminateSignalTest(QuitTestCase):
    quit_mode = "cancel"

    def test_sigterm_goes_through_the_handshake(self):
        s = self.session
        os.kill(s.program.pid, signal.SIGTERM)
        event = self.wait_for_quit_event()
        self.assertTrue(event["cancelable"], event)
        self.assert_all_hidden(1)
        self.assertTrue(s.program_running())
        answered_at = time.monotonic()
        s.queue_eval("await call('ready_to_quit');")
        self.assert_ends_with_zero(answered_at, AT_ONCE_S)


if __name__ == "__main__":
    unittest.main()
