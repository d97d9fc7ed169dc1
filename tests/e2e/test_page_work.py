"""A day of web mail: the sign-in survives a quit and a new launch, typed words are not thrown
away without a question, a page held by a frame that never stops is not a dead end, and printing
prints what the page showed."""

import glob
import json
import os
import sys
import time
import unittest

from harness import APP_ID, FOREIGN, HOSTED, ProgramTestCase, Session, wait_until

# Well below the quit watchdog's 18 s.
AT_ONCE_S = 6
# How long to watch for something that must not happen.
QUIET_S = 1.5

# Only the file printer, so "Print to File" is the dialog's printer and nothing leaves the machine.
os.environ["GTK_PRINT_BACKENDS"] = "file"


class PageWorkTestCase(ProgramTestCase):
    window_manager = True

    def go_to(self, path):
        """Sends the main window's page to `path` and waits for it to load; answers the report
        mark from before, for the reports that follow."""
        mark = self.session.report_mark()
        self.session.queue_eval(f"location.assign({json.dumps(path)});")
        self.session.wait_for_load(path, since=mark)
        return mark

    def setUp(self):
        self.hosted_page()
        self.item = self.session.wait_for_tray_item()
        self.main = self.session.wait_for_windows(1)[0]["id"]

    def window_titles(self):
        s = self.session
        out = s._run(["xdotool", "search", "--onlyvisible", "--name", ""])
        return [s._run(["xdotool", "getwindowname", wid]).stdout.rstrip("\n")
                for wid in out.stdout.split()]

    def wait_for_dialog(self, title):
        return self.session.wait_for_windows(1, title=title)[0]["id"]

    def wait_for_no_dialog(self, title):
        wait_until(lambda: title not in self.window_titles(), 15, f"the dialog {title!r} to close")

    def keys(self, wid, *keys):
        out = self.session._run(["xdotool", "windowactivate", "--sync", wid, "key"] + list(keys))
        self.assertEqual(out.returncode, 0, out.stderr)

    def ends_with_zero_within(self, since, within):
        rc = self.session.program_exit_code(timeout=within + 10)
        took = time.monotonic() - since
        self.assertEqual(rc, 0)
        self.assertLess(took, within, f"the program took {took:.1f} s to end")


class CookiesTest(PageWorkTestCase):
    def test_a_lasting_cookie_outlives_a_quit_and_a_session_cookie_does_not(self):
        s = self.session
        s.page_eval("document.cookie = 'signed-in=ana; Max-Age=2592000; path=/';"
                    "document.cookie = 'this-run=1; path=/'; return document.cookie;")
        quit_at = time.monotonic()
        s.tray("click", "Quit Quillpost", self.item)
        self.ends_with_zero_within(quit_at, AT_ONCE_S)

        mark = s.report_mark()
        s.program = s.launch([], log_name="program")
        s.wait_for_load("/", since=mark)
        self.assertEqual(s.page_eval("return document.cookie;")["value"], "signed-in=ana")
        # The webview's own cookie file, in the program's data folder and nowhere else.
        data = s.dirs["XDG_DATA_HOME"]
        self.assertTrue(os.path.isfile(os.path.join(data, APP_ID, "cookies.sqlite")))
        written = [path for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")
                   for path in glob.glob(os.path.join(s.dirs[key], "**", "*cookie*"),
                                         recursive=True)]
        self.assertEqual([p for p in written if not p.startswith(os.path.join(data, APP_ID))], [])


# A compose page: what the user types is a draft, which the page asks to keep.
COMPOSE = """
document.body.insertAdjacentHTML('beforeend',
  '<textarea id="draft" style="position: fixed; left: 20px; top: 120px; width: 400px; height: 100px"></textarea>');
window.addEventListener('beforeunload', (event) => {
  if (document.getElementById('draft').value) event.preventDefault();
});
return 1;
"""


class ComposeTestCase(PageWorkTestCase):
    def compose(self):
        self.go_to("/inbox")
        self.assertTrue(self.session.page_eval(COMPOSE)["ok"])

    def type_draft(self, text):
        s = self.session
        s.click_element(self.main, "draft")
        out = s._run(["xdotool", "type", "--delay", "20", text])
        self.assertEqual(out.returncode, 0, out.stderr)
        wait_until(lambda: s.page_eval("return document.getElementById('draft').value;")["value"]
                   == text, 10, "the typed words in the draft")


class LeaveQuestionTest(ComposeTestCase):
    def test_typed_words_are_kept_unless_the_user_leaves(self):
        s = self.session
        # Untouched, the page is reloaded without a question, although it would ask.
        self.compose()
        s.page_eval("document.getElementById('draft').value = 'set by the page'; return 1;")
        mark = s.report_mark()
        s.tray("click", "Reload", self.item)
        s.wait_for_load("/inbox", since=mark)
        self.assertNotIn(HOSTED, self.window_titles())

        # Typed words: the tray's Reload asks, and Stay (the default) keeps them.
        self.compose()
        self.type_draft("Dear Ana")
        mark = s.report_mark()
        s.tray("click", "Reload", self.item)
        dialog = self.wait_for_dialog(HOSTED)
        self.keys(dialog, "Return")
        self.wait_for_no_dialog(HOSTED)
        time.sleep(QUIET_S)
        self.assertEqual([r for r in s.reports(mark) if r["kind"] in ("load", "pagehide")], [])
        self.assertEqual(s.page_eval("return document.getElementById('draft').value;")["value"],
                         "Dear Ana")

        # Settings asks too, and Leave goes.
        s.tray("click", "Settings", self.item)
        dialog = self.wait_for_dialog(HOSTED)
        self.keys(dialog, "alt+l")
        s.wait_for_load("/settings", since=mark)

    def test_a_frame_of_another_site_never_asks(self):
        s = self.session
        self.go_to("/hostile")
        asker = "<script>addEventListener('beforeunload', (e) => e.preventDefault());</script>"
        self.assertTrue(s.page_eval(
            f"return await addFrame('asker', 'data:text/html,' + encodeURIComponent({json.dumps(asker)}));")["ok"])
        # The user used the page: only the asking document's place keeps the question away.
        s.click_element(self.main, "frames")
        mark = s.report_mark()
        s.tray("click", "Reload", self.item)
        s.wait_for_load("/hostile", since=mark)
        self.assertNotIn(HOSTED, self.window_titles())


class QuitWhileAskingTest(ComposeTestCase):
    quit_mode = "answer"

    def test_the_trays_quit_ends_the_program_while_the_question_is_open(self):
        s = self.session
        self.compose()
        self.type_draft("Unsent")
        s.tray("click", "Reload", self.item)
        self.wait_for_dialog(HOSTED)
        quit_at = time.monotonic()
        s.tray("click", "Quit Quillpost", self.item)
        self.ends_with_zero_within(quit_at, AT_ONCE_S)


class StuckPageTest(PageWorkTestCase):
    def spin_a_frame(self):
        s = self.session
        mark = self.go_to("/hostile")
        s.queue_eval(f"addFrame('spin', {json.dumps(FOREIGN + '/hostile/spin')});")
        s.wait_for_report(lambda r: r["kind"] == "spinning", since=mark,
                          what="the frame to start spinning")

    def ended_lines(self):
        return [line for line in self.session.stderr_text().splitlines()
                if "did not answer and was ended" in line]

    def test_reload_and_quit_end_a_web_process_that_does_not_answer(self):
        s = self.session
        self.spin_a_frame()
        mark = s.report_mark()
        reload_at = time.monotonic()
        s.tray("click", "Reload", self.item)
        s.wait_for_load("/hostile", since=mark, timeout=20)
        self.assertLess(time.monotonic() - reload_at, 12)
        self.assertEqual(len(self.ended_lines()), 1, s.stderr_text())

        self.spin_a_frame()
        quit_at = time.monotonic()
        s.tray("click", "Quit Quillpost", self.item)
        self.ends_with_zero_within(quit_at, AT_ONCE_S + 2)
        self.assertEqual(len(self.ended_lines()), 2, s.stderr_text())


# The mean brightness of an X window's pixels, from 0 (black) to 255 (white).
BRIGHTNESS_SCRIPT = """
import sys, gi
gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1], 0))
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
data, step, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
total = count = 0
for y in range(0, pixbuf.get_height(), 4):
    for x in range(0, pixbuf.get_width() * channels, channels * 4):
        at = y * step + x
        total += data[at] + data[at + 1] + data[at + 2]
        count += 3
print(total // max(count, 1))
"""

LONG = "'<p>A line of a long message, to fill page after page.</p>'.repeat(400)"


class PrintTestCase(PageWorkTestCase):
    @classmethod
    def setUpClass(cls):
        # The file printer writes into the documents folder, which the program reads at start.
        cls.session = Session(window_manager=True, start_program=False)
        cls.session.start()
        s = cls.session
        cls.documents = os.path.join(s.dirs["HOME"], "Documents")
        os.makedirs(cls.documents)
        with open(os.path.join(s.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOCUMENTS_DIR="{cls.documents}"\n')
        s.program = s.launch([], log_name="program")

    def setUp(self):
        super().setUp()
        s = self.session
        where = s.page_eval("return location.pathname;")["value"]
        if where != "/inbox":
            self.go_to("/inbox")

    def print_to_file(self):
        """Answers the print dialog with Print (to file, the only printer); answers the number of
        pages printed, and removes the file for the next print."""
        s = self.session
        dialog = self.wait_for_dialog("Print")
        # The printer list has the focus: the first key picks Print to File, whose options load
        # before Print can be pressed.
        self.keys(dialog, "Down")

        def printed():
            self.session._run(["xdotool", "windowactivate", "--sync", dialog, "key", "alt+p"])
            return "Print" not in self.window_titles()
        wait_until(printed, 15, "the print dialog to print", interval=0.5)

        def whole_file():
            found = glob.glob(os.path.join(self.documents, "*.pdf"))
            if len(found) != 1:
                return None
            with open(found[0], "rb") as f:
                data = f.read()
            return (found[0], data) if data.rstrip().endswith(b"%%EOF") else None
        path, data = wait_until(whole_file, 30, "the printed file")
        os.remove(path)
        import re
        return len(re.findall(rb"/Type\s*/Page[^s]", data))


class FirstPrintTest(PrintTestCase):
    """A program of its own, that has printed nothing yet, so that what earlier prints left
    behind plays no part."""

    def test_print_returns_when_answered_and_prints_the_page_as_it_was(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("document.body.insertAdjacentHTML('beforeend', '<div id=\"long\">' + "
                     f"{LONG} + '</div>'); print(); document.getElementById('long').remove();"
                     "report('printed');")
        self.wait_for_dialog("Print")
        time.sleep(QUIET_S)
        self.assertEqual([r for r in s.reports(mark) if r["kind"] == "printed"], [])
        pages = self.print_to_file()
        s.wait_for_report(lambda r: r["kind"] == "printed", since=mark, what="print() to return")
        self.assertGreaterEqual(pages, 3)


class PrintTest(PrintTestCase):
    def test_a_frame_the_page_builds_gets_its_dialogs_and_prints_its_message(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("const frame = document.createElement('iframe'); document.body.append(frame);"
                     f"frame.contentDocument.body.innerHTML = {LONG};"
                     "frame.contentWindow.alert('One message, printed on its own');"
                     "report('alerted'); frame.contentWindow.print(); frame.remove();"
                     "report('printed');")
        self.keys(self.wait_for_dialog(HOSTED), "Return")
        s.wait_for_report(lambda r: r["kind"] == "alerted", since=mark, what="the alert's answer")
        # The page itself is one short page; the frame's message fills several.
        self.assertGreaterEqual(self.print_to_file(), 3)
        s.wait_for_report(lambda r: r["kind"] == "printed", since=mark, what="print() to return")

    def test_a_popup_shows_its_page_after_printing(self):
        s = self.session
        mark = self.go_to("/links")
        s.page_eval("document.getElementById('open-link').href = '/popup?n=9'; return 1;")
        s.click_element(self.main, "open-link")
        s.wait_for_report(lambda r: r["kind"] == "load" and r["href"] == HOSTED + "/popup?n=9",
                          since=mark, what="the popup to load")
        windows = s.wait_for_window_states(lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws),
                                           "the popup window to show")
        popup = [w["id"] for w in windows if w["id"] != self.main][0]

        def brightness():
            out = s._run([sys.executable, "-c", BRIGHTNESS_SCRIPT, popup], timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            return int(out.stdout)
        before = brightness()
        s.queue_eval("print(); report('printed');", path="/popup")
        self.print_to_file()
        s.wait_for_report(lambda r: r["kind"] == "printed", since=mark, what="print() to return")
        wait_until(lambda: abs(brightness() - before) < 8, 10, "the popup's page to show again")
        s.close_window(popup)


if __name__ == "__main__":
    unittest.main()
