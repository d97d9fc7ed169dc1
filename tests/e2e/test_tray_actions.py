"""What the tray's click and menu entries do to the main window, driven over the bus as a tray
host drives them."""

import time
import unittest

from harness import ACCOUNTS, HOSTED, ProgramTestCase

# How long to watch for something that must not happen.
QUIET_S = 1.5


class TrayActionsTest(ProgramTestCase):
    main_window = None

    def setUp(self):
        self.hosted_page()
        s = self.session
        self.item = s.wait_for_tray_item()
        if TrayActionsTest.main_window is None:
            TrayActionsTest.main_window = s.wait_for_windows(1)[0]["id"]
        if not self.main_mapped():
            s.tray("activate", self.item)
            self.wait_main(mapped=True)

    # Helpers ------------------------------------------------------------------------------

    def main_mapped(self):
        found = [w for w in self.session.all_windows() if w["id"] == self.main_window]
        self.assertEqual(len(found), 1, "the main window is gone")
        return found[0]["mapped"]

    def wait_main(self, mapped):
        self.session.wait_for_window_states(
            lambda ws: any(w["id"] == self.main_window and w["mapped"] == mapped for w in ws),
            "the main window to be " + ("shown" if mapped else "hidden"))

    def hide_main(self):
        """Closes the main window as its close button does, which hides it."""
        self.session.close_window(self.main_window)
        self.wait_main(mapped=False)

    def go(self, address, origin, path, from_origin="hosted"):
        """Shows address in the main window; answers its load report."""
        s = self.session
        mark = s.report_mark()
        s.queue_eval(f"location.assign('{address}');", origin=from_origin)
        return s.wait_for_load(path, origin=origin, since=mark)

    def current_page(self, origin="hosted"):
        return self.session.page_eval("return [location.href, page.pageId];",
                                      origin=origin)["value"]

    def pick(self, label):
        self.session.tray("click", label, self.item)

    def set_settings_mode(self, mode):
        s = self.session
        s.control("POST", f"/settings-mode/{mode}")
        # An action's answer carries the switches, so the page has them after this.
        self.assertEqual(s.page_eval("return page.config().settingsMode;")["value"], mode)

    # Tests --------------------------------------------------------------------------------

    def test_closing_the_main_window_hides_it_until_the_tray_shows_it(self):
        s = self.session
        for how in ("activate", "Open Quillpost"):
            with self.subTest(how=how):
                href, page_id = self.current_page()
                self.hide_main()
                self.assertTrue(s.program_running())
                self.assertEqual(s.tray("props", self.item)["Status"], "Active")
                if how == "activate":
                    s.tray("activate", self.item)
                else:
                    self.pick(how)
                self.wait_main(mapped=True)
                self.assertEqual(self.current_page(), [href, page_id],
                                 "the page did not survive the hidden window")

    def test_reload_stays_on_hosted_addresses_and_leaves_others_for_the_root(self):
        s = self.session
        # (address shown, its origin and path, the address Reload loads)
        cases = [
            (f"{HOSTED}/inbox?view=unread&page=2", "hosted", "/inbox",
             f"{HOSTED}/inbox?view=unread&page=2"),
            (f"{ACCOUNTS}/signin?next=%2F", "accounts", "/signin", f"{HOSTED}/"),
        ]
        for address, origin, path, target in cases:
            with self.subTest(address=address):
                shown = self.go(address, origin, path)
                self.assertEqual(shown["href"], address)
                # Reload also brings a hidden window back.
                self.hide_main()
                mark = s.report_mark()
                self.pick("Reload")
                again = s.wait_for_report(
                    lambda r: r["kind"] == "load" and r["top"] and r["href"] == target,
                    since=mark, what=f"{target} to load")
                self.assertNotEqual(again["pageId"], shown["pageId"])
                self.wait_main(mapped=True)

    def test_settings_lets_the_app_open_them_or_goes_to_the_hosted_settings(self):
        s = self.session
        self.addCleanup(s.control, "POST", "/settings-mode/allow")
        # (page shown, its origin and path, settings mode, the path the page is on afterwards,
        #  whether the page saw quillpost:open-settings)
        cases = [
            (f"{HOSTED}/inbox", "hosted", "/inbox", "allow", "/settings", True),
            (f"{HOSTED}/settings", "hosted", "/settings", "allow", None, True),
            (f"{HOSTED}/inbox", "hosted", "/inbox", "cancel", None, True),
            (f"{ACCOUNTS}/signin", "accounts", "/signin", "allow", "/settings", False),
        ]
        for address, origin, path, mode, lands_on, dispatched in cases:
            with self.subTest(address=address, mode=mode):
                shown = self.go(address, origin, path)
                if origin == "hosted":
                    self.set_settings_mode(mode)
                self.hide_main()
                mark = s.report_mark()
                self.pick("Settings")
                if dispatched:
                    event = s.wait_for_report(lambda r: r["kind"] == "open-settings-event",
                                              since=mark, what="quillpost:open-settings")
                    self.assertEqual((event["pageId"], event["cancelable"], event["mode"]),
                                     (shown["pageId"], True, mode), event)
                if lands_on:
                    page = s.wait_for_load(lands_on, since=mark)
                    self.assertEqual(page["href"], HOSTED + lands_on)
                else:
                    time.sleep(QUIET_S)
                    self.assertEqual(self.current_page(), [address, shown["pageId"]])
                self.wait_main(mapped=True)
                events = [r for r in s.reports(mark) if r["kind"] == "open-settings-event"]
                self.assertEqual(len(events), 1 if dispatched else 0, events)

    def test_check_for_updates_leaves_the_window_hidden(self):
        s = self.session
        self.hide_main()
        self.pick("Check for Updates…")
        time.sleep(QUIET_S)
        self.assertTrue(s.program_running())
        self.assertFalse(self.main_mapped())

    def test_menu_events_for_no_entry_or_a_separator_do_nothing(self):
        s = self.session
        layout = s.tray("layout", self.item)
        separators = [e["id"] for e in layout if e["type"] == "separator"]
        self.assertEqual(len(separators), 2, layout)
        missing = max(e["id"] for e in layout) + 1000
        href, page_id = self.current_page()
        tooltip = s.tray_tooltip(self.item)
        self.hide_main()
        mark = s.report_mark()
        for entry_id in [missing] + separators:
            with self.subTest(entry=entry_id):
                # A refusal by the menu's own bus code is fine; a crash or an action is not.
                s.menu_event(self.item, entry_id)
        time.sleep(QUIET_S)
        self.assertTrue(s.program_running())
        self.assertFalse(self.main_mapped())
        self.assertEqual(self.current_page(), [href, page_id])
        self.assertEqual(s.tray_tooltip(self.item), tooltip)
        self.assertEqual([r for r in s.reports(mark) if r["kind"] in ("load", "pagehide")], [])


if __name__ == "__main__":
    unittest.main()
