"""Start-up: the loader page probes the hosted service and hands the window to it."""

import time
import unittest

from harness import APP_ID, HOSTED, ProgramTestCase


class StartupTest(ProgramTestCase):
    def test_loader_probes_health_then_hosted_page_replaces_it(self):
        page = self.hosted_page()
        self.assertEqual(page["href"], HOSTED + "/")
        answered = [p for p in self.session.probes() if p["outcome"] == 200]
        self.assertTrue(answered, "the loader never probed /api/health")
        self.assertLess(answered[0]["time"], page["time"],
                        "the hosted page loaded before the loader's health probe")
        # location.replace: the loader leaves no history entry behind.
        self.assertEqual(page["historyLength"], 1)

    def test_hosted_page_has_the_bridge_but_not_the_loader_global(self):
        page = self.hosted_page()
        self.assertTrue(page["bridge"], "window.__QUILLPOST_IPC__.invoke is missing")
        self.assertEqual(page["originGlobal"], "undefined",
                         "__QUILLPOST_ORIGIN__ must be set in the loader page only")

    def test_main_window_is_shown_once_with_its_title_and_size(self):
        page = self.hosted_page()
        windows = self.session.wait_for_windows(1)
        self.assertEqual((windows[0]["width"], windows[0]["height"]), (1280, 820))
        self.assertEqual((page["innerWidth"], page["innerHeight"]), (1280, 820))

    def test_back_from_the_hosted_page_does_not_return_to_the_loader(self):
        page = self.hosted_page()
        mark = self.session.report_mark()
        answer = self.session.page_eval("history.back(); return history.length;")
        self.assertEqual(answer["value"], 1)
        # Going back would show the loader, which would probe and load the hosted page again,
        # so the page would be replaced; give a back navigation time to happen.
        time.sleep(2.0)
        still = self.session.page_eval("return page.pageId;")
        self.assertEqual(still["value"], page["pageId"], "the hosted page was replaced")
        loads = [r for r in self.session.reports(mark) if r["kind"] in ("load", "pagehide")]
        self.assertEqual(loads, [])

    def test_the_updater_http_client_is_not_loaded_at_start_up(self):
        # libcurl brings a TLS stack of several MiB; the updater opens it only for a request.
        self.hosted_page()
        with open(f"/proc/{self.session.program.pid}/maps") as maps:
            loaded = {line.split()[-1] for line in maps if "/" in line}
        self.assertEqual([path for path in loaded if "libcurl" in path], [])

    def test_development_flavour_has_an_identity_of_its_own(self):
        # An installed release (com.quillpost.desktop) can run beside it: neither takes the
        # other's single-instance name.
        self.hosted_page()
        self.assertEqual(APP_ID, "com.quillpost.desktop.dev")
        self.assertTrue(self.session.name_has_owner(APP_ID))
        self.assertFalse(self.session.name_has_owner("com.quillpost.desktop"))


if __name__ == "__main__":
    unittest.main()
