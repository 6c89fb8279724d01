"""Start-up, configuration, log, single instance, commands and shutdown of the real server."""

import os
import re
import subprocess
import time
import unittest

from default_files import DEFAULT_FILES
from korvane_e2e import (HomeTestCase, READY_DOMAIN, Server, crlf, ini, record, run_korvane)

# The network start's lines after "Initializing Network Subsystem"; the first names the
# system's sockets (READY_SOCKETS).
def network_start(smtp_port, pop_port):
    return [
        "Ready Using: <sockets>",
        "Opening Smtp Port", "Ready Using: Smtp", "Smtp Events Routed To Korvane!",
        "Korvane Listening On Smtp Channel!",
        "SMTP listener open on 127.0.0.1 port %d" % smtp_port,
        "Opening Pop3 Port", "Ready Using: Pop3", "Pop3 Events Routed To Korvane!",
        "Korvane Listening On Pop3 Channel",
        "POP3 listener open on 127.0.0.1 port %d" % pop_port,
    ]
READY_SOCKETS = r"^Ready Using: .+ TCP/IP Sockets$"
DATE = r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d \S+"


class FirstStart(HomeTestCase):
    """An empty home: the server makes everything it needs and says so, in order."""

    def test_fresh_home(self):
        s = self.start()
        out = s.out

        expected_order = [
            "Preparing Message/Event Router",
            "Importing 0 User Accounts",
            "Building Name List",
            "Importing Catalog List(s)",
            "Ready Using: Korvane Server v2.0 Beta-32",
            "Constructing Link to Configuration File(s)",
            "Ready Using: korvane.ini",
            "Verifying Required Directories",
            "Importing Account Template Strings",
            "Verifying External Support Files",
            "Creating Default Welcome File: welcome.dat",
            "Creating Default Account Information File: acctinfo.dat",
            "Creating Default Help File: help.dat",
            "Creating Default MIME Type Definition File: mimetype.dat",
            "Creating Default RFC822 MBF File: rfc822.mbf",
            "Creating Default Domain Mapping File: domains.dat",
            "Creating Default Firewall File: firewall.dat",
            "Creating Default Global Kill File: killfile.sup",
            "Creating Default List Warning File: listwarn.dat",
            "Creating Default Moderated List Warning File: modwarn.dat",
            "Creating Default Alias File: alias.dat",
            "Initializing Mail Processer",
            "Unlocking All Mailboxes and Mail Queues",
            "Initializing Network Subsystem",
        ] + network_start(self.smtp_port, self.pop_port)
        # Headless, the incomplete configuration is one line (checked below), not a question.
        out = [line for line in out if "lacks settings" not in line]
        first = len(expected_order) - len(network_start(0, 0))
        self.assertRegex(out[first], READY_SOCKETS)
        out[first] = "Ready Using: <sockets>"
        self.assertEqual(out[: len(expected_order)], expected_order)
        # The start-up line comes after an empty line.
        i = len(expected_order)
        self.assertEqual(out[i], "")
        self.assertRegex(out[i + 1], "^Server Startup: " + DATE + "$")

        # Directories and default files, byte for byte with CR LF, and the server account.
        for d in ("rawfiles", "logs", "mlspool", "badmsgs", "smtpin", "users/korvane", "users/korvane/files"):
            self.assertTrue(os.path.isdir(self.path(d)), d)
        for name, text in DEFAULT_FILES.items():
            self.assertEqual(self.read(name), crlf(text), name)
        # The server account from the templates, but with a random password: its mailbox holds
        # the mail commands and their credentials.
        stored = self.read("userlist.dat").decode()
        password = stored[260:280].rstrip()
        self.assertRegex(password, r"^[A-Za-z2-9]{16}$")
        self.assertEqual(
            stored,
            record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/",
                   "korvane", password, "NNYN"))
        self.assertEqual(self.read("formats.dat"), b"[MailboxFormat]\r\nKorvane=RFC822\r\n")

        # Defaults written back, in CR LF lines.
        cfg = self.read("korvane.ini").decode()
        self.assertNotIn("\n", cfg.replace("\r\n", ""))
        for line in ("IdString=Korvane Server v2.0 Beta-32", "RawFiles=rawfiles/", "LogFiles=logs/",
                     "MailSpool=mlspool/", "BadMessages=badmsgs/", "SmtpInbound=smtpin/",
                     "RootMailPath=users/$USERFIRSTNAME$/", "PopPassword=.$USERFIRSTNAME$",
                     "ServerLogName=korvane.log", "AllowOrPrevent=ALLOW", "TimerInterval=1",
                     "SmtpPort=%d" % self.smtp_port, "PopPort=%d" % self.pop_port,
                     "RemoteSmtpPort=25", "RemotePopPort=110"):
            self.assertIn(line + "\r\n", cfg)

        # No gateway yet: the configuration is incomplete, and without windows nobody can
        # answer a question: one event line says what is missing and what is used instead.
        s.wait_for("lacks settings; running headless there is no set-up dialog, so these are "
                   "used: [Domain] GatewayName=(none)")
        err = "\n".join(s.err)
        self.assertNotIn("Click OK", err)
        self.assertNotIn("couldn't be initialized", err)
        self.assertEqual(s.stop(), 0)

    def test_existing_files_are_not_overwritten(self):
        self.write("alias.dat", b"sales = ann\r\n")
        self.start().stop()
        self.assertEqual(self.read("alias.dat"), b"sales = ann\r\n")
        os.remove(self.path("alias.dat"))
        self.start().stop()
        self.assertEqual(self.read("alias.dat"), crlf(DEFAULT_FILES["alias.dat"]))


class ReadyStart(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))

    def test_ready_configuration_and_log(self):
        s = self.start()
        s.wait_for("Ready Using: example.org [192.0.2.10]")
        self.assertEqual(s.out.count("Ready Using: example.org [192.0.2.10]"), 1)
        self.assertNotIn("Detecting Domain Information", s.out)
        self.assertFalse(any("Your domain settings" in line for line in s.err))
        self.assertEqual(s.stop(), 0)

        log = self.read("logs/korvane.log").decode().split("\r\n")
        rule = "-" * 79
        header = [
            rule, "Event Log / Korvane Server v2.0 Beta-32 Release code: rK", rule,
            "Current Settings:", "---", "---",
            "RawFiles   : rawfiles/", "BadMessages: badmsgs/", "MailSpool  : mlspool/",
            "SmtpInbound: smtpin/", "LogFiles   : logs/", "---",
            "WelcomeFile : welcome.dat", "Account Info: acctinfo.dat", "Alias File  : alias.dat",
            "Help File   : help.dat", "Mime Types  : mimetype.dat", "Rfc822 MBF  : rfc822.mbf",
            "Domain Maps : domains.dat", "Firewall    : firewall.dat", "Setup File  : korvane.ini",
            "Inpost EXE  : ", "Outpost EXE : ", "---",
            "RootMailPath: users/$USERFIRSTNAME$/", "RootFilePath: users/$USERFIRSTNAME$/files/",
            "MailboxName : $USERFIRSTNAME$", "PopName     : $USERFIRSTNAME$",
            "PopPassword : .$USERFIRSTNAME$", "---", "", rule,
            "Event Time/Date             Event Description", rule,
        ]
        self.assertEqual(log[:34], header)
        events = log[34:]
        # Event lines: the date padded to 28 characters, then the text.
        texts = []
        for line in events:
            if line == rule:
                break
            self.assertRegex(line, "^" + DATE)
            self.assertGreaterEqual(len(line), 28)
            date = re.match(DATE, line).group(0)
            self.assertEqual(line[: max(28, len(date))].rstrip(), date)
            texts.append(line[max(28, len(date)):])
        start = ["Initializing Mail Processer", "Unlocking All Mailboxes and Mail Queues",
                 "Initializing Network Subsystem"] + network_start(self.smtp_port, self.pop_port)
        self.assertRegex(texts[3], READY_SOCKETS)
        texts[3] = "Ready Using: <sockets>"
        self.assertEqual(texts[: len(start)], start)
        self.assertTrue(texts[len(start)].startswith("Server Startup: "))
        self.assertIn("Ready Using: example.org [192.0.2.10]", texts)
        # The shutdown trailer: a rule, the shutdown line, a rule and an empty line.
        self.assertEqual(log[-5], rule)
        self.assertRegex(log[-4], "^Server Shutdown: " + DATE + "$")
        self.assertEqual(log[-3:], [rule, "", ""])

    def test_stale_locks_and_work_files_are_removed(self):
        stale = ["rawfiles/QLOCK.LCK", "mlspool/QLOCK.LCK", "mlspool/KV0001.LCK", "mlspool/POSTLOCK.LCK",
                 "badmsgs/QLOCK.LCK", "badmsgs/kv0002.lck", "smtpin/KV0003.LCK", "smtpin/KV0004.TMP",
                 "0000.WRK", "rawfiles/~kv18f3a-1-0.TMP"]
        # An outside program's half-written file in the RAW directory is its own.
        keep = ["mlspool/KV0001.MSG", "smtpin/KV0005.MSG", "rawfiles/KV0006.RAW",
                "rawfiles/OUTSIDE.TMP"]
        for p in stale + keep:
            self.write(p, b"x")
        self.start()
        for p in stale:
            self.assertFalse(os.path.exists(self.path(p)), p)
        for p in keep[1:]:
            self.assertTrue(os.path.exists(self.path(p)), p)

    def test_second_instance_exits_and_first_keeps_running(self):
        s = self.start()
        second = run_korvane("--headless", "--home", self.home, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(s.proc.poll())
        self.assertEqual(s.command("process-now").returncode, 0)

    def test_commands(self):
        s = self.start()
        done = s.command("process-now")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(s.command("374").returncode, 0)
        unknown = s.command("no-such-command")
        self.assertNotEqual(unknown.returncode, 0)
        self.assertIn(b"unknown command", unknown.stderr)
        self.assertEqual(s.command("stop").returncode, 0)
        s.proc.wait(20)
        self.assertEqual(s.proc.returncode, 0)
        stopped = run_korvane("--home", self.home, "--command", "process-now")
        self.assertEqual(stopped.returncode, 1)
        self.assertEqual(stopped.stderr.decode().count("\n"), 1)
        self.assertIn("no Korvane server is running in", stopped.stderr.decode())

    def test_sigint_stops_in_order(self):
        s = self.start()
        s.proc.send_signal(2)
        s.proc.wait(20)
        self.assertEqual(s.proc.returncode, 0)
        self.assertIn(b"Server Shutdown: ", self.read("logs/korvane.log"))


class BadInput(HomeTestCase):
    def test_damaged_configuration_keeps_other_settings(self):
        # Garbage, an LF-only line, a duplicate section (only the first of a name counts), a
        # very long value, a NUL and no final line end.
        damaged = (b"garbage line without equals\r\n[Domain]\r\nDomainName=example.org\r\n"
                   b"DomainIp=192.0.2.10\nAutoDetectName=No\r\nAutoDetectIp=No\r\n"
                   b"GatewayName=gw.example.org\r\n[domain]\r\nDomainName=second.example\r\n"
                   b"[Custom]\r\nKeep=this value\r\nLongValue=" + b"x" * 5000 + b"\r\n\x00odd\r\n"
                   + self.network_section() + b"[Domain]\r\nGatewayName=ignored.example")
        self.write("korvane.ini", damaged)
        s = self.start()
        s.wait_for("Ready Using: example.org [192.0.2.10]")
        self.assertFalse(any("Your domain settings" in line for line in s.err))
        s.stop()
        cfg = self.read("korvane.ini")
        for kept in (b"garbage line without equals\r\n", b"DomainName=example.org\r\n",
                     b"[domain]\r\nDomainName=second.example\r\n", b"Keep=this value\r\n",
                     b"LongValue=" + b"x" * 5000 + b"\r\n", b"\x00odd\r\n",
                     b"GatewayName=ignored.example\r\n"):
            self.assertIn(kept, cfg)
        self.assertIn(b"[Directories]\r\nRawFiles=rawfiles/\r\n", cfg)

    def test_home_that_cannot_be_made(self):
        blocker = self.path("file")
        self.write("file", b"x")
        r = run_korvane("--headless", "--home", os.path.join(blocker, "home"), timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(r.stderr.decode().count("\n"), 1)
        self.assertIn("cannot create the home directory", r.stderr.decode())

    def test_log_directory_that_cannot_be_written(self):
        self.write("notadir", b"a file where the log directory should be")
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Directories": {"LogFiles": "notadir/"}}))
        s = self.start()
        s.wait_for("Ready Using: example.org [192.0.2.10]")
        self.assertEqual(s.command("process-now").returncode, 0)
        self.assertIsNone(s.proc.poll())
        self.assertEqual(s.stop(), 0)
        self.assertEqual(self.read("notadir"), b"a file where the log directory should be")


if __name__ == "__main__":
    unittest.main()


class HandWrittenHome(HomeTestCase):
    """A korvane.ini written by hand for a real domain, auto-detection left at its default."""

    def test_file_value_wins_and_the_file_is_left_as_written(self):
        self.write("korvane.ini",
                   b"[Domain]\r\nDomainName=example.org\r\nGatewayName=gw.example.org\r\n"
                   + self.network_section())
        written = self.read("korvane.ini")
        s = self.start()
        # The name is the file's; the empty address is detected, used in memory only.
        s.wait_for("Ready Using: example.org [")
        self.assertEqual(s.out.count("SMTP listener open on 127.0.0.1 port %d" % self.smtp_port), 1)
        self.assertEqual(s.out.count("POP3 listener open on 127.0.0.1 port %d" % self.pop_port), 1)
        self.assertFalse(any("Click OK" in line for line in s.out + s.err))
        self.assertFalse(any("lacks settings" in line for line in s.out))
        self.assertEqual(s.stop(), 0)
        # Start-up adds the defaults the file lacks, but what the operator wrote stays as it
        # is: the name is not replaced by a detected one, and no detected address is written.
        after = self.read("korvane.ini")
        for line in written.split(b"\r\n"):
            self.assertIn(line + b"\r\n", after)
        self.assertEqual(after.count(b"DomainName="), 1)
        self.assertNotIn(b"DomainIp=", after)
        written = after

        # check-config shows the name in use from the file, beside what detection would choose.
        r = run_korvane("--home", self.home, "check-config")
        out = r.stdout.decode("latin-1")
        self.assertRegex(out, r"\[Domain\] DomainName = example\.org  \(file; auto-detection "
                              r"(would choose \S+|finds nothing)\)\n")
        self.assertEqual(self.read("korvane.ini"), written)

    def test_headless_start_says_what_stands_in_for_missing_settings(self):
        self.write("korvane.ini", b"[Domain]\r\nDomainName=example.org\r\nAutoDetectIp=No\r\n"
                   + self.network_section())
        s = self.start()
        s.wait_for("lacks settings; running headless there is no set-up dialog, so these are "
                   "used: [Domain] GatewayName=(none), [Domain] DomainIp or "
                   "[Domain] AutoDetectIp=Yes=(none)")
        self.assertFalse(any("Click OK" in line for line in s.out + s.err))
        self.assertEqual(s.stop(), 0)
