"""Admission of sessions on the real server: clients from one address that connect and idle,
or trickle a byte a second, leave room for everyone else on both ports; clients that quit
and reconnect at once are all greeted, and the kernel drops none of their connections."""

import shutil
import smtplib
import socket
import subprocess
import threading
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
MESSAGE = b"From: mary@example.net\r\nTo: ann@example.org\r\nSubject: hi\r\n\r\nHello\r\n"


def listen_overflows():
    """The kernel's count of connections dropped from full listen queues; None without nstat."""
    if not shutil.which("nstat"):
        return None
    out = subprocess.run(["nstat", "-az", "TcpExtListenOverflows"], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] == "TcpExtListenOverflows":
            return int(parts[1])
    return 0


def connect_from(address, port):
    s = socket.socket()
    s.settimeout(10)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def greeting(sock):
    """The first line the server sends; empty when it closes without a word."""
    data = b""
    while not data.endswith(b"\n"):
        chunk = sock.recv(512)
        if not chunk:
            break
        data += chunk
    return data


class Admission(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)
        self.server = self.start()

    def assert_served_from(self, address):
        """A client of address gets its mail in over SMTP and logs in over POP3, in seconds."""
        started = time.time()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10,
                          source_address=(address, 0)) as smtp:
            smtp.sendmail("mary@example.net", ["ann@example.org"], MESSAGE)
        pop = connect_from(address, self.pop_port)
        try:
            self.assertTrue(greeting(pop).startswith(b"+OK"))
            pop.sendall(b"USER ann\r\n")
            self.assertTrue(greeting(pop).startswith(b"+OK"))
            pop.sendall(b"PASS secret\r\n")
            self.assertTrue(greeting(pop).startswith(b"+OK"))
            pop.sendall(b"QUIT\r\n")
            self.assertTrue(greeting(pop).startswith(b"+OK"))
        finally:
            pop.close()
        self.assertLess(time.time() - started, 5)

    def hold(self, count, trickle):
        """count connections from 127.0.0.2, half on each port; a trickling one sends a byte
        of a command every second from a thread until released."""
        socks = []
        for i in range(count):
            s = connect_from("127.0.0.2", self.smtp_port if i % 2 == 0 else self.pop_port)
            socks.append(s)
        stop = threading.Event()

        def drip():
            while not stop.wait(1.0):
                for s in socks:
                    try:
                        s.send(b"N")
                    except OSError:
                        pass
        if trickle:
            threading.Thread(target=drip, daemon=True).start()
        return socks, stop

    def test_one_address_idle_or_trickling_leaves_room_for_others(self):
        for trickle in (False, True):
            with self.subTest(trickle=trickle):
                socks, stop = self.hold(10, trickle)
                try:
                    time.sleep(2.5 if trickle else 0.5)
                    self.assert_served_from("127.0.0.3")
                    greeted = sum(1 for s in socks if greeting(s))
                    self.assertEqual(greeted, 5)  # [Network] MaxSessionsPerAddress
                finally:
                    stop.set()
                    for s in socks:
                        s.close()
                time.sleep(0.5)
        self.server.settle()
        refused = [l for l in self.server.out
                   if "Connection from [127.0.0.2] refused: 5 sessions open from that address"
                   in l]
        self.assertEqual(len(refused), 1)  # once a minute per address

    def test_clients_that_reconnect_at_once_are_all_greeted(self):
        before = listen_overflows()
        errors = []
        left = [300]
        lock = threading.Lock()

        def client():
            while True:
                with lock:
                    if left[0] == 0:
                        return
                    left[0] -= 1
                try:
                    with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=20) as smtp:
                        smtp.sendmail("mary@example.net", ["ann@example.org"], MESSAGE)
                except (OSError, smtplib.SMTPException) as e:
                    with lock:
                        errors.append(repr(e))
        threads = [threading.Thread(target=client) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(errors, [])
        self.assertEqual(len([n for n in self.files("mlspool") if n.endswith(".MSG")]), 300)
        if before is not None:
            self.assertEqual(listen_overflows() - before, 0)


if __name__ == "__main__":
    unittest.main()
