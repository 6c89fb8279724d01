"""POP3 service of the real server: poplib and curl read, keep and delete the files of a
mailbox; the mailbox lock; clients that disconnect early or never read."""

import os
import poplib
import re
import shutil
import smtplib
import socket
import subprocess
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "pw")

# Lines that begin with a period, a lone period among them, must come back as they are.
DOTTED = crlf("From: mary@example.net\nTo: ann@example.org\nSubject: dots\n\n"
              ".leading\n.\n..two\nlast line\n")
PLAIN = crlf("From: mary@example.net\nTo: ann@example.org\nSubject: plain\n\nline 1\nline 2\n"
             "line 3\n")


def lines(data):
    return data.split(b"\r\n")[:-1]


class PopService(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN + BOB)
        self.write("users/ann/KV0000.MSG", DOTTED)
        self.write("users/ann/KV0001.MSG", PLAIN)
        self.server = self.start()

    def login(self, user="ann", password="secret"):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user(user)
        client.pass_(password)
        return client

    def lock_gone(self, mailbox="ann", timeout=5.0):
        lock = self.path("users", mailbox, "poplock.lck")
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not os.path.exists(lock):
                return True
            time.sleep(0.05)
        return False

    def messages_left(self, expected, mailbox="ann"):
        # Deleted messages leave in the same turn of the server's loop as the sign-off, which
        # the client may read first: the mailbox's messages once they are as expected (or 5 s).
        deadline = time.time() + 5.0
        while True:
            left = [n for n in self.files("users/" + mailbox) if n.endswith(".MSG")]
            if left == expected or time.time() > deadline:
                return left
            time.sleep(0.02)

    def test_poplib_reads_and_deletes(self):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        self.assertRegex(client.getwelcome(),
                         rb"^\+OK example\.org Pop service ready using .+ at .+")
        self.assertEqual(client.user("ann"), b"+OK ann... Recipient ok")
        self.assertEqual(client.pass_("secret"),
                         b"+OK ann's mailbox has 2 total messages (%d octets)."
                         % (len(DOTTED) + len(PLAIN)))
        self.assertTrue(os.path.exists(self.path("users/ann/poplock.lck")))
        self.assertEqual(client.stat(), (2, len(DOTTED) + len(PLAIN)))
        names = os.listdir(self.path("users/ann"))
        order = [n for n in names if n.endswith(".MSG")]  # the directory's own order
        body = {"KV0000.MSG": DOTTED, "KV0001.MSG": PLAIN}
        _, listing, _ = client.list()
        self.assertEqual(listing, [b"%d %d" % (i + 1, len(body[n])) for i, n in enumerate(order)])
        _, ids, _ = client.uidl()
        self.assertEqual([i.split()[1].split(b"-")[0] for i in ids],
                         [n.encode() for n in order])
        self.assertEqual(len(set(ids)), 2)
        for i, name in enumerate(order):
            _, got, octets = client.retr(i + 1)
            self.assertEqual(got, lines(body[name]))
        dotted = order.index("KV0000.MSG") + 1
        _, top, _ = client.top(dotted, 2)
        self.assertEqual(top, lines(DOTTED)[:6])
        self.assertEqual(client.dele(dotted), b"+OK message %d deleted" % dotted)
        self.assertEqual(client.quit(),
                         b"+OK ann example.org Pop Server signing off (1 messages left)")
        self.assertTrue(self.lock_gone())
        self.assertEqual(self.messages_left(["KV0001.MSG"]), ["KV0001.MSG"])
        self.server.settle()
        out = self.server.out
        self.assertTrue(any(line.endswith("] PASS ******") for line in out))
        self.assertFalse(any("secret" in line for line in out))
        self.assertTrue(any("] Pop session complete, " in line for line in out))

    def test_rset_keeps_the_messages_and_a_wrong_password_is_refused(self):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user("ann")
        with self.assertRaises(poplib.error_proto) as refused:
            client.pass_("Secret")
        self.assertEqual(refused.exception.args[0], b"-ERR invalid password!")
        self.assertFalse(os.path.exists(self.path("users/ann/poplock.lck")))
        client.pass_("secret")
        client.dele(1)
        client.dele(2)
        self.assertEqual(client.stat(), (0, 0))
        client.rset()
        self.assertEqual(client.stat()[0], 2)
        client.quit()
        self.assertTrue(self.lock_gone())
        self.assertEqual(self.files("users/ann"), ["KV0000.MSG", "KV0001.MSG"])

    def test_a_locked_mailbox_refuses_a_second_session(self):
        first = self.login()
        second = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        second.user("ann")
        with self.assertRaises(poplib.error_proto) as locked:
            second.pass_("secret")
        self.assertEqual(locked.exception.args[0], b"-ERR maildrop already locked")
        self.assertEqual(second.file.readline(), b"")  # the server ended that session
        second.close()
        self.assertEqual(first.stat()[0], 2)
        first.quit()
        self.assertTrue(self.lock_gone())
        self.login().quit()

    def test_an_early_disconnect_leaves_no_lock(self):
        client = self.login()
        self.assertTrue(os.path.exists(self.path("users/ann/poplock.lck")))
        client.dele(1)
        client.file.close()
        client.sock.close()
        self.assertTrue(self.lock_gone())
        self.assertEqual(self.files("users/ann"), ["KV0000.MSG", "KV0001.MSG"])

    def curl(self, *args):
        url = "pop3://127.0.0.1:%d/" % self.pop_port
        return subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-u", "ann:secret",
                               *[a.replace("URL/", url) for a in args]],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)

    def test_curl_lists_retrieves_and_deletes(self):
        order = [n for n in os.listdir(self.path("users/ann")) if n.endswith(".MSG")]
        body = {"KV0000.MSG": DOTTED, "KV0001.MSG": PLAIN}
        listed = self.curl("URL/")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout, b"".join(b"%d %d\r\n" % (i + 1, len(body[n]))
                                                 for i, n in enumerate(order)))
        for i, name in enumerate(order):
            got = self.curl("URL/%d" % (i + 1))
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, body[name])
        self.assertTrue(self.lock_gone())
        deleted = self.curl("-X", "DELE", "-I", "URL/1")
        self.assertEqual(deleted.returncode, 0, deleted.stderr)
        self.assertTrue(self.lock_gone())
        self.assertEqual(self.messages_left(sorted(order[1:])), sorted(order[1:]))

    @unittest.skipUnless(shutil.which("mpop"), "mpop is not installed")
    def test_mpop_pipelines_retrievals_and_deletions(self):
        # CAPA offers PIPELINING, so mpop sends its commands in batches without waiting for
        # each answer; every message must arrive once and whole, and all be deleted.
        for i in range(2, 300):
            self.write("users/ann/KV%04d.MSG" % i,
                       crlf("From: m@example.net\nSubject: m%03d\n\n.dot %d\n" % (i, i)))
        client = self.login()
        self.assertIn("PIPELINING", client.capa())
        client.quit()
        self.assertTrue(self.lock_gone())
        config = self.path("mpoprc")
        with open(config, "w") as f:
            f.write("account default\nhost 127.0.0.1\nport %d\ntls off\nauth user\n"
                    "user ann\npassword secret\npipelining on\nuidls_file %s\n"
                    "delivery mbox %s\n" % (self.pop_port, self.path("mpop.uidls"),
                                             self.path("mpop.mbox")))
        os.chmod(config, 0o600)
        r = subprocess.run(["mpop", "-C", config, "-q"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("mpop.mbox"), "rb") as f:
            got = f.read()
        self.assertEqual(sorted(re.findall(rb"Subject: m(\d+)", got)),
                         [b"%03d" % i for i in range(2, 300)])
        self.assertEqual(got.count(b"\n.dot "), 298)
        self.assertTrue(self.lock_gone())
        self.assertEqual(self.messages_left([]), [])

    def test_a_client_that_never_reads_holds_up_nobody(self):
        big = crlf("Subject: big\n\n") + b"".join(b".line %07d\r\n" % i for i in range(1500000))
        self.write("users/ann/KV0002.MSG", big)
        self.write("users/bob/KV0000.MSG", PLAIN)

        def rss():
            with open("/proc/%d/status" % self.server.proc.pid) as status:
                return int([l for l in status if l.startswith("VmRSS:")][0].split()[1])

        stalled = socket.create_connection(("127.0.0.1", self.pop_port), timeout=10)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.sendall(b"USER ann\r\nPASS secret\r\n")
        time.sleep(0.3)
        before = rss()
        number = [n for n in os.listdir(self.path("users/ann")) if n.endswith(".MSG")].index(
            "KV0002.MSG") + 1
        stalled.sendall(b"RETR %d\r\n" % number + b"NOOP\r\n" * 20000)
        time.sleep(1.0)
        # Another user is served in full meanwhile.
        other = self.login("bob", "pw")
        self.assertEqual(other.retr(1)[1], lines(PLAIN))
        other.quit()
        # The server did not take the message, or the commands, into memory.
        self.assertLess(rss() - before, 4 * 1024)
        stalled.close()
        self.assertTrue(self.lock_gone())
        self.assertEqual(len(self.files("users/ann")), 3)


class RoutedMail(HomeTestCase):
    def test_a_routed_message_comes_back_through_poplib(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)
        s = self.start()
        self.write("mlspool/KV0000.MSG", DOTTED)
        self.assertEqual(s.command("process-now").returncode, 0)
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user("ann")
        client.pass_("secret")
        _, got, _ = client.retr(1)
        head, body = DOTTED.split(b"\r\n\r\n", 1)
        self.assertEqual(got[:3], lines(head + b"\r\n"))
        self.assertEqual(got[got.index(b"") + 1:], lines(body))
        client.quit()


TRACE = re.compile(rb"^Recieved: from .* \[127\.0\.0\.1\] by example\.org \[[0-9.]+\]; .*$")


class RoundTrip(HomeTestCase):
    """Mail sent over SMTP, routed, and read back over POP3 arrives as it was sent, apart from
    the lines the server adds to the header."""

    ORIGINAL = crlf("From: Mary <mary@example.net>\nTo: Ann <ann@example.org>\n"
                    "Subject: round trip\nMessage-Id: <rt@example.net>\n\n"
                    ".starts with a dot\n..two dots\n.\nTo whom it may concern\n"
                    "a line \xe9 in latin-1\nlast line\n")

    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)
        self.server = self.start()

    def assertArrivedUnchanged(self, got):
        head, _, body = self.ORIGINAL.partition(b"\r\n\r\n")
        got_head, _, got_body = got.partition(b"\r\n\r\n")
        self.assertEqual(got_body, body)
        got_lines = got_head.split(b"\r\n")
        self.assertRegex(got_lines[0], TRACE)
        added = (b"To: ", b"Reply-To: ", b"X-MBF-FILE: ")
        kept = [l for l in got_lines[1:] if not l.startswith(added)]
        self.assertEqual(kept, [l for l in head.split(b"\r\n") if not l.startswith(b"To: ")])
        self.assertIn(b"To: ann@example.org", got_lines)

    def route(self):
        r = self.server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_smtplib_to_poplib(self):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            self.assertEqual(c.sendmail("mary@example.net", ["ann@example.org"], self.ORIGINAL),
                             {})
        self.route()
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user("ann")
        client.pass_("secret")
        self.assertEqual(client.stat()[0], 1)
        _, got, _ = client.retr(1)
        self.assertArrivedUnchanged(b"".join(line + b"\r\n" for line in got))
        client.dele(1)
        client.quit()
        # The session ends on the server's side just after its last reply.
        deadline = time.time() + 5
        while self.files("users/ann") and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.files("users/ann"), [])

    def test_curl_to_curl(self):
        sent = subprocess.run(["curl", "-sS", "--max-time", "20",
                               "--url", "smtp://127.0.0.1:%d" % self.smtp_port,
                               "--mail-from", "mary@example.net", "--mail-rcpt", "ann@example.org",
                               "--upload-file", "-"],
                              input=self.ORIGINAL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.route()
        got = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "ann:secret",
                              "pop3://127.0.0.1:%d/1" % self.pop_port],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertArrivedUnchanged(got.stdout)


if __name__ == "__main__":
    unittest.main()
