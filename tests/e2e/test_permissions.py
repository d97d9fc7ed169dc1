"""Which pages may call which commands, and the answers the pages get."""

import unittest

from harness import ACCOUNTS, FOREIGN, HOSTED, ProgramTestCase

NO_ACL = "Command {} not allowed by ACL"
MISSING_COUNT = ("invalid args `count` for command `set_unread_count`: "
                 "command set_unread_count missing required key count")
BAD_COUNT = "invalid args `count` for command `set_unread_count`: "


class PermissionsTest(ProgramTestCase):
    def setUp(self):
        self.hosted_page()

    def test_hosted_page_commands_and_their_answers(self):
        # (name, args, expected value) for calls that pass.
        passing = [
            ("set_unread_count", {"count": 0}, None),
            ("set_unread_count", {"count": 4294967295}, None),
            ("set_unread_count", {"count": 2, "extra": "ignored"}, None),
            ("plugin:app|version", {}, "0.8.0"),
            ("take_mail_requests", {}, []),
            ("take_mail_requests", [1, 2], []),
        ]
        for name, args, value in passing:
            with self.subTest(name=name, args=args):
                answer = self.session.page_invoke(name, args)
                self.assertTrue(answer["ok"], answer)
                self.assertEqual(answer["value"], value)
        self.session.page_invoke("set_unread_count", {"count": 0})

    def test_hosted_page_refusals_are_exact_texts(self):
        # (name, args, the exact error text, or a prefix ending in ": ")
        refused = [
            ("set_unread_count", {}, MISSING_COUNT),
            ("set_unread_count", {"count": -1}, BAD_COUNT),
            ("set_unread_count", {"count": 4294967296}, BAD_COUNT),
            ("set_unread_count", {"count": 2.5}, BAD_COUNT),
            ("set_unread_count", {"count": "3"}, BAD_COUNT),
            ("no_such_command", {}, NO_ACL.format("no_such_command")),
            ("Set_unread_count", {"count": 1}, NO_ACL.format("Set_unread_count")),
            ("set_unread_count ", {"count": 1}, NO_ACL.format("set_unread_count ")),
            ("read_mail_file", {"id": "abc"}, "no shared file abc"),
            ("read_mail_file", {}, "invalid args `id` for command `read_mail_file`: "
                                   "command read_mail_file missing required key id"),
        ]
        for name, args, text in refused:
            with self.subTest(name=name, args=args):
                answer = self.session.page_invoke(name, args)
                self.assertFalse(answer["ok"], answer)
                self.assertEqual(answer["errorType"], "string", answer)
                if text.endswith(": "):
                    self.assertTrue(answer["error"].startswith(text) and
                                    len(answer["error"]) > len(text), answer["error"])
                else:
                    self.assertEqual(answer["error"], text)

    def test_ready_to_quit_with_no_quit_under_way_changes_nothing(self):
        answer = self.session.page_invoke("ready_to_quit", no_args=True)
        self.assertEqual((answer["ok"], answer["value"]), (True, None), answer)
        again = self.session.page_invoke("plugin:app|version", {})
        self.assertEqual(again["value"], "0.8.0")
        self.assertTrue(self.session.program_running())

    def visit_sign_in(self):
        """Shows the accounts origin's sign-in page in the main window and comes back; answers
        its load report and its two probes by command name."""
        s = self.session
        mark = s.report_mark()
        s.queue_eval(f"location.assign('{ACCOUNTS}/signin');")
        page = s.wait_for_load("/signin", origin="accounts", since=mark)
        probes = {}
        for name in ("set_unread_count", "plugin:window|start_dragging"):
            probes[name] = s.wait_for_report(
                lambda r, n=name: r["kind"] == "probe" and r["name"] == n and
                r["origin"] == "accounts", since=mark, what=f"the sign-in page's {name}")
        back = s.report_mark()
        s.queue_eval(f"location.assign('{HOSTED}/');", origin="accounts")
        s.wait_for_load("/", since=back)
        return page, probes

    def test_sign_in_page_may_drag_the_window_but_call_no_command(self):
        _, probes = self.visit_sign_in()
        self.assertEqual(probes["set_unread_count"]["error"], NO_ACL.format("set_unread_count"))
        drag = probes["plugin:window|start_dragging"]
        self.assertNotEqual(drag.get("error"), NO_ACL.format("plugin:window|start_dragging"),
                            drag)

    def test_sign_in_page_does_not_get_the_loader_global(self):
        page, _ = self.visit_sign_in()
        self.assertEqual(page["originGlobal"], "undefined",
                         "__QUILLPOST_ORIGIN__ is set in a remote page")

    def test_a_framed_foreign_page_is_refused(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("location.assign('/frame');")
        s.wait_for_load("/frame", since=mark)
        for name in ("set_unread_count", "take_mail_requests"):
            with self.subTest(name=name):
                probe = s.wait_for_report(
                    lambda r, n=name: r["kind"] == "probe" and r["name"] == n and
                    r["origin"] == "foreign", since=mark, what=f"the framed page's {name}")
                self.assertFalse(probe["top"])
                self.assertTrue(probe["bridge"], "the framed page has no bridge to call through")
                self.assertEqual(probe["error"], NO_ACL.format(name))
        back = s.report_mark()
        s.queue_eval("location.assign('/');")
        s.wait_for_load("/", since=back)


if __name__ == "__main__":
    unittest.main()
