"""Mail to the Internet as DNS tells it: a small DNS server on loopback ([Dns] Servers) gives
MX, A, AAAA, NXDOMAIN and null MX answers, and aiosmtpd peers on loopback addresses stand in
for the mail exchangers. The preferred exchanger takes the mail, a refusing one gives way to the
next, a domain that takes no mail or does not exist is returned at once, an exchanger that is
this server is skipped, and an exchanger with only an IPv6 address is reached over IPv6."""

import os
import socket
import threading
import time
import unittest

from aiosmtpd.controller import Controller

from dns_server import DnsServer
from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, free_port, ini, record, run_korvane

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")


def message(to):
    return crlf("From: Ann Example <ann@example.org>\nTo: %s\nSubject: Out\n\nHello\n" % to)


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Keeper:
    def __init__(self):
        self.received = []
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.received.append((envelope.mail_from, list(envelope.rcpt_tos)))
        return "250 Message accepted"

    def count(self):
        with self.lock:
            return len(self.received)


class MxRouting(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.peers = {}
        self.controllers = []
        for address in ("127.0.0.1", "127.0.0.3"):
            self.add_peer(address)
        self.dns = DnsServer({
            "two.example": [("MX", 10, "mx1.two.example"), ("MX", 20, "mx2.two.example")],
            "mx1.two.example": [("A", "127.0.0.3")],
            "mx2.two.example": [("A", "127.0.0.1")],
            # The preferred exchanger refuses connections (nobody listens on 127.0.0.2).
            "fall.example": [("MX", 5, "down.fall.example"), ("MX", 50, "up.fall.example")],
            "down.fall.example": [("A", "127.0.0.2")],
            "up.fall.example": [("A", "127.0.0.1")],
            "null.example": [("MX", 0, "")],
            # This server (example.org) is an exchanger: it and those after it are skipped.
            "self.example": [("MX", 5, "mx.self.example"), ("MX", 10, "example.org"),
                             ("MX", 20, "backup.self.example")],
            "mx.self.example": [("A", "127.0.0.3")],
            "backup.self.example": [("A", "127.0.0.1")],
            "loop.example": [("MX", 10, "example.org"), ("MX", 20, "backup.self.example")],
            "noMX.example": [("A", "127.0.0.3")],
        }, missing={"gone.example"}).start()
        domain = dict(READY_DOMAIN, SpoolAllMail="No", SpoolUndeliverableMail="No")
        self.write("korvane.ini", ini({"Domain": domain, "Dns": {"Servers": self.dns.address}})
                   + self.network_section() + b"RemoteSmtpPort=%d\r\n" % self.port)
        self.write("userlist.dat", ANN)

    def add_peer(self, address):
        keeper = Keeper()
        controller = Controller(keeper, hostname=address, port=self.port)
        controller.start()
        self.controllers.append(controller)
        self.peers[address] = keeper

    def tearDown(self):
        super().tearDown()
        for c in self.controllers:
            c.stop()
        self.dns.stop()

    def send(self, *recipients):
        for i, to in enumerate(recipients):
            self.write("mlspool/KV%04d.MSG" % i, message(to))
        s = self.start()
        r = s.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)
        return s

    def wait_until(self, done, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline and not done():
            time.sleep(0.05)
        return done()

    def test_the_preferred_exchanger_then_the_next_when_it_refuses(self):
        s = self.send("bob@two.example", "carl@fall.example", "dora@noMX.example")
        # two.example: the preference-10 host; noMX.example: its own address.
        self.assertTrue(self.wait_until(lambda: self.peers["127.0.0.3"].count() == 2), s.out)
        # fall.example: the first host refuses, the second takes it.
        self.assertTrue(self.wait_until(lambda: self.peers["127.0.0.1"].count() == 1), s.out)
        self.assertEqual(sorted(r[1][0] for r in self.peers["127.0.0.3"].received),
                         ["bob@two.example", "dora@noMX.example"])
        self.assertTrue(self.wait_until(lambda: self.files("mlspool") == []), self.files("mlspool"))
        self.assertTrue(self.dns.asked("two.example", "MX"))
        out = "\n".join(s.out)
        self.assertIn("Attempting TCP Connection to [down.fall.example]", out)
        self.assertIn("Attempting TCP Connection to [up.fall.example]", out)

    def test_a_domain_that_takes_no_mail_or_does_not_exist_is_returned_at_once(self):
        s = self.send("bob@null.example", "carl@gone.example")
        self.assertTrue(self.wait_until(lambda: self.files("mlspool") == []), s.out)
        s.command("process-now")  # converts the returns into mail for ann
        self.assertTrue(self.wait_until(lambda: len(self.files("users/ann")) == 2), s.out)
        texts = b"".join(self.read("users/ann/" + n) for n in self.files("users/ann"))
        self.assertIn(b"Domain null.example accepts no mail (null MX)", texts)
        self.assertIn(b"Domain gone.example does not exist", texts)
        self.assertEqual(self.peers["127.0.0.1"].count() + self.peers["127.0.0.3"].count(), 0)

    def test_an_exchanger_that_is_this_server_and_those_after_it_are_skipped(self):
        s = self.send("bob@self.example", "carl@loop.example")
        self.assertTrue(self.wait_until(lambda: self.peers["127.0.0.3"].count() == 1), s.out)
        self.assertEqual(self.peers["127.0.0.3"].received[0][1], ["bob@self.example"])
        # loop.example has nothing before this server: the message waits, saying why.
        s.wait_for("loops back to this server")
        self.assertTrue(self.wait_until(
            lambda: "KV0001.QST" in self.files("mlspool")), self.files("mlspool"))
        self.assertIn(b"loops back to this server", self.read("mlspool/KV0001.QST"))
        self.assertEqual(self.peers["127.0.0.1"].count(), 0)
        # The queue list shows it with its attempt and its error.
        r = run_korvane("--home", self.home, "queue", "list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"carl@loop.example", r.stdout)
        self.assertIn(b"loops back", r.stdout)

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback")
    def test_an_exchanger_with_an_ipv6_address_is_reached_over_ipv6(self):
        self.add_peer("::1")
        self.dns.set("six.example", [("MX", 10, "mx.six.example")])
        self.dns.set("mx.six.example", [("AAAA", "::1")])
        s = self.send("bob@six.example")
        self.assertTrue(self.wait_until(lambda: self.peers["::1"].count() == 1), s.out)
        self.assertIn("Host [mx.six.example] resolved to [::1]", "\n".join(s.out))


class Ipv6Listeners(HomeTestCase):
    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback")
    def test_smtp_and_pop3_over_ipv6_loopback_with_the_trace_line_tagged(self):
        import poplib
        import smtplib
        self.write("userlist.dat", ANN)
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}) + (
            "[Network]\r\nSmtpPort=%d\r\nPopPort=%d\r\nListenAddress=127.0.0.1, ::1\r\n"
            % (self.smtp_port, self.pop_port)).encode())
        s = self.start()
        with smtplib.SMTP("::1", self.smtp_port, timeout=10) as c:
            c.sendmail("carl@remote.example", ["ann@example.org"], "Subject: six\r\n\r\nHi\r\n")
        s.command("process-now")
        self.assertTrue(len(self.files("users/ann")) == 1, s.out)
        delivered = self.read("users/ann/" + self.files("users/ann")[0])
        self.assertIn(b"[IPv6:::1] by example.org", delivered)
        pop = poplib.POP3("::1", self.pop_port, timeout=10)
        pop.user("ann")
        pop.pass_("secret")
        self.assertEqual(pop.stat()[0], 1)
        pop.quit()


class ThisServerByAddress(HomeTestCase):
    """Mail exchangers compared with this server by address: the server listens on
    127.0.0.1 at the port it also sends to, so an exchanger that resolves to 127.0.0.1
    ("localhost", or any name) is this server. It and every exchanger of equal or higher
    preference value are left out; the peers on 127.0.0.3 and 127.0.0.4 stand for others."""

    def setUp(self):
        super().setUp()
        self.controllers = []
        self.peers = {}
        for address in ("127.0.0.3", "127.0.0.4"):
            keeper = Keeper()
            controller = Controller(keeper, hostname=address, port=self.smtp_port)
            controller.start()
            self.controllers.append(controller)
            self.peers[address] = keeper
        self.dns = DnsServer({
            # The best is another host, this server (as localhost) the second: the third is
            # never tried, even when the first is down.
            "near.example": [("MX", 10, "down.near.example"), ("MX", 20, "localhost"),
                             ("MX", 30, "far.near.example")],
            "down.near.example": [("A", "127.0.0.5")],
            "far.near.example": [("A", "127.0.0.4")],
            # This server under a name of its own is the best: nothing is tried.
            "self.example": [("MX", 10, "box.self.example"), ("MX", 20, "far.self.example")],
            "box.self.example": [("A", "127.0.0.1")],
            "far.self.example": [("A", "127.0.0.4")],
            # Another host first, which takes the mail.
            "fine.example": [("MX", 10, "mx.fine.example"), ("MX", 20, "box.self.example")],
            "mx.fine.example": [("A", "127.0.0.3")],
            # Fourteen exchangers of four addresses each, none answering: ten hosts are asked
            # about and tried, two addresses of each.
            "many.x": [("MX", i, "m%d.x" % i) for i in range(14)],
        }).start()
        for i in range(14):
            self.dns.set("m%d.x" % i, [("A", "127.0.1.%d" % (4 * i + k)) for k in range(4)])
        domain = dict(READY_DOMAIN, SpoolAllMail="No", SpoolUndeliverableMail="No")
        self.write("korvane.ini", ini({"Domain": domain, "Dns": {"Servers": self.dns.address}})
                   + self.network_section() + b"RemoteSmtpPort=%d\r\n" % self.smtp_port)
        self.write("userlist.dat", ANN)

    def tearDown(self):
        super().tearDown()
        for c in self.controllers:
            c.stop()
        self.dns.stop()

    def queued_with(self, name, text):
        path = self.path("mlspool", name)
        return os.path.exists(path) and text in self.read("mlspool/" + name)

    def test_an_exchanger_that_resolves_to_this_server_is_left_out_with_those_behind_it(self):
        for i, to in enumerate(("bob@near.example", "carl@self.example", "dora@fine.example")):
            self.write("mlspool/KV%04d.MSG" % i, message(to))
        s = self.start()
        self.assertEqual(s.command("process-now").returncode, 0)
        deadline = time.time() + 20
        while time.time() < deadline and not (
                self.peers["127.0.0.3"].count() == 1 and self.queued_with(
                    "KV0000.QST", b"down.near.example") and self.queued_with(
                    "KV0001.QST", b"loops back to this server")):
            time.sleep(0.05)
        self.assertEqual(self.peers["127.0.0.3"].received[0][1], ["dora@fine.example"])
        self.assertTrue(self.queued_with("KV0000.QST", b"down.near.example"), s.out)
        self.assertTrue(self.queued_with("KV0001.QST", b"loops back to this server"), s.out)
        out = "\n".join(s.out)
        self.assertIn("Attempting TCP Connection to [down.near.example]", out)
        for never in ("[localhost]", "[far.near.example]", "[box.self.example]",
                      "[far.self.example]"):
            self.assertNotIn("Attempting TCP Connection to " + never, out)
        self.assertEqual(self.peers["127.0.0.4"].count(), 0)
        # This server never took a message from itself.
        self.assertEqual(sorted(n for n in self.files("mlspool") if n.endswith(".MSG")),
                         ["KV0000.MSG", "KV0001.MSG"])

    def test_a_huge_mx_set_costs_ten_hosts_and_two_addresses_each(self):
        self.write("mlspool/KV0000.MSG", message("bob@many.x"))
        s = self.start()
        self.assertEqual(s.command("process-now").returncode, 0)
        deadline = time.time() + 30
        while time.time() < deadline and not self.queued_with("KV0000.QST", b"Attempts="):
            time.sleep(0.05)
        self.assertTrue(self.queued_with("KV0000.QST", b"Attempts="), s.out)
        out = "\n".join(s.out)
        self.assertEqual(out.count("Attempting TCP Connection to [m"), 10, out)
        self.assertEqual(out.count("] resolved to [127.0.1."), 20, out)
        with self.dns.lock:
            asked = {name for name, qtype in self.dns.questions if qtype == 1}
        self.assertEqual(len(asked), 10, asked)


if __name__ == "__main__":
    unittest.main()
