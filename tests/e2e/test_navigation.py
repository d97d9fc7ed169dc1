"""Where the pages' links and new windows go: inside the program, to the desktop's browser or
mail program, or nowhere; and the popup windows of the hosted application."""

import json
import time
import unittest

from harness import FOREIGN, HOSTED, HostedPageTestCase, wait_until

NO_ACL = "Command {} not allowed by ACL"

POPUP = HOSTED + "/popup"

# How long to watch for something that must not happen.
QUIET_S = 1.5


class NavigationTest(HostedPageTestCase):
    page_path = "/links"

    # Helpers ------------------------------------------------------------------------------

    def follow_link(self, address):
        """The links page follows a link to address, as a click on it does."""
        answer = self.session.page_eval(
            "const a = document.createElement('a');"
            f" a.href = {json.dumps(address)}; a.textContent = 'link';"
            " document.body.appendChild(a); a.click(); a.remove(); return true;")
        self.assertTrue(answer["ok"], answer)

    def open_in_new_window(self, address, via):
        """Has the user click the links page's new-window link (via "link") or its button that
        calls window.open (via "window.open") for address."""
        s = self.session
        element, attribute = {"link": ("open-link", "href"),
                              "window.open": ("open-target", "dataset.href")}[via]
        set_it = s.page_eval(f"document.getElementById('{element}').{attribute} ="
                             f" {json.dumps(address)}; return true;")
        self.assertTrue(set_it["ok"], set_it)
        s.click_element(self.main_window, element)

    def wait_for_opened(self, address, timeout=15):
        s = self.session
        wait_until(lambda: address in s.opened_urls(), timeout,
                   f"{address} to be handed to the desktop")

    def assert_page_stayed(self, mark):
        """The main window still shows the same links page, and it never began to leave."""
        s = self.session
        where = s.page_eval("return [location.pathname, page.pageId];")["value"]
        self.assertEqual(where, ["/links", self.page_id], "the main window left its page")
        left = [r for r in s.reports(mark)
                if r["kind"] in ("load", "pagehide") and not r["href"].startswith(POPUP)]
        self.assertEqual(left, [])

    # Links in the page --------------------------------------------------------------------

    def test_links_to_other_sites_and_mail_go_to_the_desktop(self):
        s = self.session
        cases = [
            # (address followed, address the desktop receives)
            ("https://example.com/outside?from=quillpost",
             "https://example.com/outside?from=quillpost"),
            # The hosted host on another port is another site.
            (f"{FOREIGN}/?from=links", f"{FOREIGN}/?from=links"),
        ]
        for address, handed in cases:
            with self.subTest(address=address):
                mark = s.report_mark()
                before = len(s.opened_urls())
                self.follow_link(address)
                self.wait_for_opened(handed)
                self.assertEqual(s.opened_urls()[before:], [handed])
                self.assert_page_stayed(mark)
        # A mail link starts the mail program only when the user follows it.
        mark = s.report_mark()
        before = len(s.opened_urls())
        s.click_element(self.main_window, "mail")
        self.wait_for_opened("mailto:someone@example.com?subject=Hello")
        self.assertEqual(s.opened_urls()[before:], ["mailto:someone@example.com?subject=Hello"])
        self.assert_page_stayed(mark)
        self.assertEqual(len(s.wait_for_windows(1)), 1)

    def test_other_schemes_do_nothing(self):
        s = self.session
        for address in ("file:///etc/hostname",
                        "javascript:'<title>replaced</title><p>replaced</p>'",
                        "data:text/html,<title>replaced</title><p>replaced</p>",
                        "ftp://127.0.0.1/file"):
            with self.subTest(address=address):
                mark = s.report_mark()
                before = s.opened_urls()
                self.follow_link(address)
                time.sleep(QUIET_S)
                self.assertEqual(s.opened_urls(), before)
                self.assert_page_stayed(mark)

    # New windows --------------------------------------------------------------------------

    def test_new_windows_of_in_app_addresses_are_numbered_popups(self):
        s = self.session
        self.addCleanup(self.close_popups)
        opened = []
        for n in (1, 2):
            with self.subTest(popup=n):
                mark = s.report_mark()
                self.open_in_new_window(f"/popup?n={n}", "link")
                page = s.wait_for_report(
                    lambda r: r["kind"] == "load" and r["href"].endswith(f"/popup?n={n}"),
                    since=mark, what=f"popup {n} to load")
                self.assertTrue(page["top"], page)
                self.assertEqual((page["innerWidth"], page["innerHeight"]), (960, 720))
                popups = s.wait_for_window_states(
                    lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws),
                    f"popup {n} to be shown")[1:]
                self.assertEqual([(w["title"], w["width"], w["height"]) for w in popups],
                                 [("Quillpost", 960, 720)])
                self.assertNotIn(popups[0]["id"], opened, "a closed popup came back")
                opened.append(popups[0]["id"])
                self.assert_page_stayed(mark)

                # Its page is not the application's: it may call no command.
                answer = s.page_invoke("set_unread_count", {"count": 3}, path="/popup")
                self.assertEqual(answer["href"], page["href"])
                self.assertEqual(answer.get("error"), NO_ACL.format("set_unread_count"), answer)

                # Closing it closes it, and the next new window is a window of its own.
                s.close_window(popups[0]["id"])
                s.wait_for_window_states(lambda ws: [w["id"] for w in ws] == [self.main_window],
                                         f"popup {n} to close")
        self.assertTrue(int(opened[0]) < int(opened[1]), opened)

    def test_new_windows_of_other_sites_go_to_the_desktop_and_blocked_ones_nowhere(self):
        s = self.session
        mark = s.report_mark()
        before = len(s.opened_urls())
        self.open_in_new_window("https://example.com/popup?from=quillpost", "link")
        self.wait_for_opened("https://example.com/popup?from=quillpost")
        for address in ("ftp://127.0.0.1/file", "data:text/html,<p>popup</p>"):
            self.open_in_new_window(address, "link")
        time.sleep(QUIET_S)
        self.assertEqual(s.opened_urls()[before:], ["https://example.com/popup?from=quillpost"])
        self.assertEqual(self.popup_windows(), [])
        self.assert_page_stayed(mark)

    def test_window_open_of_an_in_app_address_opens_a_popup(self):
        s = self.session
        self.addCleanup(self.close_popups)
        mark = s.report_mark()
        self.open_in_new_window("/popup?n=open", "window.open")
        s.wait_for_report(lambda r: r["kind"] == "load" and r["href"].endswith("/popup?n=open"),
                          timeout=5, since=mark, what="the window.open popup to load")
        popups = s.wait_for_window_states(lambda ws: len(ws) == 2, "the popup")[1:]
        self.assertEqual([(w["title"], w["width"], w["height"], w["mapped"]) for w in popups],
                         [("Quillpost", 960, 720, True)])

    def test_window_open_of_another_site_goes_to_the_desktop(self):
        self.open_in_new_window("https://example.com/popup?from=window-open", "window.open")
        self.wait_for_opened("https://example.com/popup?from=window-open", timeout=5)
        self.assertEqual(self.popup_windows(), [])


if __name__ == "__main__":
    unittest.main()
