"""Attachment downloads with the real program: where files land and under which names, that no
file of the user's is replaced unasked, the save dialog and folder chooser driven as a user
drives them, and the notifications that say where a file went."""

import json
import os
import signal
import subprocess
import sys
import unittest
from urllib.parse import quote

from harness import APP_ID, HOSTED, ProgramTestCase, Session, Timeout, wait_until

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"


def file_url(file_id, name, size=64, gate=None, raw=False, moved=False):
    """A hosted attachment; `moved` asks for it at an address that redirects to the file."""
    url = f"/{'moved' if moved else 'files'}/{file_id}?name={quote(name, safe='')}&size={size}"
    if gate:
        url += f"&gate={gate}"
    if raw:
        url += "&encoding=raw"
    return url


def body_of(file_id, size=64):
    pattern = (file_id + ":0123456789abcdef\n").encode("utf-8")
    return (pattern * (size // len(pattern) + 1))[:size]


class DownloadsTest(ProgramTestCase):
    window_manager = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        s = cls.session
        try:
            # The notification server stand-in, recording every call on the private bus.
            cls.notifier = s._spawn([sys.executable, "-m", "dbusmock", "--template",
                                     "notification_daemon"], "notifications")
            s.procs.append(cls.notifier)
            wait_until(lambda: s.name_has_owner(NOTIFICATIONS), 15,
                       "the notification server stand-in on the bus")
            # A private Downloads folder, read by the program at each download.
            cls.downloads = os.path.join(s.tmp, "Downloads")
            cls.picked = os.path.join(s.tmp, "picked")
            os.makedirs(cls.picked)
            with open(os.path.join(s.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_DOWNLOAD_DIR="{cls.downloads}"\n')
        except BaseException:
            cls.tearDownClass()
            raise

    def setUp(self):
        self.hosted_page()
        self.clear_notifications()

    # Helpers --------------------------------------------------------------------------------

    def mock_call(self, method, *args):
        out = self.session._run(["gdbus", "call", "--session", "--dest", NOTIFICATIONS,
                                 "--object-path", NOTIFICATIONS_PATH, "--method",
                                 f"org.freedesktop.DBus.Mock.{method}", *args])
        if out.returncode != 0:
            raise AssertionError(f"the notification stand-in refused {method}: {out.stderr}")
        return out.stdout

    def clear_notifications(self):
        self.mock_call("ClearCalls")

    def notifications(self):
        """(application, title, body) of every Notify call since the last clear."""
        script = ("import dbus, json, sys\n"
                  "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                  "mock = dbus.Interface(bus.get_object(sys.argv[2], sys.argv[3]),"
                  " 'org.freedesktop.DBus.Mock')\n"
                  "print(json.dumps([[str(a[0]), str(a[3]), str(a[4])] for _, m, a in"
                  " mock.GetCalls() if m == 'Notify']))\n")
        out = subprocess.run([sys.executable, "-c", script, self.session.bus_address,
                              NOTIFICATIONS, NOTIFICATIONS_PATH], capture_output=True,
                             text=True, timeout=20)
        if out.returncode != 0:
            raise AssertionError(f"reading the notifications failed: {out.stderr}")
        return [tuple(n) for n in json.loads(out.stdout)]

    def wait_for_notifications(self, count, timeout=20):
        seen = []

        def probe():
            seen[:] = self.notifications()
            return len(seen) >= count
        try:
            wait_until(probe, timeout, f"{count} notification(s)", interval=0.2)
        except Timeout as e:
            raise Timeout(f"{e}; seen {seen}") from None
        return list(seen)

    def start_download(self, path):
        """Has the page start a download of a hosted path, as a link click does."""
        code = ("const a = document.createElement('a'); a.href = " + json.dumps(path) + ";"
                " document.body.appendChild(a); a.click(); a.remove(); return true;")
        self.assertTrue(self.session.page_eval(code)["ok"])

    def requests_seen(self, file_id):
        return [r for r in self.session.control("GET", "/files/requests") if r["id"] == file_id]

    def wait_for_request(self, file_id):
        wait_until(lambda: self.requests_seen(file_id), 15, f"the request of {file_id}")

    def gate(self, name, outcome):
        self.session.control("POST", f"/files/gate/{name}/{outcome}")

    def files(self, folder=None):
        folder = folder or self.downloads
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def wait_for_content(self, path, content, timeout=20):
        def probe():
            try:
                return self.read(path) == content
            except OSError:
                return False
        wait_until(probe, timeout, f"{path} to hold the download")

    def start_command(self, name, args, tag):
        """Calls a command without waiting for its answer (a dialog may hold it); the answer
        arrives as a report of kind "answer" with this tag."""
        code = (f"call({json.dumps(name)}, {json.dumps(args)}).then((r) =>"
                f" report('answer', {{tag: {json.dumps(tag)}, result: r}})); return true;")
        self.assertTrue(self.session.page_eval(code)["ok"])

    def answer(self, tag, timeout=20):
        return self.session.wait_for_report(
            lambda r: r["kind"] == "answer" and r.get("tag") == tag, timeout,
            what=f"the answer of {tag}")["result"]

    def dialog(self, title, timeout=20):
        """The window id of the open dialog with this title, focused for typing."""
        out = wait_until(lambda: self.session._run(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"]).stdout.split(),
            timeout, f"the dialog {title!r}")
        wid = out[0]
        self.session._run(["xdotool", "windowactivate", "--sync", wid])
        return wid

    def keys(self, *argv):
        out = self.session._run(["xdotool"] + list(argv))
        self.assertEqual(out.returncode, 0, out.stderr)

    def type_path_and_enter(self, title, path):
        wid = self.dialog(title)
        # Replace whatever the name field holds with the whole path.
        self.keys("key", "--clearmodifiers", "ctrl+a")
        self.keys("type", "--delay", "20", path)
        self.keys("key", "--clearmodifiers", "Return")
        return wid

    def confirm_replace(self, chooser):
        """Presses Replace (the default button) in the confirmation the save dialog shows over
        itself for an existing file. The name field's completion list may have taken the first
        Return, as it does for a person typing fast; then Return is pressed once more."""
        def confirmation():
            out = self.session._run(["xdotool", "getactivewindow"])
            active = out.stdout.strip()
            return active if out.returncode == 0 and active and active != chooser else None
        for attempt in range(3):
            try:
                wait_until(confirmation, 5, "the confirmation to replace the file")
                break
            except Timeout:
                if attempt == 2:
                    self.session.screenshot(os.path.join(self.session.tmp, "no-confirm.png"))
                    raise
                self.keys("key", "--clearmodifiers", "Return")
        self.keys("key", "--clearmodifiers", "Return")

    def no_leftovers(self, folder):
        """No partial or staging file of the webview is left in the folder."""
        return not [n for n in self.files(folder)
                    if n.endswith(".wkdownload") or n.startswith(".quillpost-download-")]

    def dialog_gone(self, title):
        return not self.session._run(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"]).stdout.split()

    # Tests -----------------------------------------------------------------------------------

    def test_hostile_names_land_under_safe_names(self):
        long_name = "n" * 300 + ".pdf"
        cases = [("h1", "../../x.pdf", "x.pdf", False),
                 ("h2", "CON.txt", "_CON.txt", False),
                 ("h3", long_name, "n" * 196 + ".pdf", False),
                 ("h4", "..\\..\\evil.sh", "evil.sh", True),
                 ("h5", "a<b>:c?.txt", "a_b__c_.txt", False)]
        for file_id, name, expected, raw in cases:
            self.start_download(file_url(file_id, name, raw=raw))
            self.wait_for_content(os.path.join(self.downloads, expected), body_of(file_id))
        seen = self.wait_for_notifications(len(cases))
        self.assertEqual(sorted(seen), sorted(
            ("Quillpost", "Downloaded", f"{expected}, in Downloads")
            for _, _, expected, _ in cases))
        # Nothing anywhere else: no file left the folder or its parent.
        self.assertFalse(os.path.exists(os.path.join(self.session.tmp, "x.pdf")))
        self.assertFalse(any(n.endswith(".wkdownload") for n in self.files()))

    def test_existing_files_are_kept_and_names_in_flight_are_numbered(self):
        keep = os.path.join(self.downloads, "keep.txt")
        os.makedirs(self.downloads, exist_ok=True)
        with open(keep, "wb") as f:
            f.write(b"mine")
        self.start_download(file_url("k1", "keep.txt"))
        self.wait_for_content(os.path.join(self.downloads, "keep (1).txt"), body_of("k1"))
        self.assertEqual(self.read(keep), b"mine")

        # Two of the same name at once, neither finished when the second starts.
        self.start_download(file_url("r1", "report.pdf", size=4000, gate="r1"))
        self.wait_for_request("r1")
        self.start_download(file_url("r2", "report.pdf", size=4000, gate="r2"))
        self.wait_for_request("r2")
        self.gate("r2", "finish")
        self.gate("r1", "finish")
        self.wait_for_content(os.path.join(self.downloads, "report.pdf"), body_of("r1", 4000))
        self.wait_for_content(os.path.join(self.downloads, "report (1).pdf"),
                              body_of("r2", 4000))
        bodies = sorted(n[2] for n in self.wait_for_notifications(3))
        self.assertEqual(bodies, ["keep (1).txt, in Downloads", "report (1).pdf, in Downloads",
                                  "report.pdf, in Downloads"])

    def test_broken_download_fails_and_leaves_nothing(self):
        self.start_download(file_url("b1", "broken.bin", size=20000, gate="b1"))
        self.wait_for_request("b1")
        self.gate("b1", "break")
        seen = self.wait_for_notifications(1)
        self.assertEqual(seen, [("Quillpost", "Download failed", "The file could not be saved.")])
        wait_until(lambda: not [n for n in self.files() if n.startswith("broken")], 10,
                   "the partial file to go")

    def test_picked_existing_file_is_replaced_only_after_success(self):
        self.assertEqual(self.session.page_invoke("set_download_mode", {"mode": "ask"})["value"],
                         None)
        folder = os.path.join(self.picked, "save")
        os.makedirs(folder)
        target = os.path.join(folder, "existing.pdf")
        with open(target, "wb") as f:
            f.write(b"old")
        path = file_url("p1", "ignored.pdf", size=4000, gate="p1")

        self.start_command("choose_save_path",
                           {"url": HOSTED + path, "filename": "../suggested.pdf"}, "pick-1")
        chooser = self.type_path_and_enter("Save attachment", target)
        # Agreeing to replace the existing file is what makes it the destination.
        self.confirm_replace(chooser)
        self.assertEqual(self.answer("pick-1"), {"ok": True, "value": True, "bridge": True})

        self.start_download(path)
        self.wait_for_request("p1")
        self.assertEqual(self.read(target), b"old", "nothing is replaced while it runs")
        self.gate("p1", "finish")
        self.wait_for_content(target, body_of("p1", 4000))
        self.assertEqual(self.wait_for_notifications(1),
                         [("Quillpost", "Downloaded", "existing.pdf, in save")])
        self.assertEqual(self.files(folder), ["existing.pdf"])

        # Picked again, and the connection breaks: the file stays as it was.
        self.clear_notifications()
        path = file_url("p2", "x.pdf", size=4000, gate="p2")
        self.start_command("choose_save_path", {"url": HOSTED + path, "filename": "x.pdf"},
                           "pick-2")
        self.confirm_replace(self.type_path_and_enter("Save attachment", target))
        self.assertEqual(self.answer("pick-2")["value"], True)
        self.start_download(path)
        self.wait_for_request("p2")
        self.gate("p2", "break")
        self.assertEqual(self.wait_for_notifications(1),
                         [("Quillpost", "Download failed", "The file could not be saved.")])
        self.assertEqual(self.read(target), body_of("p1", 4000))
        wait_until(lambda: self.files(folder) == ["existing.pdf"], 10,
                   "only the picked file to remain")
        self.session.page_invoke("set_download_mode", {"mode": "downloads"})

    def test_escape_cancels_and_a_second_picker_is_refused(self):
        url = HOSTED + "/files/c1"
        self.start_command("choose_save_path", {"url": url, "filename": "c.pdf"}, "cancel-1")
        wid = self.dialog("Save attachment")
        second = self.session.page_invoke(
            "begin_download_batch", {"files": [{"url": url, "filename": "c.pdf"}]})
        self.assertEqual(second["value"], False, "a second picker is refused at once")
        third = self.session.page_invoke("choose_save_path", {"url": url, "filename": "c.pdf"})
        self.assertEqual(third["value"], False)
        self.assertFalse(self.dialog_gone("Save attachment"), "the open dialog is unaffected")
        self.keys("key", "--clearmodifiers", "Escape")
        self.assertEqual(self.answer("cancel-1")["value"], False)
        wait_until(lambda: self.dialog_gone("Save attachment"), 10, "the dialog to close")

    def test_folder_chooser_takes_a_batch(self):
        folder = os.path.join(self.picked, "batch")
        os.makedirs(folder)
        first, second = file_url("f1", "server-name.txt"), file_url("f2", "server-name.txt")
        files = [{"url": HOSTED + first, "filename": "../one.txt"}, [HOSTED + second, "CON"]]
        self.start_command("begin_download_batch", {"files": files}, "batch-1")
        self.type_path_and_enter("Choose a folder for these attachments", folder + "/")
        self.assertEqual(self.answer("batch-1")["value"], True)
        self.start_download(first)
        self.start_download(second)
        self.wait_for_content(os.path.join(folder, "one.txt"), body_of("f1"))
        self.wait_for_content(os.path.join(folder, "_CON"), body_of("f2"))
        self.assertEqual(sorted(n[2] for n in self.wait_for_notifications(2)),
                         ["_CON, in batch", "one.txt, in batch"])

    def test_a_popup_windows_download_lands(self):
        s = self.session
        main = s.wait_for_windows(1)[0]["id"]
        mark = s.report_mark()
        s.queue_eval("location.assign('/links');")
        s.wait_for_load("/links", since=mark)
        self.assertTrue(s.page_eval("document.getElementById('open-link').href ="
                                    " '/popup?n=download'; return true;")["ok"])
        s.click_element(main, "open-link")
        s.wait_for_report(lambda r: r["kind"] == "load" and r["href"].endswith("/popup?n=download"),
                          since=mark, what="the popup to load")
        popup = [w for w in s.wait_for_window_states(
            lambda ws: len(ws) == 2 and all(w["mapped"] for w in ws), "the popup to show")
            if w["id"] != main][0]
        self.addCleanup(lambda: s.close_window(popup["id"]))
        code = ("const a = document.createElement('a'); a.href = "
                + json.dumps(file_url("w1", "from-popup.txt")) + ";"
                " document.body.appendChild(a); a.click(); a.remove(); return true;")
        self.assertTrue(s.page_eval(code, path="/popup")["ok"])
        self.wait_for_content(os.path.join(self.downloads, "from-popup.txt"), body_of("w1"))
        self.assertEqual(self.wait_for_notifications(1),
                         [("Quillpost", "Downloaded", "from-popup.txt, in Downloads")])
        self.assertNotIn("cancelled", s.stderr_text())

    def test_the_longest_names_land_whole(self):
        # 240 bytes (122 characters), the longest name the rules give; its tenth variant is 245
        # bytes, whose partial file name would be too long for the file system.
        name = "\u00e9" * 118 + ".pdf"
        os.makedirs(self.downloads, exist_ok=True)
        stem = name[:-4]
        for taken in [name] + [f"{stem} ({n}).pdf" for n in range(1, 10)]:
            with open(os.path.join(self.downloads, taken), "wb") as f:
                f.write(b"mine")
        expected = f"{stem} (10).pdf"
        self.start_download(file_url("l1", name, size=4000, gate="l1"))
        self.wait_for_request("l1")
        self.gate("l1", "finish")
        self.wait_for_content(os.path.join(self.downloads, expected), body_of("l1", 4000))
        self.assertEqual(self.wait_for_notifications(1),
                         [("Quillpost", "Downloaded", f"{expected}, in Downloads")])
        self.assertTrue(self.no_leftovers(self.downloads), self.files())
        for taken in [name] + [f"{stem} ({n}).pdf" for n in range(1, 10)]:
            self.assertEqual(self.read(os.path.join(self.downloads, taken)), b"mine")

    def test_redirecting_links_land_under_the_picked_names(self):
        self.session.page_invoke("set_download_mode", {"mode": "ask"})
        self.addCleanup(self.session.page_invoke, "set_download_mode", {"mode": "downloads"})
        folder = os.path.join(self.picked, "redirected")
        os.makedirs(folder)
        picked = file_url("m1", "server-name.txt", moved=True)
        self.start_command("choose_save_path",
                           {"url": HOSTED + picked, "filename": "x.txt"}, "moved-pick")
        self.type_path_and_enter("Save attachment", os.path.join(folder, "mine.txt"))
        self.assertEqual(self.answer("moved-pick")["value"], True)
        batched = file_url("m2", "server-name.txt", moved=True)
        # The address the redirect ends at, listed on its own.
        target = file_url("m2", "server-name.txt") + "&signed=1"
        self.start_command("begin_download_batch",
                           {"files": [[HOSTED + batched, "from-batch.txt"],
                                      [HOSTED + target, "direct.txt"]]}, "moved-batch")
        self.type_path_and_enter("Choose a folder for these attachments", folder + "/")
        self.assertEqual(self.answer("moved-batch")["value"], True)

        self.start_download(picked)
        self.wait_for_content(os.path.join(folder, "mine.txt"), body_of("m1"))
        self.start_download(batched)
        self.wait_for_content(os.path.join(folder, "from-batch.txt"), body_of("m2"))
        # A later load that begins at the redirect's target is its own download, not the
        # redirect's.
        self.start_download(target)
        self.wait_for_content(os.path.join(folder, "direct.txt"), body_of("m2"))
        self.assertEqual(sorted(n[2] for n in self.wait_for_notifications(3)),
                         ["direct.txt, in redirected", "from-batch.txt, in redirected",
                          "mine.txt, in redirected"])
        self.assertEqual(self.files(folder), ["direct.txt", "from-batch.txt", "mine.txt"])

    def test_the_folder_chooser_takes_only_a_folder_that_exists(self):
        missing = os.path.join(self.picked, "does-not-exist")
        path = file_url("n1", "n.txt")
        self.start_command("begin_download_batch",
                           {"files": [{"url": HOSTED + path, "filename": "n.txt"}]}, "missing")
        self.type_path_and_enter("Choose a folder for these attachments", missing + "/")
        self.assertEqual(self.answer("missing")["value"], False)
        self.assertFalse(os.path.exists(missing))
        # Nothing is pending: the file goes to Downloads.
        self.start_download(path)
        self.wait_for_content(os.path.join(self.downloads, "n.txt"), body_of("n1"))

    def test_a_message_box_comes_to_the_front_over_another_program(self):
        s = self.session
        item = s.wait_for_tray_item()
        # Another program's window, where the user works.
        other = s._spawn([sys.executable, "-c",
                          "import gi; gi.require_version('Gtk', '3.0');"
                          " from gi.repository import Gtk; w = Gtk.Window(title='Other program');"
                          " w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()"],
                         "other-program")
        self.addCleanup(lambda: (other.kill(), other.wait()))
        self.dialog("Other program")
        s.tray("click", "Check for Updates…", item)
        title = "You\u2019re up to date"
        box = s.wait_for_windows(1, title=title, timeout=30)[0]["id"]
        self.addCleanup(lambda: s.close_window(box))
        wait_until(lambda: s._run(["xdotool", "getactivewindow"]).stdout.strip() == box, 10,
                   "the message box to be the active window")
        # A window of its own that the taskbar lists.
        state = s._run(["xprop", "-id", box, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE"]).stdout
        self.assertNotIn("SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", state)

    def test_vanished_folder_fails_without_writing_elsewhere(self):
        folder = os.path.join(self.picked, "vanishing")
        os.makedirs(folder)
        path = file_url("v1", "v.txt")
        self.start_command("begin_download_batch",
                           {"files": [{"url": HOSTED + path, "filename": "v.txt"}]}, "vanish")
        self.type_path_and_enter("Choose a folder for these attachments", folder + "/")
        self.assertEqual(self.answer("vanish")["value"], True)
        os.rmdir(folder)
        before = self.files()
        self.start_download(path)
        self.assertEqual(self.wait_for_notifications(1),
                         [("Quillpost", "Download failed", "The file could not be saved.")])
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(self.files(), before)


class QuitWithAnOpenPickerTest(ProgramTestCase):
    """The quit hides the program's dialogs with its windows. Ends the program."""
    window_manager = True
    quit_mode = "cancel"

    def test_an_open_save_dialog_closes_when_the_quit_hides_the_windows(self):
        s = self.session
        self.hosted_page()
        item = s.wait_for_tray_item()
        code = ("call('choose_save_path', {url: " + json.dumps(HOSTED + "/files/q1") +
                ", filename: 'q.pdf'}).then((r) => report('answer', {tag: 'quit-pick',"
                " result: r})); return true;")
        self.assertTrue(s.page_eval(code)["ok"])
        wait_until(lambda: s._run(["xdotool", "search", "--onlyvisible", "--name",
                                   "^Save attachment$"]).stdout.split(), 20,
                   "the save dialog")
        s.tray("click", "Quit Quillpost", item)
        s.wait_for_report(lambda r: r["kind"] == "quit-event", what="the quillpost:quit event")
        answer = s.wait_for_report(lambda r: r["kind"] == "answer" and r.get("tag") == "quit-pick",
                                   what="the picker's answer")["result"]
        self.assertEqual(answer["value"], False, "a closed dialog answers as cancelled")
        self.assertFalse(s._run(["xdotool", "search", "--onlyvisible", "--name",
                                 "^Save attachment$"]).stdout.split())
        self.assertTrue(s.program_running(), "the page still holds the quit")


class KilledDownloadTest(unittest.TestCase):
    """The program and its web processes killed during a download (as an out-of-memory kill or
    a logout does), then started again on the same folders."""

    def test_a_start_removes_what_a_killed_download_left(self):
        with Session(start_program=False) as s:
            downloads = os.path.join(s.tmp, "Downloads")
            with open(os.path.join(s.dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
            s.program = s.launch([], log_name="program")
            s.wait_for_load("/", "hosted", 30)
            code = ("const a = document.createElement('a'); a.href = "
                    + json.dumps(file_url("k1", "killed.pdf", size=4096, gate="k1")) + ";"
                    " document.body.appendChild(a); a.click(); a.remove(); return true;")
            self.assertTrue(s.page_eval(code)["ok"])
            # The first half has arrived: the webview holds the final name with an empty file
            # and writes beside it.
            final = os.path.join(downloads, "killed.pdf")
            partial = final + ".wkdownload"
            wait_until(lambda: os.path.isfile(final) and os.path.getsize(partial) > 0, 20,
                       "the download under way")
            self.assertEqual(os.path.getsize(final), 0)
            # A file of the user's of the same shape is no reservation of the program's.
            users = os.path.join(downloads, "mine.pdf")
            open(users, "w").close()
            open(users + ".wkdownload", "w").close()
            # Killed mid-write of the appearance file as well.
            config = os.path.join(s.dirs["XDG_CONFIG_HOME"], APP_ID)
            killed_writes = ["appearance.json.quillpost-tmp-Xy12Ab", "appearance.json.Xy12Ab"]
            for name in killed_writes + ["appearance.json.backup"]:
                with open(os.path.join(config, name), "w") as f:
                    f.write('{\n  "icon": "mo')
            os.killpg(s.program.pid, signal.SIGKILL)
            s.program.wait()
            wait_until(lambda: not s.windows(visible_only=False), 10, "the killed window to go")
            s.control("POST", "/files/gate/k1/break")

            mark = s.report_mark()
            s.program = s.launch([], log_name="program-after-kill")
            s.wait_for_load("/", "hosted", 30, since=mark)
            self.assertEqual(sorted(os.listdir(downloads)), ["mine.pdf", "mine.pdf.wkdownload"])
            for name in killed_writes:
                self.assertNotIn(name, os.listdir(config))
            self.assertIn("appearance.json.backup", os.listdir(config))  # the user's copy
            # The next download of that name takes the name itself.
            self.assertTrue(s.page_eval(code.replace("gate=k1", "gate=k2"))["ok"])
            s.control("POST", "/files/gate/k2/finish")
            wait_until(lambda: os.path.isfile(final) and os.path.getsize(final) == 4096, 20,
                       "the second download whole")
            self.assertEqual(sorted(os.listdir(downloads)),
                             ["killed.pdf", "mine.pdf", "mine.pdf.wkdownload"])


if __name__ == "__main__":
    unittest.main()
