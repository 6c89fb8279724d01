"""A damaged configuration and the audit trail over the real binary: a korvane.ini that is not
the server's is never replaced, a value that cannot be used is said once, and neither one
talkative client nor a long run flushes the log away."""

import os
import socket
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, ini, run_korvane

LIMIT = 300000  # the log's size limit


class DamagedConfiguration(HomeTestCase):
    def test_a_file_that_is_not_a_configuration_is_left_and_the_start_refused(self):
        cases = [
            ("garbage", b"\x7fELF\x02\x01\x01\x00" + os.urandom(2000).replace(b"[", b"(")),
            ("keys without sections", b"DomainName=example.org\r\nSmtpPort=25\r\n"),
            ("truncated to a section of its own", b"[Custom]\r\nKeep=me\r\n"),
        ]
        for name, content in cases:
            with self.subTest(name):
                self.write("korvane.ini", content)
                r = run_korvane("--headless", "--home", self.home, timeout=30)
                self.assertEqual(r.returncode, 1, r.stderr)
                err = r.stderr.decode()
                self.assertIn("korvane.ini holds none of the server's sections", err)
                self.assertIn("It is left as it is and the server does not start", err)
                self.assertEqual(self.read("korvane.ini"), content)
                self.assertFalse(os.path.exists(self.path("logs")))
                # The administration tool leaves it too.
                r = run_korvane("--home", self.home, "account", "add", "--name", "Ann Example")
                self.assertEqual(r.returncode, 1)
                self.assertIn("holds none of the server's sections", r.stderr.decode())
                self.assertEqual(self.read("korvane.ini"), content)
                self.assertFalse(os.path.exists(self.path("userlist.dat")))

        # One that cannot be read at all.
        os.remove(self.path("korvane.ini"))
        os.mkdir(self.path("korvane.ini"))
        r = run_korvane("--headless", "--home", self.home, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn("korvane.ini is there but cannot be read (not a regular file)",
                      r.stderr.decode())
        self.assertTrue(os.path.isdir(self.path("korvane.ini")))

    def test_an_empty_file_is_a_missing_one(self):
        # (Through the administration tool: a server would listen on ports 25 and 110.)
        for content in (b"", b"\r\n \r\n"):
            with self.subTest(content=content):
                self.write("korvane.ini", content)
                r = run_korvane("--home", self.home, "account", "list")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"[Version]\r\n", self.read("korvane.ini"))

    def test_a_value_that_cannot_be_used_is_said_once_with_the_value_used(self):
        domain = dict(READY_DOMAIN, TimerInterval="abc", SendToBad="true")
        self.write("korvane.ini", ini({"Domain": domain,
                                       "Network": {"RemoteSmtpPort": "12x27"},
                                       "Logging": {"KeepFiles": "many"}}))
        s = self.start()
        for _ in range(3):
            self.assertEqual(s.command("process-now").returncode, 0)
        warnings = [line for line in s.out if line.startswith("[SETUP]")]
        self.assertEqual(warnings, [
            "[SETUP] [Domain] TimerInterval=abc in korvane.ini is not a valid value; using 1",
            "[SETUP] [Network] RemoteSmtpPort=12x27 in korvane.ini is not a valid value; "
            "using 25",
            "[SETUP] [Logging] KeepFiles=many in korvane.ini is not a valid value; using 10",
            "[SETUP] [Domain] SendToBad=true in korvane.ini is not a valid value; using No",
        ])
        # A changed value is said again, once.
        cfg = self.read("korvane.ini").replace(b"SendToBad=true", b"SendToBad=1")
        self.write("korvane.ini", cfg)
        for _ in range(2):
            self.assertEqual(s.command("process-now").returncode, 0)
        s.stop()
        warnings = [line for line in s.out if line.startswith("[SETUP]")]
        self.assertEqual(len(warnings), 5)
        self.assertIn("SendToBad=1 in korvane.ini is not a valid value; using No", warnings[4])
        # In the log too (the start's warnings after its header), and the typed value kept.
        log = self.read("logs/korvane.log").decode()
        for w in warnings:
            self.assertEqual(log.count(w), 1, w)
        self.assertIn(b"RemoteSmtpPort=12x27\r\n", self.read("korvane.ini"))


def talk(port, noops):
    """One SMTP session of many NOOPs, sent at once; returns after the QUIT reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
        c.sendall(b"HELO talker.example\r\n" + b"NOOP\r\n" * noops + b"QUIT\r\n")
        got = b""
        while not got.endswith(b"\r\n") or b"221 " not in got:
            data = c.recv(65536)
            if not data:
                break
            got += data


class AuditTrail(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Logging": {"KeepFiles": "3"}}))

    def log(self, name="korvane.log"):
        return self.read("logs/" + name).decode("latin-1")

    def test_one_talkative_session_cannot_flush_the_log_away(self):
        s = self.start()
        before = os.path.getsize(self.path("logs/korvane.log"))
        talk(self.smtp_port, 20000)
        s.wait_for("left out of the log")
        s.stop()
        log = self.log()
        self.assertFalse(os.path.exists(self.path("logs/korvane.OLD")))
        self.assertLess(len(log) - before, 160000)  # 64 KiB of transcript with its date stamps
        self.assertEqual(log.count("left out of the log"), 1)
        self.assertIn("HELO talker.example", log)
        self.assertIn("QUIT", log[log.index("left out of the log"):])

    def test_rotation_keeps_the_generations_asked_for(self):
        s = self.start()
        # Each session gives the log about 150 KB; eight of them rotate it more than three times.
        for _ in range(12):
            talk(self.smtp_port, 3000)
        s.stop()
        names = sorted(os.listdir(self.path("logs")))
        self.assertEqual(names, ["korvane.OLD", "korvane.OLD.1", "korvane.OLD.2", "korvane.log"])
        for name in names[:3]:
            self.assertGreaterEqual(os.path.getsize(self.path("logs", name)), LIMIT, name)
        # Newest first: the shutdown line is in the log, the start's header in none of the old.
        self.assertIn("Server Shutdown: ", self.log())
        self.assertNotIn("Event Log / ", self.log("korvane.OLD"))


if __name__ == "__main__":
    unittest.main()
