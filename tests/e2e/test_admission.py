"""Admission of sessions on the real server: clients from one address that connect and idle,
or trickle a byte a second, leave room for everyone else on both ports; clients that quit
and reconnect at once are all greeted, and the kernel drops none of their connections.
Sockets that take every place (idle from two addresses, one from each of ten addresses, or
half-made TLS handshakes) hold them only seconds while places are scarce, and never stop the
queue run from sending; a client that sends NOOP now and then is ended all the same."""

import os
import shutil
import smtplib
import socket
import subprocess
import threading
import time
import unittest

from aiosmtpd.controller import Controller

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, free_port, ini, record
from test_tls import make_certificates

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


class Peer:
    """The remote host: keeps every message it takes."""

    def __init__(self):
        self.received = []
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.received.append((envelope.mail_from, list(envelope.rcpt_tos)))
        return "250 Message accepted for delivery"

    def messages(self):
        with self.lock:
            return list(self.received)


# The start of a TLS ClientHello: a record header announcing 512 bytes, and a few of them.
HALF_HELLO = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"


class LockOut(HomeTestCase):
    """Ten places ([Network] MaxSessions=10 in this home), an SMTPS port, and a peer that
    takes the mail for other domains (the gateway host)."""

    def setUp(self):
        super().setUp()
        make_certificates(self.home)
        self.smtps_port = free_port()
        self.peer = Peer()
        self.peer_port = free_port()
        self.controller = Controller(self.peer, hostname="127.0.0.1", port=self.peer_port)
        self.controller.start()
        domain = dict(READY_DOMAIN, GatewayName="127.0.0.1", SpoolAllMail="Yes")
        security = {"CertificateFile": "server.pem", "KeyFile": "server.key",
                    "SmtpsPort": str(self.smtps_port)}
        self.write("korvane.ini", ini({"Domain": domain, "Security": security})
                   + self.network_section() + b"RemoteSmtpPort=%d\r\n" % self.peer_port)
        self.write("userlist.dat", ANN)
        self.server = self.start()
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()
        super().tearDown()
        self.controller.stop()

    def hold(self, addresses, port, first=b""):
        """One connection from each address to port, each sending first and then nothing."""
        for address in addresses:
            s = connect_from(address, port)
            if first:
                s.sendall(first)
            self.held.append(s)
        # Every place is taken once the server has them all.
        time.sleep(0.5)

    def send_out_and_in(self, limit):
        """While the places are held: a queue run sends a message for another domain at once,
        and a client from an address of its own, trying again while it is refused, gets its
        message in within limit seconds."""
        self.assertIsNotNone(connect_refused(self.smtp_port, "127.0.0.40"),
                             "every place should be taken")
        self.write("mlspool/.drop.tmp",
                   crlf("From: ann@example.org\nTo: bob@remote.example\nSubject: out\n\nx\n"))
        os.rename(self.path("mlspool/.drop.tmp"), self.path("mlspool/OUT1.MSG"))
        started = time.time()
        self.assertEqual(self.server.command("process-now").returncode, 0)
        while not self.peer.messages() and time.time() - started < 10:
            time.sleep(0.05)
        self.assertEqual(self.peer.messages(), [("ann@example.org", ["bob@remote.example"])])

        started = time.time()
        tries = 0
        while True:
            tries += 1
            try:
                with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10,
                                  source_address=("127.0.0.40", 0)) as smtp:
                    smtp.sendmail("mary@example.net", ["ann@example.org"], MESSAGE)
                break
            except (OSError, smtplib.SMTPException):
                self.assertLess(time.time() - started, limit, "still locked out")
                time.sleep(0.5)
        self.assertGreater(tries, 1)  # it was refused while the places were held
        self.assertLess(time.time() - started, limit)
        self.server.settle()
        self.assertTrue(any("while fewer than a fifth of the session places are free" in line
                            for line in self.server.out))

    def test_five_idle_sockets_from_each_of_two_addresses(self):
        self.hold(["127.0.0.2"] * 5 + ["127.0.0.3"] * 5, self.smtp_port)
        self.send_out_and_in(40)  # 30 s to a first command

    def test_one_idle_socket_from_each_of_ten_addresses(self):
        self.hold(["127.0.0.%d" % n for n in range(10, 20)], self.smtp_port)
        self.send_out_and_in(40)

    def test_ten_half_made_tls_handshakes(self):
        self.hold(["127.0.0.2"] * 5 + ["127.0.0.3"] * 5, self.smtps_port, HALF_HELLO)
        self.send_out_and_in(20)  # 10 s for a handshake

    def test_a_client_that_sends_noop_now_and_then_is_ended_while_places_are_scarce(self):
        # Eight clients with a transaction open keep their places; one more makes nine of ten.
        for n in range(8):
            s = connect_from("127.0.0.%d" % (2 + n // 4), self.smtp_port)
            self.assertTrue(greeting(s).startswith(b"220"))
            s.sendall(b"HELO busy\r\n")
            self.assertTrue(greeting(s).startswith(b"250"))
            s.sendall(b"MAIL FROM:<m@example.net>\r\n")
            self.assertTrue(greeting(s).startswith(b"250"))
            self.held.append(s)
        noop = connect_from("127.0.0.9", self.smtp_port)
        self.held.append(noop)
        self.assertTrue(greeting(noop).startswith(b"220"))
        noop.sendall(b"HELO idler\r\n")
        self.assertTrue(greeting(noop).startswith(b"250"))
        started = time.time()
        answered = 0
        while time.time() - started < 50:
            time.sleep(2)
            try:
                noop.sendall(b"NOOP\r\n")
                if not greeting(noop).startswith(b"250"):
                    break
            except OSError:
                break
            answered += 1
        ended = time.time() - started
        # Ten NOOPs restart its ten seconds; the ones after them do not.
        self.assertGreaterEqual(answered, 10)
        self.assertLess(ended, 45)
        # The clients with a transaction open are still there.
        for s in self.held[:8]:
            s.sendall(b"NOOP\r\n")
            self.assertTrue(greeting(s).startswith(b"250"))


def connect_refused(port, address):
    """True when a connection from address is closed without a greeting; None when greeted."""
    s = connect_from(address, port)
    try:
        return True if not greeting(s) else None
    except OSError:
        return True
    finally:
        s.close()


if __name__ == "__main__":
    unittest.main()
