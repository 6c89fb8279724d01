"""Mail received over SMTP by the real server: real clients (smtplib, curl, swaks), raw
pipelined writes, bad input, the session limit, the firewall, and a crash while mail streams in."""

import os
import re
import signal
import smtplib
import socket
import subprocess
import threading
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "secret")
GREETING = b"220 example.org ESMTP service ready using Korvane Server v2.0 Beta-32 rK!\r\n"
TRACE = re.compile(rb"^Recieved: from (.*) \[127\.0\.0\.1\] by example\.org \[192\.0\.2\.10\]; .*\r\n")


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s


def read_until(sock, marker, limit=1 << 20):
    data = b""
    while marker not in data and len(data) < limit:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


class Smtp(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)

    def spooled(self):
        return [n for n in self.files("mlspool") if n.endswith(".MSG")]

    def deliver(self, server):
        r = server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)

    def mailbox(self):
        return [self.read("users/ann/" + n) for n in self.files("users/ann")]

    def assertDelivered(self, original, delivered, sender):
        """The delivered file is the original apart from the lines the server adds: the trace
        line, the envelope's To:/Reply-To: and the mailbox format's header line."""
        self.assertRegex(delivered, TRACE)
        delivered = TRACE.sub(b"", delivered)
        head, _, body = original.partition(b"\r\n\r\n")
        got_head, _, got_body = delivered.partition(b"\r\n\r\n")
        self.assertEqual(got_body, body)
        expected = [l for l in head.split(b"\r\n") if not l.lower().startswith(b"to:")]
        expected += [b"To: ann@example.org", b"Reply-To: " + sender,
                     b"X-MBF-FILE: Korvane Gateway to RFC822 (RFC822.MBF v1.0)"]
        self.assertEqual(sorted(got_head.split(b"\r\n")), sorted(expected))


class RealClients(Smtp):
    def test_smtplib_message_reaches_the_mailbox_unchanged(self):
        s = self.start()
        original = crlf("From: Mary <mary@example.net>\nTo: Ann <ann@example.org>\n"
                        "Subject: dots\nMessage-Id: <1@example.net>\n\n"
                        ".starts with a dot\n..two dots\n.\nTo whom it may concern\n"
                        "caf\xe9 \xfcber\n")
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            code, _ = c.ehlo("client.example")
            self.assertEqual(code, 250)
            refused = c.sendmail("mary@example.net", ["ann@example.org"], original)
            self.assertEqual(refused, {})
        self.assertEqual(len(self.spooled()), 1)
        self.assertEqual(self.files("smtpin"), [])
        self.deliver(s)
        [got] = self.mailbox()
        self.assertDelivered(original, got, b"mary@example.net")
        out = "\n".join(s.out)
        self.assertIn("] 250 Ok, message saved", out)
        self.assertRegex(out, r"\] Smtp session successful, \d+ bytes transferred!")

    def test_curl_sends(self):
        s = self.start()
        original = crlf("From: curl@example.net\nTo: ann@example.org\nSubject: curl\n\n"
                        ".a dot line\nbody\n")
        r = subprocess.run(["curl", "-sS", "--url", "smtp://127.0.0.1:%d" % self.smtp_port,
                            "--mail-from", "curl@example.net", "--mail-rcpt", "ann@example.org",
                            "--upload-file", "-"], input=original, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.deliver(s)
        [got] = self.mailbox()
        self.assertDelivered(original, got, b"curl@example.net")

    def test_swaks_sends(self):
        s = self.start()
        r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(self.smtp_port),
                            "--from", "swaks@example.net", "--to", "ann@example.org",
                            "--header", "Subject: from swaks", "--body", "swaks body"],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(b"<-  250 Ok, message saved", r.stdout)
        self.deliver(s)
        [got] = self.mailbox()
        self.assertIn(b"Subject: from swaks\r\n", got)
        self.assertIn(b"\r\n\r\nswaks body\r\n", got)


    def test_a_list_post_reaches_every_member(self):
        self.write("userlist.dat", ANN + BOB)
        self.write("staff.grp", crlf("; Subscriptions = Y\n; ReadOnly = N\n\nann (Ann Example)\nbob\n"))
        s = self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.sendmail("mary@example.net", ["staff@example.org"],
                       crlf("From: mary@example.net\nTo: staff@example.org\nSubject: Meeting\n\nAt ten.\n"))
        self.assertEqual(len(self.spooled()), 2)
        self.deliver(s)
        for who in ("ann", "bob"):
            [got] = [self.read("users/%s/%s" % (who, n)) for n in self.files("users/" + who)]
            self.assertIn(b"\r\nTo: %s@example.org\r\n" % who.encode(), got)
            self.assertIn(b"\r\nReply-To: Staff@example.org\r\n", got)
            self.assertTrue(got.endswith(b"At ten.\r\n"), got)


class ForgedListMarks(Smtp):
    def test_a_list_mark_in_rcpt_is_refused_and_a_bare_name_is_a_local_mailbox(self):
        self.write("staff.grp", crlf("; ReadOnly = N\n\nann (Ann Example)\n"))
        s = self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.ehlo("client.example")
            self.assertEqual(c.docmd("MAIL FROM:<mary@example.net>")[0], 250)
            for forged in ("{LIST:staff}victim@example.net",
                           "{MODERATED-LIST:staff@example.org:x}victim@example.net",
                           "ann\x01@example.org"):
                code, reply = c.docmd("RCPT TO:<%s>" % forged)
                self.assertEqual((code, reply), (501, b"Syntax error in the recipient address."))
            self.assertEqual(c.docmd("RCPT TO:<ann>")[0], 250)
            self.assertEqual(c.data(crlf("From: mary@example.net\nSubject: hi\n\nHello\n"))[0],
                             250)
        self.assertEqual(len(self.spooled()), 1)
        self.deliver(s)
        [got] = self.mailbox()
        self.assertIn(b"\r\nReply-To: mary@example.net\r\n", got)
        self.assertNotIn(b"Staff", got)
        self.assertNotIn(b"Warning!", got)
        self.assertEqual(self.files("mlspool"), [])


class RawInput(Smtp):
    def test_a_whole_envelope_in_one_write_is_answered_line_by_line(self):
        self.start()
        with connect(self.smtp_port) as c:
            self.assertEqual(read_until(c, b"\r\n"), GREETING)
            c.sendall(b"HELO raw.example\r\nMAIL FROM:<r@example.net>\r\nRCPT TO:<ann@example.org>\r\n"
                      b"DATA\r\nSubject: raw\r\n\r\n..dot\r\nbody\r\n.\r\nQUIT\r\n")
            replies = read_until(c, b"221 ")
        self.assertEqual(replies,
                         b"250 example.org Hello raw.example, pleased to meet you\r\n"
                         b"250 <r@example.net>, Sender accepted\r\n"
                         b"250 <ann@example.org>, Recipient ok\r\n"
                         b"354 Enter mail, end with <CRLF>.<CRLF>\r\n"
                         b"250 Ok, message saved\r\n"
                         b"221 See ya in cyberspace\r\n")
        [name] = self.spooled()
        self.assertTrue(self.read("mlspool/" + name).endswith(
            b"To: ann@example.org\r\nReply-To: r@example.net\r\nFrom: r@example.net\r\n"
            b"\r\n.dot\r\nbody\r\n"))

    def test_an_overlong_command_line_gets_a_500_reply(self):
        self.start()
        with connect(self.smtp_port) as c:
            read_until(c, b"\r\n")
            c.sendall(b"HELO " + b"x" * 100000 + b"\r\nNOOP\r\n")
            replies = read_until(c, b"NOOP instruction?\r\n")
        self.assertEqual(replies, b"500 Line too long.\r\n250 Why is there an NOOP instruction?\r\n")

    def test_a_client_that_leaves_mid_data_leaves_no_file(self):
        s = self.start()
        with connect(self.smtp_port) as c:
            read_until(c, b"\r\n")
            c.sendall(b"HELO x\r\nMAIL FROM:<a@b>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n")
            read_until(c, b"354 ")
            c.sendall(b"Subject: cut\r\n\r\nhalf of a message")
            time.sleep(0.2)
        s.wait_for("Smtp session abnormally terminated")
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("smtpin"), [])


class Limits(Smtp):
    def test_the_eleventh_connection_is_closed_without_a_reply(self):
        self.start()
        open_ = []
        try:
            for _ in range(10):
                c = connect(self.smtp_port)
                self.assertEqual(read_until(c, b"\r\n"), GREETING)
                open_.append(c)
            extra = connect(self.smtp_port)
            self.assertEqual(extra.recv(100), b"")
            # A place frees up when a session ends.
            last = open_.pop()
            last.sendall(b"QUIT\r\n")
            last.close()
            time.sleep(0.3)
            with connect(self.smtp_port) as again:
                self.assertEqual(read_until(again, b"\r\n"), GREETING)
        finally:
            for c in open_:
                c.close()
            extra.close()

    def test_the_firewall_refuses_a_prevented_address(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN,
                                       "Firewall": {"AllowOrPrevent": "PREVENT"}}))
        self.write("firewall.dat", b"127.0.0.*\r\n")
        s = self.start()
        with connect(self.smtp_port) as c:
            self.assertEqual(c.recv(100), b"")
        s.wait_for("**FIREWALL ALERT**")


class Crash(Smtp):
    def test_kill_during_a_stream_of_data_loses_no_acknowledged_message(self):
        """Four clients send messages as fast as they can; the server is killed mid-stream.
        Every message that got its 250 is in the spool whole; no other .MSG exists but
        complete ones."""
        s = self.start()
        acked = []
        lock = threading.Lock()
        stop = threading.Event()
        body = b"".join(b"line %04d of a message that is long enough to take several reads\r\n" % i
                        for i in range(200))

        def sender(k):
            n = 0
            try:
                with connect(self.smtp_port) as c:
                    read_until(c, b"\r\n")
                    c.sendall(b"HELO k\r\n")
                    read_until(c, b"\r\n")
                    while not stop.is_set():
                        subject = b"Subject: m-%d-%d\r\n" % (k, n)
                        c.sendall(b"MAIL FROM:<a@b>\r\nRCPT TO:<ann@example.org>\r\nDATA\r\n")
                        got = read_until(c, b"354 ")
                        if b"354 " not in got:
                            return
                        c.sendall(subject + b"\r\n" + body + b".\r\n")
                        if b"250 Ok, message saved" not in read_until(c, b"\r\n"):
                            return
                        with lock:
                            acked.append(subject)
                        n += 1
            except OSError:
                return

        threads = [threading.Thread(target=sender, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        time.sleep(1.0)
        s.proc.send_signal(signal.SIGKILL)
        s.proc.wait()
        stop.set()
        for t in threads:
            t.join(10)
        self.assertGreater(len(acked), 0)
        found = {}
        for name in self.spooled():
            data = self.read("mlspool/" + name)
            self.assertTrue(data.endswith(b"\r\n\r\n" + body), name)  # whole, never cut
            subject = re.search(rb"Subject: m-\d+-\d+\r\n", data).group(0)
            found[subject] = found.get(subject, 0) + 1
        for subject in acked:
            self.assertEqual(found.get(subject), 1, subject)
        # The next start removes what the crash left half made: staged copies and data files.
        self.start()
        self.assertEqual([n for n in self.files("mlspool") if not n.endswith(".MSG")], [])
        self.assertEqual(self.files("smtpin"), [])


if __name__ == "__main__":
    unittest.main()
