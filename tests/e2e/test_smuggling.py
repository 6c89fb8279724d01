"""SMTP smuggling, in and out, through the real server and a next hop that records every byte:
a bare CR or LF in the data of a client outside the relay networks refuses the message with 554
and stores nothing; from a relay client (or with BareLineEnds=Normalize) each becomes CR LF;
and whatever a spool file holds leaves as CR LF lines with their dots doubled, so no receiver,
strict or lenient about line ends, finds an end of the data (and a forged second transaction)
inside a message. Also: an extra 250 from the next hop is never answered with a reply line."""

import os
import socket
import threading
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")

# The sequences that end the data at one receiver or another, and bare line ends alone.
SEQUENCES = [b"\n.\n", b"\r.\r", b"\r.\n", b"\n.\r\n", b"\r\n.\n", b"\r\n.\r", b"\r.\r\n",
             b"\n.\r", b"\n", b"\r"]
# What a forged second transaction behind an early end would say.
FORGED = b"MAIL FROM:<evil@attacker.example>\r\nRCPT TO:<victim@remote.example>\r\nDATA\r\n"


def body(sequence):
    return b"Subject: smuggle\r\n\r\npart1" + sequence + FORGED + b"forged text\r\n"


def lenient_lines(data):
    """The lines a receiver sees that takes any CR, LF or CR LF for a line end."""
    lines, line, i = [], b"", 0
    while i < len(data):
        c = data[i:i + 1]
        if c in (b"\r", b"\n"):
            if c == b"\r" and data[i + 1:i + 2] == b"\n":
                i += 1
            lines.append(line)
            line = b""
        else:
            line += c
        i += 1
    if line:
        lines.append(line)
    return lines


def has_bare_line_end(data):
    return any((data[i:i + 1] == b"\r" and data[i + 1:i + 2] != b"\n")
               or (data[i:i + 1] == b"\n" and (i == 0 or data[i - 1:i] != b"\r"))
               for i in range(len(data)))


class RecordingPeer:
    """A next hop that answers one reply per command and records every byte it is sent; with
    extra_after_mail it sends one more 250 than it was asked for after MAIL."""

    def __init__(self, extra_after_mail=b""):
        self.extra = extra_after_mail
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.raw = b""
        self.transactions = []  # (MAIL line, data bytes through the terminator)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, conn):
        with conn:
            conn.sendall(b"220 peer ESMTP\r\n")
            buf, mail, in_data = b"", None, False
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                with self.lock:
                    self.raw += chunk
                buf += chunk
                while True:
                    if in_data:
                        end = buf.find(b"\r\n.\r\n")
                        if end < 0:
                            break
                        data, buf = buf[:end + 5], buf[end + 5:]
                        with self.lock:
                            self.transactions.append((mail, data))
                        in_data = False
                        conn.sendall(b"250 2.0.0 queued\r\n")
                        continue
                    i = buf.find(b"\r\n")
                    if i < 0:
                        break
                    line, buf = buf[:i], buf[i + 2:]
                    verb = line[:4].upper()
                    if verb in (b"EHLO", b"HELO"):
                        conn.sendall(b"250 peer\r\n")
                    elif verb == b"MAIL":
                        mail = line
                        conn.sendall(b"250 2.1.0 ok\r\n" + self.extra)
                    elif verb in (b"RCPT", b"RSET", b"NOOP"):
                        conn.sendall(b"250 2.1.5 ok\r\n")
                    elif verb == b"DATA":
                        in_data = True
                        conn.sendall(b"354 go ahead\r\n")
                    elif verb == b"QUIT":
                        conn.sendall(b"221 bye\r\n")
                        return
                    else:
                        conn.sendall(b"500 5.5.1 unknown command\r\n")

    def taken(self):
        with self.lock:
            return list(self.transactions)

    def close(self):
        self.sock.close()


class Client:
    """A raw SMTP client, so the bytes of the data reach the server exactly as written."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""
        self.reply()

    def reply(self):
        while True:
            i = self.buf.find(b"\r\n")
            if i >= 0:
                line, self.buf = self.buf[:i], self.buf[i + 2:]
                if line[3:4] != b"-":
                    return line
                continue
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("connection closed")
            self.buf += chunk

    def command(self, line):
        self.sock.sendall(line + b"\r\n")
        return self.reply()

    def send(self, sender, recipient, data):
        """One transaction; the reply to the end of the data."""
        assert self.command(b"MAIL FROM:<" + sender + b">").startswith(b"250")
        assert self.command(b"RCPT TO:<" + recipient + b">").startswith(b"250")
        assert self.command(b"DATA").startswith(b"354")
        self.sock.sendall(data + b"\r\n.\r\n")
        return self.reply()

    def close(self):
        self.command(b"QUIT")
        self.sock.close()


class PeerCase(HomeTestCase):
    """A home whose mail for other domains goes to the recording peer."""

    def setUp(self):
        super().setUp()
        self.peer = self.make_peer()
        self.write("userlist.dat", ANN)
        self.configure()

    def make_peer(self):
        return RecordingPeer()

    def tearDown(self):
        super().tearDown()
        self.peer.close()

    def configure(self, security=None):
        domain = dict(READY_DOMAIN, GatewayName="127.0.0.1", SpoolAllMail="Yes",
                      SpoolUndeliverableMail="Yes")
        sections = {"Domain": domain}
        if security:
            sections["Security"] = security
        self.write("korvane.ini", ini(sections) + self.network_section()
                   + b"RemoteSmtpPort=%d\r\n" % self.peer.port)

    def wait_until(self, done, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if done():
                return True
            time.sleep(0.05)
        return done()

    def run_queue(self, server):
        r = server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)

    def assert_sent_safely(self, count):
        """The peer took count messages, all from the server's own MAIL commands, and every
        one leaves no receiver an end of the data before its last line."""
        self.assertTrue(self.wait_until(lambda: len(self.peer.taken()) >= count),
                        "%d of %d" % (len(self.peer.taken()), count))
        taken = self.peer.taken()
        self.assertEqual(len(taken), count)
        for mail, data in taken:
            self.assertNotIn(b"evil", mail)
            self.assertFalse(has_bare_line_end(data), data)
            lines = lenient_lines(data)
            self.assertEqual(lines[-1], b".", data)
            self.assertNotIn(b".", lines[:-1], data)
            # The would-be commands arrived as lines of the message.
            self.assertIn(FORGED, data)
        self.assertNotIn(b"evil@attacker", b"".join(m for m, _ in taken))
        return [data for _, data in taken]


class Smuggling(PeerCase):
    def test_spool_files_with_bare_line_ends_leave_as_crlf_with_dots_doubled(self):
        for i, seq in enumerate(SEQUENCES):
            self.write("mlspool/KV%04d.MSG" % i,
                       b"From: ann@example.org\r\nTo: bob@remote.example\r\n" + body(seq))
        s = self.start()
        self.run_queue(s)
        sent = self.assert_sent_safely(len(SEQUENCES))
        # A dot that began a line (after any line end in the file) is doubled on the wire.
        dotted = [d for d in sent if b"part1\r\n..\r\n" in d]
        self.assertEqual(len(dotted), 8, sent)
        self.assertTrue(self.wait_until(lambda: self.files("mlspool") == []), self.files("mlspool"))

    def test_relay_client_data_is_stored_and_sent_as_crlf(self):
        s = self.start()
        c = Client(self.smtp_port)
        self.assertTrue(c.command(b"EHLO client.example").startswith(b"250"))
        for seq in SEQUENCES:
            self.assertTrue(c.send(b"ann@example.org", b"bob@remote.example",
                                   body(seq)).startswith(b"250 "))
        c.close()
        for name in self.files("mlspool"):
            self.assertFalse(has_bare_line_end(self.read("mlspool/" + name)), name)
        self.run_queue(s)
        sent = self.assert_sent_safely(len(SEQUENCES))
        # "part1" + "\r\n.\r\n": the dot arrived as text (not after CR LF), so it is kept and
        # doubled on the way out; after CR LF it was a transparency dot and is gone.
        self.assertEqual(sum(b"part1\r\n..\r\n" in d for d in sent), 6, sent)
        self.assertEqual(sum(b"part1\r\n\r\nMAIL" in d for d in sent), 2, sent)
        self.assertEqual(sum(b"part1\r\nMAIL" in d for d in sent), 2, sent)

    def test_outside_client_is_refused_and_nothing_is_stored(self):
        self.configure({"RelayNetworks": "10.0.0.0/8"})
        s = self.start()
        c = Client(self.smtp_port)
        c.command(b"EHLO client.example")
        for seq in SEQUENCES:
            self.assertEqual(c.send(b"m@outside.example", b"ann@example.org", body(seq)),
                             b"554 5.6.0 Bare CR or LF not allowed", seq)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("smtpin"), [])
        # The session goes on; a clean message is taken.
        self.assertTrue(c.send(b"m@outside.example", b"ann@example.org",
                               b"Subject: clean\r\n\r\nfine\r\n").startswith(b"250 "))
        c.close()
        self.assertEqual(len(self.files("mlspool")), 1)

        # BareLineEnds=Normalize takes it from outside too, as CR LF.
        self.configure({"RelayNetworks": "10.0.0.0/8", "BareLineEnds": "Normalize"})
        c = Client(self.smtp_port)
        c.command(b"EHLO client.example")
        self.assertTrue(c.send(b"m@outside.example", b"ann@example.org",
                               body(b"\r.\r")).startswith(b"250 "))
        c.close()
        names = self.files("mlspool")
        self.assertEqual(len(names), 2)
        stored = b"".join(self.read("mlspool/" + n) for n in names)
        self.assertIn(b"part1\r\n.\r\nMAIL FROM:<evil@attacker.example>\r\n", stored)
        self.assertFalse(has_bare_line_end(stored))
        s.stop()


class ExtraReply(PeerCase):
    """A next hop that answers MAIL twice."""

    def make_peer(self):
        return RecordingPeer(extra_after_mail=b"250 2.0.0 one more\r\n")

    def test_an_extra_250_is_never_answered(self):
        self.write("mlspool/KV0000.MSG", crlf("From: ann@example.org\nTo: bob@remote.example\n"
                                              "Subject: x\n\nhello\n"))
        s = self.start()
        self.run_queue(s)
        self.assertTrue(self.wait_until(lambda: len(self.peer.taken()) == 1))
        self.assertTrue(self.wait_until(lambda: self.files("mlspool") == []))
        s.wait_for("Smtp session successful")
        # Only commands reached the peer, in order: no reply line ("503 ...") was sent to it.
        with self.peer.lock:
            raw = self.peer.raw
        head = (b"EHLO example.org\r\nMAIL From: <ann@example.org>\r\n"
                b"RCPT To: <bob@remote.example>\r\nDATA\r\n")
        self.assertTrue(raw.startswith(head), raw)
        self.assertTrue(raw.endswith(b"\r\nhello\r\n.\r\nQUIT\r\n"), raw)
        self.assertNotIn(b"503", raw)
        self.assertNotIn("500 5.5.1", "\n".join(s.out))


if __name__ == "__main__":
    unittest.main()
