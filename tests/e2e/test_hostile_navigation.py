"""Hostile pages and frames against the navigation policy: another site's address is never
requested by the program on its way to the browser, mail links start nothing without the
user, one click opens at most one window or hand-over, and a page sending the window away in
a loop cannot flood the browser."""

import json
import socket
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, HTTPServer

from harness import FOREIGN, HOSTED, HostedPageTestCase, wait_until

# How long to watch for something that must not happen.
QUIET_S = 2.0


class HostileNavigationTest(HostedPageTestCase):
    page_path = "/hostile"

    # Helpers ------------------------------------------------------------------------------

    def foreign_requests(self, path):
        return [r for r in self.session.requests("foreign") if r["path"] == path]

    def assert_page_stayed(self):
        where = self.session.page_eval("return [location.pathname, page.pageId];")["value"]
        self.assertEqual(where, ["/hostile", self.page_id], "the main window left its page")

    def wait_for_opened(self, address, timeout=10):
        wait_until(lambda: address in self.session.opened_urls(), timeout,
                   f"{address} to be handed to the desktop")

    def add_frame(self, frame_id, src, sandbox=None):
        arg = "" if sandbox is None else f", {json.dumps(sandbox)}"
        answer = self.session.page_eval(
            f"return await addFrame({json.dumps(frame_id)}, {json.dumps(src)}{arg});")
        self.assertTrue(answer["ok"], answer)
        self.addCleanup(self.session.page_eval,
                        f"document.getElementById({json.dumps(frame_id)}).remove();")

    # Links and forms ------------------------------------------------------------------------

    def test_followed_links_and_forms_are_never_requested_by_the_program(self):
        s = self.session
        cases = [
            ("one-time", f"{FOREIGN}/hostile/one-time?token=spent-once", "/hostile/one-time"),
            ("get-submit", f"{FOREIGN}/hostile/search?q=quillpost", "/hostile/search"),
        ]
        for element, handed, path in cases:
            with self.subTest(element=element):
                s.click_element(self.main_window, element)
                self.wait_for_opened(handed)
                self.assertEqual(s.opened_urls().count(handed), 1)
                self.assertEqual(self.foreign_requests(path), [])
                self.assert_page_stayed()

        # A form that posts a body to another site sends it nowhere.
        before = s.opened_urls()
        s.click_element(self.main_window, "post-submit")
        time.sleep(QUIET_S)
        self.assertEqual(s.opened_urls(), before)
        self.assertEqual(self.foreign_requests("/hostile/form"), [])
        self.assert_page_stayed()

    def test_pages_sent_away_by_script_or_redirect_are_not_requested_nor_flood_the_browser(self):
        s = self.session
        before = len(s.opened_urls())
        # A page's script sends the window to another site, and a hosted address redirects
        # there: the browser gets the address, the other site no request from the program.
        for code, handed, path in (
                (f"location.href = '{FOREIGN}/hostile/scripted?x=1';",
                 f"{FOREIGN}/hostile/scripted?x=1", "/hostile/scripted"),
                ("location.href = '/hostile/bounce';", f"{FOREIGN}/hostile/bounced",
                 "/hostile/bounced")):
            with self.subTest(code=code):
                s.page_eval(code + " return true;")
                self.wait_for_opened(handed)
                self.assertEqual(self.foreign_requests(path), [])
                self.assert_page_stayed()

        # A loop: each attempt is blocked before it leaves, so the page stays and tries again;
        # the browser gets a few at most.
        s.page_eval(f"for (let i = 0; i < 40; i++) {{ location.href = '{FOREIGN}/hostile/loop?n=' + i;"
                    " await new Promise((r) => setTimeout(r, 50)); } return true;", timeout=30)
        time.sleep(QUIET_S)
        handed = s.opened_urls()[before:]
        self.assertLessEqual(len(handed), 3, handed)
        self.assertEqual(self.foreign_requests("/hostile/loop"), [])
        self.assert_page_stayed()

    def test_a_web_server_on_localhost_is_another_site(self):
        hits = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"<title>Quillpost</title><p>a local web server</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        try:
            server = HTTPServer(("127.0.0.1", 80), Handler)
        except (PermissionError, OSError) as e:
            raise unittest.SkipTest(f"port 80 cannot be had here: {e}")
        self.addCleanup(server.server_close)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        s = self.session
        answer = s.page_eval("const a = document.createElement('a'); a.id = 'loopback';"
                             " a.href = 'http://localhost/index.html'; a.textContent = 'Local';"
                             " a.className = 'big'; a.style.left = '20px'; a.style.top = '400px';"
                             " document.body.appendChild(a); return true;")
        self.assertTrue(answer["ok"], answer)
        self.addCleanup(s.page_eval, "document.getElementById('loopback').remove();")
        s.click_element(self.main_window, "loopback")
        self.wait_for_opened("http://localhost/index.html")
        self.assertEqual(hits, [])
        self.assert_page_stayed()

    def test_a_hosted_address_with_user_info_leaves_no_dead_page(self):
        # A mail's link to the hosted origin that carries a user name: whatever becomes of it,
        # the window still shows the hosted application and answers.
        s = self.session
        link = HOSTED.replace("://", "://someone@") + "/hostile?user-info"
        answer = s.page_eval("const a = document.createElement('a'); a.id = 'userinfo';"
                             f" a.href = {json.dumps(link)}; a.textContent = 'Open';"
                             " a.className = 'big'; a.style.left = '20px'; a.style.top = '480px';"
                             " document.body.appendChild(a); return true;")
        self.assertTrue(answer["ok"], answer)
        s.click_element(self.main_window, "userinfo")
        time.sleep(QUIET_S)
        answer = s.page_eval("return [location.origin, location.pathname];", timeout=10)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"], [HOSTED, "/hostile"])
        s.page_eval("document.getElementById('userinfo')?.remove(); return true;")

    # Mail links and new windows ----------------------------------------------------------

    def test_frames_hand_over_no_mail_link_without_the_user(self):
        s = self.session
        before = s.opened_urls()
        mark = s.report_mark()
        # Script-free in a sandbox (frames and a refresh to mail links), and scripted.
        self.add_frame("quiet", f"{FOREIGN}/hostile/mailto-frames", sandbox="")
        self.add_frame("noisy", f"{FOREIGN}/hostile/mailto-script", sandbox="allow-scripts")
        self.add_frame("noisier", f"{FOREIGN}/hostile/mailto-script")
        time.sleep(QUIET_S)
        self.assertEqual([u for u in s.opened_urls()[len(before):] if u.startswith("mailto:")], [])
        self.assertEqual(self.popup_windows(), [])
        self.assert_page_stayed()
        self.assertEqual([r for r in s.reports(mark) if r["kind"] == "load" and r["top"]], [])

        # The user's own click on a mail link still reaches the mail program.
        answer = s.page_eval("const a = document.createElement('a'); a.id = 'mail';"
                             " a.href = 'mailto:someone@example.com?subject=Hi';"
                             " a.textContent = 'Write'; a.className = 'big';"
                             " a.style.left = '20px'; a.style.top = '320px';"
                             " document.body.appendChild(a); return true;")
        self.assertTrue(answer["ok"], answer)
        self.addCleanup(s.page_eval, "document.getElementById('mail').remove();")
        s.click_element(self.main_window, "mail")
        self.wait_for_opened("mailto:someone@example.com?subject=Hi")

    def test_one_click_in_a_frame_opens_at_most_one_window_or_hand_over(self):
        s = self.session
        self.addCleanup(self.close_popups)
        # A hundred windows of the application's own: one popup.
        self.add_frame("flood-inapp", f"{FOREIGN}/hostile/window-flood?target={HOSTED}/popup")
        s.click_element(self.main_window, "flood-inapp")
        s.wait_for_window_states(lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws),
                                 "one popup to show")
        time.sleep(QUIET_S)
        self.assertEqual(len(self.popup_windows()), 1)
        self.close_popups()

        # A hundred windows of another site: one hand-over.
        before = len(s.opened_urls())
        self.add_frame("flood-out", f"{FOREIGN}/hostile/window-flood?target={FOREIGN}/hostile/w")
        s.click_element(self.main_window, "flood-out")
        wait_until(lambda: len(s.opened_urls()) > before, 10, "a hand-over")
        time.sleep(QUIET_S)
        self.assertEqual(len(s.opened_urls()) - before, 1, s.opened_urls()[before:])
        self.assertEqual(self.popup_windows(), [])
        self.assertEqual(self.foreign_requests("/hostile/w"), [])
        self.assert_page_stayed()



if __name__ == "__main__":
    unittest.main()
