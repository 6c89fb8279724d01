"""korvane check-config against a stopped and a running server: every setting with its
source, the problems as warnings or errors, and the exit code."""

import socket
import unittest

from korvane_e2e import BIN, HomeTestCase, READY_DOMAIN, ini, run_korvane


class CheckConfig(HomeTestCase):
    def check(self):
        r = run_korvane("--home", self.home, "check-config")
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def test_settings_sources_and_problems_of_a_stopped_server(self):
        domain = dict(READY_DOMAIN)
        domain.update({"TimerInterval": "often"})
        self.write("korvane.ini", ini({"Domain": domain, "Queue": {"RetryMinutes": "5,soon",
                                                                   "MaxQueu": "3"}}))
        self.ensure_network()
        before = sorted(self.files(""))
        code, out, _ = self.check()
        self.assertEqual(code, 0, out)  # warnings only
        self.assertIn("[Domain] DomainName = example.org  (file)", out)
        self.assertIn("[Queue] MaxQueueDays = 5  (default)", out)
        self.assertIn("[Network] SmtpPort = %d  (file)" % self.smtp_port, out)
        self.assertIn("[Network] MaxSessions = 10  (file)", out)
        self.assertIn("[Network] MaxOutboundSessions = 20  (default)", out)
        self.assertNotIn("MaxSessions is not a setting", out)
        self.assertNotIn("MaxSessions is 10", out)  # few places, but on loopback only
        for said in ("warning: [SETUP] [Domain] TimerInterval=often",
                     "warning: [SETUP] [Queue] RetryMinutes=5,soon",
                     "warning: [Queue] MaxQueu is not a setting of this server",
                     "MailSpool " + self.path("mlspool") + "/ is missing"):
            self.assertIn(said, out)
        self.assertEqual(sorted(self.files("")), before)  # it only reads

        # A port another program holds, and an address of another host: errors, exit 1.
        holder = socket.socket()
        holder.bind(("127.0.0.1", self.pop_port))
        holder.listen(1)
        try:
            code, out, _ = self.check()
        finally:
            holder.close()
        self.assertEqual(code, 1)
        self.assertIn("error: POP3 listener on [127.0.0.1] port %d: Winsock Error 10048"
                      % self.pop_port, out)
        text = self.read("korvane.ini").replace(b"ListenAddress=127.0.0.1",
                                                b"ListenAddress=127.0.0.1 192.0.2.7")
        self.write("korvane.ini", text)
        code, out, _ = self.check()
        self.assertEqual(code, 1)
        self.assertIn("error: [Network] ListenAddress 192.0.2.7 is not an address of this host",
                      out)
        self.assertIn("warning: [Network] MaxSessions is 10 on 192.0.2.7, which is not a "
                      "loopback address: a few clients can take every place", out)

        # An open relay and a certificate that cannot be read are errors too.
        self.write("korvane.ini", self.read("korvane.ini").replace(b"192.0.2.7", b"") + ini(
            {"Security": {"RelayNetworks": "0.0.0.0/0", "CertificateFile": "missing.pem",
                          "KeyFile": "missing.key"}}))
        code, out, _ = self.check()
        self.assertEqual(code, 1)
        self.assertIn("error: [Security] RelayNetworks lets every IPv4 address relay: this is an "
                      "open relay", out)
        self.assertIn("error: [Security] CertificateFile missing.pem cannot be read", out)
        self.assertIn("[Security] RelayNetworks = 0.0.0.0/0  (file)", out)
        self.assertNotIn("RelayNetworks is not a setting", out)

    def test_a_running_server_answers_for_its_listeners(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        s = self.start()
        code, out, _ = self.check()
        self.assertEqual(code, 0, out)
        self.assertIn("A server runs in", out)
        self.assertNotIn("error:", out)
        self.assertEqual(s.stop(), 0)


if __name__ == "__main__":
    unittest.main()
