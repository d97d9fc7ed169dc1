"""Frames of another site get nothing in front of the user: their script dialogs and prints are
dismissed at once, their password requests get no dialog (also those for the hosted origin's
addresses), and the program's own page does not load inside them. The hosted page's own dialogs
show, titled with its origin, and close for the tray's Reload and Quit, and so does its print
dialog; its password requests ask one at a time, not again soon after the user cancelled, and
again with the user name kept after a wrong password."""

import json
import time
import unittest

from harness import FOREIGN, HOSTED, ProgramTestCase, wait_until

# Well below the quit watchdog's 18 s: the page's answer ended the program.
AT_ONCE_S = 6
# Another site on another loopback address: WebKit counts the ports of one host as one site.
OTHER_SITE = "http://127.0.0.2:47813"


class FramesTestCase(ProgramTestCase):
    window_manager = True

    def setUp(self):
        self.hosted_page()
        s = self.session
        where = s.page_eval("return location.pathname;")["value"]
        if where != "/hostile":
            mark = s.report_mark()
            s.queue_eval("location.assign('/hostile');")
            s.wait_for_load("/hostile", since=mark)

    def add_frame(self, frame_id, src):
        answer = self.session.page_eval(
            f"return await addFrame({json.dumps(frame_id)}, {json.dumps(src)});")
        self.assertTrue(answer["ok"], answer)

    def remove_frame(self, frame_id):
        self.session.page_eval(f"document.getElementById({json.dumps(frame_id)}).remove();")

    def window_titles(self):
        """The titles of every visible top-level window."""
        s = self.session
        out = s._run(["xdotool", "search", "--onlyvisible", "--name", ""])
        titles = []
        for wid in out.stdout.split():
            name = s._run(["xdotool", "getwindowname", wid]).stdout.rstrip("\n")
            if name:
                titles.append(name)
        return titles

    def dialog_titles(self):
        """The titles of visible windows other than the program's own and the window manager's."""
        return [t for t in self.window_titles() if t not in ("Quillpost", "Openbox")]

    def wait_for_dialog(self, title):
        return self.session.wait_for_windows(1, title=title)[0]["id"]

    def wait_for_no_dialog(self, title):
        wait_until(lambda: title not in self.window_titles(), 15, f"the dialog {title!r} to close")

    def keys_in(self, dialog, *keys):
        """Types into a dialog with the real keyboard: text, or key names in brackets."""
        steps = [["windowactivate", "--sync", dialog]]
        # One run per step: xdotool's type takes every argument after it as text.
        steps += [["key", key[1:-1]] if key.startswith("[") else ["type", key] for key in keys]
        for step in steps:
            out = self.session._run(["xdotool", *step])
            self.assertEqual(out.returncode, 0, out.stderr)

    def asked(self, realm, path="/hostile/auth"):
        """The hosted origin's requests of an address behind a password, for one realm."""
        return [r for r in self.session.requests("hosted")
                if r["path"] == path and f"realm={realm}" in r["query"]]


class ForeignFrameDialogsTest(FramesTestCase):
    def test_dialogs_of_another_site_are_dismissed_at_once(self):
        s = self.session
        mark = s.report_mark()
        self.add_frame("dialogs", f"{FOREIGN}/hostile/dialogs")
        self.addCleanup(self.remove_frame, "dialogs")
        # Had any dialog been shown, the frame would wait for its answer and report nothing.
        answers = s.wait_for_report(lambda r: r["kind"] == "dialogs", since=mark,
                                    what="the frame's dialog answers")
        self.assertEqual((answers["confirm"], answers["prompt"], answers["blankConfirm"],
                          answers["blankPrompt"]), (False, None, False, None), answers)
        self.assertEqual(self.dialog_titles(), [])
        # The hosted page was never held up.
        self.assertTrue(s.page_eval("return 1;")["ok"])

    def test_password_requests_of_another_site_are_cancelled(self):
        s = self.session
        mark = s.report_mark()
        # The frame's own document asks, and so does a fetch of the frame: with a dialog open,
        # neither would end.
        self.add_frame("auth-foreign", f"{FOREIGN}/hostile/auth-fetch")
        self.addCleanup(self.remove_frame, "auth-foreign")
        fetched = s.wait_for_report(lambda r: r["kind"] == "auth-fetch", since=mark,
                                    what="the frame's fetch to end")
        self.assertNotEqual(fetched.get("status"), 200, fetched)
        self.add_frame("auth-document", f"{FOREIGN}/hostile/auth")
        self.addCleanup(self.remove_frame, "auth-document")
        self.assertEqual(self.dialog_titles(), [])
        self.assertTrue(s.page_eval("return 1;")["ok"])

    def test_a_frame_of_another_site_gets_no_password_dialog_for_hosted_addresses(self):
        s = self.session
        mark = s.report_mark()
        # Images of a hosted address and a frame of it, each answered with a challenge: with a
        # dialog open, its request would not end.
        self.add_frame("auth-images", f"{OTHER_SITE}/hostile/auth-images")
        self.addCleanup(self.remove_frame, "auth-images")
        s.wait_for_report(lambda r: r["kind"] == "auth-images", since=mark,
                          what="the frame's requests to end")
        self.assertEqual(len(self.asked("images")), 5)
        self.assertEqual(len(self.asked("framed")), 1)
        self.assertEqual(self.dialog_titles(), [])
        # A mail body in a sandboxed frame has no origin of its own, so it is another site's:
        # its frame's load, which waits for the image, ends.
        loaded = s.page_eval(
            "const body = document.createElement('iframe'); body.id = 'mail-body';"
            " body.setAttribute('sandbox', '');"
            " body.srcdoc = '<p>Hello</p><img src=\"/hostile/auth?realm=mail-body\">';"
            " const loaded = new Promise((resolve) => body.addEventListener('load', resolve));"
            " document.getElementById('frames').appendChild(body); await loaded; return true;")
        self.addCleanup(self.remove_frame, "mail-body")
        self.assertTrue(loaded["ok"], loaded)
        self.assertEqual(len(self.asked("mail-body")), 1)
        self.assertEqual(self.dialog_titles(), [])
        self.assertTrue(s.page_eval("return 1;")["ok"])

    def test_the_programs_own_page_does_not_load_in_a_frame(self):
        s = self.session
        mark = s.report_mark()
        self.add_frame("framer", f"{FOREIGN}/hostile/frames-local")
        self.addCleanup(self.remove_frame, "framer")
        framed = s.wait_for_report(lambda r: r["kind"] == "local-framed", since=mark,
                                   what="the framing page's check")
        self.assertEqual(framed["address"], "about:blank", framed)


class HostedDialogsTest(FramesTestCase):
    def test_the_hosted_pages_dialog_shows_under_its_origin_and_answers(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("report('confirmed', {value: confirm('Discard this draft?')});")
        dialog = self.wait_for_dialog(HOSTED)
        out = s._run(["xdotool", "windowactivate", "--sync", dialog, "key", "Return"])
        self.assertEqual(out.returncode, 0, out.stderr)
        confirmed = s.wait_for_report(lambda r: r["kind"] == "confirmed", since=mark,
                                      what="the confirm's answer")
        self.assertIs(confirmed["value"], True)
        self.wait_for_no_dialog(HOSTED)

    def test_a_dialog_of_a_long_text_fits_the_screen_and_answers(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("alert('A line of a long message.\\n'.repeat(300)); report('alerted');")
        dialog = s.wait_for_windows(1, title=HOSTED)[0]
        # The private screen is 1920 x 1080; the text scrolls inside the dialog.
        self.assertLessEqual(dialog["height"], 1080, dialog)
        self.assertLessEqual(dialog["width"], 1920, dialog)
        out = s._run(["xdotool", "windowactivate", "--sync", dialog["id"], "key", "Return"])
        self.assertEqual(out.returncode, 0, out.stderr)
        s.wait_for_report(lambda r: r["kind"] == "alerted", since=mark, what="the alert's answer")
        self.wait_for_no_dialog(HOSTED)

    def test_tray_reload_closes_an_open_dialog_and_reloads(self):
        s = self.session
        item = s.wait_for_tray_item()
        s.queue_eval("alert('A message for you');")
        self.wait_for_dialog(HOSTED)
        mark = s.report_mark()
        s.tray("click", "Reload", item)
        s.wait_for_load("/hostile", since=mark)
        self.wait_for_no_dialog(HOSTED)

    def test_tray_reload_closes_the_print_dialog(self):
        s = self.session
        item = s.wait_for_tray_item()
        s.queue_eval("print();")
        self.wait_for_dialog("Print")
        mark = s.report_mark()
        s.tray("click", "Reload", item)
        s.wait_for_load("/hostile", since=mark)
        self.wait_for_no_dialog("Print")

    def test_password_request_of_the_hosted_origin_closes_with_its_frame(self):
        s = self.session
        self.add_frame("auth-hosted", "/hostile/auth-fetch")
        self.wait_for_dialog(HOSTED)
        self.remove_frame("auth-hosted")
        self.wait_for_no_dialog(HOSTED)

    def test_a_wrong_password_asks_again_with_the_name_kept(self):
        s = self.session
        mark = s.report_mark()
        # Signed in, the password goes along with the folder's later requests, so this one is
        # elsewhere.
        s.queue_eval("location.assign('/signing-in/auth?realm=main');")
        first = self.wait_for_dialog(HOSTED)
        self.keys_in(first, "quill", "[Tab]", "wrong", "[Return]")
        again = wait_until(lambda: [w["id"] for w in s.windows(HOSTED) if w["id"] != first], 15,
                           "the dialog to ask again")[0]
        # Only the password: the name is still there, and the password field has the focus.
        self.keys_in(again, "post", "[Return]")
        s.wait_for_load("/signing-in/auth", since=mark)
        self.wait_for_no_dialog(HOSTED)
        self.assertEqual(len(self.asked("main", "/signing-in/auth")), 3)

    def test_one_password_dialog_at_a_time_and_none_again_soon_after_cancel(self):
        s = self.session
        ask = ("const ask = (realm) => fetch('/hostile/auth?realm=' + realm, { cache: 'no-store' })"
               ".then((a) => a.status, (e) => String(e));")
        mark = s.report_mark()
        s.queue_eval(ask + " report('burst', { statuses: await Promise.all("
                     "[ask('burst'), ask('burst'), ask('burst'), ask('second')]) });")
        first = self.wait_for_dialog(HOSTED)
        wait_until(lambda: len(self.asked("burst")) == 3 and len(self.asked("second")) == 1, 15,
                   "every request to be asked")
        self.assertEqual(len(s.windows(HOSTED)), 1)
        # The refusal answers every request of its realm; the other realm asks next.
        self.keys_in(first, "[Escape]")
        second = wait_until(lambda: [w["id"] for w in s.windows(HOSTED) if w["id"] != first], 15,
                            "the other realm's dialog")
        self.assertEqual(len(second), 1)
        self.keys_in(second[0], "[Escape]")
        burst = s.wait_for_report(lambda r: r["kind"] == "burst", since=mark,
                                  what="the requests to end")
        self.assertEqual(burst["statuses"], [401, 401, 401, 401])
        self.assertEqual(self.dialog_titles(), [])
        # With a dialog open the request would not end.
        mark = s.report_mark()
        s.queue_eval(ask + " report('again', { status: await ask('burst') });")
        again = s.wait_for_report(lambda r: r["kind"] == "again", since=mark,
                                  what="the next request to end")
        self.assertEqual(again["status"], 401)
        self.assertEqual(self.dialog_titles(), [])


class QuitWithADialogOpenTest(FramesTestCase):
    quit_mode = "answer"

    def test_tray_quit_ends_the_program_with_a_dialog_open(self):
        s = self.session
        item = s.wait_for_tray_item()
        s.queue_eval("prompt('Name this folder', 'Letters');")
        self.wait_for_dialog(HOSTED)
        quit_at = time.monotonic()
        s.tray("click", "Quit Quillpost", item)
        rc = s.program_exit_code(timeout=AT_ONCE_S + 5)
        took = time.monotonic() - quit_at
        self.assertEqual(rc, 0)
        self.assertLess(took, AT_ONCE_S, f"the program took {took:.1f} s to end")


if __name__ == "__main__":
    unittest.main()
