"""korvane check-config against a stopped and a running server: every setting with its
source, the problems as warnings or errors, and the exit code."""

import os
import re
import shutil
import socket
import subprocess
import unittest

from korvane_e2e import BIN, HERE, HomeTestCase, READY_DOMAIN, free_port, ini, run_korvane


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
        self.assertEqual(code, 1, out)  # values the server cannot use are errors here
        # The file's name is used; what auto-detection would choose stands beside it.
        self.assertRegex(out, r"\[Domain\] DomainName = example\.org  \(file; auto-detection "
                              r"(would choose \S+|finds nothing)\)\n")
        self.assertIn("[Queue] MaxQueueDays = 5  (default)", out)
        self.assertIn("[Network] SmtpPort = %d  (file)" % self.smtp_port, out)
        self.assertIn("[Network] MaxSessions = 10  (file)", out)
        self.assertIn("[Network] MaxOutboundSessions = 20  (default)", out)
        self.assertIn("[Domain] TimerInterval = 1  (the file's \"often\" cannot be used)",
                      out)
        self.assertNotIn("MaxSessions is not a setting", out)
        self.assertNotIn("MaxSessions is 10", out)  # few places, but on loopback only
        for said in ("error: [Domain] TimerInterval=often: not a whole number from 1 to 60 "
                     "(the server uses 1)",
                     "error: [Queue] RetryMinutes=5,soon: \"soon\" is not a number of minutes",
                     "warning: [Queue] MaxQueu is not a setting of this server",
                     "MailSpool " + self.path("mlspool") + "/ is missing",
                     "Listeners (tried here; no server runs):",
                     "  SMTP [127.0.0.1] port %d: no TLS" % self.smtp_port):
            self.assertIn(said, out)
        self.assertNotIn("[SETUP]", out)  # each value is named once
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
        self.assertIn("error: POP3 listener on [127.0.0.1] port %d: address already in use"
                      % self.pop_port, out)
        self.assertNotIn("Winsock", out)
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
        self.assertIn("error: [Security] RelayNetworks 0.0.0.0/0 lets a wide part of the Internet "
                      "relay without logging in: this is an open relay", out)
        self.assertIn("error: [Security] CertificateFile missing.pem cannot be read", out)
        self.assertIn("[Security] RelayNetworks = 0.0.0.0/0  (file)", out)
        self.assertNotIn("RelayNetworks is not a setting", out)

    def test_a_running_server_answers_for_its_listeners(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        s = self.start()
        code, out, _ = self.check()
        self.assertEqual(code, 0, out)
        self.assertIn("A server runs in", out)
        self.assertIn("Listeners of the running server:", out)
        self.assertIn("  SMTP [127.0.0.1] port %d: no TLS" % self.smtp_port, out)
        self.assertIn("  POP3 [127.0.0.1] port %d: no TLS" % self.pop_port, out)
        self.assertNotIn("error:", out)
        self.assertEqual(s.stop(), 0)

    def test_the_demo_home_passes_without_a_word(self):
        # The demo home as make run makes it (on this test's ports), started once.
        root = os.path.normpath(os.path.join(HERE, "..", ".."))
        shutil.rmtree(self.home)
        subprocess.run(["bash", os.path.join(root, "scripts", "make-demo-home.sh"),
                        os.path.relpath(os.path.dirname(os.path.abspath(BIN)), root), self.home],
                       check=True, cwd=root, stdout=subprocess.DEVNULL)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-days", "30", "-subj", "/CN=localhost",
                        "-keyout", self.path("demo-key.pem"), "-out", self.path("demo-cert.pem")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # One pass over whole values: a port put in earlier may begin with a later demo port
        # (SmtpPort=25878 read as Port=2587 followed by 8).
        ports = {b"2525": self.smtp_port, b"1110": self.pop_port, b"4465": free_port(),
                 b"1995": free_port(), b"2587": free_port()}
        text = re.sub(rb"Port=(2525|1110|4465|1995|2587)(?![0-9])",
                      lambda m: b"Port=%d" % ports[m.group(1)], self.read("korvane.ini"))
        self.write("korvane.ini", text)
        self.assertEqual(self.start().stop(), 0)
        code, out, _ = self.check()
        self.assertEqual(code, 0, out)
        self.assertIn("0 errors, 0 warnings", out)
        self.assertIn("  SMTPS [127.0.0.1] port", out)


if __name__ == "__main__":
    unittest.main()
