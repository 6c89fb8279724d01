"""Commands handed to the running server by `korvane --command` and by clients that leave
early: what the client prints, its exit codes, and a server that never waits or crashes."""

import os
import socket
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record, run_korvane

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")


class Commands(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)

    def spool(self, count):
        os.makedirs(self.path("mlspool"), exist_ok=True)
        body = crlf("From: mary@example.net\nTo: ann@example.org\nSubject: n\n\nhello\n")
        for i in range(count):
            with open(self.path("mlspool", "KV%05d.MSG" % i), "wb") as f:
                f.write(body)

    def waiting(self):
        return [n for n in os.listdir(self.path("mlspool")) if n.endswith(".MSG")]

    def send_and_leave(self, request):
        """A client that hands over a request and goes without waiting for the answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            c.connect(self.path("korvane.sock"))
            c.sendall(request)

    def test_each_command_says_what_ran(self):
        s = self.start()
        self.spool(3)
        cases = [
            ("process-now", 0, "queue run finished; 0 messages left in the mail spool\n", ""),
            ("374", 0, "bad messages requeued; 0 messages left in the bad message directory\n",
             ""),
            ("no-such-command", 2, "", "unknown command 'no-such-command'"),
            ("edit-setup", 3, "", "this command needs the windowed console"),
            ("delete-account", 3, "", "without windows: korvane --home"),
            ("311", 3, "", "this command needs the windowed console"),
            ("99", 3, "", "command 99 is not available in this build"),
        ]
        for name, code, out, err in cases:
            with self.subTest(name):
                r = s.command(name)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stdout.decode(), out)
                self.assertIn(err, r.stderr.decode())
                if err:
                    # The reason, and for an editor's command the administration that does
                    # the same without windows.
                    hint = "without windows" in r.stderr.decode()
                    self.assertEqual(r.stderr.decode().count("\n"), 2 if hint else 1)
        self.assertEqual(len(self.files("users/ann")), 3)
        stop = s.command("stop")
        self.assertEqual((stop.returncode, stop.stdout), (0, b"the server is stopping\n"))
        self.assertEqual(s.proc.wait(20), 0)
        gone = run_korvane("--home", self.home, "--command", "process-now")
        self.assertEqual(gone.returncode, 1)

    def test_busy_server_and_clients_that_leave_early(self):
        s = self.start()
        total = 5000
        self.spool(total)
        # The run starts for a client that does not stay for its answer; its end, later,
        # answers nobody.
        self.send_and_leave(b"command process-now\n")
        deadline = time.time() + 60
        while len(self.waiting()) >= total and time.time() < deadline:
            time.sleep(0.01)
        left = len(self.waiting())
        self.assertGreater(left, 0, "the run ended before the busy server could be asked")

        busy = run_korvane("--home", self.home, "--command", "process-now")
        self.assertEqual(busy.returncode, 5, busy.stderr)
        self.assertEqual(busy.stdout, b"")
        self.assertIn("the server is busy", busy.stderr.decode())
        self.send_and_leave(b"command requeue-bad\n")  # answered BUSY, to nobody
        self.send_and_leave(b"comm")  # half a request, then gone

        while self.waiting() and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.waiting(), [])
        # The spool is empty once the last batch is routed; the run ends when its commit is
        # reported, a moment later on a slow machine. Until then the server says it is busy.
        done = s.command("process-now")
        while done.returncode == 5 and time.time() < deadline:
            time.sleep(0.1)
            done = s.command("process-now")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"queue run finished; 0 messages left in the mail spool\n")
        self.assertIsNone(s.proc.poll())
        self.assertEqual(len(self.files("users/ann")), total)
        self.assertEqual(s.stop(), 0)


if __name__ == "__main__":
    unittest.main()
