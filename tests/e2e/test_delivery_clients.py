"""Delivery services driven by real clients: mail sent with smtplib, queue runs started with
process-now, and what the services made read back with poplib and from the account's file
directory or a gateway's directory."""

import email
import os
import poplib
import smtplib
import unittest
from email import policy
from email.message import EmailMessage

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

# The first flag turns automatic decoding on for ann only.
ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "pw-ann", "YNYN")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "pw-bob", "NYYN")
CAT = record("cat", "Cat Example", "users/cat/", "users/cat/files/", "cat", "pw-cat", "NYYN")
PASSWORDS = {"ann": "pw-ann", "bob": "pw-bob", "cat": "pw-cat"}


def text_message(sender, to, subject, extra=""):
    return crlf("From: %s\nTo: %s\nSubject: %s\n%s\nHello there.\n" % (sender, to, subject, extra))


class ClientDelivery(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN + BOB + CAT)

    def send(self, sender, recipients, data):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            self.assertEqual(c.sendmail(sender, recipients, data), {})

    def run_queue(self, server):
        r = server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)

    def queue_empty(self):
        return not self.files("mlspool") and not self.files("rawfiles")

    def run_until_empty(self, server, limit):
        """Queue runs until nothing waits in the spool or the RAW directory; the number of
        runs it took, failing if the queue is still busy after limit runs."""
        for n in range(1, limit + 1):
            self.run_queue(server)
            if self.queue_empty():
                return n
        self.fail("queue still busy after %d runs: spool %s, RAW %s"
                  % (limit, self.files("mlspool"), self.files("rawfiles")))

    def pop_messages(self, user):
        """Every message of the mailbox as poplib reads it, joined with CR LF; left in place."""
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        try:
            client.user(user)
            client.pass_(PASSWORDS[user])
            count, _ = client.stat()
            return [b"\r\n".join(client.retr(i)[1]) + b"\r\n" for i in range(1, count + 1)]
        finally:
            client.quit()

    def mailbox_files(self, user):
        return [n for n in self.files("users/" + user) if n.upper().endswith(".MSG")]


class Attachments(ClientDelivery):
    def test_email_package_attachments_land_byte_identical(self):
        m = EmailMessage(policy=policy.SMTP)
        m["From"] = "mary@example.net"
        m["To"] = "ann@example.org"
        m["Subject"] = "Quarterly files"
        m.set_content("Files attached.\n")
        blobs = {
            "figures.bin": bytes(range(256)) * 40 + b"\x00\r\n.\r\n",
            "notes.txt": b"line one\r\n.\r\nline three without end",
            "empty-ish.dat": b"\x00",
            # Names the package writes in the extended form: not ASCII, and folded when long.
            "r\u00e9sum\u00e9.pdf": b"%PDF-1.4\r\n" + bytes(range(200, 256)),
            "a-long-file-name-that-is-folded-over-two-header-lines-by-the-email-package.bin":
                b"long name",
        }
        for name, data in blobs.items():
            m.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
        s = self.start()
        self.send("mary@example.net", ["ann@example.org"], m.as_bytes())
        self.run_until_empty(s, 2)

        self.assertEqual(self.files("users/ann/files"), sorted(blobs))
        for name, data in blobs.items():
            self.assertEqual(self.read("users/ann/files/" + name), data, name)
        [got] = self.pop_messages("ann")
        self.assertEqual(got.count(b": Decoded File:"), len(blobs))
        self.assertIn(b"Files attached.", got)

    def test_the_rewritten_message_is_plain_text_a_mail_reader_takes(self):
        m = EmailMessage(policy=policy.SMTP)
        m["From"] = "mary@example.net"
        m["To"] = "ann@example.org"
        m["Subject"] = "Figures"
        m["Message-ID"] = "<figures-1@example.net>"
        m.set_content("Gr\u00fc\u00dfe, the figures are attached.\n")
        data = bytes(range(256)) * 3
        m.add_attachment(data, maintype="application", subtype="octet-stream",
                         filename="figures.bin")
        s = self.start()
        self.send("mary@example.net", ["ann@example.org"], m.as_bytes())
        self.run_until_empty(s, 2)

        self.assertEqual(self.read("users/ann/files/figures.bin"), data)
        [got] = self.pop_messages("ann")
        read = email.message_from_bytes(got, policy=policy.default)
        self.assertEqual(read.defects, [])
        self.assertFalse(read.is_multipart())
        self.assertEqual(read.get_content_type(), "text/plain")
        self.assertEqual(read.get_content_charset(), "utf-8")
        self.assertEqual(read["Content-Transfer-Encoding"], "8bit")
        self.assertEqual(read["Subject"], "Figures")
        self.assertEqual(read["Message-ID"], "<figures-1@example.net>")
        self.assertEqual(read["MIME-Version"], "1.0")
        text = read.get_content()
        self.assertIn("Gr\u00fc\u00dfe, the figures are attached.", text)
        self.assertIn(": Decoded File:  (1) ", text)
        self.assertIn("figures.bin", text)


class Forwarding(ClientDelivery):
    def test_forward_pair_that_would_loop_ends(self):
        self.write("forward.dat", ini({"Forwarding": {"bob": "cat@example.org",
                                                      "cat": "bob@example.org"}}))
        s = self.start()
        self.send("mary@example.net", ["bob@example.org"],
                  text_message("mary@example.net", "bob@example.org", "Round and round"))
        self.run_until_empty(s, 3)
        # Further runs find nothing to do: the pair has settled.
        for _ in range(2):
            self.run_queue(s)
            self.assertTrue(self.queue_empty())

        # Bob keeps his copy, cat gets the forwarded one, and nothing goes back to bob.
        self.assertEqual(len(self.pop_messages("bob")), 1)
        cat = self.pop_messages("cat")
        self.assertEqual(len(cat), 1)
        self.assertIn(b"Round and round", cat[0])
        self.assertIn(b"Forwarded-By", cat[0])
        self.assertTrue(any("refused" in line for line in s.out), s.out)


class AutoResponder(ClientDelivery):
    def setUp(self):
        super().setUp()
        self.write("away.rsp", crlf("I am away this week.\n"))
        self.write("back.rsp", crlf("Cat is out.\n"))
        self.write("autoresp.dat", ini({
            "ann": {"MailBackFile": self.path("away.rsp"), "RunProcess": "", "PassMessage": "No"},
            "cat": {"MailBackFile": self.path("back.rsp"), "RunProcess": "", "PassMessage": "No"},
        }))

    def test_answers_once_and_is_silent_to_bulk_and_responders(self):
        s = self.start()
        self.send("bob@example.org", ["ann@example.org"],
                  text_message("bob@example.org", "ann@example.org", "Lunch?"))
        self.run_until_empty(s, 3)
        [reply] = self.pop_messages("bob")
        self.assertIn(b"\r\nAuto-Submitted: auto-replied\r\n", reply)
        self.assertIn(b"\r\nSubject: RE: Lunch?\r\n", reply)
        self.assertIn(b"I am away this week.", reply)

        # A second message the same day, bulk mail, and mail another responder wrote or
        # answered: delivered, never answered.
        self.send("bob@example.org", ["ann@example.org"],
                  text_message("bob@example.org", "ann@example.org", "Lunch again?"))
        self.send("bob@example.org", ["cat@example.org"],
                  text_message("bob@example.org", "cat@example.org", "Newsletter",
                               "Precedence: bulk\n"))
        # Cat writes to ann; ann's reply reaches cat, whose responder stays silent.
        self.send("cat@example.org", ["ann@example.org"],
                  text_message("cat@example.org", "ann@example.org", "Question"))
        self.run_until_empty(s, 4)

        self.assertEqual(len(self.pop_messages("bob")), 1)
        self.assertEqual(len(self.mailbox_files("ann")), 3)
        cat = self.pop_messages("cat")
        self.assertEqual(len(cat), 2)
        replies = [m for m in cat if b"Auto-Submitted: auto-replied" in m]
        self.assertEqual(len(replies), 1)
        self.assertIn(b"Subject: RE: Question", replies[0])


class Gateways(ClientDelivery):
    def test_gateway_receives_mail_sent_over_smtp_in_its_format(self):
        self.write("brief.mbf", crlf("# a short format\n; msg-prefix = GW\n; msg-ext = TXT\n"
                                     "For: $RECIPIENT$\nAbout: $SUBJECT$\n\n$BODY$\n"))
        os.makedirs(self.path("gw/in"))
        self.write("gateways.dat", ini({
            "Gateways": {"branch.example.com": "branch.example.com"},
            "branch.example.com": {"Messages": self.path("gw/in") + "/", "Files": "",
                                   "AutoExtract": "No", "MBF": "BRIEF"},
        }))
        s = self.start()
        self.send("mary@example.net", ["joe@branch.example.com"],
                  text_message("mary@example.net", "joe@branch.example.com", "Stock count"))
        self.run_until_empty(s, 2)
        self.assertEqual(self.files("gw/in"), ["GW0000.TXT"])
        self.assertEqual(self.read("gw/in/GW0000.TXT"),
                         crlf("For: joe@branch.example.com\nAbout: Stock count\n\nHello there.\n"))


if __name__ == "__main__":
    unittest.main()
