"""TLS, authentication and relay control of the real server with real clients: smtplib and
poplib, openssl s_client, swaks, curl, msmtp, mpop and fetchmail against a certificate of the
test's own CA; the open-relay test from another loopback address; outbound STARTTLS to an
aiosmtpd peer; the growing wait after wrong passwords that slows nobody else."""

import os
import poplib
import shutil
import smtplib
import ssl
import subprocess
import threading
import time
import unittest

from aiosmtpd.controller import Controller

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, free_port, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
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
        self.write("userlist.dat", ANN)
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

    def test_wrong_passwords_wait_longer_and_slow_nobody_else(self):
        client = smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30,
                              source_address=("127.0.0.3", 0))
        client.ehlo("guesser")
        client.starttls(context=self.context)
        client.ehlo("guesser")
        waits = []
        others = []

        def another_client():
            # Meanwhile a client from another address logs in at once.
            start = time.time()
            with smtplib.SMTP_SSL("127.0.0.1", self.smtps_port, timeout=10,
                                  context=self.context, source_address=("127.0.0.4", 0)) as other:
                other.ehlo("other")
                other.login("ann", "secret")
            others.append(time.time() - start)

        def plain_login(password):
            # One mechanism, one attempt (login() would try PLAIN and then LOGIN).
            client.user, client.password = "ann", password
            client.auth("PLAIN", client.auth_plain)

        for attempt in range(4):
            if attempt == 3:
                threading.Timer(0.2, another_client).start()
            start = time.time()
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                plain_login("guess%d" % attempt)
            waits.append(time.time() - start)
        self.assertLess(waits[0], 0.8, waits)
        self.assertLess(waits[1], 0.8, waits)
        self.assertGreater(waits[2], 0.9, waits)
        self.assertGreater(waits[3], 1.9, waits)
        self.assertTrue(self.wait_until(lambda: others), "the other client never finished")
        self.assertLess(others[0], 1.5, others)
        # The right password is taken after the wait already earned, not refused.
        start = time.time()
        plain_login("secret")
        self.assertGreater(time.time() - start, 1.9)
        client.quit()
        self.assertIn("Failed login for <ann> from [127.0.0.3] (4 in a row)",
                      "\n".join(self.server.out))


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
