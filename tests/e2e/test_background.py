"""The program's own pages are drawn on the loader's background, light or dark as the desktop
prefers: it is what shows wherever the loader has painted nothing, from the first frame on."""

import os
import sys
import unittest
from unittest import mock

from harness import Session, wait_until

# Reads one pixel of an X window, as the X server shows it.
PIXEL_SCRIPT = """
import sys, gi
gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
display = Gdk.Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1], 0))
x, y = int(sys.argv[2]), int(sys.argv[3])
pixels = Gdk.pixbuf_get_from_window(window, x, y, 1, 1).get_pixels()
print(pixels[0], pixels[1], pixels[2])
"""


class BackgroundTest(unittest.TestCase):
    # The loader stays on screen while its probe goes unanswered; its background shows
    # below its centred content.
    CASES = [
        ("Adwaita", (0xFF, 0xFF, 0xFF)),
        ("Adwaita:dark", (0x11, 0x0F, 0x0D)),
    ]

    def pixel(self, session, wid, x, y):
        out = session._run([sys.executable, "-c", PIXEL_SCRIPT, wid, str(x), str(y)], timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        return tuple(int(v) for v in out.stdout.split())

    def test_background_follows_the_dark_preference(self):
        for theme, colour in self.CASES:
            with self.subTest(theme=theme), mock.patch.dict(os.environ, {"GTK_THEME": theme}), \
                    Session(health="hang") as s:
                window = s.wait_for_windows(1)[0]
                # The bottom corner, far from the loader's content; its first frames may still
                # be on their way, so wait for the colour to settle.
                x, y = window["width"] - 4, window["height"] - 4
                seen = wait_until(lambda: (lambda p: p if p == colour else None)(
                    self.pixel(s, window["id"], x, y)), 10, f"the {theme} background")
                self.assertEqual(seen, colour)


if __name__ == "__main__":
    unittest.main()
