"""The icon choice on the main window and the tray, kept across launches; the window theme and
the page's colour scheme, also when it follows the desktop; launch at login as an autostart
entry; the desktop preferences; and what bad files and folders do to all of that."""

import os
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

from gi.repository import Gio, GLib

from harness import APP_ID, HERE, SOURCE_ROOT, Session, _kill_group, wait_until

APP_ICONS = os.path.join(SOURCE_ROOT, "app-icons")
SETTINGS_PORTAL = os.path.join(HERE, "settings_portal.py")
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ENTRY = f"{APP_ID}.desktop"


def app_icon_argb(name):
    """The pixels of one appearance image as ARGB tuples; the images are written with filter
    type 0 on every row, which is all this reads."""
    with open(os.path.join(APP_ICONS, f"{name}.png"), "rb") as f:
        data = f.read()
    at, idat, size = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height = size
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    pixels = []
    for row in range(height):
        line = raw[row * stride:(row + 1) * stride]
        assert line[0] == 0, "a row with a filter"
        for col in range(width):
            r, g, b, a = line[1 + col * 4:5 + col * 4]
            pixels.append((a, r, g, b))
    return width, height, pixels


class Desk:
    """What the X server and the tray host see of the program."""

    def __init__(self, session):
        self.s = session
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def main_window(self):
        return self.s.wait_for_windows(1)[0]["id"]

    def window_icon(self, wid):
        """The first image of _NET_WM_ICON: width, height and ARGB tuples."""
        out = subprocess.run(["xprop", "-len", "16000000", "-id", wid, "-notype", "32c",
                              "_NET_WM_ICON"],
                             env=self.s.env(), capture_output=True, text=True, timeout=20).stdout
        _, _, values = out.partition("=")
        numbers = [int(v) for v in values.replace(",", " ").split()]
        if len(numbers) < 2:
            return None
        width, height = numbers[0], numbers[1]
        cells = numbers[2:2 + width * height]
        return width, height, [((c >> 24) & 255, (c >> 16) & 255, (c >> 8) & 255, c & 255)
                               for c in cells]

    def tray_icons(self, item):
        """Every IconPixmap entry of the tray item: width, height and ARGB tuples."""
        slash = item.find("/")
        name, path = (item, "/StatusNotifierItem") if slash < 0 else (item[:slash], item[slash:])
        reply = self.bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (ITEM_INTERFACE, "IconPixmap")),
                                   GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
        images = []
        for width, height, data in reply.unpack()[0]:
            data = bytes(data)
            images.append((width, height, [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]))
        return images

    def wait_for_icons(self, item, expected, what):
        """Waits until the window and the tray both show the image `expected`."""
        wid = self.main_window()

        def shown():
            window = self.window_icon(wid)
            tray = self.tray_icons(item)
            return window == expected and expected in tray
        wait_until(shown, 15, f"the window and the tray to show {what}", interval=0.3)


def default_icon():
    """The default window icon: the 32-pixel image of the bundle icon, as the program embeds it."""
    with open(os.path.join(SOURCE_ROOT, "icons", "32x32.png"), "rb") as f:
        data = f.read()
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    pixels = []
    for row in range(32):
        line = raw[row * 129:(row + 1) * 129]
        for col in range(32):
            r, g, b, a = line[1 + col * 4:5 + col * 4]
            pixels.append((a, r, g, b))
    return 32, 32, pixels


def config_file(s):
    return os.path.join(s.dirs["XDG_CONFIG_HOME"], APP_ID, "appearance.json")


def record(icon, style):
    return ('{\n  "icon": "%s",\n  "iconStyle": "%s",\n  "transparency": "off"\n}'
            % (icon, style))


def relaunch(s):
    """Ends the program in order and starts it again on the same configuration folder;
    answers the new tray item."""
    before = len(s.tray_items())
    _kill_group(s.program)
    wait_until(lambda: not s.windows(visible_only=False), 10, "the old window to go")
    mark = s.report_mark()
    s.program = s.launch([], log_name=f"program-again-{int(time.monotonic() * 1000)}")
    s.wait_for_load("/", "hosted", 30, since=mark)
    wait_until(lambda: len(s.tray_items()) > before, 20, "the new tray item")
    return s.tray_items()[-1]


def ok_value(test, answer):
    test.assertTrue(answer["ok"], answer)
    return answer["value"]


class IconTest(unittest.TestCase):
    def test_the_chosen_icon_shows_on_window_and_tray_and_outlives_a_restart(self):
        with Session(start_program=False) as s:
            # A hostile record of many megabytes: not read, the defaults hold.
            os.makedirs(os.path.dirname(config_file(s)))
            with open(config_file(s), "wb") as f:
                f.write(b'["midnight",' + b" " * (24 * 1024 * 1024) + b'"clear"]')
            s.program = s.launch([], log_name="program")
            s.wait_for_load("/", "hosted", 30)
            item = s.wait_for_tray_item()
            desk = Desk(s)
            desk.wait_for_icons(item, default_icon(), "the default icon")
            self.assertEqual(ok_value(self, s.page_invoke("desktop_preferences", no_args=True)),
                             {"launchAtLogin": False, "icon": "quillpost", "iconStyle": "solid",
                              "transparency": "off", "transparencySupported": False})
            # The page gets the keys in their written order.
            self.assertEqual(ok_value(self, s.page_eval(
                "return Object.keys((await call('desktop_preferences')).value);")),
                ["launchAtLogin", "icon", "iconStyle", "transparency", "transparencySupported"])

            self.assertIsNone(ok_value(self, s.page_invoke(
                "set_app_icon", {"icon": "midnight", "style": "clear"})))
            desk.wait_for_icons(item, app_icon_argb("midnight-clear"), "midnight-clear")
            # The tray also offers the sizes a panel draws at, largest first.
            self.assertEqual([(w, h) for w, h, _ in desk.tray_icons(item)],
                             [(n, n) for n in (256, 128, 64, 48, 32, 24, 22, 16)])
            with open(config_file(s), encoding="utf-8") as f:
                self.assertEqual(f.read(), record("midnight", "clear"))
            prefs = ok_value(self, s.page_invoke("desktop_preferences", no_args=True))
            self.assertEqual((prefs["icon"], prefs["iconStyle"]), ("midnight", "clear"))

            answer = s.page_invoke("set_app_icon", {"icon": "moss", "style": "glass"})
            self.assertEqual(answer["error"], "Unknown app icon: moss glass", answer)

            item = relaunch(s)
            desk.wait_for_icons(item, app_icon_argb("midnight-clear"), "midnight-clear again")

            self.assertIsNone(ok_value(self, s.page_invoke(
                "set_app_icon", {"icon": "quillpost", "style": "solid"})))
            desk.wait_for_icons(item, default_icon(), "the default icon again")
            with open(config_file(s), encoding="utf-8") as f:
                self.assertEqual(f.read(), record("quillpost", "solid"))

    def test_a_read_only_config_folder_keeps_the_choice_it_holds(self):
        with Session(start_program=False) as s:
            folder = os.path.dirname(config_file(s))
            os.makedirs(folder)
            with open(config_file(s), "w", encoding="utf-8") as f:
                f.write('{"icon":"moss","iconStyle":"frosted"}')
            if os.geteuid() == 0:
                # Root writes through permission bits: a read-only mount of its own instead.
                if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode:
                    self.skipTest("no mount namespace for a read-only folder as root")
                argv = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                        'mount --bind -o ro "$1" "$1" && exec "$2"', "sh", folder, s.binary]
            else:
                os.chmod(folder, 0o500)
                argv = [s.binary]
            s.program = s._spawn(argv, "program")
            s.wait_for_load("/", "hosted", 30)
            item = s.wait_for_tray_item()
            desk = Desk(s)
            desk.wait_for_icons(item, app_icon_argb("moss-frosted"), "moss-frosted")

            answer = s.page_invoke("set_app_icon", {"icon": "slate", "style": "clear"})
            self.assertFalse(answer["ok"], answer)
            self.assertRegex(answer["error"], "Read-only file system|Permission denied")
            prefs = ok_value(self, s.page_invoke("desktop_preferences", no_args=True))
            self.assertEqual((prefs["icon"], prefs["iconStyle"]), ("moss", "frosted"))
            desk.wait_for_icons(item, app_icon_argb("moss-frosted"), "moss-frosted still")
            with open(config_file(s), encoding="utf-8") as f:
                self.assertEqual(f.read(), '{"icon":"moss","iconStyle":"frosted"}')
            os.chmod(folder, 0o700)


# Prints how many of the pixels of an X window are near white and how many near black.
SHADES_SCRIPT = """
import sys, gi
gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1], 0))
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
data, step, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
light = dark = 0
for y in range(0, pixbuf.get_height(), 4):
    row = y * step
    for x in range(0, pixbuf.get_width() * channels, 4 * channels):
        shade = data[row + x:row + x + 3]
        light += min(shade) > 235
        dark += max(shade) < 40
print(light, dark)
"""


def shades(s, wid):
    """The shares of near-white and near-black pixels of the window."""
    out = s._run([sys.executable, "-c", SHADES_SCRIPT, wid], timeout=20)
    if out.returncode != 0:
        raise AssertionError(out.stderr)
    light, dark = (int(n) for n in out.stdout.split())
    total = max(light + dark, 1)
    return light / total, dark / total


def start_portal(s, scheme):
    portal = subprocess.Popen([sys.executable, SETTINGS_PORTAL, str(scheme)], env=s.env(),
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              start_new_session=True)
    if portal.stdout.readline().strip() != b"ready":
        _kill_group(portal)
        raise AssertionError("the settings portal stand-in did not start")
    return portal


def stop_portal(portal):
    _kill_group(portal)
    portal.stdout.close()


class ThemeTest(unittest.TestCase):
    DARK = "return matchMedia('(prefers-color-scheme: dark)').matches;"

    def test_a_dark_desktop_gets_a_dark_window_from_its_first_frame(self):
        # The probe hangs, so the loader stays on screen.
        with Session(health="hang", start_program=False) as s:
            portal = start_portal(s, 1)
            try:
                s.program = s.launch([], log_name="program")
                wid = s.wait_for_windows(1)[0]["id"]
                light, dark = shades(s, wid)
                self.assertEqual(light, 0, "a light frame of the window at first")
                wait_until(lambda: shades(s, wid)[1] > 0.9, 15, "the dark loader")
            finally:
                stop_portal(portal)

    def test_remote_pages_get_the_webs_default_canvas(self):
        with Session() as s:
            s.wait_for_load("/", "hosted", 30)
            wid = s.wait_for_windows(1)[0]["id"]
            self.assertIsNone(ok_value(self, s.page_invoke("set_window_theme", {"theme": "dark"})))
            self.wait_for_scheme(s, True, "dark")
            # The hosted stand-in paints no background of its own: white, as in a browser,
            # not the loader's near-black under its black text.
            wait_until(lambda: shades(s, wid)[0] > 0.9, 15, "the white canvas")
            # A page that declares a dark colour scheme gets the dark canvas.
            self.assertTrue(ok_value(self, s.page_eval(
                "document.documentElement.style.colorScheme = 'dark'; return true;")))
            wait_until(lambda: shades(s, wid)[1] > 0.9, 15, "the dark canvas")

    def wait_for_scheme(self, s, dark, what):
        wait_until(lambda: s.page_eval(self.DARK).get("value") is dark, 15,
                   f"the page's colour scheme to turn {what}", interval=0.2)

    def test_the_page_follows_the_chosen_theme_and_the_desktop(self):
        with Session() as s:
            s.wait_for_load("/", "hosted", 30)
            self.assertIs(ok_value(self, s.page_eval(self.DARK)), False)
            for theme, dark in (("dark", True), ("light", False), ("dark", True)):
                self.assertIsNone(ok_value(self, s.page_invoke("set_window_theme",
                                                               {"theme": theme})))
                self.wait_for_scheme(s, dark, theme)
            answer = s.page_invoke("set_window_theme", {"theme": "Dark"})
            self.assertEqual(answer["error"], "Unknown theme: Dark", answer)
            answer = s.page_invoke("set_window_transparency", {"level": "subtle"})
            self.assertEqual(answer["error"],
                             "Window transparency is not available on this system", answer)

            # Without a portal "system" falls back to the desktop's own key, here unset: light.
            self.assertIsNone(ok_value(self, s.page_invoke("set_window_theme",
                                                           {"theme": "system"})))
            self.wait_for_scheme(s, False, "light without a portal")
            self.assertIsNone(ok_value(self, s.page_invoke("set_window_theme",
                                                           {"theme": "dark"})))
            self.wait_for_scheme(s, True, "dark")

            # The desktop prefers light; "system" follows it, and keeps following it.
            portal = subprocess.Popen([sys.executable, SETTINGS_PORTAL, "2"], env=s.env(),
                                      stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                      start_new_session=True)
            try:
                self.assertEqual(portal.stdout.readline().strip(), b"ready")
                self.assertIsNone(ok_value(self, s.page_invoke("set_window_theme",
                                                               {"theme": "system"})))
                self.wait_for_scheme(s, False, "light with the desktop")
                for scheme, dark in ((1, True), (2, False), (1, True)):
                    subprocess.run(["gdbus", "call", "--session", "--dest",
                                    "org.freedesktop.portal.Desktop", "--object-path",
                                    "/org/freedesktop/portal/desktop", "--method",
                                    "org.quillpost.test.SettingsPortal.SetColorScheme",
                                    str(scheme)], env=s.env(), check=True, capture_output=True,
                                   timeout=10)
                    self.wait_for_scheme(s, dark, f"{'dark' if dark else 'light'} live")
                # A theme of its own stops the following.
                self.assertIsNone(ok_value(self, s.page_invoke("set_window_theme",
                                                               {"theme": "light"})))
                self.wait_for_scheme(s, False, "light by choice")
            finally:
                _kill_group(portal)
                portal.stdout.close()


class LaunchAtLoginTest(unittest.TestCase):
    def test_the_autostart_entry_runs_this_program(self):
        with Session(start_program=False) as s:
            # The program installed under a path a desktop entry has to quote.
            odd = os.path.join(s.tmp, "Quill Post's \"$HOME\" 100%")
            os.makedirs(odd)
            binary = os.path.join(odd, "quillpost-dev")
            shutil.copy2(s.binary, binary)
            s.binary = binary
            s.program = s.launch([], log_name="program")
            s.wait_for_load("/", "hosted", 30)
            entry = os.path.join(s.dirs["XDG_CONFIG_HOME"], "autostart", ENTRY)

            self.assertIs(ok_value(self, s.page_invoke("set_launch_at_login",
                                                       {"enabled": True})), True)
            keys = GLib.KeyFile()
            keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
            self.assertEqual(keys.get_string("Desktop Entry", "Type"), "Application")
            exec_value = keys.get_string("Desktop Entry", "Exec")
            # Expanded as a launcher does: %% is a literal %, then the shell-like quoting.
            ok, argv = GLib.shell_parse_argv(exec_value.replace("%%", "%"))
            self.assertEqual(argv, [binary], exec_value)
            prefs = ok_value(self, s.page_invoke("desktop_preferences", no_args=True))
            self.assertIs(prefs["launchAtLogin"], True)

            other = os.path.join(os.path.dirname(entry), "other.desktop")
            with open(other, "w") as f:
                f.write("[Desktop Entry]\nType=Application\nExec=true\n")
            self.assertIs(ok_value(self, s.page_invoke("set_launch_at_login",
                                                       {"enabled": False})), False)
            self.assertFalse(os.path.exists(entry))
            self.assertTrue(os.path.exists(other))
            prefs = ok_value(self, s.page_invoke("desktop_preferences", no_args=True))
            self.assertIs(prefs["launchAtLogin"], False)

            # An autostart folder that is a file: a clear error, and the file stays.
            shutil.rmtree(os.path.dirname(entry))
            with open(os.path.dirname(entry), "w") as f:
                f.write("not a folder")
            answer = s.page_invoke("set_launch_at_login", {"enabled": True})
            self.assertFalse(answer["ok"], answer)
            self.assertIn("autostart", answer["error"])
            prefs = ok_value(self, s.page_invoke("desktop_preferences", no_args=True))
            self.assertIs(prefs["launchAtLogin"], False)
            with open(os.path.dirname(entry)) as f:
                self.assertEqual(f.read(), "not a folder")


if __name__ == "__main__":
    unittest.main()
