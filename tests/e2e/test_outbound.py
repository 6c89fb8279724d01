"""Mail for other hosts, sent by the real server to a real SMTP peer (aiosmtpd) on loopback:
delivery byte for byte, a refusal returned to the sender, a deferral delivered at a later run,
the gateway fallback, a sender that is empty once bare, and a server killed in the middle of
sending (once: the message goes at the next start; every time: the message is set aside)."""

import asyncio
import os
import smtplib
import socket
import threading
import time
import unittest

from aiosmtpd.controller import Controller

from korvane_e2e import run_korvane, HomeTestCase, READY_DOMAIN, crlf, free_port, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")

# Lines that begin with a period, a lone period among them, and a last line without an end.
BODY = "Dots follow\n.\n..two\n.leading\nmiddle . line\n.\nlast line"


def message(to, body=BODY, sender="Ann Example <ann@example.org>"):
    return crlf("From: %s\nTo: %s\nSubject: Outbound\n\n%s" % (sender, to, body))


class Peer:
    """The remote host: aiosmtpd, refusing recipients that begin with "refuse", deferring those
    that begin with "defer" while `defer` is set, and keeping every message it takes."""

    def __init__(self):
        self.defer = True
        self.received = []
        self.lock = threading.Lock()
        self.gate = None  # a threading.Event: recipients wait for it while it is not set

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        while self.gate is not None and not self.gate.is_set():
            await asyncio.sleep(0.01)
        if address.startswith("refuse"):
            return "550 5.1.1 No such user here"
        if address.startswith("defer") and self.defer:
            return "451 4.7.1 Greylisted, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.received.append((envelope.mail_from, list(envelope.rcpt_tos),
                                  envelope.original_content))
        return "250 Message accepted for delivery"

    def messages(self):
        with self.lock:
            return list(self.received)


class StallingPeer:
    """A host that greets and takes the envelope and the data, and then never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5)
        self.port = self.sock.getsockname()[1]
        self.data_seen = threading.Event()
        self.conns = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        self.conns.append(conn)
        conn.sendall(b"220 stalling peer\r\n")
        got = b""
        answers = [b"250 hello\r\n", b"250 ok\r\n", b"250 ok\r\n", b"354 go ahead\r\n"]
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            got += chunk
            while answers and got.count(b"\r\n") >= 5 - len(answers):
                conn.sendall(answers.pop(0))
            if not answers and got.endswith(b"\r\n.\r\n"):
                self.data_seen.set()
                return  # holds the connection open and says nothing more

    def close(self):
        for c in self.conns:
            c.close()
        self.sock.close()


class Outbound(HomeTestCase):
    spool_all = "Yes"

    def setUp(self):
        super().setUp()
        self.peer = Peer()
        self.peer_port = free_port()
        self.controller = Controller(self.peer, hostname="127.0.0.1", port=self.peer_port)
        self.controller.start()
        self.configure(self.peer_port)
        self.write("userlist.dat", ANN)

    def tearDown(self):
        super().tearDown()
        self.controller.stop()

    def configure(self, remote_port):
        domain = dict(READY_DOMAIN, GatewayName="127.0.0.1", SpoolAllMail=self.spool_all,
                      SpoolUndeliverableMail="Yes")
        self.write("korvane.ini", ini({"Domain": domain}) + self.network_section()
                   + b"RemoteSmtpPort=%d\r\n" % remote_port)

    def run_queue(self, server):
        r = server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)

    def wait_until(self, done, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if done():
                return True
            time.sleep(0.05)
        return done()

    def spool(self):
        return self.files("mlspool")


class Delivery(Outbound):
    def test_message_arrives_byte_for_byte_and_leaves_the_spool(self):
        s = self.start()
        sent = message("bob@remote.example")
        self.write("mlspool/KV0000.MSG", sent)
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: self.peer.messages()), s.out)
        mail_from, rcpt_tos, content = self.peer.messages()[0]
        self.assertEqual(mail_from, "ann@example.org")  # the bare address
        self.assertEqual(rcpt_tos, ["bob@remote.example"])
        # The file ends without a line end; the peer keeps the one the terminator needs.
        self.assertEqual(content, sent + b"\r\n")
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())
        s.wait_for("Smtp session successful")
        self.assertIn("Transfer Complete.", "\n".join(s.out))
        self.assertEqual(len(self.peer.messages()), 1)

    def test_refused_recipient_is_returned_with_the_transcript(self):
        s = self.start()
        sent = message("refuse-me@remote.example", body="Hello\n.\nbye\n")
        self.write("mlspool/KV0000.MSG", sent)
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: self.files("rawfiles") != []), s.out)
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())
        raw = self.read("rawfiles/" + self.files("rawfiles")[0])
        head = crlf("From <Korvane@example.org>\nTo <ann@example.org>\nSubject <Returned Mail>\n"
                    "Auto-Submitted <auto-generated>\n\n"
                    "   The following message had delivery problems.  This message has been \n"
                    "   removed from the outbound queue.\n\n[Smtp Session]\n")
        self.assertTrue(raw.startswith(head), raw)
        self.assertIn(b"550 5.1.1 No such user here\r\n", raw)
        # The refusal was answered with QUIT, never with a reply line of a server.
        self.assertRegex(raw, rb"550 5.1.1 No such user here\r\n\[-?\d+\] QUIT\r\n")
        self.assertNotIn(b"503 ", raw)
        self.assertTrue(raw.endswith(b"\r\n[Original Message Follows]\r\n" + sent), raw)
        self.assertEqual(self.peer.messages(), [])

        # The next run converts the return into mail in the sender's mailbox, marked as the
        # server's own.
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: self.files("users/ann") != []), s.out)
        returned = self.read("users/ann/" + self.files("users/ann")[0])
        self.assertIn(b"Subject: Returned Mail\r\n", returned)
        self.assertIn(b"Auto-Submitted: auto-generated\r\n", returned)
        self.assertIn(b"550 5.1.1 No such user here", returned)

    def test_messages_for_one_next_hop_share_a_connection(self):
        s = self.start()
        for i in range(5):
            self.write("mlspool/KV%04d.MSG" % i, message("bob%d@remote.example" % i))
        # The peer holds the first recipient until the run has handed out every message: on a
        # slow machine the session could otherwise finish its first message and leave before
        # the pass reaches the next one.
        self.peer.gate = threading.Event()
        self.run_queue(s)
        self.peer.gate.set()
        self.assertTrue(self.wait_until(lambda: len(self.peer.messages()) == 5), s.out)
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())
        out = "\n".join(s.out)
        self.assertEqual(out.count("] EHLO example.org"), 1)  # one connection
        self.assertEqual(out.count("] RSET"), 4)  # between the messages
        self.assertEqual(out.count("] QUIT"), 1)

    def test_deferred_recipient_stays_queued_and_goes_at_a_later_run(self):
        s = self.start()
        sent = message("defer-me@remote.example")
        self.write("mlspool/KV0000.MSG", sent)
        self.run_queue(s)
        s.wait_for("451 4.7.1 Greylisted")
        s.wait_for("stays queued for a later run")
        # Its failed attempt is counted, and the next one is not due before the schedule says.
        self.assertTrue(self.wait_until(lambda: self.spool() == ["KV0000.MSG", "KV0000.QST"]),
                        self.spool())
        state = self.read("mlspool/KV0000.QST")
        self.assertIn(b"Attempts=1\r\n", state)
        self.assertIn(b"LastError=451 4.7.1 Greylisted", state)
        self.assertEqual(self.files("rawfiles"), [])
        self.peer.defer = False
        self.run_queue(s)
        self.assertEqual(self.peer.messages(), [])

        # The operator makes it due: the next run sends it, and its state goes with it.
        r = run_korvane("--home", self.home, "queue", "retry", "all")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: self.peer.messages()), s.out)
        self.assertEqual(self.peer.messages()[0][2], sent + b"\r\n")
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())
        self.assertEqual(self.files("rawfiles"), [])


class Fallback(Outbound):
    spool_all = "No"

    def test_refused_connection_goes_to_the_gateway(self):
        s = self.start()
        # Nobody listens on 127.0.0.2 at the remote port: the gateway host takes the message.
        sent = message("bob@127.0.0.2")
        self.write("mlspool/KV0000.MSG", sent)
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: self.peer.messages()), s.out)
        self.assertEqual(self.peer.messages()[0][1], ["bob@127.0.0.2"])
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())
        self.assertIn("Attempting TCP Connection to [127.0.0.1]", "\n".join(s.out))


class KilledWhileSending(Outbound):
    def test_nothing_is_lost_when_the_server_dies_mid_session(self):
        stall = StallingPeer()
        self.addCleanup(stall.close)
        self.configure(stall.port)
        s = self.start()
        sent = message("bob@remote.example")
        self.write("mlspool/KV0000.MSG", sent)
        self.run_queue(s)
        self.assertTrue(stall.data_seen.wait(20), s.out)
        # The whole message is out, the peer never answers: it is still the server's, locked,
        # with the marker of an attempt that has not finished.
        self.assertEqual(self.spool(), ["KV0000.LCK", "KV0000.MSG", "KV0000.TRY"])
        s.proc.kill()
        s.proc.wait()
        s.stop()

        self.configure(self.peer_port)
        s2 = self.start()
        self.run_queue(s2)
        self.assertTrue(self.wait_until(lambda: self.peer.messages()), s2.out)
        self.assertEqual(self.peer.messages()[0][2], sent + b"\r\n")
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())

    def test_a_message_the_server_never_finishes_sending_goes_back_to_its_sender(self):
        # As if the message itself stopped the server each time it was sent: after three
        # attempts that never finished it is returned instead of stopping the server again.
        sent = message("bob@remote.example")
        self.write("mlspool/KV0000.MSG", sent)
        for _ in range(3):
            stall = StallingPeer()
            self.addCleanup(stall.close)
            self.configure(stall.port)
            s = self.start()
            self.run_queue(s)
            self.assertTrue(stall.data_seen.wait(20), s.out)
            s.proc.kill()
            s.proc.wait()
            s.stop()

        self.configure(self.peer_port)
        s = self.start()
        self.run_queue(s)
        s.wait_for("3 attempts to send it never finished (the server stopped during each); "
                   "it is returned to its sender as <rawfiles/KV")
        self.assertEqual(self.spool(), [])
        self.assertEqual(self.files("badmsgs"), [])
        self.assertEqual(self.peer.messages(), [])
        # The next run converts the return into mail for ann, the sender.
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: self.files("users/ann")), s.out)
        returned = self.read("users/ann/" + self.files("users/ann")[0])
        self.assertIn(b"never finished", returned)
        self.assertIn(b"To: bob@remote.example", returned)
        self.assertIsNone(s.proc.poll())


class NullSender(Outbound):
    def test_a_sender_that_is_empty_once_bare_goes_out_as_the_null_path(self):
        s = self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.ehlo("client.example")
            self.assertEqual(c.docmd("MAIL FROM:<<<>>>")[0], 250)
            self.assertEqual(c.docmd("RCPT TO:<bob@remote.example>")[0], 250)
            self.assertEqual(c.data(crlf("Subject: no sender\n\nHello\n"))[0], 250)
        # The same from a header of a message dropped into the spool.
        self.write("mlspool/IN0001.MSG",
                   crlf("From: <<>>\nTo: carl@remote.example\nSubject: x\n\nHi\n"))
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: len(self.peer.messages()) == 2), s.out)
        # aiosmtpd shows the null reverse path as "<>".
        self.assertEqual([m[0] for m in self.peer.messages()], ["<>", "<>"])
        self.assertEqual(sorted(m[1][0] for m in self.peer.messages()),
                         ["bob@remote.example", "carl@remote.example"])
        self.assertTrue(self.wait_until(lambda: self.spool() == []), self.spool())
        self.assertIn("MAIL From: <>", "\n".join(s.out))
        # The server lives on and takes the next run.
        self.run_queue(s)
        self.assertIsNone(s.proc.poll())


if __name__ == "__main__":
    unittest.main()
