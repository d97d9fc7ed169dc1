"""One user action, one hand-over: real clicks reach the browser once each, also through a
redirect or after the page first waited for a fetch; the context menu's new window is the
user's; and foreign frames reach the browser and Downloads only with the user."""

import json
import os
import subprocess
import unittest

from harness import FOREIGN, HOSTED, HostedPageTestCase, wait_until

# Another site on another loopback address: WebKit counts the ports of one host as one site.
OTHER_SITE = "http://127.0.0.2:47813"
BOUNCED = f"{FOREIGN}/hostile/bounced"
PLAIN = f"{FOREIGN}/actions/plain"


class UserActionTest(HostedPageTestCase):
    page_path = "/actions"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.session
        cls.downloads = os.path.join(s.tmp, "Downloads")
        with open(os.path.join(s.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{cls.downloads}"\n')

    # Helpers ------------------------------------------------------------------------------

    def click(self, element, button=1, at=None):
        """Clicks an element of the hosted page: its middle, or the point `at` (x, y) inside it
        (a frame's own element the hosted page cannot see)."""
        s = self.session
        if button == 1 and at is None:
            s.click_element(self.main_window, element)
            return
        where = s.page_eval(
            f"const r = document.getElementById({json.dumps(element)}).getBoundingClientRect();"
            f" const at = {json.dumps(at)};"
            " return at ? [Math.round(r.x + at[0]), Math.round(r.y + at[1])]"
            " : [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];")["value"]
        self.xdotool("windowraise", self.main_window, "mousemove", "--window", self.main_window,
                     str(where[0]), str(where[1]), "click", str(button))

    def xdotool(self, *argv):
        out = subprocess.run(["xdotool", *argv], env=self.session.env(bus=False),
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def handed_since(self, before):
        return self.session.opened_urls()[before:]

    def wait_for_handed(self, before, address, count=1):
        wait_until(lambda: self.handed_since(before).count(address) >= count, 10,
                   f"{address} to be handed to the desktop {count} time(s)")

    def settle(self, before, times):
        """Clicks the plain link to another site `times` times in all and waits for its
        hand-overs: everything an earlier click caused has been handed over by then."""
        self.click("plain")
        self.wait_for_handed(before, PLAIN, times)

    def assert_page_stayed(self):
        where = self.session.page_eval("return [location.pathname, page.pageId];")["value"]
        self.assertEqual(where, ["/actions", self.page_id], "the main window left its page")

    def foreign_requests(self, path):
        return [r for r in self.session.requests("foreign") if r["path"] == path]

    def add_frame(self, frame_id, src):
        answer = self.session.page_eval(
            f"return await addFrame({json.dumps(frame_id)}, {json.dumps(src)});")
        self.assertTrue(answer["ok"], answer)
        self.addCleanup(self.session.page_eval,
                        f"document.getElementById({json.dumps(frame_id)}).remove();")

    def files(self):
        return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []

    def menu_windows(self):
        """Mapped windows of the program that have no title: its open menus."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "quillpost"],
                             env=self.session.env(bus=False), capture_output=True, text=True,
                             timeout=10)
        titled = {w["id"] for w in self.session.all_windows()}
        return [wid for wid in out.stdout.split() if wid not in titled]

    def choose_from_context_menu(self, element, mnemonic, at=None):
        """Opens the context menu of an element (or of the point `at` inside it) with the real
        pointer and picks an entry by its mnemonic key."""
        self.click(element, button=3, at=at)
        wait_until(self.menu_windows, 10, "the context menu to open")
        self.xdotool("key", mnemonic)
        wait_until(lambda: not self.menu_windows(), 10, "the context menu to close")

    # Tests --------------------------------------------------------------------------------

    def test_every_click_hands_over_once(self):
        # More clicks than the limiter lets a page's own script through, so that a click
        # counted as no click fails.
        clicks = 5
        before = len(self.session.opened_urls())
        for element in ("assign", "assign-later", "submit-later"):
            with self.subTest(element=element):
                n0 = self.session.page_eval("return clicks;")["value"]
                for _ in range(clicks):
                    self.click(element)
                    n = self.session.page_eval("return clicks;")["value"]
                    self.wait_for_handed(before, {
                        "assign": f"{FOREIGN}/actions/assign?n={n}",
                        "assign-later": f"{FOREIGN}/actions/assign-later?n={n}",
                        "submit-later": f"{FOREIGN}/actions/search?n={n}",
                    }[element])
                self.assertEqual(self.session.page_eval("return clicks;")["value"] - n0, clicks)
        handed = self.handed_since(before)
        self.assertEqual(len(handed), 3 * clicks, handed)
        self.assertEqual(len(set(handed)), len(handed), handed)
        for path in ("/actions/assign", "/actions/assign-later", "/actions/search"):
            self.assertEqual(self.foreign_requests(path), [])
        self.assert_page_stayed()

    def test_a_hosted_link_that_redirects_away_hands_over_once_per_click(self):
        before = len(self.session.opened_urls())
        for n in range(1, 5):
            self.click("bounce")
            self.wait_for_handed(before, BOUNCED, n)
            self.settle(before, n)
            self.assertEqual(self.handed_since(before).count(BOUNCED), n)
        self.assertEqual(self.foreign_requests("/hostile/bounced"), [])
        self.assert_page_stayed()

    def test_window_open_after_a_fetch_opens_one_popup_per_click(self):
        s = self.session
        self.addCleanup(self.close_popups)
        for n in (1, 2):
            with self.subTest(click=n):
                mark = s.report_mark()
                self.click("open-later")
                s.wait_for_report(lambda r: r["kind"] == "load" and r["top"]
                                  and r["href"] == f"{HOSTED}/popup?after=fetch", since=mark,
                                  what="the popup to load")
                popups = s.wait_for_window_states(
                    lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws), "one popup")
                self.assertEqual(len(popups), 2)
                self.close_popups()
        # With no click, the page's window.open opens nothing.
        before = len(s.opened_urls())
        s.page_eval("window.open('/popup?unasked', '_blank'); window.open("
                    f"'{FOREIGN}/actions/unasked', '_blank'); return true;")
        self.settle(before, 1)
        self.assertEqual(self.handed_since(before), [PLAIN])
        self.assertEqual(self.popup_windows(), [])

    def test_the_context_menus_new_window_is_the_users(self):
        s = self.session
        self.addCleanup(self.close_popups)
        mark = s.report_mark()
        self.choose_from_context_menu("menu-inapp", "w")
        s.wait_for_report(lambda r: r["kind"] == "load" and r["top"]
                          and r["href"] == f"{HOSTED}/popup?via=menu", since=mark,
                          what="the popup to load")
        s.wait_for_window_states(lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws),
                                 "one popup")
        self.close_popups()

        before = len(s.opened_urls())
        self.choose_from_context_menu("menu-outside", "w")
        self.wait_for_handed(before, f"{FOREIGN}/actions/menu")
        self.assertEqual(self.popup_windows(), [])
        self.assert_page_stayed()

    def test_open_link_does_what_a_click_would(self):
        s = self.session
        before = len(s.opened_urls())
        # Another site's page, from the hosted page itself and from a frame of another site, and
        # a mail link in that frame: each goes to the desktop, none loads in the program.
        self.choose_from_context_menu("menu-outside", "o")
        self.wait_for_handed(before, f"{FOREIGN}/actions/menu")
        self.add_frame("menu-links", f"{OTHER_SITE}/actions/menu-links")
        for at, address in (((150, 50), f"{FOREIGN}/actions/menu-frame"),
                            ((150, 150), "mailto:ana@example.com?subject=From%20a%20frame")):
            with self.subTest(address=address):
                self.choose_from_context_menu("menu-links", "o", at=at)
                self.wait_for_handed(before, address)
        self.assertEqual(self.foreign_requests("/actions/menu-frame"), [])
        self.assertEqual(self.foreign_requests("/actions/menu"), [])
        self.assert_page_stayed()
        # Downloading the frame's attachment is the user's command: the file lands.
        self.choose_from_context_menu("menu-links", "d", at=(150, 100))
        wait_until(lambda: "menu-file.txt" in self.files(), 15, "the linked file to land")
        # A page of the application opens in place, as a click on it does.
        mark = s.report_mark()
        self.choose_from_context_menu("menu-self", "o")
        s.wait_for_report(lambda r: r["kind"] == "load" and r["top"]
                          and r["href"] == f"{HOSTED}/actions?via=open-link", since=mark,
                          what="the page to open in place")
        self.assertEqual(len(self.handed_since(before)), 3, self.handed_since(before))
        self.assertEqual(self.popup_windows(), [])

    def test_a_foreign_frame_reaches_the_browser_only_with_the_user(self):
        s = self.session
        before = len(s.opened_urls())
        mark = s.report_mark()
        self.add_frame("navigator", f"{FOREIGN}/actions/navigator")
        s.wait_for_report(lambda r: r["kind"] == "frame-navigations", since=mark,
                          what="the frame's navigations")
        self.settle(before, 1)
        self.assertEqual(self.handed_since(before), [PLAIN])
        self.assert_page_stayed()

        # The user's own click on its link does reach the browser, once.
        s.click_element(self.main_window, "navigator")
        self.wait_for_handed(before, f"{FOREIGN}/actions/frame-link")
        self.settle(before, 2)
        self.assertEqual(self.handed_since(before).count(f"{FOREIGN}/actions/frame-link"), 1)
        self.assertEqual(self.foreign_requests("/actions/frame-link"), [])
        self.assert_page_stayed()

    def test_a_foreign_frame_downloads_only_one_file_per_click(self):
        s = self.session

        def files():
            return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []
        before = files()
        mark = s.report_mark()
        self.add_frame("downloader", f"{FOREIGN}/actions/downloader")
        s.wait_for_report(lambda r: r["kind"] == "frame-downloads", since=mark,
                          what="the frame's downloads")
        wait_until(lambda: [r for r in s.control("GET", "/files/requests") if r["id"] == "ff"],
                   15, "the frame's request of a hosted attachment")
        # The hosted page's own download, started after the frame's, is written; none of the
        # frame's is.
        s.page_eval("const a = document.createElement('a'); a.href = '/files/own?name=own.txt';"
                    " document.body.appendChild(a); a.click(); a.remove(); return true;")
        wait_until(lambda: "own.txt" in files(), 15, "the hosted page's download")
        self.assertEqual([f for f in files() if f not in before], ["own.txt"])

        # A click in the frame downloads one file, however many it starts. The hosted page's
        # next download (a file its script made), started once the frame's requests were
        # answered, comes after them.
        s.click_element(self.main_window, "downloader")
        wait_until(lambda: len([r for r in s.control("GET", "/files/requests")
                                if r["id"].startswith("fc")]) == 5, 15, "the frame's requests")
        s.page_eval("const a = document.createElement('a'); a.download = 'own2.txt';"
                    " a.href = URL.createObjectURL(new Blob(['made by the page']));"
                    " document.body.appendChild(a); a.click(); a.remove(); return true;")
        wait_until(lambda: "own2.txt" in files(), 15, "the hosted page's second download")
        new = [f for f in files() if f not in before and not f.startswith("own")]
        self.assertEqual(len(new), 1, files())
        self.assertRegex(new[0], r"^clicked-\d+\.txt$")


if __name__ == "__main__":
    unittest.main()
