"""The main window under a real window manager (openbox): moving it by the pages' drag strips,
maximising it by a double press, closing it to the tray, its smallest size, and its placement
remembered across launches."""

import json
import os
import re
import time
import unittest

from harness import APP_ID, ProgramTestCase, Session, wait_until

STRIP_HEIGHT = 56
MIN_SIZE = (720, 480)
OPEN_SIZE = (1280, 820)
MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}

# A deliberate press, held longer than the page's round trip to the native side even while
# the loader page is busy starting; a double press comes inside the double-click time set
# below, and the next one after a pause long enough for the page to count it as a new double
# press rather than the third and fourth.
PRESS_S = 0.3
BETWEEN_PRESSES_S = 0.08
DOUBLE_CLICK_MS = 1000
PAUSE_S = 1.5

# The drag strip the hosted application puts along its top edge, as the loader page has it.
HOSTED_STRIP = f"""
const strip = document.createElement('div');
strip.id = 'drag-strip';
strip.setAttribute('data-quillpost-drag-region', '');
strip.style.cssText = 'position:fixed;top:0;left:0;right:0;height:{STRIP_HEIGHT}px;z-index:9';
document.body.appendChild(strip);
return strip.getBoundingClientRect().height;
"""


class Desktop:
    """What the window manager and the X server say about the program's main window, and the
    pointer that acts on it."""

    def __init__(self, session):
        self.s = session
        self.last_press = 0.0

    def run(self, *argv):
        out = self.s._run([str(a) for a in argv])
        if out.returncode != 0:
            raise AssertionError(f"{argv[0]} failed: {out.stderr.strip()}")
        return out.stdout

    def main_window(self, timeout=20):
        return self.s.wait_for_windows(1, timeout=timeout)[0]["id"]

    def geometry(self, wid):
        """The client area on screen: x, y, width, height."""
        info = self.run("xwininfo", "-id", wid)

        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def place(self, wid):
        return self.geometry(wid)[:2]

    def states(self, wid):
        out = self.run("xprop", "-id", wid, "_NET_WM_STATE")
        _, _, atoms = out.partition("=")
        return {a.strip() for a in atoms.split(",") if a.strip()}

    def maximised(self, wid):
        return MAXIMISED <= self.states(wid)

    def wait_maximised(self, wid, wanted, what):
        wait_until(lambda: self.maximised(wid) == wanted, 10, what)

    def wait_settled(self, wid):
        """Waits until the window manager has stopped moving or resizing the window."""
        last = [None]

        def still():
            now = self.geometry(wid)
            same, last[0] = now == last[0], now
            return same
        wait_until(still, 10, "the window to settle", interval=0.3)
        return last[0]

    def pointer(self, *steps):
        self.run("xdotool", *steps)

    def press_and_drag(self, at, by):
        """Presses the primary button at `at` (screen), holds it until the window follows the
        pointer, moves the pointer by `by` and releases. Answers the window's place before."""
        wid = self.main_window()
        before = self.place(wid)
        x, y = at
        self.pointer("mousemove", x, y, "mousedown", 1)
        try:
            nudge = [0]

            def follows():
                nudge[0] += 1
                self.pointer("mousemove", x + nudge[0], y)
                return self.place(wid) != before
            wait_until(follows, 30, "the window to follow the pressed pointer")
            self.pointer("mousemove", x + by[0], y + by[1])
            want = (before[0] + by[0], before[1] + by[1])
            wait_until(lambda: self.place(wid) == want, 30, f"the window to reach {want}")
        finally:
            self.pointer("mouseup", 1)
        return before

    def double_press(self, at):
        x, y = at
        pause = self.last_press + PAUSE_S - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        self.pointer("mousemove", x, y, "mousedown", 1, "sleep", PRESS_S, "mouseup", 1,
                     "sleep", BETWEEN_PRESSES_S, "mousedown", 1, "sleep", PRESS_S, "mouseup", 1)
        self.last_press = time.monotonic()

    def double_press_until_maximised(self, wid, wanted, what):
        """Double presses the strip until the window is (or is no longer) maximised. On a loaded
        machine the two presses may reach the page too far apart to count as one double press,
        so a few are tried; a strip that never toggles still fails."""
        for _ in range(3):
            self.double_press(self.strip_point(wid))
            try:
                wait_until(lambda: self.maximised(wid) == wanted, 15, what)
                return
            except AssertionError:
                pass
        raise AssertionError(f"three tries did not get {what}")

    def strip_point(self, wid, dx=300):
        x, y, _, _ = self.geometry(wid)
        return x + dx, y + STRIP_HEIGHT // 2

    def restore(self, wid):
        """Back to a normal window at its opening size, so each test starts alike."""
        if self.maximised(wid):
            self.run("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
            self.wait_maximised(wid, False, "the window to be restored")
        if self.geometry(wid)[2:] != OPEN_SIZE:
            self.run("xdotool", "windowsize", wid, *OPEN_SIZE)
            wait_until(lambda: self.geometry(wid)[2:] == OPEN_SIZE, 10, "the opening size")
        self.wait_settled(wid)


def start_program(session, args=()):
    """Starts the program of a session made with start_program=False, with a double-click time
    that leaves room for deliberate presses."""
    folder = os.path.join(session.dirs["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w", encoding="utf-8") as f:
        f.write(f"[Settings]\ngtk-double-click-time={DOUBLE_CLICK_MS}\n")
    session.program = session.launch(list(args), log_name="program")


class WindowManagerTestCase(ProgramTestCase):
    """One program run under openbox shared by the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session(cls.launch_args, cls.initial_health, cls.quit_mode,
                              start_program=False, window_manager=True)
        cls.session.start()
        try:
            start_program(cls.session, cls.launch_args)
            cls.when_started()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def when_started(cls):
        """What a class waits for before its first test."""


def retry_button_point(geometry):
    """The middle of the offline state's "Try again" button: the loader centres a column of
    the mark (112 px), a 36 px gap and the status block (118.4 px: title, detail and button,
    host line) in the window below the 56 px strip with 24 px below; the button sits 57 px
    into the status block and is 32 px high."""
    x, y, width, height = geometry
    column_top = 56 + (height - 56 - 24 - 266.4) / 2
    return x + width // 2, y + round(column_top + 112 + 36 + 57 + 16)


class LoaderWindowTest(WindowManagerTestCase):
    # Every probe of the hosted origin is reset: the loader stays, offline between probes.
    initial_health = "reset"

    @classmethod
    def when_started(cls):
        # The window shows blank before the loader: a press then reaches no strip.
        cls.session.wait_for_loader_on_screen(Desktop(cls.session).main_window())

    def setUp(self):
        self.desk = Desktop(self.session)
        self.wid = self.desk.main_window()
        self.desk.restore(self.wid)

    def test_the_drag_strip_moves_the_window(self):
        d = self.desk
        before = d.press_and_drag(d.strip_point(self.wid), (150, 90))
        self.assertEqual(d.wait_settled(self.wid)[:2], (before[0] + 150, before[1] + 90))
        self.assertFalse(d.maximised(self.wid))
        # Back the other way, from the strip's far end.
        d.press_and_drag(d.strip_point(self.wid, dx=OPEN_SIZE[0] - 40), (-150, -90))
        self.assertEqual(d.wait_settled(self.wid)[:2], before)

    def test_a_double_press_on_the_strip_maximises_and_another_restores(self):
        d = self.desk
        normal = d.geometry(self.wid)
        d.double_press_until_maximised(self.wid, True, "the double press to maximise the window")
        big = d.wait_settled(self.wid)
        self.assertGreater(big[2], normal[2])
        self.assertGreater(big[3], normal[3])
        d.double_press_until_maximised(self.wid, False,
                                       "the second double press to restore the window")
        self.assertEqual(d.wait_settled(self.wid), normal)

    def test_a_quick_click_on_the_strip_leaves_the_window_in_place(self):
        d = self.desk
        # Whether a click ends before the page's round trip varies, so a few clicks are tried.
        for attempt in range(8):
            x, y = d.strip_point(self.wid)
            before = d.place(self.wid)
            pause = d.last_press + PAUSE_S - time.monotonic()
            if pause > 0:
                time.sleep(pause)  # not a double press
            d.pointer("mousemove", x, y, "click", 1)
            d.last_press = time.monotonic()
            # The pointer then wanders off with no button held; the window must not come along.
            for step in range(1, 11):
                d.pointer("mousemove", x + 12 * step, y + 8 * step)
                time.sleep(0.05)
            moved = d.place(self.wid)
            if moved != before:
                d.pointer("click", 1)  # ends the move the window manager was left in
                d.wait_settled(self.wid)
                d.run("xdotool", "windowmove", self.wid, *before)
                self.fail(f"click {attempt + 1} left the window following the pointer: "
                          f"{before} -> {moved}")

    def test_pressing_try_again_never_starts_a_drag(self):
        s, d = self.session, self.desk

        def failed_probes():
            return [p for p in s.probes() if p["outcome"] == "reset"]
        wait_until(failed_probes, 60, "a failed probe (the offline state)")
        geometry = d.geometry(self.wid)
        x, y = retry_button_point(geometry)
        # Each press tries again at once; a probe well before the countdown's end shows the
        # press reached the button. The first one may come before the page went offline. The
        # countdown after the n-th failure is 4, 8, 16, then 30 seconds.
        for attempt in range(3):
            failed = failed_probes()
            seen = len(failed)
            countdown_ends = failed[-1]["time"] + min(30, 2 * 2 ** min(seen, 4))
            d.pointer("mousemove", x, y, "mousedown", 1)
            try:
                for step in range(1, 7):
                    d.pointer("mousemove", x + 3 * step, y + step % 2)
                self.assertEqual(d.place(self.wid), geometry[:2], "a press on the button moved "
                                 "the window")
            finally:
                d.pointer("mouseup", 1)
            probe = wait_until(lambda: failed_probes()[seen:], 60, "the next probe")[0]
            if probe["time"] < countdown_ends - 1.0:
                break
        else:
            self.fail(f"no press at {(x, y)} reached the Try again button in {geometry}")
        d.pointer("mousemove", x + 200, y + 100)
        self.assertEqual(d.wait_settled(self.wid), geometry)

    def test_the_window_cannot_be_made_smaller_than_720_by_480(self):
        d = self.desk
        d.run("xdotool", "windowsize", self.wid, 300, 200)
        wait_until(lambda: d.geometry(self.wid)[2:] != OPEN_SIZE, 10, "the window to shrink")
        self.assertEqual(d.wait_settled(self.wid)[2:], MIN_SIZE)
        d.run("xdotool", "windowsize", self.wid, 719, 900)
        wait_until(lambda: d.geometry(self.wid)[3] == 900, 10, "the window to grow taller")
        self.assertEqual(d.wait_settled(self.wid)[2:], (720, 900))


class HostedWindowTest(WindowManagerTestCase):

    def test_closing_the_window_hides_it_and_the_program_tray_and_page_go_on(self):
        s, d = self.session, Desktop(self.session)
        self.hosted_page()
        wid = d.main_window()
        item = s.wait_for_tray_item()
        page = s.page_eval("return 1;")["pageId"]
        d.run("wmctrl", "-i", "-c", wid)
        s.wait_for_window_states(
            lambda ws: len(ws) == 1 and not ws[0]["mapped"], "the main window to be hidden")
        self.assertTrue(s.program_running())
        self.assertEqual(s.tray("props", item)["ToolTip"][2], "Quillpost")
        # The page behind the hidden window still runs and answers.
        answer = s.page_invoke("set_unread_count", {"count": 2})
        self.assertEqual((answer["ok"], answer["pageId"]), (True, page), answer)
        s.wait_for_tray_tooltip(item, "Quillpost: 2 unread")
        s.page_invoke("set_unread_count", {"count": 0})
        s.tray("activate", item)
        self.assertEqual(d.main_window(), wid)
        self.assertEqual(s.page_eval("return 1;")["pageId"], page)
        self.assertTrue(s.program_running())

    def test_the_hosted_pages_drag_strip_moves_the_window(self):
        s = self.session
        d = Desktop(s)
        self.hosted_page()
        wid = d.main_window()
        d.wait_settled(wid)
        answer = s.page_eval(HOSTED_STRIP)
        self.assertEqual((answer["ok"], answer.get("value")), (True, STRIP_HEIGHT), answer)
        before = d.press_and_drag(d.strip_point(wid), (-120, 70))
        self.assertEqual(d.wait_settled(wid)[:2], (before[0] - 120, before[1] + 70))
        d.double_press_until_maximised(wid, True, "the double press to maximise the window")
        d.double_press_until_maximised(wid, False, "the second double press to restore the window")
        # Below the strip the page is the page's own: a press there moves nothing.
        x, y, _, _ = d.wait_settled(wid)
        d.pointer("mousemove", x + 300, y + STRIP_HEIGHT + 40, "mousedown", 1)
        try:
            for step in range(1, 7):
                d.pointer("mousemove", x + 300 + 10 * step, y + STRIP_HEIGHT + 40 + 5 * step)
        finally:
            d.pointer("mouseup", 1)
        self.assertEqual(d.wait_settled(wid)[:2], (x, y))


class PlacementTest(unittest.TestCase):
    """The main window's placement outlives the program: quit through the tray, start again with
    the same configuration folder."""

    def restart(self, s, desk, health, change):
        """Runs change(desk, wid) on a fresh window, quits through the tray once the placement is
        saved and starts the program again; answers the saved file and the new window."""
        wid = desk.main_window()
        desk.wait_settled(wid)
        state_file = os.path.join(s.dirs["XDG_CONFIG_HOME"], APP_ID, ".window-state.json")
        expected = change(desk, wid)

        def saved():
            try:
                with open(state_file, encoding="utf-8") as f:
                    document = json.load(f)
            except (OSError, ValueError):
                return None
            return document if expected(document) else None
        document = wait_until(saved, 10, "the placement to be saved")
        item = s.wait_for_tray_item()
        if health == "up":
            mark = s.report_mark()
            s.tray("click", "Quit Quillpost", item)
            s.wait_for_report(lambda r: r["kind"] == "quit-event", 15, mark, "the quit event")
        else:
            s.tray("click", "Quit Quillpost", item)
        self.assertEqual(s.program_exit_code(20), 0)
        wait_until(lambda: not s.windows(visible_only=False), 10, "the old window to go")
        s.program = s.launch([], log_name=f"program-again-{int(time.monotonic() * 1000)}")
        return document, desk.main_window()

    def test_a_maximised_window_reopens_maximised(self):
        with Session(health="up", start_program=False, window_manager=True) as s:
            start_program(s)
            desk = Desktop(s)
            s.wait_for_load("/")

            def maximise(d, wid):
                d.run("wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz")
                d.wait_maximised(wid, True, "the window to be maximised")
                return lambda doc: doc.get("main", {}).get("maximized") is True
            document, wid = self.restart(s, desk, "up", maximise)
            self.assertEqual(list(document), ["main"])
            self.assertEqual((document["main"]["width"], document["main"]["height"]), OPEN_SIZE)
            desk.wait_maximised(wid, True, "the window to reopen maximised")
            # Restoring lands on the size it had before it was maximised.
            desk.run("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
            desk.wait_maximised(wid, False, "the window to be restored")
            self.assertEqual(desk.wait_settled(wid)[2:], OPEN_SIZE)

    def test_a_moved_and_resized_window_reopens_at_its_place(self):
        # The loader page is showing (the service is down) when the program quits.
        with Session(health="down", start_program=False, window_manager=True) as s:
            start_program(s)
            desk = Desktop(s)
            placed = {}

            def move(d, wid):
                s.wait_for_loader_on_screen(wid)
                d.press_and_drag(d.strip_point(wid), (-200, -80))
                d.run("xdotool", "windowsize", wid, 1000, 640)
                wait_until(lambda: d.geometry(wid)[2:] == (1000, 640), 10, "the new size")
                placed["geometry"] = d.wait_settled(wid)
                return lambda doc: (doc.get("main", {}).get("width") == 1000
                                    and doc["main"].get("maximized") is False)
            document, wid = self.restart(s, desk, "down", move)
            self.assertEqual(list(document), ["main"])
            self.assertEqual(desk.wait_settled(wid), placed["geometry"])
            self.assertFalse(desk.maximised(wid))


if __name__ == "__main__":
    unittest.main()
