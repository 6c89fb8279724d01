"""TLS, authentication and relay control of the real server with real clients: smtplib and
poplib, openssl s_client, swaks, curl, msmtp, mpop and fetchmail against a certificate of the
test's own CA; the open-relay test from another loopback address; outbound STARTTLS to an
aiosmtpd peer; the growing wait after wrong passwords that slows nobody else."""

import os
import poplib
import shutil
import signal
import smtplib
import ssl
import subprocess
import threading
import time
import unittest

from aiosmtpd.controller import Controller

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, free_port, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
BOB = record("bob", "Bob Stone", "users/bob/", "users/bob/files/", "bob", "bobpw")
MAIL = crlf("From: ann@example.org\nTo: bob@remote.example\nSubject: tls\n\nover TLS\n")


def make_certificates(folder):
    """A CA of the test's own and a certificate for localhost and 127.0.0.1 signed by it."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Korvane Test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")


def tool(name):
    return shutil.which(name) is not None


class Tls(HomeTestCase):
    relay = "127.0.0.1/32"
    users = ANN

    def setUp(self):
        super().setUp()
        make_certificates(self.home)
        self.ca = self.path("ca.pem")
        self.context = ssl.create_default_context(cafile=self.ca)
        self.smtps_port = free_port()
        self.pop3s_port = free_port()
        self.submission_port = free_port()
        security = {"CertificateFile": "server.pem", "KeyFile": "server.key",
                    "SmtpsPort": str(self.smtps_port), "Pop3sPort": str(self.pop3s_port),
                    "SubmissionPort": str(self.submission_port), "RelayNetworks": self.relay,
                    "PlainLoginWithoutTls": "No"}
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Security": security}))
        self.write("userlist.dat", self.users)
        self.server = self.start()

    def spool(self):
        return self.files("mlspool")

    def wait_until(self, done, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if done():
                return True
            time.sleep(0.05)
        return done()


class Smtp(Tls):
    def test_open_relay_refused_then_accepted_after_auth(self):
        # 127.0.0.2 is outside RelayNetworks=127.0.0.1/32.
        client = smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10,
                              source_address=("127.0.0.2", 0))
        client.ehlo("outsider")
        self.assertTrue(client.has_extn("starttls"))
        client.mail("spammer@example.net")
        code, text = client.rcpt("victim@remote.example")
        self.assertEqual(code, 550, text)
        self.assertIn(b"Relaying denied", text)
        code, _ = client.rcpt("ann@example.org")  # local mail is taken from anyone
        self.assertEqual(code, 250)
        client.rset()

        client.starttls(context=self.context)
        client.ehlo("outsider")
        self.assertIn("PLAIN", client.esmtp_features.get("auth", "").upper())
        with self.assertRaises(smtplib.SMTPAuthenticationError):
            client.login("ann", "wrong")
        client.login("ann", "secret")
        client.sendmail("ann@example.org", ["bob@remote.example"], MAIL)
        client.quit()
        self.assertTrue(self.wait_until(lambda: len(self.spool()) == 1), self.spool())
        copy = self.read("mlspool/" + self.spool()[0])
        self.assertRegex(copy.split(b"\r\n")[0],
                         rb"^Recieved: from outsider \[127\.0\.0\.2\] by example\.org "
                         rb"\[192\.0\.2\.10\] with ESMTPS \(TLSv1\.[23]\); ")
        self.server.wait_for("TLS established: TLSv1.")
        self.server.wait_for("Smtp session successful")
        log = "\n".join(self.server.out)
        self.assertIn("Relaying to <victim@remote.example> refused for [127.0.0.2]", log)
        self.assertNotIn("secret", log)

    def test_implicit_tls_and_submission(self):
        # Each listener's address and port are said at start, with TLS where it is implicit.
        out = self.server.out
        for line in ("SMTPS listener open on 127.0.0.1 port %d (implicit TLS)" % self.smtps_port,
                     "POP3S listener open on 127.0.0.1 port %d (implicit TLS)" % self.pop3s_port,
                     "Submission listener open on 127.0.0.1 port %d" % self.submission_port):
            self.assertIn(line, out)
        with smtplib.SMTP_SSL("127.0.0.1", self.smtps_port, timeout=10,
                              context=self.context) as client:
            code, _ = client.ehlo("me")
            self.assertEqual(code, 250)
            self.assertFalse(client.has_extn("starttls"))
            client.login("ann", "secret")
        with smtplib.SMTP("127.0.0.1", self.submission_port, timeout=10) as client:
            client.ehlo("me")
            code, text = client.mail("ann@example.org")
            self.assertEqual(code, 530, text)
            client.starttls(context=self.context)
            client.ehlo("me")
            client.login("ann", "secret")
            client.sendmail("ann@example.org", ["ann@example.org"], MAIL)
        self.assertTrue(self.wait_until(lambda: len(self.spool()) == 1), self.spool())

    def test_openssl_s_client_starttls(self):
        for proto, port, expect in (("smtp", self.smtp_port, b"250 "),
                                    ("pop3", self.pop_port, b"+OK")):
            r = subprocess.run(
                ["openssl", "s_client", "-starttls", proto, "-connect",
                 "127.0.0.1:%d" % port, "-CAfile", self.ca, "-verify_return_error",
                 "-servername", "localhost", "-quiet"],
                input=b"QUIT\r\n" if proto == "pop3" else b"EHLO me\r\nQUIT\r\n",
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(expect, r.stdout, r.stdout)

    @unittest.skipUnless(tool("swaks"), "swaks is not installed")
    def test_swaks_tls_auth(self):
        r = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.smtp_port), "--tls",
             "--tls-ca-path", self.ca, "--tls-verify", "--auth", "PLAIN", "--auth-user", "ann",
             "--auth-password", "secret", "--from", "ann@example.org",
             "--to", "bob@remote.example", "--helo", "swaks", "--h-Subject", "swaks"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"235 2.7.0 Authentication successful", r.stdout)
        self.assertTrue(self.wait_until(lambda: len(self.spool()) == 1), self.spool())

    @unittest.skipUnless(tool("curl"), "curl is not installed")
    def test_curl_ssl_reqd(self):
        path = self.path("mail.txt")
        with open(path, "wb") as f:
            f.write(MAIL)
        r = subprocess.run(
            ["curl", "-sS", "--ssl-reqd", "--cacert", self.ca,
             "smtp://localhost:%d" % self.smtp_port, "--user", "ann:secret",
             "--mail-from", "ann@example.org", "--mail-rcpt", "bob@remote.example",
             "--upload-file", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.wait_until(lambda: len(self.spool()) == 1), self.spool())

    @unittest.skipUnless(tool("msmtp"), "msmtp is not installed")
    def test_msmtp_tls_auth(self):
        config = self.path("msmtprc")
        with open(config, "w") as f:
            f.write("account default\nhost localhost\nport %d\ntls on\ntls_starttls on\n"
                    "tls_trust_file %s\nauth on\nuser ann\npassword secret\n"
                    "from ann@example.org\n" % (self.smtp_port, self.ca))
        os.chmod(config, 0o600)
        r = subprocess.run(["msmtp", "-C", config, "bob@remote.example"], input=MAIL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(self.wait_until(lambda: len(self.spool()) == 1), self.spool())


class Pop(Tls):
    def setUp(self):
        super().setUp()
        self.write("users/ann/KV0000.MSG", crlf("From: m@example.net\nSubject: x\n\nhello\n"))

    def test_poplib_stls(self):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        caps = client.capa()
        self.assertIn("STLS", caps)
        self.assertIn("TOP", caps)
        client.stls(context=self.context)
        caps = client.capa()
        self.assertNotIn("STLS", caps)
        self.assertIn("USER", caps)
        client.user("ann")
        client.pass_("secret")
        self.assertEqual(client.stat()[0], 1)
        client.quit()

    def test_implicit_tls(self):
        client = poplib.POP3_SSL("127.0.0.1", self.pop3s_port, timeout=10, context=self.context)
        client.user("ann")
        client.pass_("secret")
        self.assertEqual(client.stat()[0], 1)
        client.quit()

    @unittest.skipUnless(tool("curl"), "curl is not installed")
    def test_curl_pop3_ssl_reqd(self):
        r = subprocess.run(["curl", "-sS", "--ssl-reqd", "--cacert", self.ca,
                            "pop3://localhost:%d/1" % self.pop_port, "--user", "ann:secret"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"hello", r.stdout)

    @unittest.skipUnless(tool("mpop"), "mpop is not installed")
    def test_mpop_tls(self):
        config = self.path("mpoprc")
        with open(config, "w") as f:
            f.write("account default\nhost localhost\nport %d\ntls on\ntls_starttls on\n"
                    "tls_trust_file %s\nuser ann\npassword secret\nkeep on\n"
                    "delivery mbox %s\n" % (self.pop_port, self.ca, self.path("mpop.mbox")))
        os.chmod(config, 0o600)
        r = subprocess.run(["mpop", "-C", config, "-q"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("mpop.mbox"), "rb") as f:
            self.assertIn(b"hello", f.read())

    @unittest.skipUnless(tool("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_tls(self):
        rc = self.path("fetchmailrc")
        out = self.path("fetched.txt")
        with open(rc, "w") as f:
            f.write("poll localhost protocol pop3 port %d\n"
                    "  user ann password secret sslproto TLS1.2+ sslcertck sslcertfile %s\n"
                    "  keep mda \"/bin/sh -c 'cat >> %s'\"\n" % (self.pop_port, self.ca, out))
        os.chmod(rc, 0o600)
        env = dict(os.environ, HOME=self.home, FETCHMAILHOME=self.home)
        r = subprocess.run(["fetchmail", "-f", rc, "--nodetach", "--nosyslog"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(out, "rb") as f:
            self.assertIn(b"hello", f.read())


class Throttle(Tls):
    relay = "127.0.0.0/8"
    users = ANN + BOB

    def smtp_client(self, source):
        client = smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=60,
                              source_address=(source, 0))
        client.ehlo("guesser")
        client.starttls(context=self.context)
        client.ehlo("guesser")
        return client

    @staticmethod
    def plain_login(client, user, password):
        """One mechanism, one attempt (login() would try PLAIN and then LOGIN); the seconds it
        took, and whether it was taken."""
        client.user, client.password = user, password
        start = time.time()
        try:
            client.auth("PLAIN", client.auth_plain)
            return time.time() - start, True
        except smtplib.SMTPAuthenticationError:
            return time.time() - start, False

    def test_wrong_passwords_wait_longer_and_slow_nobody_else(self):
        client = self.smtp_client("127.0.0.3")
        waits = []
        others = []

        def another_client():
            # Meanwhile a client from another address logs in to another account at once.
            start = time.time()
            with smtplib.SMTP_SSL("127.0.0.1", self.smtps_port, timeout=10,
                                  context=self.context, source_address=("127.0.0.4", 0)) as other:
                other.ehlo("other")
                other.login("bob", "bobpw")
            others.append(time.time() - start)

        for attempt in range(4):
            if attempt == 3:
                threading.Timer(0.2, another_client).start()
            took, ok = self.plain_login(client, "ann", "guess%d" % attempt)
            self.assertFalse(ok)
            waits.append(took)
        # The server's timers may fire up to 5 % early.
        self.assertLess(waits[0], 0.8, waits)
        self.assertLess(waits[1], 0.8, waits)
        self.assertGreater(waits[2], 0.85, waits)
        self.assertGreater(waits[3], 1.8, waits)
        self.assertTrue(self.wait_until(lambda: others), "the other client never finished")
        self.assertLess(others[0], 1.5, others)
        # The right password is taken after the wait already earned, not refused.
        took, ok = self.plain_login(client, "ann", "secret")
        self.assertTrue(ok)
        self.assertGreater(took, 1.8)
        client.quit()
        self.assertIn("Failed login for <ann> from [127.0.0.3] (4 in a row; 4 for this name)",
                      "\n".join(self.server.out))

    def test_a_login_to_ones_own_account_or_another_address_does_not_reset_the_wait(self):
        # Two guesses at ann, then a right password for bob (the guesser's own account), over
        # and over: the guesses still wait longer and longer.
        client = self.smtp_client("127.0.0.3")
        waits = []
        for round_ in range(2):
            for guess in range(2):
                took, ok = self.plain_login(client, "ann", "guess%d%d" % (round_, guess))
                self.assertFalse(ok)
                waits.append(took)
            client.quit()
            client = self.smtp_client("127.0.0.3")
            took, ok = self.plain_login(client, "bob", "bobpw")
            self.assertTrue(ok)
            client.quit()
            client = self.smtp_client("127.0.0.3")
        client.quit()
        # The third and fourth guesses wait 1 and 2 s.
        self.assertLess(max(waits[:2]), 0.8, waits)
        self.assertGreater(waits[2], 0.85, waits)
        self.assertGreater(waits[3], 1.8, waits)
        # Another address guessing at ann waits too (4 s): ann's own series stands.
        other = self.smtp_client("127.0.0.5")
        took, ok = self.plain_login(other, "ann", "guess")
        self.assertFalse(ok)
        self.assertGreater(took, 3.7, took)
        other.close()
        # POP3 counts in the same series (8 s).
        start = time.time()
        pop = poplib.POP3("127.0.0.1", self.pop_port, timeout=60)
        pop.stls(context=self.context)
        pop.user("ann")
        with self.assertRaises(poplib.error_proto):
            pop.pass_("guess")
        self.assertGreater(time.time() - start, 7.5)
        pop.quit()


class CertificateFiles(HomeTestCase):
    """Certificate files named through symbolic links, as certbot's live/ directory has them,
    and a FIFO put in their place: a reload by SIGHUP refuses it at once and keeps the
    certificate in use, and the server goes on answering."""

    def setUp(self):
        super().setUp()
        archive = self.path("archive")
        os.makedirs(archive)
        make_certificates(archive)
        os.makedirs(self.path("live"))
        os.symlink("../archive/server.pem", self.path("live", "cert.pem"))
        os.symlink("../archive/server.key", self.path("live", "key.pem"))
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Security": {
            "CertificateFile": "live/cert.pem", "KeyFile": "live/key.pem"}}))
        self.write("userlist.dat", ANN)
        self.context = ssl.create_default_context(cafile=os.path.join(archive, "ca.pem"))

    def starttls_noop(self):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.starttls(context=self.context)
            c.ehlo("client")
            return c.noop()[0]

    def test_a_fifo_in_place_of_the_certificate_is_refused_and_the_server_answers(self):
        s = self.start()
        self.assertEqual(self.starttls_noop(), 250)
        s.wait_for("[TLS] Certificate <live/cert.pem> loaded")
        for name in ("cert.pem", "key.pem"):
            os.remove(self.path("live", name))
            os.mkfifo(self.path("live", name))
        s.proc.send_signal(signal.SIGHUP)
        s.wait_for("not a regular file; the certificate in use is kept")
        self.assertEqual(self.starttls_noop(), 250)
        pop = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        self.assertIn("STLS", pop.capa())
        pop.quit()
        self.assertIsNone(s.proc.poll())


class OutboundTls(HomeTestCase):
    def setUp(self):
        super().setUp()
        make_certificates(self.home)
        self.received = []
        peer = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                peer.received.append((session.ssl is not None, envelope.original_content))
                return "250 Message accepted for delivery"

        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.path("server.pem"), self.path("server.key"))
        self.peer_port = free_port()
        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.peer_port,
                                     tls_context=context, require_starttls=True)
        self.controller.start()
        domain = dict(READY_DOMAIN, GatewayName="127.0.0.1", SpoolAllMail="Yes")
        self.write("korvane.ini", ini({"Domain": domain, "Security": {"OutboundTls": "Required"}})
                   + self.network_section() + b"RemoteSmtpPort=%d\r\n" % self.peer_port)
        self.write("userlist.dat", ANN)

    def tearDown(self):
        super().tearDown()
        self.controller.stop()

    def test_outbound_starttls_to_a_peer_that_requires_it(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", MAIL)
        r = s.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)
        deadline = time.time() + 20
        while time.time() < deadline and not self.received:
            time.sleep(0.05)
        self.assertEqual(len(self.received), 1, "\n".join(s.out))
        encrypted, content = self.received[0]
        self.assertTrue(encrypted)
        self.assertIn(b"over TLS", content)
        s.wait_for("Smtp session successful")
        self.assertIn("TLS established: TLSv1.", "\n".join(s.out))


if __name__ == "__main__":
    unittest.main()
