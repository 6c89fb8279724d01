"""Delivery services of the real server: attachments extracted into the account's file
directory, forwarded copies that cannot loop, confirmations, automatic replies and gateways.
Messages are dropped into the mail spool; what the services compose is read back as the RAW
files they queue."""

import os
import time
import unittest
from email.message import EmailMessage
from email import policy

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret", "YNYN")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "secret", "NYYN")
CAT = record("cat", "Cat Example", "users/cat/", "users/cat/files/", "cat", "secret", "NYYN")


def message(to, sender="mary@example.net", subject="Hello", body="Body line\n", extra=""):
    return crlf("From: %s\nTo: %s\nSubject: %s\nMessage-Id: <1@example.net>\n%s\n%s"
                % (sender, to, subject, extra, body))


def raw_files(case):
    """The RAW directory's files, each read."""
    return {n: case.read("rawfiles/" + n) for n in case.files("rawfiles")}


class Delivery(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN + BOB + CAT)

    def run_queue(self, server):
        r = server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)

    def forwarding(self, **addresses):
        self.write("forward.dat", ini({"Forwarding": addresses}))


class Attachments(Delivery):
    def attachment_message(self, names):
        m = EmailMessage(policy=policy.SMTP)
        m["From"] = "mary@example.net"
        m["To"] = "ann@example.org"
        m["Subject"] = "Files"
        m.set_content("See the files.\n")
        blobs = {}
        for i, name in enumerate(names):
            data = bytes(range(256)) * (i + 3) + b"\r\n\x00end"
            blobs[name] = data
            m.add_attachment(data, maintype="application", subtype="octet-stream",
                             filename=name)
        return m.as_bytes(), blobs

    def test_base64_attachments_are_extracted_byte_identical(self):
        s = self.start()
        data, blobs = self.attachment_message(["report.bin", "photo.jpg"])
        self.write("users/ann/files/report.bin", b"older file")
        self.write("mlspool/KV0000.MSG", data)
        self.run_queue(s)

        self.assertEqual(self.files("mlspool"), [])
        files = self.files("users/ann/files")
        self.assertEqual(files, ["photo.jpg", "report-1.bin", "report.bin"])
        self.assertEqual(self.read("users/ann/files/report.bin"), b"older file")
        self.assertEqual(self.read("users/ann/files/report-1.bin"), blobs["report.bin"])
        self.assertEqual(self.read("users/ann/files/photo.jpg"), blobs["photo.jpg"])
        delivered = self.read("users/ann/KV0000.MSG")
        home = os.path.realpath(self.home)
        self.assertIn(b": Decoded File:  (1) ", delivered)
        self.assertIn(b"report-1.bin\r\n", delivered)
        self.assertIn(b": Decoded File:  (2) ", delivered)
        self.assertIn(b"See the files.", delivered)
        self.assertNotIn(blobs["photo.jpg"][:40], delivered)
        self.assertTrue(any("Decoding Base64/MIME" in line for line in s.out))
        self.assertEqual([f for f in self.files("") if f.upper().endswith(".WRK")], [])

    def test_hostile_names_stay_inside_the_file_directory(self):
        s = self.start()
        data, blobs = self.attachment_message(
            ["../../rawfiles/x.RAW", "..\\..\\userlist.dat", "c:autoexec.bat", "..", "bad\x01name"])
        self.write("mlspool/KV0000.MSG", data)
        before_raw = self.files("rawfiles")
        userlist = self.read("userlist.dat")
        self.run_queue(s)

        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("rawfiles"), before_raw)
        self.assertEqual(self.read("userlist.dat"), userlist)
        self.assertEqual(self.files("users/ann/files"), ["autoexec.bat", "userlist.dat", "x.RAW"])
        self.assertEqual(self.read("users/ann/files/x.RAW"), blobs["../../rawfiles/x.RAW"])
        # The refused parts stay in the message as text: nothing is lost.
        delivered = self.read("users/ann/KV0000.MSG")
        self.assertEqual(delivered.count(b": Decoded File:"), 3)
        self.assertTrue(any("refused" in line for line in s.out))

    def test_an_unwritable_file_directory_keeps_the_message(self):
        s = self.start()
        data, _ = self.attachment_message(["report.bin"])
        os.rmdir(self.path("users/ann/files"))
        self.write("users/ann/files", b"a file where the directory should be")
        self.write("mlspool/KV0000.MSG", data)
        self.run_queue(s)
        self.assertEqual(self.read("mlspool/KV0000.MSG"), data)
        self.assertFalse(os.path.exists(self.path("users/ann/KV0000.MSG")))
        self.assertTrue(any("stays in the spool" in line for line in s.out))
        # Fixed, the next run delivers it, once.
        os.remove(self.path("users/ann/files"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("users/ann/files"), ["report.bin"])
        self.assertEqual(self.files("users/ann"), ["KV0000.MSG"])


class Forwarding(Delivery):
    def test_forward_pair_ends(self):
        self.forwarding(bob="cat@example.org", cat="bob@example.org")
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("bob@example.org"))
        self.run_queue(s)
        raws = raw_files(self)
        self.assertEqual(list(raws), ["KV0000.RAW"])
        copy = raws["KV0000.RAW"]
        self.assertTrue(copy.startswith(b"From <mary@example.net>\r\nTo <cat@example.org>\r\n"
                                        b"Subject <Hello>\r\nAuto-Submitted <auto-generated>\r\n"
                                        b"X-Flag=Forwarded-By <bob@example.org>\r\n\r\n"), copy)
        self.assertIn(b"[Original Message Follows]\r\n" + message("bob@example.org"), copy)

        # The copy as the converter makes it, delivered to cat: not forwarded back to bob.
        os.remove(self.path("rawfiles/KV0000.RAW"))
        self.write("mlspool/KV0001.MSG", message(
            "cat@example.org", extra="X-Flag: Forwarded-By <bob@example.org>\n"))
        self.run_queue(s)
        self.assertEqual(self.files("rawfiles"), [])
        self.assertEqual(self.files("users/cat"), ["KV0000.MSG"])
        self.assertTrue(any("Forwarding of <cat@example.org> to <bob@example.org> refused"
                            in line for line in s.out), s.out)

    def test_forwarding_to_itself_or_the_server_is_refused(self):
        self.forwarding(bob="BOB@example.org", cat="korvane@example.org")
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("bob@example.org"))
        self.write("mlspool/KV0001.MSG", message("cat@example.org"))
        self.run_queue(s)
        self.assertEqual(self.files("rawfiles"), [])
        self.assertEqual(self.files("users/bob"), ["KV0000.MSG"])
        self.assertEqual(self.files("users/cat"), ["KV0000.MSG"])
        refused = [l for l in s.out if "refused" in l]
        self.assertEqual(len(refused), 2, s.out)


class Confirmations(Delivery):
    def test_confirmation_is_queued_after_delivery(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message(
            "ann@example.org", extra="Return-Receipt-To: <box1@host1>\nX-Flag: Confirm_Delivery\n"))
        self.run_queue(s)
        raws = raw_files(self)
        self.assertEqual(list(raws), ["KV0000.RAW"])
        lines = raws["KV0000.RAW"].split(b"\r\n")
        self.assertEqual(lines[:5], [b"From <Korvane@example.org>", b"To <box1@host1>",
                                     b"Subject <Certified Delivery Confirmation>",
                                     b"Auto-Submitted <auto-generated>", b""])
        self.assertIn(b"        To: ann@example.org", lines)
        self.assertIn(b"Recieving Domain: example.org", lines)

    def test_no_confirmation_to_the_server_account(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message(
            "ann@example.org", extra="Return-Receipt-To: Korvane@example.org\n"))
        self.run_queue(s)
        self.assertEqual(self.files("rawfiles"), [])
        self.assertEqual(self.files("users/ann"), ["KV0000.MSG"])


class AutoResponder(Delivery):
    def setUp(self):
        super().setUp()
        self.write("away.rsp", crlf("I am away.\nYou wrote about: $SUBJECT$\n> $BODY$\n"))
        self.write("autoresp.dat", ini({"ann": {"MailBackFile": self.path("away.rsp"),
                                                "RunProcess": "", "PassMessage": "No"}}))

    def test_answers_once_and_never_to_bulk_or_responders(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("ann@example.org", subject="$SUBJECT$ again"))
        self.write("mlspool/KV0001.MSG", message("ann@example.org", subject="Second"))
        self.write("mlspool/KV0002.MSG", message("ann@example.org", sender="news@example.net",
                                                 extra="Precedence: bulk\n"))
        self.write("mlspool/KV0003.MSG", message("ann@example.org", sender="other@example.net",
                                                 extra="Auto-Submitted: auto-replied\n"))
        self.write("mlspool/KV0004.MSG", message("ann@example.org", sender="MAILER-DAEMON@x.net"))
        self.run_queue(s)
        self.assertEqual(len(self.files("users/ann")), 5)
        raws = raw_files(self)
        self.assertEqual(len(raws), 1, raws)
        reply = list(raws.values())[0]
        self.assertEqual(reply, crlf(
            "From <ann@example.org>\nTo <mary@example.net>\nSubject <RE: $SUBJECT$ again>\n"
            "Auto-Submitted <auto-replied>\n\nI am away.\nYou wrote about: $SUBJECT$ again\n"
            "> Body line\n"))
        # The next day's run of the same sender is still today's: no second reply.
        os.remove(self.path("rawfiles/" + list(raws)[0]))
        self.write("mlspool/KV0005.MSG", message("ann@example.org", subject="Third"))
        self.run_queue(s)
        self.assertEqual(self.files("rawfiles"), [])

    def test_auto_process_gets_the_delivered_file(self):
        script = self.path("notify.sh")
        self.write("notify.sh", "#!/bin/sh\ncp \"$1\" \"%s\"\n" % self.path("seen with space.msg"))
        os.chmod(script, 0o755)
        self.write("autoresp.dat", ini({"bob": {"RunProcess": script + " ", "PassMessage": "Yes"}}))
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("bob@example.org"))
        self.run_queue(s)
        for _ in range(100):
            if os.path.exists(self.path("seen with space.msg")):
                break
            time.sleep(0.05)
        self.assertEqual(self.read("seen with space.msg"), self.read("users/bob/KV0000.MSG"))


class Gateways(Delivery):
    def gateway(self, **keys):
        sections = {"Gateways": {"branch.example.com": "branch.example.com"}}
        if keys:
            sections["branch.example.com"] = keys
        self.write("gateways.dat", ini(sections))

    def test_gateway_receives_mail_in_its_format(self):
        self.write("short.mbf", crlf("# a format\n; msg-prefix = GW\n; msg-ext = TXT\n"
                                     "To: $RECIPIENT$\nRe: $SUBJECT$\n\n$BODY$\n"))
        os.makedirs(self.path("gw/in"))
        self.gateway(Messages=self.path("gw/in") + "/", Files="", AutoExtract="No", MBF="SHORT")
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("joe@Branch.Example.COM"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("gw/in"), ["GW0000.TXT"])
        self.assertEqual(self.read("gw/in/GW0000.TXT"),
                         crlf("To: joe@Branch.Example.COM\nRe: Hello\n\nBody line\n"))

    def test_gateway_mail_waits_said_once_and_returns_after_max_queue_days(self):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Queue": {"MaxQueueDays": "2"}}))
        self.gateway()
        s = self.start()
        sent = message("joe@branch.example.com")
        self.write("mlspool/KV0000.MSG", sent)
        self.run_queue(s)
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), ["KV0000.MSG"])
        # A setting problem, said once, not at every pass.
        said = [line for line in s.out if "has no message directory" in line]
        self.assertEqual(said, ["[ROUTER] Setting problem: gateway <branch.example.com> has no "
                                "message directory (gateways.dat); its mail waits in the spool "
                                "and goes back to its senders after 2 days"])
        # A directory that is set but missing: said once too.
        missing = self.path("missing") + "/"
        self.gateway(Messages=missing)
        self.run_queue(s)
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), ["KV0000.MSG"])
        said = [line for line in s.out if "is missing" in line]
        self.assertEqual(said, ["[ROUTER] Message <mlspool/KV0000.MSG> couldn't be stored for "
                                "gateway <branch.example.com> (%s is missing); it stays in the "
                                "spool" % missing])

        # Once it has waited [Queue] MaxQueueDays, like other undeliverable mail, it goes back to
        # its sender: with the directory missing, and with none set.
        old = time.time() - 3 * 24 * 3600
        os.utime(self.path("mlspool/KV0000.MSG"), (old, old))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        [raw] = self.files("rawfiles")
        returned = self.read("rawfiles/" + raw)
        self.assertTrue(returned.startswith(crlf("From <Korvane@example.org>\nTo <mary@example.net>\n"
                                                 "Subject <Returned Mail>\n")), returned)
        self.assertIn(("Gateway <branch.example.com>: %s is missing.\r\n" % missing).encode(),
                      returned)
        self.assertIn(b"2 days", returned)
        self.assertTrue(returned.endswith(b"[Original Message Follows]\r\n" + sent), returned)
        os.remove(self.path("rawfiles/" + raw))

        self.gateway()
        self.write("mlspool/KV0001.MSG", sent)
        os.utime(self.path("mlspool/KV0001.MSG"), (old, old))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        [raw] = self.files("rawfiles")
        self.assertIn(b"Gateway <branch.example.com> has no message directory.\r\n",
                      self.read("rawfiles/" + raw))

if __name__ == "__main__":
    unittest.main()
