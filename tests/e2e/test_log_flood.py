"""A client cannot flush the server log away: ten thousand pipelined RCPTs that may not be
relayed write a handful of log lines (at most one refusal a second, then one count), and the
session's lines stay within its share of the log, so no generation of the log rotates."""

import os
import re
import socket
import time

from korvane_e2e import HomeTestCase, READY_DOMAIN, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")


class RelayRefusals(HomeTestCase):
    def setUp(self):
        super().setUp()
        # 127.0.0.2 is outside the relay networks.
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN,
                                       "Security": {"RelayNetworks": "127.0.0.1/32"}}))
        self.write("userlist.dat", ANN)

    def test_ten_thousand_refused_rcpts_leave_a_few_lines(self):
        s = self.start()
        n = 10000
        started = time.time()
        with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=60,
                                      source_address=("127.0.0.2", 0)) as c:
            c.sendall(b"EHLO flood\r\nMAIL FROM:<x@flood.example>\r\n")
            c.sendall(b"".join(b"RCPT TO:<victim%d@elsewhere.example>\r\n" % i
                               for i in range(n)) + b"QUIT\r\n")
            replies = b""
            while b"\r\n221 " not in replies:
                chunk = c.recv(1 << 16)
                if not chunk:
                    break
                replies += chunk
        elapsed = time.time() - started
        self.assertEqual(replies.count(b"Relaying denied"), n)
        # The server writes its log lines before it answers a command.
        self.assertEqual(s.command("process-now").returncode, 0)
        log = self.read("logs/korvane.log").decode("latin-1")
        logged = log.count("[SMTP] Relaying to <")
        self.assertGreaterEqual(logged, 1)
        self.assertLessEqual(logged, int(elapsed) + 2, elapsed)
        counted = sum(int(m) for m in re.findall(
            r"\[LOG\] (\d+) more lines caused by \[127\.0\.0\.2\] left out of the log", log))
        self.assertEqual(logged + counted, n)
        # The whole session, transcript included, stays within its share of the log.
        self.assertLess(os.path.getsize(self.path("logs", "korvane.log")), 120 * 1024)
        self.assertFalse(os.path.exists(self.path("logs", "korvane.OLD")))
