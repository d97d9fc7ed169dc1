"""New-mail toasts against a recording notification server on the private bus, their clicks,
the program's sounds, and the default-mail-program check and settings."""

import json
import os
import shutil
import stat
import sys
import time
import unittest

import dbus

from harness import APP_ID, HOSTED, Session, Timeout, wait_until

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
# How long to watch for something that must not happen.
QUIET_S = 1.5


class NotificationServer:
    """python3-dbusmock's notification daemon on the session's bus; it records every call, and
    the test emits its signals (ActionInvoked, ActivationToken, NotificationClosed)."""

    def __init__(self, session, capabilities=None):
        argv = [sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"]
        if capabilities is not None:
            argv += ["--parameters", json.dumps({"capabilities": capabilities})]
        proc = session._spawn(argv, "notification-server")
        session.procs.append(proc)
        wait_until(lambda: session.name_has_owner(NOTIFICATIONS), 10,
                   "the notification server on the bus")
        self.bus = dbus.bus.BusConnection(session.bus_address)
        self.mock = dbus.Interface(self.bus.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH),
                                   "org.freedesktop.DBus.Mock")

    def notify_calls(self):
        """The arguments of every Notify call so far, as plain Python values."""
        calls = []
        for _, method, args in self.mock.GetCalls():
            if method != "Notify":
                continue
            app_name, replaces, icon, summary, body, actions, hints, timeout = args
            calls.append({"app_name": str(app_name), "replaces_id": int(replaces),
                          "summary": str(summary), "body": str(body),
                          "actions": [str(a) for a in actions],
                          "hints": {str(k): _plain(v) for k, v in hints.items()}})
        return calls

    def wait_for_notify(self, count, timeout=10):
        return wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.notify_calls()),
                          timeout, f"{count} Notify call(s)")

    def emit(self, name, signature, args):
        self.mock.EmitSignal(NOTIFICATIONS, name, signature, args)

    def click(self, notification_id, action="default", token=None):
        if token is not None:
            self.emit("ActivationToken", "us", [dbus.UInt32(notification_id), token])
        self.emit("ActionInvoked", "us", [dbus.UInt32(notification_id), action])


def _plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class DesktopSession(Session):
    """A session whose program sees extra environment (PATH, the current desktop)."""

    extra_env = {}

    def env(self, bus=True):
        env = super().env(bus)
        env.update(self.extra_env)
        return env


def write_executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def set_mailto_default(session, desktop_id):
    with open(os.path.join(session.dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                "x-scheme-handler/http=quillpost-test-opener.desktop\n"
                "x-scheme-handler/https=quillpost-test-opener.desktop\n"
                f"x-scheme-handler/mailto={desktop_id}\n")


class NotificationsTest(unittest.TestCase):
    """One program run from the build tree, with the notification server up before it starts, a
    desktop entry of its own naming it by its bare name, and a stand-in of Xfce's settings."""

    session = None
    server = None
    main_window = None

    @classmethod
    def setUpClass(cls):
        s = cls.session = DesktopSession(start_program=False)
        s.start()
        try:
            stand_ins = os.path.join(s.tmp, "bin")
            os.makedirs(stand_ins)
            cls.settings_record = os.path.join(s.tmp, "settings-started")
            write_executable(os.path.join(stand_ins, "xfce4-mime-settings"),
                             f'#!/bin/sh\nprintf "%s\\n" "$0 $*" >> "{cls.settings_record}"\n')
            s.extra_env = {
                "PATH": os.pathsep.join([stand_ins, os.path.dirname(s.binary),
                                         os.environ.get("PATH", "/usr/bin:/bin")]),
                "XDG_CURRENT_DESKTOP": "XFCE",
            }
            apps = os.path.join(s.dirs["XDG_DATA_HOME"], "applications")
            with open(os.path.join(apps, APP_ID + ".desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Quillpost\n"
                        f"Exec={os.path.basename(s.binary)} %u\n"
                        "MimeType=x-scheme-handler/mailto;\nNoDisplay=true\n")
            set_mailto_default(s, APP_ID + ".desktop")
            cls.server = NotificationServer(s)
            s.program = s.launch([], log_name="program")
            s.wait_for_load("/", "hosted", 30)
            cls.main_window = s.wait_for_windows(1)[0]["id"]
        except BaseException:
            s.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.session is not None:
            cls.session.stop()
            cls.session = None

    # Helpers ------------------------------------------------------------------------------

    def notify(self, **args):
        base = {"title": "New mail", "body": "From Ana"}
        base.update(args)
        return self.session.page_invoke("notify_new_mail", base)

    def notify_and_get(self, **args):
        before = len(self.server.notify_calls())
        answer = self.notify(**args)
        self.assertEqual(answer, dict(answer, ok=True, value=None), answer)
        calls = self.server.wait_for_notify(before + 1)
        self.assertEqual(len(calls), before + 1)
        # Ids are given out in order, from 1.
        return before + 1, calls[-1]

    def main_mapped(self):
        found = [w for w in self.session.all_windows() if w["id"] == self.main_window]
        self.assertEqual(len(found), 1, "the main window is gone")
        return found[0]["mapped"]

    def wait_main(self, mapped):
        self.session.wait_for_window_states(
            lambda ws: any(w["id"] == self.main_window and w["mapped"] == mapped for w in ws),
            "the main window to be " + ("shown" if mapped else "hidden"))

    def hide_main(self):
        self.session.close_window(self.main_window)
        self.wait_main(mapped=False)

    def startup_id(self):
        s = self.session
        leader = s._run(["xprop", "-id", self.main_window, "WM_CLIENT_LEADER"]).stdout
        leader_id = leader.rsplit(" ", 1)[-1].strip()
        out = s._run(["xprop", "-id", leader_id, "-notype", "_NET_STARTUP_ID"]).stdout
        _, _, value = out.partition("=")
        return value.strip().strip('"')

    def listen_for_open_mail(self):
        answer = self.session.page_eval(
            "if (!window.__openMailListener) {"
            "  window.__openMailListener = true;"
            "  window.addEventListener('quillpost:open-mail', (e) => report('open-mail',"
            "    { detail: e.detail, cancelable: e.cancelable }));"
            "} return true;")
        self.assertTrue(answer["ok"], answer)

    # Toasts -------------------------------------------------------------------------------

    def test_a_toast_reaches_the_server_cut_escaped_and_clickable(self):
        title = "T" * 119 + "\u00e9\U0001F4E8"
        body = ("<b>bold</b> & <a href=\"https://example.com/\">link</a> "
                "<img src=file:///etc/passwd>" + "x" * 400)
        _, call = self.notify_and_get(title=title, body=body, sound="new-mail")
        self.assertEqual(call["app_name"], "Quillpost")
        self.assertEqual(call["replaces_id"], 0)
        self.assertEqual(call["summary"], "T" * 119 + "\u00e9\u2026")
        cut = body[:400] + "\u2026"
        escaped = (cut.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
                   .replace('"', "&quot;"))
        self.assertEqual(call["body"], escaped)
        self.assertEqual(call["actions"][0::2], ["default"])
        # Run from the build tree, the program plays the source tree's new-mail sound, so the
        # server stays silent. (The program names no desktop entry here: a build tree has none
        # installed.)
        self.assertIs(call["hints"].get("suppress-sound"), True)
        self.assertNotIn("desktop-entry", call["hints"])
        # The program's icon as the appearance chose it (the default window icon here), for
        # servers that draw no desktop entry's icon.
        width, height, stride, alpha, bits, channels, pixels = call["hints"]["image-data"]
        self.assertEqual((width, height, stride, alpha, bits, channels, len(pixels)),
                         (32, 32, 128, True, 8, 4, 32 * 32 * 4))
        # No sound device here, which is no error and prints nothing.
        self.assertNotIn("ALSA lib", self.session.stderr_text())

    def test_without_a_sound_the_server_plays_its_own(self):
        _, call = self.notify_and_get()
        self.assertNotIn("suppress-sound", call["hints"])
        _, reminder = self.notify_and_get(sound="reminder")
        self.assertIs(reminder["hints"].get("suppress-sound"), True)

    def test_a_click_shows_the_hidden_window_and_opens_the_mail(self):
        s = self.session
        self.listen_for_open_mail()
        target = {"accountId": "  acc \"7\"\\ ", "path": "/inbox/\u00e9t\u00e9\n", "uid": 4294967295}
        toast_id, _ = self.notify_and_get(target=target)
        self.hide_main()
        mark = s.report_mark()
        self.server.click(toast_id, token="quillpost-e2e-click_TIME1234")
        self.wait_main(mapped=True)
        # The click's token went to the windowing system: on X11 it is the startup id on the
        # program's client leader window, whose time stamp lets the window manager raise it.
        self.assertEqual(self.startup_id(), "quillpost-e2e-click_TIME1234")
        event = s.wait_for_report(lambda r: r["kind"] == "open-mail", since=mark,
                                  what="the quillpost:open-mail event")
        self.assertEqual(event["detail"], target)
        self.assertFalse(event["cancelable"])

        # The array form, without uid: the detail has no uid member.
        toast_id, _ = self.notify_and_get(target=["a", "p", None])
        mark = s.report_mark()
        self.server.click(toast_id)
        event = s.wait_for_report(lambda r: r["kind"] == "open-mail", since=mark,
                                  what="the second quillpost:open-mail event")
        self.assertEqual(event["detail"], {"accountId": "a", "path": "p"})

    def test_a_click_without_a_target_only_shows_the_window(self):
        s = self.session
        self.listen_for_open_mail()
        toast_id, _ = self.notify_and_get()
        self.hide_main()
        mark = s.report_mark()
        self.server.click(toast_id)
        self.wait_main(mapped=True)
        time.sleep(QUIET_S)
        self.assertEqual([r for r in s.reports(mark) if r["kind"] == "open-mail"], [])

    def test_unknown_toasts_and_actions_do_nothing(self):
        s = self.session
        self.listen_for_open_mail()
        toast_id, _ = self.notify_and_get(target={"accountId": "a", "path": "p"})
        self.hide_main()
        mark = s.report_mark()
        self.server.click(toast_id + 1000)
        self.server.click(toast_id, action="reply")
        time.sleep(QUIET_S)
        self.assertFalse(self.main_mapped())
        self.assertEqual([r for r in s.reports(mark) if r["kind"] == "open-mail"], [])
        # Still alive and clickable after the server reports the toast closed: the click is gone.
        self.server.emit("NotificationClosed", "uu", [dbus.UInt32(toast_id), dbus.UInt32(1)])
        self.server.click(toast_id)
        time.sleep(QUIET_S)
        self.assertFalse(self.main_mapped())
        self.assertTrue(s.program_running())
        s.page_invoke("set_unread_count", {"count": 0})  # the page still answers
        s.tray("activate", s.wait_for_tray_item())
        self.wait_main(mapped=True)

    def test_every_toast_stays_clickable_until_the_server_closes_it(self):
        # A burst of mail: the first toast of many still opens its message.
        s = self.session
        self.listen_for_open_mail()
        first = len(self.server.notify_calls()) + 1
        answer = s.page_eval(
            "for (let i = 0; i < 100; i++) {"
            "  const r = await call('notify_new_mail', {title: 't' + i, body: 'b',"
            "                       target: {accountId: 'a', path: 'p' + i}});"
            "  if (!r.ok) return r.error;"
            "} return true;", timeout=60)
        self.assertEqual(answer.get("value"), True, answer)
        self.assertEqual(len(self.server.wait_for_notify(first + 99)), first + 99)
        self.hide_main()
        mark = s.report_mark()
        self.server.click(first)
        self.wait_main(mapped=True)
        event = s.wait_for_report(lambda r: r["kind"] == "open-mail", since=mark,
                                  what="the first toast's quillpost:open-mail event")
        self.assertEqual(event["detail"], {"accountId": "a", "path": "p0"})

    def test_bad_arguments_show_nothing(self):
        before = len(self.server.notify_calls())
        cases = [
            ({"title": 5}, "invalid args `title` for command `notify_new_mail`: "
                           "invalid type: integer `5`, expected a string"),
            ({"target": ["a", "p"]}, "invalid args `target` for command `notify_new_mail`: "
                                     "invalid length 2, expected struct RawTarget with 3 elements"),
            ({"target": {"accountId": " \u3000", "path": "p"}},
             "invalid args `target` for command `notify_new_mail`: "
             "accountId must contain 1 to 256 characters"),
            ({"target": {"accountId": "a", "path": "p", "uid": 0}},
             "invalid args `target` for command `notify_new_mail`: "
             "invalid value: integer `0`, expected a nonzero u32"),
            ({"sound": "bell"}, "invalid args `sound` for command `notify_new_mail`: "
                                "unknown variant `bell`, expected `new-mail` or `reminder`"),
            ({"code": []}, "invalid args `code` for command `notify_new_mail`: "
                           "invalid type: sequence, expected a string"),
        ]
        for args, text in cases:
            answer = self.notify(**args)
            self.assertEqual((answer["ok"], answer.get("error")), (False, text), args)
        self.assertEqual(len(self.server.notify_calls()), before)

    def test_huge_and_odd_texts_are_shown_cut(self):
        # A call past the bridge's size limit is refused whole, and nothing is shown.
        before = len(self.server.notify_calls())
        huge = self.notify(body="z" * (10 * 1024 * 1024))
        self.assertEqual((huge["ok"], huge.get("error")),
                         (False, "Page call refused: larger than 4194304 bytes"), huge)
        self.assertEqual(len(self.server.notify_calls()), before)
        body = "\u0000<i>" + "y" * (3 * 1024 * 1024)
        _, call = self.notify_and_get(title="a\u0000b", body=body, code="  ok ")
        self.assertEqual(len(call["body"]), len("\ufffd&lt;i&gt;") + 396 + 1)
        self.assertTrue(call["summary"].startswith("a") and call["summary"].endswith("b"))
        # A title cut inside an emoji (a lone surrogate) is shown with U+FFFD in its place.
        before = len(self.server.notify_calls())
        answer = self.session.page_eval(
            "return await call('notify_new_mail', {title: 'New \\ud83d', body: '\\udce8y'});")
        self.assertEqual((answer["value"]["ok"], answer["value"]["value"]), (True, None), answer)
        call = self.server.wait_for_notify(before + 1)[-1]
        self.assertEqual((call["summary"], call["body"]), ("New \ufffd", "\ufffdy"))

    def test_notification_sounds_finds_the_new_mail_sound(self):
        self.assertEqual(self.session.page_invoke("notification_sounds", no_args=True)["value"],
                         True)

    # The default mail program ---------------------------------------------------------------

    def test_default_mail_app_follows_the_mailto_default(self):
        s = self.session
        answer = s.page_invoke("default_mail_app", no_args=True)
        self.assertEqual((answer["ok"], answer.get("value")), (True, True), answer)
        # An entry that names the program by a quoted path, here one with a space in it.
        folder = os.path.join(s.tmp, "Quill Post")
        os.makedirs(folder, exist_ok=True)
        link = os.path.join(folder, "quillpost")
        if not os.path.lexists(link):
            os.symlink(s.binary, link)
        apps = os.path.join(s.dirs["XDG_DATA_HOME"], "applications")
        with open(os.path.join(apps, "quillpost-quoted.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Quillpost\n"
                    f'Exec="{link}" %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n')
        set_mailto_default(s, "quillpost-quoted.desktop")
        try:
            wait_until(lambda: s.page_invoke("default_mail_app", no_args=True).get("value")
                       is True, 15, "default_mail_app to answer true for the quoted path")
        finally:
            set_mailto_default(s, APP_ID + ".desktop")
        # An entry that starts the program through env with a setting of its own, as desktop
        # entries often do.
        with open(os.path.join(apps, "quillpost-env.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Quillpost\n"
                    f'Exec=env GDK_BACKEND=x11 "{link}" %u\n'
                    "MimeType=x-scheme-handler/mailto;\nNoDisplay=true\n")
        set_mailto_default(s, "quillpost-env.desktop")
        try:
            wait_until(lambda: s.page_invoke("default_mail_app", no_args=True).get("value")
                       is True, 15, "default_mail_app to answer true for an env command")
        finally:
            set_mailto_default(s, APP_ID + ".desktop")
        set_mailto_default(s, "quillpost-test-opener.desktop")
        wait_until(lambda: s.page_invoke("default_mail_app", no_args=True).get("value") is False,
                   15, "default_mail_app to answer false for another program")
        set_mailto_default(s, APP_ID + ".desktop")
        wait_until(lambda: s.page_invoke("default_mail_app", no_args=True).get("value") is True,
                   15, "default_mail_app to answer true again")

    def test_make_default_mail_app_starts_the_desktops_settings(self):
        answer = self.session.page_invoke("make_default_mail_app", no_args=True)
        self.assertEqual((answer["ok"], answer.get("value")), (True, "settings"), answer)
        lines = wait_until(lambda: _read_lines(self.settings_record), 10,
                           "the settings stand-in to start")
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].endswith("/xfce4-mime-settings "), lines)
        self.assertEqual(self.session.opened_urls(), [])


def _read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return None


class WithoutServicesTest(unittest.TestCase):
    """No notification server on the bus and no settings program installed."""

    def test_missing_services_answer_errors_and_lose_nothing(self):
        with Session() as s:
            s.wait_for_load("/", "hosted", 30)
            answer = s.page_invoke("notify_new_mail", {"title": "t", "body": "b"})
            self.assertFalse(answer["ok"], answer)
            self.assertTrue(answer["error"].startswith("Notification service error: "), answer)
            answer = s.page_invoke("make_default_mail_app", no_args=True)
            self.assertFalse(answer["ok"], answer)
            self.assertEqual(answer["error"],
                             "no settings program for default applications is installed "
                             "(looked for gnome-control-center, kcmshell6, kcmshell5, "
                             "xfce4-mime-settings)")
            # The mailto default of the session names another program.
            self.assertIs(s.page_invoke("default_mail_app", no_args=True)["value"], False)
            self.assertEqual(s.page_invoke("set_unread_count", {"count": 2})["ok"], True)


SILENT_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             "fixtures", "silent_notification_server.py")


class SilentServerTest(unittest.TestCase):
    """A notification server that answers only when told to: the other commands do not wait
    for it, each toast waits for it once, and a toast it shows late keeps its click."""

    def test_pending_toasts_hold_up_nothing_and_keep_their_clicks(self):
        with Session(start_program=False) as s:
            s.procs.append(s._spawn(["/usr/bin/python3", SILENT_SERVER], "silent-server"))
            wait_until(lambda: s.name_has_owner(NOTIFICATIONS), 10, "the silent server")
            s.program = s.launch([], log_name="program")
            s.wait_for_load("/", "hosted", 30)
            started = time.monotonic()
            answer = s.page_eval(
                "window.__settled = 0;"
                "for (let i = 0; i < 10; i++) {"
                "  call('notify_new_mail', {title: 't' + i, body: 'b', sound: 'new-mail'})"
                "    .then(() => { window.__settled++; });"
                "}"
                "const mail = await call('default_mail_app');"
                "const file = await call('read_mail_file', {id: 'x'});"
                "const unread = await call('set_unread_count', {count: 1});"
                "return {settled: window.__settled, mail, file, unread};")
            self.assertTrue(answer["ok"], answer)
            value = answer["value"]
            # The toasts are still out when the others have answered.
            self.assertEqual(value["settled"], 0, value)
            self.assertEqual((value["mail"]["ok"], value["mail"]["value"]), (True, False), value)
            self.assertEqual(value["file"]["error"], "no shared file x", value)
            self.assertTrue(value["unread"]["ok"], value)

            # Each toast waits for the service once (the bus's 25 s time-out), not once for its
            # capabilities and again for itself.
            answer = s.page_eval(
                "while (window.__settled < 10) await new Promise(r => setTimeout(r, 100));"
                "return true;", timeout=60)
            self.assertTrue(answer["ok"], answer)
            self.assertLess(time.monotonic() - started, 45, "more than one wait per toast")
            control = dbus.Interface(
                dbus.bus.BusConnection(s.bus_address).get_object(NOTIFICATIONS,
                                                                 "/org/quillpost/HeldCalls"),
                "org.quillpost.HeldCalls")
            # The owner that let the question time out is not asked again.
            s.page_eval("window.addEventListener('quillpost:open-mail',"
                        "  (e) => report('open-mail', {detail: e.detail}));"
                        "call('notify_new_mail', {title: 'late', body: 'b',"
                        "     target: {accountId: 'a', path: 'p'}}); return true;")
            wait_until(lambda: len(control.Calls()) == 12, 10, "the eleventh toast")
            self.assertEqual([str(c) for c in control.Calls()],
                             ["GetCapabilities"] + ["Notify"] * 11)
            # The service shows them late: the toast is still the program's, and its click
            # opens the mail.
            mark = s.report_mark()
            control.AnswerHeld()
            control.Click(dbus.UInt32(11))
            event = s.wait_for_report(lambda r: r["kind"] == "open-mail", since=mark,
                                      what="the late toast's quillpost:open-mail event")
            self.assertEqual(event["detail"], {"accountId": "a", "path": "p"})


class InstalledCopyTest(unittest.TestCase):
    """The program copied into a prefix of its own, as an installation lays it out: toasts
    name the installed desktop entry, and sounds come from the prefix's share folder."""

    def test_an_installed_copy_names_its_entry_and_uses_the_installed_sounds(self):
        s = Session(start_program=False)
        s.start()
        try:
            prefix = os.path.join(s.tmp, "prefix")
            os.makedirs(os.path.join(prefix, "bin"))
            sounds = os.path.join(prefix, "share", "quillpost", "sounds")
            os.makedirs(sounds)
            source_sounds = os.path.join(os.path.dirname(os.path.dirname(
                os.path.dirname(os.path.abspath(__file__)))), "sounds")
            shutil.copy(os.path.join(source_sounds, "quillpost-reminder.wav"), sounds)
            s.binary = os.path.join(prefix, "bin", "quillpost")
            shutil.copy2(os.environ["QUILLPOST_BINARY"], s.binary)
            server = NotificationServer(s, capabilities="body actions")
            s.program = s.launch([], log_name="program")
            s.wait_for_load("/", "hosted", 30)

            # Only the reminder is installed.
            self.assertIs(s.page_invoke("notification_sounds", no_args=True)["value"], False)
            for sound in ("reminder", "new-mail"):
                answer = s.page_invoke("notify_new_mail",
                                       {"title": "t", "body": "<b>b</b>", "sound": sound})
                self.assertEqual(answer.get("value", "?"), None, answer)
            reminder, new_mail = server.wait_for_notify(2)
            for call in (reminder, new_mail):
                self.assertEqual(call["hints"].get("desktop-entry"), APP_ID)
                # A server that reads no markup gets the text as it is.
                self.assertEqual(call["body"], "<b>b</b>")
            self.assertIs(reminder["hints"].get("suppress-sound"), True)
            self.assertNotIn("suppress-sound", new_mail["hints"])

            # The prefix moved while the program runs: the handler that names the program's
            # new place runs it.
            moved = os.path.join(s.tmp, "moved")
            os.rename(prefix, moved)
            apps = os.path.join(s.dirs["XDG_DATA_HOME"], "applications")
            with open(os.path.join(apps, "quillpost-moved.desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Quillpost\n"
                        f"Exec={os.path.join(moved, 'bin', 'quillpost')} %u\n"
                        "MimeType=x-scheme-handler/mailto;\nNoDisplay=true\n")
            set_mailto_default(s, "quillpost-moved.desktop")
            wait_until(lambda: s.page_invoke("default_mail_app", no_args=True).get("value")
                       is True, 15, "default_mail_app to answer true at the moved place")
        finally:
            s.stop()


if __name__ == "__main__":
    unittest.main()
