"""The user's input belongs to the document it lands in, and every request is judged by the
document that asks: frames of another site (on another loopback address) get nothing of the
hosted page's clicks and keys, a frame clicked once sends the window away at most once and never
to the program's own page, downloads go by the asking document and not by its Referer, and a new
window of the user's is a popup of the program. Real clicks and keys, under a window manager."""

import json
import os
import subprocess
import time
import unittest
from urllib.parse import parse_qs

from harness import FOREIGN, HOSTED, HostedPageTestCase, wait_until

OTHER = "http://127.0.0.2:47813"
# How many of a poller's attempts to watch for something that must not happen.
WATCHED_ATTEMPTS = 10
# A little longer than an input lets a document act for the user.
INPUT_LIFETIME_S = 5.5
# A sandboxed mail body: its text on top, which opens a window 100 ms after its click, and a
# frame below it.
SANDBOXED_BODY = """<body style="margin:0"><p style="margin:0;height:100px"
onclick="setTimeout(() => window.open('{own}', '_blank'), 100)">The mail's text</p>
<iframe src="{poller}" width="100" height="40"></iframe></body>"""
BODY_TEXT_AT = (150, 50)


class AskingDocumentTest(HostedPageTestCase):
    page_path = "/asking"
    window_manager = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.downloads = os.path.join(cls.session.tmp, "Downloads")
        with open(os.path.join(cls.session.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{cls.downloads}"\n')

    # Helpers ------------------------------------------------------------------------------

    def xdotool(self, *argv):
        out = subprocess.run(["xdotool", *argv], env=self.session.env(bus=False),
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def click(self, element, button=1, modifier=None, at=None):
        """Clicks the element's middle, or the point `at` (x, y) from its top left corner."""
        where = self.session.page_eval(
            f"const r = document.getElementById({json.dumps(element)}).getBoundingClientRect();"
            f" const at = {json.dumps(at)};"
            " return at ? [Math.round(r.x + at[0]), Math.round(r.y + at[1])]"
            " : [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];")["value"]
        argv = ["windowactivate", "--sync", self.main_window, "mousemove", "--window",
                self.main_window, str(where[0]), str(where[1])]
        if modifier:
            argv += ["keydown", modifier]
        argv += ["click", str(button)]
        if modifier:
            argv += ["keyup", modifier]
        self.xdotool(*argv)

    def keys(self, *names):
        self.xdotool("windowactivate", "--sync", self.main_window, "key", "--delay", "30", *names)

    def attempts(self, role, target):
        """How many attempts of the pollers for `target` the server of `role` was told of."""
        return sum(1 for r in self.session.requests(role) if r["path"] == "/asking/attempt"
                   and parse_qs(r["query"]).get("target") == [target])

    def watch_attempts(self, role, target, count=WATCHED_ATTEMPTS):
        """Waits until the pollers for `target` have tried `count` more times."""
        start = self.attempts(role, target)
        wait_until(lambda: self.attempts(role, target) >= start + count, 30,
                   f"{count} more attempts for {target}")

    def handed_since(self, before):
        return self.session.opened_urls()[before:]

    def wait_for_handed(self, before, address):
        wait_until(lambda: address in self.handed_since(before), 10,
                   f"{address} to be handed to the desktop")

    def add_frame(self, frame_id, src=None, sandbox=None, srcdoc=None):
        answer = self.session.page_eval(
            f"return await addFrame({json.dumps(frame_id)}, {json.dumps(src)},"
            f" {json.dumps(sandbox)}, {json.dumps(srcdoc)});")
        self.assertTrue(answer["ok"], answer)
        self.addCleanup(self.session.page_eval,
                        f"document.getElementById({json.dumps(frame_id)}).remove();")

    def assert_page_stayed(self):
        where = self.session.page_eval("return [location.pathname, page.pageId];")["value"]
        self.assertEqual(where, ["/asking", self.page_id], "the main window left its page")

    def files(self):
        return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []

    def file_requests(self, prefix):
        return [r for r in self.session.control("GET", "/files/requests")
                if r["id"].startswith(prefix)]

    # The user's input ---------------------------------------------------------------------

    def test_a_foreign_frame_gets_nothing_of_the_hosted_pages_clicks_and_keys(self):
        s = self.session
        before = len(s.opened_urls())
        # They ask for a window of another site, and for the mail program, every 20 ms.
        polled = f"{FOREIGN}/asking/polled"
        self.add_frame("poller", f"{OTHER}/asking/poller?target={polled}&every=20")
        self.add_frame("mail-poller",
                       f"{OTHER}/asking/poller?target=mailto:frame@example.com&every=20")
        self.watch_attempts("othersite", polled, 1)
        self.watch_attempts("othersite", "mailto:frame@example.com", 1)
        self.click("inert")
        s.page_eval("document.getElementById('draft').focus(); return true;")
        self.keys(*"typed", "space", "Shift_L", "Control_L", "Escape", "Left")
        self.assertEqual(s.page_eval("return document.getElementById('draft').value;")["value"],
                         "typed ")
        # The hosted page's own window, asked for 100 ms after its click, is the one the click
        # gives.
        self.click("open-soon")
        self.wait_for_handed(before, f"{FOREIGN}/asking/hosted-soon?n=1")
        self.watch_attempts("othersite", polled)
        self.watch_attempts("othersite", "mailto:frame@example.com")
        handed = self.handed_since(before)
        self.assertEqual(handed, [f"{FOREIGN}/asking/hosted-soon?n=1"], handed)
        self.assert_page_stayed()

    def test_escape_and_the_modifier_keys_give_no_activation(self):
        s = self.session
        # The hosted page itself asks for a window every 50 ms; an input of an earlier test is
        # used or gone once an input's lifetime has passed.
        own = f"{FOREIGN}/asking/own-polled"
        s.page_eval("window.ownPoller = setInterval(() => { window.open("
                    f"'{own}?n=' + Date.now(), '_blank'); fetch('/asking/attempt?' +"
                    f" new URLSearchParams({{target: '{own}'}})).catch(() => {{}}); }}, 50);"
                    " return true;")
        self.addCleanup(s.page_eval, "clearInterval(window.ownPoller); return true;")
        s.page_eval("document.getElementById('draft').focus(); return true;")
        time.sleep(INPUT_LIFETIME_S)
        before = len(s.opened_urls())
        self.keys("Escape", "Shift_L", "Control_R", "Alt_L", "Escape")
        self.watch_attempts("hosted", own)
        self.assertEqual(self.handed_since(before), [])
        # A key that types something gives one window, however often the page asks.
        self.keys("x")
        wait_until(lambda: self.handed_since(before), 10, "the window of the key")
        self.watch_attempts("hosted", own)
        handed = self.handed_since(before)
        self.assertEqual(len(handed), 1, handed)
        self.assertTrue(handed[0].startswith(f"{FOREIGN}/asking/own-polled?n="), handed)

    def test_the_users_answer_in_the_pages_dialog_is_input_in_the_page(self):
        s = self.session
        before = len(s.opened_urls())
        self.click("confirm-mail")
        dialog = s.wait_for_windows(1, title=HOSTED)[0]["id"]
        # Longer than an input lasts: only the answer itself can count.
        time.sleep(INPUT_LIFETIME_S)
        self.xdotool("windowactivate", "--sync", dialog, "key", "Return")
        self.wait_for_handed(before, "mailto:sender@example.com?subject=confirmed")
        self.assertEqual(self.handed_since(before), ["mailto:sender@example.com?subject=confirmed"])
        self.assert_page_stayed()

    def test_a_sandboxed_bodys_click_is_its_own_and_no_other_sandboxed_documents(self):
        s = self.session
        before = len(s.opened_urls())
        nested = f"{FOREIGN}/asking/nested-polled"
        sibling = f"{FOREIGN}/asking/sibling-polled"
        # A mail body in a sandbox that lets it open windows, and a frame of another site in it
        # (in the same sandbox) that asks for a window every 20 ms. Beside it, another sandboxed
        # document does the same. The body's click gives the body its own window, and nothing
        # to the others.
        own = f"{FOREIGN}/asking/body-own"
        body = SANDBOXED_BODY.format(own=own,
                                     poller=f"{OTHER}/asking/poller?target={nested}&every=20")
        self.add_frame("body", sandbox="allow-scripts allow-popups", srcdoc=body)
        self.add_frame("sandboxed-poller", f"{OTHER}/asking/poller?target={sibling}&every=20",
                       sandbox="allow-scripts allow-popups")
        self.watch_attempts("othersite", nested, 1)
        self.watch_attempts("othersite", sibling, 1)
        self.click("body", at=BODY_TEXT_AT)
        self.wait_for_handed(before, own)
        self.watch_attempts("othersite", nested)
        self.watch_attempts("othersite", sibling)
        self.assertEqual(self.handed_since(before), [own])
        self.assert_page_stayed()

    # A frame and the top window -----------------------------------------------------------

    def test_a_frame_clicked_once_sends_the_window_away_at_most_once(self):
        s = self.session
        before = len(s.opened_urls())
        self.add_frame("sender", f"{OTHER}/asking/top-sender?target={FOREIGN}/asking/sent")
        self.click("sender")
        # It tries every 300 ms from now on.
        self.watch_attempts("othersite", f"{FOREIGN}/asking/sent")
        handed = [u for u in self.handed_since(before) if "/asking/sent" in u]
        self.assertLessEqual(len(handed), 1, handed)
        self.assert_page_stayed()
        self.assertEqual([r for r in s.requests("foreign") if r["path"] == "/asking/sent"], [])
        # The hosted page's own top-window download still lands after the frame's click.
        s.page_eval("location.href = '/files/after-frame?name=after-frame.txt'; return true;")
        wait_until(lambda: "after-frame.txt" in self.files(), 15, "the hosted page's download")

    def test_no_page_reaches_the_programs_own_page(self):
        s = self.session
        s.page_eval("const d = document.getElementById('draft'); d.value = 'a draft';"
                    " return true;")
        self.add_frame("local-sender",
                       f"{OTHER}/asking/top-sender?target=quillpost://localhost/index.html")
        self.click("local-sender")
        self.click("open-local")
        self.watch_attempts("othersite", "quillpost://localhost/index.html", 3)
        self.assert_page_stayed()
        self.assertEqual(s.page_eval("return document.getElementById('draft').value;")["value"],
                         "a draft")
        self.assertEqual(self.popup_windows(), [])

    # Downloads ----------------------------------------------------------------------------

    def test_downloads_go_by_the_asking_document_not_by_its_referer(self):
        s = self.session
        before = self.files()
        # A sandboxed mail body that may download: its frame of another site's attachment
        # downloads nothing without the user, though its request names the hosted page.
        attachment = f"{OTHER}/files/sbx-1?name=sandboxed.txt"
        self.add_frame("body", sandbox="allow-downloads",
                       srcdoc=f'<iframe src="{attachment}"></iframe>')
        wait_until(lambda: self.file_requests("sbx-1"), 15, "the sandboxed frame's request")
        wait_until(lambda: f"[quillpost] download of {attachment} refused: " in s.stderr_text(),
                   15, "the refusal on standard error")
        # A hosted page in a sandbox, clicking links to another site's files by script.
        self.add_frame("clicker", "/asking/sandboxed-clicker", sandbox="allow-scripts allow-downloads")
        wait_until(lambda: len(self.file_requests("sandboxed-")) >= 5, 15,
                   "the sandboxed page's requests")

        # The hosted page's own downloads by script, none with a Referer, land: a link, a frame
        # and the top window sent to an attachment; and a file served with no name, as a
        # browser saves it, on the user's click.
        s.page_eval("download('/files/own-link?name=own-link.txt'); return true;")
        self.add_frame("hidden", "/files/own-frame?name=own-frame.txt")
        s.page_eval("location.href = '/files/own-top?name=own-top.txt'; return true;")
        self.click("octet")
        self.click("zipped")
        expected = ["own-frame.txt", "own-link.txt", "own-top.txt", "plain-octet.bin", "plain.zip"]
        wait_until(lambda: set(expected) <= set(self.files()), 15, "the hosted page's downloads")
        new = [f for f in self.files() if f not in before]
        self.assertEqual(sorted(new), expected, new)
        self.assert_page_stayed()
        # An attachment of a type WebKit can show, sent to the top window, lands too.
        s.page_eval("location.href = '/files/own-plain?name=own-plain.txt&type=text/plain';"
                    " return true;")
        wait_until(lambda: "own-plain.txt" in self.files(), 15, "the shown type's attachment")
        self.assert_page_stayed()
        lines = [line for line in s.stderr_text().splitlines() if " refused: " in line]
        self.assertTrue(all(line.startswith("[quillpost] download of ") for line in lines), lines)

    # New windows --------------------------------------------------------------------------

    def test_middle_and_control_clicks_open_a_popup_of_the_program(self):
        s = self.session
        self.addCleanup(self.close_popups)
        for button, modifier in ((2, None), (1, "ctrl")):
            with self.subTest(button=button, modifier=modifier):
                mark = s.report_mark()
                self.click("inapp", button=button, modifier=modifier)
                s.wait_for_report(lambda r: r["kind"] == "load" and r["top"]
                                  and r["href"] == f"{HOSTED}/popup?via=new-window", since=mark,
                                  what="the popup to load")
                s.wait_for_window_states(lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws),
                                         "one popup")
                self.assert_page_stayed()
                self.close_popups()

    def test_a_popup_of_an_address_that_redirects_away_closes(self):
        s = self.session
        before = len(s.opened_urls())
        self.click("open-bounce")
        self.wait_for_handed(before, f"{FOREIGN}/hostile/bounced")
        s.wait_for_window_states(lambda ws: [w["id"] for w in ws] == [self.main_window],
                                 "the empty popup to close")
        self.assertEqual(self.handed_since(before), [f"{FOREIGN}/hostile/bounced"])
        self.assert_page_stayed()


if __name__ == "__main__":
    unittest.main()
