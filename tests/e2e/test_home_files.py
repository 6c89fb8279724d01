"""The files of the home and who may read them: commands run as root on a home whose server
runs as another user ([Security] RunAsUser) become that user first; a list, table or RAW file
the server cannot read holds its mail back, said once, until it can be read; check-config names
such files; and no account may keep its mail in one of the server's own directories."""

import os
import pwd
import smtplib
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record, run_korvane

SERVER = record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/",
                "korvane", "kpw", "NNYN")
ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret", "NNYN")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "secret", "NNYN")


def message(to, subject="Hello"):
    return crlf("From: mary@example.net\nTo: %s\nSubject: %s\n\nBody\n" % (to, subject))


class DirectoryRefusals(HomeTestCase):
    def test_no_account_lives_in_the_servers_own_directories(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", SERVER + ANN)
        before = self.read("userlist.dat")
        cases = [
            (("--mail-dir", "mlspool/"), "The mail directory mlspool/ is the mail spool"),
            (("--mail-dir", "rawfiles/x/"), "lies inside the RAW directory"),
            (("--mail-dir", "./"), "is the server's home"),
            (("--mail-dir", "/"), "holds the server's home"),
            (("--mail-dir", "users/x/", "--file-dir", "logs/"), "The file directory logs/ is the log"),
        ]
        for options, text in cases:
            with self.subTest(options=options):
                r = run_korvane("--home", self.home, "account", "add", "xavier", "--name",
                                "Xavier Example", *options)
                self.assertEqual(r.returncode, 3, r.stdout.decode() + r.stderr.decode())
                self.assertIn(text, r.stderr.decode())
                self.assertIn("--file-dir DIR" if text.startswith("The file") else "--mail-dir DIR",
                              r.stderr.decode())
        self.assertEqual(self.read("userlist.dat"), before)


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as root on another user's home")
class AsServiceUser(HomeTestCase):
    def setUp(self):
        super().setUp()
        try:
            self.user = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN,
                                       "Security": {"RunAsUser": "nobody"}}))
        self.write("userlist.dat", SERVER + ANN + BOB)
        self.ensure_network()
        for sub in ("users/korvane", "users/ann", "users/bob"):
            os.makedirs(self.path(sub, "files"), exist_ok=True)
        self.give_away(self.home)

    def give_away(self, top):
        """Everything under top becomes the service user's."""
        os.chown(top, self.user.pw_uid, self.user.pw_gid)
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                os.chown(os.path.join(root, name), self.user.pw_uid, self.user.pw_gid)

    def owner(self, relative):
        return os.stat(self.path(relative)).st_uid

    def admin(self, *words):
        r = run_korvane("--home", self.home, *words)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r

    def test_commands_run_as_root_make_files_the_server_can_read(self):
        self.admin("list", "create", "team", "ann", "bob")
        self.assertEqual(self.owner("team.grp"), self.user.pw_uid)
        self.admin("account", "add", "erin", "--name", "Erin Example", "--password", "pw")
        self.assertEqual(self.owner("users/Erin"), self.user.pw_uid)
        self.assertEqual(self.owner("userlist.dat"), self.user.pw_uid)
        [welcome] = self.files("rawfiles")
        self.assertEqual(self.owner("rawfiles/" + welcome), self.user.pw_uid)

        s = self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.sendmail("mary@example.net", ["team@example.org"], message("team@example.org"))
        self.assertEqual(s.command("process-now").returncode, 0)
        self.assertEqual(self.files("rawfiles"), [])  # the welcome was converted
        self.assertEqual(len(self.files("users/Erin")), 1)
        self.assertEqual(len(self.files("users/ann")), 1)
        self.assertEqual(len(self.files("users/bob")), 1)
        # With the server running, the change goes through it: also the service user's.
        self.admin("list", "add-member", "team", "carl@remote.example")
        self.assertEqual(self.owner("team.grp"), self.user.pw_uid)

    def test_commands_refuse_when_they_cannot_become_the_user(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN,
                                       "Security": {"RunAsUser": "no-such-user-here"}}))
        before = sorted(os.listdir(self.home))
        for words in (("list", "create", "team", "ann"), ("account", "list"),
                      ("--command", "process-now")):
            with self.subTest(words=words):
                r = run_korvane("--home", self.home, *words)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(b"cannot run as no-such-user-here", r.stderr)
                self.assertIn(b"nothing was done", r.stderr)
        self.assertEqual(sorted(os.listdir(self.home)), before)

    def test_mail_waits_for_a_list_and_a_raw_file_it_cannot_read(self):
        # Made by hand as root, readable by root only: the server cannot read them.
        self.write("team.grp", b"; ReadOnly = N\r\n\r\nann\r\nbob\r\n")
        os.chmod(self.path("team.grp"), 0o600)
        s = self.start()
        self.write("rawfiles/IN0001.RAW",
                   crlf("From <mary@example.net>\nTo <ann@example.org>\nSubject <raw>\n\nhi\n"))
        os.chmod(self.path("rawfiles/IN0001.RAW"), 0o600)
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            refused = c.sendmail("mary@example.net", ["team@example.org"],
                                 message("team@example.org"))
        self.assertEqual(refused, {})
        for _ in range(3):
            self.assertEqual(s.command("process-now").returncode, 0)
        # Nothing lost, nothing sent elsewhere: the message and the RAW file wait, each with one
        # line naming the file and the reason.
        self.assertEqual(len(self.files("mlspool")), 1)
        self.assertEqual(self.files("rawfiles"), ["IN0001.RAW"])
        self.assertEqual(self.files("badmsgs"), [])
        waits = [line for line in s.out if "team.grp> cannot be read (Permission denied)" in line]
        self.assertEqual(len(waits), 1, s.out)
        raw = [line for line in s.out
               if "IN0001.RAW> cannot be read (Permission denied)" in line]
        self.assertEqual(len(raw), 1, s.out)

        # A table the server cannot read is never replaced by one holding only the change.
        forwards = b"[Forwarding]\r\nbob=bob@elsewhere.example\r\n"
        self.write("forward.dat", forwards)
        os.chmod(self.path("forward.dat"), 0o600)
        r = run_korvane("--home", self.home, "account", "edit", "ann", "--forward",
                        "ann@elsewhere.example")
        self.assertEqual(r.returncode, 3, r.stdout)
        self.assertIn(b"forward.dat is there but cannot be read (Permission denied)", r.stderr)
        self.assertEqual(self.read("forward.dat"), forwards)

        # check-config, run as root, checks for the service user and names both files.
        r = run_korvane("--home", self.home, "check-config")
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 1, out)
        self.assertIn(self.path("team.grp") + " cannot be read (owner root, mode 0600) for nobody",
                      out)
        self.assertIn("IN0001.RAW cannot be read", out)

        # Readable again: the RAW file is converted and the list expanded at the next run.
        self.give_away(self.home)
        self.assertEqual(s.command("process-now").returncode, 0)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("rawfiles"), [])
        self.assertEqual(len(self.files("users/bob")), 1)
        self.assertEqual(len(self.files("users/ann")), 2)
        self.assertIn(b"Reply-To: Team@example.org",
                      b"".join(self.read("users/bob/" + n) for n in self.files("users/bob")))


if __name__ == "__main__":
    unittest.main()
