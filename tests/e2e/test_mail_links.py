"""Mail links given to the first launch and handed over by later launches."""

import unittest

from harness import ACCOUNTS, HOSTED, ProgramTestCase


def request(link):
    return {"link": link, "subject": None, "body": None, "files": []}


class MailLinksTest(ProgramTestCase):
    # Only mail links are queued, trimmed, with the capitals of the scheme kept.
    launch_args = ("mailto:first@example.com", "https://example.com/", "--switch",
                   "  MAILTO:second@example.com \n")

    def setUp(self):
        self.hosted_page()

    def take_after(self, mark, trigger):
        return self.session.wait_for_report(
            lambda r: r["kind"] == "take_mail_requests" and r["trigger"] == trigger,
            since=mark, what=f"take_mail_requests on {trigger}")

    def test_first_launch_links_are_collected_on_load(self):
        taken = self.take_after(0, "load")
        self.assertTrue(taken["ok"], taken)
        self.assertEqual(taken["value"], [request("mailto:first@example.com"),
                                          request("MAILTO:second@example.com")])
        # The announcement ran while the window had not begun its first load: with no hosted
        # page to tell, nothing was dispatched and nothing printed.
        self.assertNotIn("mail request window URL", self.session.stderr_text())
        self.assertEqual([r for r in self.session.reports(0) if r["kind"] == "mail-request-event"],
                         [])

    def test_later_launch_hands_over_a_mail_link(self):
        s = self.session
        mark = s.report_mark()
        rc, _ = s.second_launch(["mailto:someone@example.com"])
        self.assertEqual(rc, 0)
        event = s.wait_for_report(lambda r: r["kind"] == "mail-request-event", since=mark,
                                  what="the quillpost:mail-request event")
        self.assertFalse(event["cancelable"])
        taken = self.take_after(mark, "event")
        self.assertEqual(taken["value"], [request("mailto:someone@example.com")])
        self.assertEqual(len(s.wait_for_windows(1)), 1)

    def test_later_launch_keeps_the_last_ten_links(self):
        s = self.session
        mark = s.report_mark()
        links = [f"mailto:person{n}@example.com" for n in range(1, 12)]
        rc, _ = s.second_launch(links)
        self.assertEqual(rc, 0)
        taken = self.take_after(mark, "event")
        self.assertEqual(taken["value"], [request(link) for link in links[1:]])

    def test_link_handed_over_while_the_sign_in_page_shows_waits_for_the_app(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval(f"location.assign('{ACCOUNTS}/signin');")
        s.wait_for_load("/signin", origin="accounts", since=mark)
        rc, _ = s.second_launch(["mailto:later@example.com"])
        self.assertEqual(rc, 0)
        back = s.report_mark()
        s.queue_eval(f"location.assign('{HOSTED}/');", origin="accounts")
        taken = self.take_after(back, "load")
        self.assertEqual(taken["value"], [request("mailto:later@example.com")])
        self.assertEqual([r for r in s.reports(mark) if r["kind"] == "mail-request-event"], [])

    def test_later_launch_without_links_announces_nothing(self):
        s = self.session
        mark = s.report_mark()
        rc, _ = s.second_launch(["https://example.com/", "/tmp/a-file.eml", "--switch"])
        self.assertEqual(rc, 0)
        answer = s.page_invoke("take_mail_requests", {})
        self.assertEqual(answer["value"], [])
        events = [r for r in s.reports(mark) if r["kind"] == "mail-request-event"]
        self.assertEqual(events, [])


if __name__ == "__main__":
    unittest.main()
