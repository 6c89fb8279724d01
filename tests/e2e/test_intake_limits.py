"""What one transaction may cost the disk, through the real server: a recipient named again gets
one copy, at most 100 recipients a transaction, and on a small file system the spool refuses new
mail (452 4.3.1) and RAW files wait while less than MinFreeSpace is free, and nothing answered
250 is lost."""

import os
import smtplib
import subprocess
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")


class Recipients(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)

    def test_a_recipient_named_again_gets_one_copy_and_100_are_the_most(self):
        self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as smtp:
            smtp.ehlo("client.example")
            smtp.mail("s@example.net")
            for address in ("ann@example.org", "ann@example.org", "ANN@example.org"):
                self.assertEqual(smtp.rcpt(address)[0], 250)
            smtp.data(b"Subject: once\r\n\r\nhi\r\n")
            self.assertEqual(len(self.files("mlspool")), 1)

            smtp.mail("s@example.net")
            for i in range(100):
                self.assertEqual(smtp.rcpt("u%d@example.org" % i)[0], 250, i)
            self.assertEqual(smtp.rcpt("u100@example.org"),
                             (452, b"4.5.3 Too many recipients"))
            self.assertEqual(smtp.rcpt("u7@example.org")[0], 250)  # named before: taken
            smtp.data(b"Subject: many\r\n\r\nhi\r\n")
        self.assertEqual(len(self.files("mlspool")), 101)


@unittest.skipUnless(os.geteuid() == 0, "mounting a small tmpfs needs root")
class SmallFileSystem(HomeTestCase):
    """The home on a 32 MB tmpfs that keeps 8 MB free, 12 MB of it taken by a filler: about
    12 MB are left for mail."""

    MESSAGE = 700 * 1024

    def setUp(self):
        super().setUp()
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m,mode=0700", "tmpfs",
                            self.home], capture_output=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs: %s" % r.stderr.decode(errors="replace"))
        self.mounted = True
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN,
                                       "Queue": {"MinFreeSpace": "8M"}}))
        self.write("userlist.dat", ANN)
        self.write("filler", b"f" * (12 * 1024 * 1024))

    def tearDown(self):
        for s in self.servers:
            s.stop()
        if getattr(self, "mounted", False):
            subprocess.run(["umount", "-l", self.home])
        super().tearDown()

    def body(self, n):
        marker = b"marker-%04d" % n
        line = b"x" * 76 + b"\r\n"
        return (b"Subject: " + marker + b"\r\n\r\n" + marker + b"\r\n"
                + line * (self.MESSAGE // len(line)))

    def markers(self, directory):
        found = set()
        for name in self.files(directory):
            data = self.read(os.path.join(directory, name))
            i = data.find(b"marker-")
            if i >= 0:
                found.add(data[i:i + 11].decode())
        return found

    def test_a_nearly_full_spool_refuses_new_mail_and_loses_nothing_taken(self):
        s = self.start()
        accepted, refused_at = [], None
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as smtp:
            smtp.ehlo("client.example")
            # One transaction whose copies (20 of 700 KB) would take the spool below its
            # reserve is refused at the end of its data, and nothing of it is kept.
            smtp.mail("s@example.net")
            for i in range(20):
                self.assertEqual(smtp.rcpt("u%d@example.org" % i)[0], 250)
            self.assertEqual(smtp.data(self.body(0)),
                             (452, b"4.3.1 Insufficient system storage"))
            self.assertEqual(self.files("mlspool"), [])
            for n in range(60):
                code, text = smtp.mail("s@example.net")
                if code != 250:
                    refused_at = (code, text)
                    break
                self.assertEqual(smtp.rcpt("ann@example.org")[0], 250)
                code, text = smtp.data(self.body(n))
                if code == 250:
                    accepted.append("marker-%04d" % n)
                # The free space is looked at once a second: a pause lets the next MAIL see it.
                time.sleep(0.2)
        self.assertEqual(refused_at, (452, b"4.3.1 Insufficient system storage"))
        self.assertGreater(len(accepted), 5)
        s.wait_for("is nearly full")
        # Every message answered 250 is in the spool, whole.
        self.assertEqual(self.markers("mlspool"), set(accepted))
        for name in self.files("mlspool"):
            self.assertGreater(len(self.read("mlspool/" + name)), self.MESSAGE)

        # A RAW file waits while there is no room (the spool itself is held for this run).
        self.write("mlspool/QLOCK.LCK", b"")
        self.write("rawfiles/KV9000.RAW", crlf("From <ann@example.org>\nTo <ann@example.org>\n"
                                               "Subject <raw>\n\nmarker-9000\n"))
        r = s.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.files("rawfiles"), ["KV9000.RAW"])
        self.assertEqual(self.markers("mlspool"), set(accepted))

        # Room again: the RAW file is converted, everything taken is delivered, and new mail
        # is taken.
        os.remove(self.path("filler"))
        os.remove(self.path("mlspool", "QLOCK.LCK"))
        time.sleep(1.2)
        r = s.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)
        s.wait_for("has room again")
        self.assertEqual(self.files("rawfiles"), [])
        deadline = time.time() + 30
        while self.files("mlspool") and time.time() < deadline:
            s.command("process-now")
        self.assertEqual(self.markers("users/ann"), set(accepted) | {"marker-9000"})
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as smtp:
            smtp.sendmail("s@example.net", ["ann@example.org"], self.body(9001))


if __name__ == "__main__":
    unittest.main()
