"""The tray item on the session bus: its hover text and its menu."""

import unittest

from harness import ACCOUNTS, HOSTED, ProgramTestCase

MENU = [
    ("standard", "Open Quillpost"),
    ("standard", "Settings"),
    ("standard", "Reload"),
    ("separator", ""),
    ("standard", "Check for Updates…"),
    ("separator", ""),
    ("standard", "Quit Quillpost"),
]


class TrayTest(ProgramTestCase):
    def setUp(self):
        self.hosted_page()
        self.item = self.session.wait_for_tray_item()

    def test_hover_text_follows_the_unread_count(self):
        s = self.session
        s.wait_for_tray_tooltip(self.item, "Quillpost")
        for count, text in ((3, "Quillpost: 3 unread"), (1, "Quillpost: 1 unread"),
                            (4294967295, "Quillpost: 4294967295 unread"), (0, "Quillpost")):
            with self.subTest(count=count):
                answer = s.page_invoke("set_unread_count", {"count": count})
                self.assertEqual((answer["ok"], answer["value"]), (True, None), answer)
                s.wait_for_tray_tooltip(self.item, text)

    def test_a_refused_count_leaves_the_hover_text(self):
        s = self.session
        s.page_invoke("set_unread_count", {"count": 4})
        s.wait_for_tray_tooltip(self.item, "Quillpost: 4 unread")
        for bad in (-1, "5", None):
            with self.subTest(count=bad):
                answer = s.page_invoke("set_unread_count", {"count": bad})
                self.assertFalse(answer["ok"], answer)
        # An accepted call after the refused ones shows that they were all handled.
        s.page_invoke("plugin:app|version", {})
        self.assertEqual(s.tray_tooltip(self.item), "Quillpost: 4 unread")
        s.page_invoke("set_unread_count", {"count": 0})
        s.wait_for_tray_tooltip(self.item, "Quillpost")

    def test_sign_in_pages_reset_the_hover_text(self):
        s = self.session
        # (page to show, its origin and path, whether its load resets the count)
        cases = [
            (f"{ACCOUNTS}/signin", "accounts", "/signin", True),
            (f"{HOSTED}/login", "hosted", "/login", True),
            (f"{HOSTED}/signin", "hosted", "/signin", False),
        ]
        for address, origin, path, resets in cases:
            with self.subTest(address=address):
                s.page_invoke("set_unread_count", {"count": 5})
                s.wait_for_tray_tooltip(self.item, "Quillpost: 5 unread")
                mark = s.report_mark()
                s.queue_eval(f"location.assign('{address}');")
                s.wait_for_load(path, origin=origin, since=mark)
                if resets:
                    s.wait_for_tray_tooltip(self.item, "Quillpost")
                else:
                    # A command answered after the load shows the load was handled.
                    s.page_invoke("plugin:app|version", {}, origin=origin)
                    self.assertEqual(s.tray_tooltip(self.item), "Quillpost: 5 unread")
                back = s.report_mark()
                s.queue_eval(f"location.assign('{HOSTED}/');", origin=origin)
                s.wait_for_load("/", since=back)
        s.page_invoke("set_unread_count", {"count": 0})
        s.wait_for_tray_tooltip(self.item, "Quillpost")

    def test_menu_has_its_seven_entries(self):
        layout = self.session.tray("layout", self.item)
        self.assertEqual([(e["type"], e["label"] if e["type"] != "separator" else "")
                          for e in layout], MENU)
        for entry in layout:
            self.assertTrue(entry["enabled"] and entry["visible"], entry)
            self.assertEqual(entry["children"], [], entry)


if __name__ == "__main__":
    unittest.main()
