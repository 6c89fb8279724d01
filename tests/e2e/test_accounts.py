"""Accounts and their secrets over the real binary: no two accounts share a directory, passwords
nobody can guess where no one chose one, no password in the log, and files only their owner (and
for the log, its group) may read."""

import os
import poplib
import re
import smtplib
import stat
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, ini, record, run_korvane

BOB = record("bob", "Bob Stone", "users/Bob/", "users/Bob/files/", "bob", "bobpw")
SERVER = record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/",
                "korvane", "kpw", "NNYN")


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class Accounts(HomeTestCase):
    def setUp(self):
        super().setUp()
        # This test's ports from the start: the administration tool writes the defaults.
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}) + self.network_section())
        self.write("userlist.dat", SERVER + BOB)

    def admin(self, *words):
        return run_korvane("--home", self.home, *words)

    def pop_login(self, user, password):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        try:
            client.user(user)
            client.pass_(password)
            return True
        except poplib.error_proto:
            return False
        finally:
            client.quit()

    def test_a_second_account_never_gets_another_accounts_directory(self):
        before = self.read("userlist.dat")
        home = os.path.realpath(self.home)
        # Each way of naming Bob Stone's directories, or one inside or around them.
        refused = [
            ((), "The mail directory users/Bob/ is the mail directory of the account bob "
                 "(Bob Stone)", "--mail-dir"),
            (("--mail-dir", "users/bobj/"), "The file directory users/Bob/files/ is the file "
                                            "directory of the account bob (Bob Stone)",
             "--file-dir"),
            (("--mail-dir", home + "/users/Bob", "--file-dir", "users/bobj/files/"),
             "is the mail directory of the account bob", "--mail-dir"),
            (("--mail-dir", "users/x/../Bob/inbox/", "--file-dir", "users/bobj/files/"),
             "lies inside the mail directory of the account bob", "--mail-dir"),
            (("--mail-dir", "users/", "--file-dir", "files/bobj/"),
             "holds the mail directory of the account bob", "--mail-dir"),
        ]
        for options, why, way_out in refused:
            with self.subTest(options=options):
                r = self.admin("account", "add", "bobj", "--name", "Bob Jones", "--pop-name",
                               "bobj", *options)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 3, err)
                self.assertIn(why, err)
                self.assertIn("choose another one (on the command line: %s DIR)" % way_out, err)
                self.assertEqual(self.read("userlist.dat"), before)

        # With directories of its own it is added; an edit into Bob Stone's is refused.
        r = self.admin("account", "add", "bobj", "--name", "Bob Jones", "--pop-name", "bobj",
                       "--mail-dir", "users/bobj/", "--file-dir", "users/bobj/files/")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.admin("account", "edit", "bobj", "--file-dir", "users/Bob/files/old/")
        self.assertEqual(r.returncode, 3)
        self.assertIn("lies inside the file directory of the account bob", r.stderr.decode())

        # Through the running server the same check answers.
        self.start()
        r = self.admin("account", "edit", "bob", "--mail-dir", "users/bobj")
        self.assertEqual(r.returncode, 3)
        self.assertIn("is the mail directory of the account bobj (Bob Jones)", r.stderr.decode())

    def test_passwords_nobody_chose_are_random_and_shown_once(self):
        os.remove(self.path("userlist.dat"))
        added = []
        for name in ("Ann Example", "Carl Example"):
            r = self.admin("account", "add", "--name", name)
            self.assertEqual(r.returncode, 0, r.stderr)
            m = re.search(r", password (\S+) \(shown only this once\)\.$", r.stdout.decode())
            self.assertIsNotNone(m, r.stdout)
            added.append(m.group(1))
        self.assertNotEqual(added[0], added[1])
        self.assertEqual(len(added[0]), 16)
        self.assertNotIn(b".Ann", self.read("userlist.dat"))
        # A password given is stored and not repeated.
        r = self.admin("account", "add", "--name", "Dora Example", "--password", "d0ra")
        self.assertNotIn(b"password", r.stdout)
        self.assertNotIn(b"d0ra", self.read("logs/korvane.log") if os.path.exists(
            self.path("logs/korvane.log")) else b"")

        # The server account the first start makes has no template password either.
        s = self.start()
        self.assertTrue(self.pop_login("Ann", added[0]))
        self.assertTrue(self.pop_login("Dora", "d0ra"))
        self.assertFalse(self.pop_login("korvane", ".korvane"))
        server = [line for line in self.read("userlist.dat").decode().split("\r\n")
                  if line.startswith("Korvane ")][0]
        password = server[260:280].rstrip()
        self.assertRegex(password, r"^[A-Za-z2-9]{16}$")
        self.assertTrue(self.pop_login("korvane", password))
        s.stop()
        self.assertNotIn(password.encode(), self.read("logs/korvane.log"))

    def test_no_password_of_a_mail_command_reaches_the_log(self):
        self.write("userlist.dat", SERVER + record(
            "ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "OldSecret1", "NNYY"))
        self.write("docs.cat", b"CatSecret2\r\n" + self.path("users").encode() + b"/x.txt\r\n")
        s = self.start()
        # To the server account, then to one of its default aliases with the new password.
        for run, (to, password) in enumerate((("Korvane@example.org", "OldSecret1"),
                                               ("listserv@example.org", "NewSecret3"))):
            body = ("Pop Password NewSecret3\r\nPop Password NewSecret3\r\n"
                    "Get <docs, CatSecret2, x.txt>\r\n")
            msg = ("From: ann@example.org\r\nTo: %s\r\nSubject: ann, %s\r\n\r\n%s"
                   % (to, password, body))
            with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
                c.sendmail("ann@example.org", [to], msg.encode())
            for _ in range(2):
                self.assertEqual(s.command("process-now").returncode, 0)
            self.assertEqual(s.out.count("[COMMAND] Pop Password ******"), run + 1)
        s.stop()
        seen = "\n".join(s.out) + "\n".join(s.err)
        log = self.read("logs/korvane.log").decode("latin-1")
        self.assertIn("[COMMAND] Pop Password ******", log)
        for secret in ("OldSecret1", "NewSecret3", "CatSecret2"):
            self.assertNotIn(secret, log, secret)
            self.assertNotIn(secret, seen, secret)

    def test_files_are_their_owners_and_the_log_its_groups(self):
        # userlist.dat as a careless copy leaves it; an account whose mailbox is made at start.
        os.chmod(self.path("userlist.dat"), 0o644)
        s = self.start()
        s.wait_for("[USERS] userlist.dat holds the passwords but others could read it (mode 644)")
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.sendmail("mary@example.net", ["bob@example.org"],
                       b"From: mary@example.net\r\nTo: bob@example.org\r\nSubject: hi\r\n\r\nhi\r\n")
        self.assertEqual(s.command("process-now").returncode, 0)
        s.stop()
        messages = [n for n in os.listdir(self.path("users/Bob")) if n.endswith(".MSG")]
        self.assertEqual(len(messages), 1)
        expected = {
            "userlist.dat": 0o600,
            "users/Bob": 0o700,
            "users/Bob/files": 0o700,
            "users/Bob/" + messages[0]: 0o600,
            "users/korvane": 0o700,
            "mlspool": 0o700,
            "logs": 0o750,
            "logs/korvane.log": 0o640,
        }
        for name, want in expected.items():
            self.assertEqual(oct(mode(self.path(name))), oct(want), name)

if __name__ == "__main__":
    unittest.main()
