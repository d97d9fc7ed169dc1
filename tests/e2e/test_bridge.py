"""The page bridge under hostile pages: sandboxed hosted documents, a huge call from another
site's frame, and calls after document.open(); and how the unread count reaches the bus."""

import subprocess
import threading
import time
import unittest

from harness import HOSTED, ProgramTestCase, wait_until

OTHER_SITE = "http://127.0.0.2:47813"
NO_ACL = "Command {} not allowed by ACL"
TOO_LARGE = "Page call refused: larger than 4194304 bytes"
PROBED = ("set_unread_count", "plugin:app|version", "take_mail_requests")


def peak_resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM")


class BridgeTest(ProgramTestCase):
    def setUp(self):
        self.hosted_page()

    def back_home(self, mark):
        self.session.wait_for_load("/", since=mark)

    def probes_since(self, mark, top):
        s = self.session
        found = {}
        for name in PROBED:
            found[name] = s.wait_for_report(
                lambda r, n=name: r["kind"] == "bridge-probe" and r["name"] == n and
                r["top"] == top, since=mark, what=f"the sandboxed document's {name}")
        return found

    def assert_all_refused(self, probes):
        for name, probe in probes.items():
            with self.subTest(name=name):
                self.assertEqual(probe["documentOrigin"], "null", probe)
                self.assertTrue(probe["href"].startswith(HOSTED + "/bridge/"), probe)
                self.assertTrue(probe["bridge"], probe)
                self.assertEqual((probe["ok"], probe.get("error")),
                                 (False, NO_ACL.format(name)), probe)

    def test_a_hosted_document_served_sandboxed_is_refused(self):
        s = self.session
        mark = s.report_mark()
        s.queue_eval("location.assign('/bridge/sandboxed');")
        self.assert_all_refused(self.probes_since(mark, top=True))
        # The document goes back to the hosted application, which is still granted.
        self.back_home(mark)
        answer = s.page_invoke("plugin:app|version", {})
        self.assertEqual(answer.get("value"), "0.8.0", answer)

    def test_a_sandboxed_frame_of_the_hosted_origin_is_refused(self):
        s = self.session
        mark = s.report_mark()
        added = s.page_eval(
            "const frame = document.createElement('iframe');"
            "frame.sandbox = 'allow-scripts'; frame.src = '/bridge/probe';"
            "document.body.append(frame); return true;")
        self.assertTrue(added["ok"], added)
        self.assert_all_refused(self.probes_since(mark, top=False))
        s.page_eval("document.querySelector('iframe[sandbox]').remove(); return true;")

    def test_a_huge_call_from_another_sites_frame_is_refused_at_once(self):
        s = self.session
        pid = s.program.pid
        peak_before = peak_resident_mib(pid)
        mark = s.report_mark()
        added = s.page_eval(
            "const frame = document.createElement('iframe'); frame.id = 'big';"
            f"frame.src = '{OTHER_SITE}/bridge/big?mib=100'; document.body.append(frame);"
            "return true;")
        self.assertTrue(added["ok"], added)
        big = s.wait_for_report(lambda r: r["kind"] == "bridge-big", since=mark, timeout=60,
                                what="the other site's huge call to be answered")
        self.assertEqual(big["origin"], "othersite")
        # The program's event loop still answers at once, and its memory never held the call.
        started = time.monotonic()
        answer = s.page_invoke("plugin:app|version", {})
        self.assertEqual(answer.get("value"), "0.8.0", answer)
        self.assertLess(time.monotonic() - started, 5)
        self.assertLess(peak_resident_mib(pid) - peak_before, 50)
        # Its time holds the page building and encoding 100 MB, and nothing of the program's.
        self.assertLess(big["ms"], 10000, big)
        self.assertEqual((big["ok"], big.get("error")), (False, TOO_LARGE), big)
        s.page_eval("document.getElementById('big').remove(); return true;")

    def test_the_size_limit_sits_at_four_mebibytes(self):
        s = self.session
        # (filler length in characters, the answer's error or None)
        cases = [(3 * 1024 * 1024, None), (4 * 1024 * 1024 + 1, TOO_LARGE)]
        for length, refusal in cases:
            with self.subTest(length=length):
                answer = s.page_eval(
                    f"return await call('set_unread_count', {{count: 0, filler: 'x'.repeat({length})}});")
                self.assertTrue(answer["ok"], answer)
                result = answer["value"]
                if refusal is None:
                    self.assertEqual((result["ok"], result["value"]), (True, None), result)
                else:
                    self.assertEqual((result["ok"], result.get("error")), (False, refusal),
                                     result)

    def test_calls_end_after_document_open(self):
        s = self.session
        mark = s.report_mark()
        # A call in flight across document.open(), and calls made after it, all end.
        answer = s.page_eval(
            "const before = call('plugin:app|version');"
            "document.open(); document.write('<p>written</p>'); document.close();"
            "const results = [await before];"
            "results.push(await call('plugin:app|version'));"
            "results.push(await call('set_unread_count', {count: 0}));"
            "results.push(await call('no_such_command', {}));"
            "return results;", timeout=20)
        self.assertTrue(answer["ok"], answer)
        first, version, count, unknown = answer["value"]
        self.assertEqual((first["ok"], first["value"]), (True, "0.8.0"), first)
        self.assertEqual((version["ok"], version["value"]), (True, "0.8.0"), version)
        self.assertEqual((count["ok"], count["value"]), (True, None), count)
        self.assertEqual((unknown["ok"], unknown.get("error")),
                         (False, NO_ACL.format("no_such_command")), unknown)
        s.queue_eval("location.assign('/');")
        self.back_home(mark)

    def test_a_burst_of_counts_is_announced_to_the_tray_host_once_per_turn(self):
        s = self.session
        item = s.wait_for_tray_item()
        signals = []
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='signal',interface='org.kde.StatusNotifierItem',member='NewToolTip'"],
            env=s.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def read():
            for line in monitor.stdout:
                signals.append(line)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            # dbus-monitor prints its own NameAcquired once it listens.
            wait_until(lambda: signals, 10, "dbus-monitor to listen")
            announced = lambda: sum("member=NewToolTip" in line for line in signals)
            burst = s.page_eval(
                "const calls = [];"
                "for (let i = 1; i <= 50; i++) calls.push(call('set_unread_count', {count: i}));"
                "return (await Promise.all(calls)).every((r) => r.ok);")
            self.assertEqual((burst["ok"], burst["value"]), (True, True), burst)
            s.wait_for_tray_tooltip(item, "Quillpost: 50 unread")
            wait_until(announced, 10, "the new hover text to be announced")
            self.assertLess(announced(), 50)
            # A count that leaves the text as it is announces nothing.
            before = announced()
            s.page_invoke("set_unread_count", {"count": 50})
            s.page_invoke("set_unread_count", {"count": 0})
            s.wait_for_tray_tooltip(item, "Quillpost")
            wait_until(lambda: announced() > before, 10, "the hover text of 0 to be announced")
            self.assertEqual(announced() - before, 1)
        finally:
            monitor.terminate()
            monitor.wait(5)
            reader.join(5)
            monitor.stdout.close()


if __name__ == "__main__":
    unittest.main()
