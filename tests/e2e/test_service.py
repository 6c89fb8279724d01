"""Running as a service: the notifications to the service manager (ready, reloading, stopping),
a reload by SIGHUP, a server started as root that becomes its own user once its listeners are
open, and the systemd unit as systemd-analyze sees it."""

import os
import pwd
import shutil
import signal
import smtplib
import socket
import subprocess
import tempfile
import unittest

from korvane_e2e import BIN, HERE, HomeTestCase, READY_DOMAIN, first_free_port, ini

ROOT = os.path.join(HERE, "..", "..")


class Notifications(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.notify_dir = tempfile.mkdtemp(prefix="korvane-notify-")
        self.notify_path = os.path.join(self.notify_dir, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.notify_path)
        self.sock.settimeout(30)

    def tearDown(self):
        super().tearDown()
        self.sock.close()
        shutil.rmtree(self.notify_dir, ignore_errors=True)

    def test_ready_reload_and_stop_are_told(self):
        s = self.start(env={"NOTIFY_SOCKET": self.notify_path})
        ready = self.sock.recv(512).decode()
        self.assertIn("READY=1", ready)
        self.assertIn("STATUS=", ready)
        # The server answers once it said it is ready.
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            self.assertEqual(c.noop()[0], 250)

        s.proc.send_signal(signal.SIGHUP)
        self.assertEqual(self.sock.recv(512), b"RELOADING=1")
        self.assertEqual(self.sock.recv(512), b"READY=1")
        s.wait_for("Reload:")
        self.assertIsNone(s.proc.poll())  # a reload does not stop it

        self.assertEqual(s.stop(), 0)
        self.assertEqual(self.sock.recv(512), b"STOPPING=1")


def free_low_port():
    """A loopback port below 1024 that nothing listens on (only root can bind it)."""
    return first_free_port(range(600, 1000))


@unittest.skipUnless(os.geteuid() == 0, "needs root to start as root")
class RunAsUser(HomeTestCase):
    def test_binds_the_low_port_then_runs_as_the_user_without_privileges(self):
        try:
            user = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        port = free_low_port()
        if port is None:
            self.skipTest("no free port below 1024")
        self.smtp_port = port
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Security": {"RunAsUser": "nobody"}})
                   + self.network_section())
        os.chmod(self.home, 0o755)
        for root, dirs, files in os.walk(self.home):
            for name in dirs + files:
                os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)
        os.chown(self.home, user.pw_uid, user.pw_gid)
        s = self.start()
        s.wait_for("Running as user nobody")
        with open("/proc/%d/status" % s.proc.pid) as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        self.assertEqual(status["Uid"].split()[1], str(user.pw_uid))  # effective user
        self.assertEqual(int(status["CapEff"].strip(), 16), 0)
        self.assertEqual(int(status["CapPrm"].strip(), 16), 0)
        with smtplib.SMTP("127.0.0.1", port, timeout=10) as c:
            self.assertEqual(c.noop()[0], 250)
        # Everything the server made in its home belongs to the user.
        for root, dirs, files in os.walk(self.home):
            for name in dirs + files:
                self.assertEqual(os.stat(os.path.join(root, name)).st_uid, user.pw_uid, name)

    def test_unknown_user_stops_the_start(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN,
                                       "Security": {"RunAsUser": "no-such-user-here"}}))
        self.ensure_network()
        r = subprocess.run([BIN, "--headless", "--home", self.home], capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no such user: no-such-user-here", r.stderr)


class Unit(unittest.TestCase):
    @unittest.skipUnless(shutil.which("systemd-analyze"), "no systemd-analyze")
    def test_unit_file_passes_systemd_analyze_verify(self):
        with open(os.path.join(ROOT, "dist", "korvane.service.in")) as f:
            unit = f.read().replace("@KORVANE_BINDIR@", os.path.dirname(os.path.abspath(BIN)))
        d = tempfile.mkdtemp(prefix="korvane-unit-")
        try:
            path = os.path.join(d, "korvane.service")
            with open(path, "w") as f:
                f.write(unit)
            r = subprocess.run(["systemd-analyze", "verify", "--man=no", path],
                               capture_output=True, text=True, timeout=60)
            problems = [l for l in (r.stdout + r.stderr).splitlines()
                        if "korvane.service" in l]
            self.assertEqual(problems, [], r.stdout + r.stderr)
            self.assertIn("Type=notify", unit)
            self.assertIn("AmbientCapabilities=CAP_NET_BIND_SERVICE", unit)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    @unittest.skipUnless(shutil.which("cmake"), "no cmake")
    def test_install_stages_the_program_manual_unit_and_user(self):
        build = os.path.dirname(os.path.abspath(BIN))
        stage = tempfile.mkdtemp(prefix="korvane-stage-")
        try:
            r = subprocess.run(["cmake", "--install", build, "--prefix", "/opt/kv"],
                               env=dict(os.environ, DESTDIR=stage), capture_output=True,
                               text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for path in ("opt/kv/bin/korvane", "opt/kv/share/man/man8/korvane.8",
                         "opt/kv/lib/systemd/system/korvane.service",
                         "opt/kv/lib/sysusers.d/korvane.conf"):
                self.assertTrue(os.path.isfile(os.path.join(stage, path)), path)
            self.assertTrue(os.access(os.path.join(stage, "opt/kv/bin/korvane"), os.X_OK))
            with open(os.path.join(stage, "opt/kv/lib/systemd/system/korvane.service")) as f:
                self.assertIn("ExecStart=/opt/kv/bin/korvane --headless", f.read())
            with open(os.path.join(stage, "opt/kv/lib/sysusers.d/korvane.conf")) as f:
                self.assertIn("u korvane - ", f.read())
        finally:
            shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
