"""Mail commands to the server account over the real server: sent with smtplib, run at a
queue run, answered by mail that poplib reads; catalogs by password; hostile command mail
changes nothing and never makes a loop."""

import base64
import poplib
import smtplib
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

# Automatic decoding off: a file mailed back stays in the delivered reply.
ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret", "NNYY")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "bobpw")
SERVER = record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/",
                "korvane", "kpw", "NNNN")
TEAM = crlf("; Subscriptions = Y\n; ReadOnly = N\n\nbob\n")


class MailCommands(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN + BOB + SERVER)
        self.write("team.grp", TEAM)

    def send(self, subject, body, sender="ann@example.org", headers=""):
        msg = "From: %s\r\nTo: Korvane@example.org\r\nSubject: %s\r\n%s\r\n%s" % (
            sender, subject, headers, body)
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.sendmail(sender, ["Korvane@example.org"], msg.encode("latin-1"))

    def runs(self, server, count=3):
        # Routed into the server's mailbox, run as commands, the replies converted and routed.
        for _ in range(count):
            r = server.command("process-now")
            self.assertEqual(r.returncode, 0, r.stderr)

    def collect(self, user="ann", password="secret"):
        """Every message in the mailbox, read and deleted over POP3."""
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user(user)
        client.pass_(password)
        count, _ = client.stat()
        got = []
        for i in range(1, count + 1):
            got.append(b"\r\n".join(client.retr(i)[1]))
            client.dele(i)
        client.quit()
        return got

    def test_subscribe_and_unsubscribe_round_trip(self):
        s = self.start()
        self.send("lists", "  subscribe <TEAM>  \r\n")
        self.runs(s)
        self.assertEqual(self.read("team.grp"), TEAM + b"ann@example.org\r\n")
        replies = self.collect()
        self.assertEqual(len(replies), 1)
        self.assertIn(b"Subject: RE: Subscription Information", replies[0])
        self.assertIn(b"Auto-Submitted: auto-generated", replies[0])
        self.assertIn(b"SUBSCRIBE <TEAM> command recognized\r\n\r\n"
                      b"You have been successfully added to the requested group.", replies[0])

        self.send("lists", "Unsubscribe team\r\n")
        self.runs(s)
        self.assertEqual(self.read("team.grp"), TEAM)
        replies = self.collect()
        self.assertEqual(len(replies), 1)
        self.assertIn(b"You have been successfully removed from the requested group.", replies[0])
        self.assertEqual(self.files("users/korvane"), [])

    def test_catalog_get_with_right_and_wrong_password(self):
        payload = bytes(range(256)) * 4
        self.write("pub/Guide.bin", payload)
        self.write("docs.cat", "Sesame\r\n%s\r\n" % self.path("pub/Guide.bin"))
        s = self.start()
        self.send("files", "Get <docs, wrong, %s>\r\n" % self.path("pub/Guide.bin"))
        self.send("files", "Get <docs, sesame, %s>\r\n" % self.path("pub/GUIDE.BIN"))
        self.runs(s)
        replies = self.collect()
        self.assertEqual(len(replies), 1)
        reply = replies[0]
        self.assertIn(b"GET <%s> command recognized" % self.path("pub/Guide.bin").encode(), reply)
        encoded = reply.split(b"Content-Description: \r\n\r\n")[1].split(b"--")[0]
        self.assertEqual(base64.b64decode(encoded), payload)
        self.assertEqual(self.read("pub/Guide.bin"), payload)  # the catalog's file stays

    def test_hostile_command_mail_changes_nothing(self):
        self.write("secret.grp.txt", "untouched\r\n")
        s = self.start()
        users_before = self.read("userlist.dat")
        # Wrong password: the whole message is ignored.
        self.send("ann, wrong", "Pop Password x\r\nHelp\r\n")
        # Right password, a directory outside the accounts' root: refused with its text.
        self.send("ann, secret", "Mail Directory /etc\r\nFile Directory users/bob/\r\n")
        # Lists named by path or another domain; a forged member line as the sender.
        self.send("", "Subscribe ../secret.grp\r\nSubscribe team@other.example\r\n")
        self.send("", "Subscribe team\r\n", sender="\"; Moderator = x\"@example.org")
        # Automated mail and the server's own are not run.
        self.send("", "Help\r\n", headers="Auto-Submitted: auto-replied\r\n")
        self.send("", "Help\r\nSubscribe team\r\n", sender="Korvane@example.org")
        # One reply however often a command is repeated.
        self.send("", "Help\r\n" * 200)
        self.runs(s)
        # Further runs bring nothing more: no reply is ever answered.
        self.runs(s, 2)

        self.assertEqual(self.read("userlist.dat"), users_before)
        self.assertEqual(self.read("team.grp"), TEAM)
        self.assertEqual(self.read("secret.grp.txt"), b"untouched\r\n")
        self.assertEqual(self.files("users/korvane"), [])
        self.assertEqual(self.files("rawfiles"), [])
        replies = self.collect()
        subjects = sorted(r.split(b"\r\nSubject: ")[1].split(b"\r\n")[0] for r in replies)
        self.assertEqual(subjects, [b"RE: Account Modification", b"RE: Account Modification",
                                    b"RE: Help Information", b"RE: Subscription Information",
                                    b"RE: Subscription Information"])
        refusals = b"".join(r for r in replies if b"Account Modification" in r)
        self.assertIn(b"Mail Directory: /etc/", refusals)
        self.assertIn(b"File Directory: users/bob/", refusals)
        self.assertIn(b"has not been altered", refusals)
        self.assertEqual(sum("[COMMAND] Help repeated; answered once" in line for line in s.out), 1)


if __name__ == "__main__":
    unittest.main()
