"""Routing the mail spool of the real server: local delivery, unknown users, locks, the bad
message directory and the queue run's outpost program."""

import os
import stat
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "secret")


def message(to, sender="Mary Sender <mary@example.net>", subject="Hello", body="Body line 1\nBody line 2\n",
            extra=""):
    return crlf("From: %s\nTo: %s\nSubject: %s\nMessage-Id: <1@example.net>\n%s\n%s"
                % (sender, to, subject, extra, body))


def delivered(original):
    """What the default mailbox format makes of a message: its header lines, the format's own
    header line, an empty line and the body."""
    head, _, body = original.partition(b"\r\n\r\n")
    return head + b"\r\nX-MBF-FILE: Korvane Gateway to RFC822 (RFC822.MBF v1.0)\r\n\r\n" + body


class Routing(HomeTestCase):
    domain = {}

    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": dict(READY_DOMAIN, **self.domain)}))
        self.write("userlist.dat", ANN + BOB)

    def run_queue(self, server):
        r = server.command("process-now")
        self.assertEqual(r.returncode, 0, r.stderr)


class LocalDelivery(Routing):
    def test_messages_reach_their_mailboxes(self):
        s = self.start()
        to_ann = message("ann@example.org", body="Line one\nC:\\data\\file.txt and $BODY$ stay\n")
        to_bob = message("Bob Example <BOB@Example.ORG>", subject="Re: <urgent> meeting")
        self.write("mlspool/KV0000.MSG", to_ann)
        self.write("mlspool/KV0001.MSG", to_bob)
        self.write("users/ann/KV0000.MSG", b"already there")
        self.run_queue(s)

        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("users/ann"), ["KV0000.MSG", "KV0001.MSG"])
        self.assertEqual(self.read("users/ann/KV0001.MSG"), delivered(to_ann))
        self.assertEqual(self.read("users/bob/KV0000.MSG"), delivered(to_bob))
        out = s.out
        i = out.index("[RFC822] Parsing Message <mlspool/KV0000.MSG>")
        self.assertEqual(out[i - 1], "")
        self.assertEqual(out[i + 1: i + 5], ["[RFC822] From: mary@example.net", "[RFC822] To: ann@example.org",
                                             "[RFC822] Subject: Hello", "[RFC822] Message-Id: <1@example.net>"])
        self.assertIn("[RFC822] Subject: urgent", out)
        # Nothing is left behind in the home but the delivered copies.
        self.assertEqual([f for f in self.files("") if f.upper().endswith(".WRK")], [])

    def test_subject_to_the_server_account_is_censored(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("Korvane@example.org", subject="Pop Password x"))
        self.run_queue(s)
        self.assertIn("[RFC822] Subject: <censored>", s.out)
        self.assertEqual(len(self.files("users/korvane")), 1)

    def test_locks_are_honoured(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("ann@example.org"))
        self.write("mlspool/KV0001.MSG", message("bob@example.org"))
        self.write("mlspool/KV0001.LCK", b"Lockcount=1\r\n")
        self.write("mlspool/QLOCK.LCK", b"")
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), ["KV0000.MSG", "KV0001.LCK", "KV0001.MSG", "QLOCK.LCK"])
        self.assertFalse(any("Parsing Message" in line for line in s.out))

        os.remove(self.path("mlspool/QLOCK.LCK"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), ["KV0001.LCK", "KV0001.MSG"])
        self.assertEqual(self.files("users/ann"), ["KV0000.MSG"])

    def test_broken_messages_never_crash_the_router(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", b"")  # no headers at all
        self.write("mlspool/KV0001.MSG", b"To: ann@example.org\r\n\r\nno sender\r\n")
        # A sender cut short by a NUL is not what the message says: set aside.
        self.write("mlspool/KV0002.MSG", b"From: a@b\x00c\r\nTo: ann@example.org\r\n\r\nnul\r\n")
        self.write("mlspool/KV0003.MSG", b"From: x@example.net\r\nSubject: " + b"A" * 245
                   + b"To: bob@example.org\r\nTo: ann@example.org\r\n\r\nlong\r\n")
        self.write("mlspool/KV0004.MSG", b"From: x@example.net To: ann@example.org no line ends")
        self.write("mlspool/KV0005.MSG", b"From: x@example.net\r\nTo: ann@example.org\r\n\r\n" + b"B" * 100000)
        self.run_queue(s)
        self.assertIsNone(s.proc.poll())
        self.assertEqual(self.files("mlspool"), [])
        # The long subject line cannot smuggle in a recipient: the To: header that follows it wins.
        self.assertEqual(self.files("users/bob"), [])
        ann = [self.read("users/ann/" + n) for n in self.files("users/ann")]
        self.assertEqual(len(ann), 2)
        self.assertIn(b"nul\r\n", b"".join(self.read("badmsgs/" + n) for n in self.files("badmsgs")))
        self.assertTrue(any(m.endswith(b"B" * 100000 + b"\r\n") for m in ann))

    def test_damaged_addresses_never_go_out(self):
        self.write("staff.grp", crlf("; ReadOnly = N\n\nbob\n<<garbage>>\n"))
        s = self.start()
        self.write("mlspool/KV0000.MSG", b"From: mary@example.net\r\nTo: ann\x00@example.test\r\n"
                   b"Subject: nul\r\n\r\nx\r\n")
        self.write("mlspool/KV0001.MSG", message("joe@"))
        self.write("rawfiles/IN.RAW", crlf("From <mary@example.net>\nTo <staff@example.org>\n"
                                           "Subject <list>\n\nhi\n"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("badmsgs"), ["KV0000.MSG", "KV0001.MSG"])
        out = "\n".join(s.out)
        self.assertIn("names <ann>, which cannot be used (the recipient: cut short by a NUL or "
                      "holding control characters); it is moved to <badmsgs/", out)
        self.assertIn("names <joe@>, which cannot be used (the recipient: no usable domain)", out)
        # The group file's garbage line is skipped; its member gets the list mail.
        self.assertIn("[ROUTER] Line <<<garbage>>> of group file <Staff.grp> is not an address; "
                      "it is skipped", out)
        self.assertEqual(len(self.files("users/bob")), 1)
        self.assertFalse(any("Attempting TCP Connection" in line for line in s.out))

    def test_sender_in_global_kill_file(self):
        self.write("killfile.sup", b"# kill\r\nMary@Example.NET\r\n")
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("ann@example.org"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertFalse(os.path.exists(self.path("users/ann/KV0000.MSG")))
        out = s.out
        i = out.index("[ROUTER] Message sent by (mary@example.net) rejected!")
        self.assertEqual(out[i - 1], "")
        self.assertEqual(out[i + 1], "[ROUTER] The sender is listed in the global suppression file.")

    def test_remote_mail_without_a_host_waits_in_the_spool(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("joe@elsewhere.invalid"))
        self.run_queue(s)
        # No host of the message can be found: it stays, its failed attempt counted.
        s.wait_for("couldn't be resolved.")
        s.wait_for("stays queued for a later run")
        deadline = time.time() + 10
        while time.time() < deadline and self.files("mlspool") != ["KV0000.MSG", "KV0000.QST"]:
            time.sleep(0.05)
        self.assertEqual(self.files("mlspool"), ["KV0000.MSG", "KV0000.QST"])
        self.assertIn(b"Attempts=1\r\n", self.read("mlspool/KV0000.QST"))

    def test_mailbox_that_cannot_be_written_keeps_the_message(self):
        s = self.start()
        os.rename(self.path("users/ann"), self.path("users/ann.moved"))
        self.write("users/ann", b"a file where the mailbox should be")
        self.write("mlspool/KV0000.MSG", message("ann@example.org"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), ["KV0000.MSG"])
        self.assertIn("[ROUTER] Mail directory <users/ann/> of <Ann Example> cannot be used: it is not a "
                      "directory; message <mlspool/KV0000.MSG> stays in the spool", s.out)


class UnknownUserDefaults(Routing):
    def test_unknown_user_goes_to_the_bad_message_directory(self):
        s = self.start()
        original = message("zed@example.org")
        self.write("badmsgs/KV0000.MSG", b"older")
        self.write("mlspool/KV0003.MSG", original)
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.read("badmsgs/KV0001.MSG"), original)
        out = s.out
        i = out.index("[ROUTER] Unknown local user <zed@example.org>")
        self.assertEqual(out[i - 1], "")
        self.assertEqual(out[i + 1], "[ROUTER] Message <mlspool/KV0003.MSG> routed to bad message directory")
        self.assertEqual(self.files("rawfiles"), [])

    def test_requeue_bad_messages(self):
        s = self.start()
        for_ann = message("ann@example.org")
        for_zed = message("zed@example.org")
        self.write("badmsgs/KV0005.MSG", for_zed)
        self.write("badmsgs/KV0007.MSG", for_ann)
        r = s.command("requeue-bad")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("users/ann/KV0000.MSG"), delivered(for_ann))
        # The still unknown one gets a new name; the renamed copy is not routed again.
        bad = self.files("badmsgs")
        self.assertEqual(len(bad), 1)
        self.assertNotIn(bad[0], ("KV0005.MSG", "KV0007.MSG"))
        self.assertEqual(self.read("badmsgs/" + bad[0]), for_zed)
        self.assertEqual(sum("Unknown local user <zed@example.org>" in line for line in s.out), 1)


class Arrival(Routing):
    domain = {}

    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN, "Queue": {"RouteOnArrival": "Yes"}}))

    def wait_for_files(self, relative, count, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.isdir(self.path(relative)) and len(self.files(relative)) == count:
                return True
            time.sleep(0.05)
        return False

    def test_mail_is_routed_as_it_arrives_without_a_queue_run(self):
        import smtplib
        s = self.start()
        # Dropped into the spool for an alias of an account: it reaches the account.
        self.write("alias.dat", b"# aliases\r\nboss = ann\r\n")
        self.write("mlspool/KV0000.MSG", message("boss@example.org"))
        self.assertTrue(self.wait_for_files("users/ann", 1), s.out)
        # Received over SMTP: routed within moments, the hour's queue run not waited for.
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.sendmail("mary@example.net", ["bob@example.org"], message("bob@example.org"))
        self.assertTrue(self.wait_for_files("users/bob", 1), s.out)
        # The spool file leaves in the same commit, a moment after the copy is in place.
        self.assertTrue(self.wait_for_files("mlspool", 0), s.out)
        self.assertEqual(self.files("badmsgs"), [])


class ListsInTheSpool(Routing):
    def test_list_mail_dropped_into_the_spool_is_expanded_as_over_smtp(self):
        import smtplib
        self.write("team.grp", b"; ReadOnly = N\r\n\r\nann\r\nbob\r\n")
        self.write("news.grp", b"; ReadOnly = Y\r\n\r\nann\r\n")
        s = self.start()
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=10) as c:
            c.sendmail("mary@example.net", ["team@example.org"],
                       message("team@example.org", subject="by smtp"))
        self.write("mlspool/IN1.MSG", message("team@example.org", subject="dropped"))
        self.write("mlspool/IN2.MSG", message("news@example.org", subject="read-only"))
        self.run_queue(s)
        # Every copy is delivered in the same run; the read-only list's post reaches nobody,
        # and its sender gets the warning, as over SMTP.
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("badmsgs"), [])
        for box in ("users/ann", "users/bob"):
            copies = [self.read(box + "/" + n) for n in self.files(box)]
            self.assertEqual(len(copies), 2, box)
            smtp = next(c for c in copies if b"Subject: by smtp" in c)
            dropped = next(c for c in copies if b"Subject: dropped" in c)
            for copy in (smtp, dropped):
                self.assertIn(b"\r\nReply-To: Team@example.org\r\n", copy)
            # The same list notice at the top of the body.
            self.assertEqual(smtp.split(b"\r\n\r\n", 1)[1], dropped.split(b"\r\n\r\n", 1)[1])
        self.assertTrue(any("for the list <news@example.org> becomes 0 list messages" in line
                            for line in s.out), s.out)
        warnings = [self.read("rawfiles/" + n) for n in self.files("rawfiles")]
        self.assertTrue(any(b"To <mary@example.net>" in w for w in warnings), warnings)


class UnknownUserAllPolicies(Routing):
    domain = {"RouteBack": "Yes", "SendToPostmaster": "Yes", "SendToBad": "Yes"}

    def test_notices_and_bad_copy(self):
        self.write("alias.dat", b"# aliases\r\npostmaster = ann\r\n")
        s = self.start()
        original = message("zed@example.org")
        self.write("mlspool/KV0000.MSG", original)
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.read("badmsgs/KV0000.MSG"), original)
        notices = [self.read("rawfiles/" + n) for n in self.files("rawfiles")]
        expect = lambda to: (crlf("From <Korvane@example.org>\nTo <%s>\nSubject <RE: No such user>\n"
                                  "Auto-Submitted <auto-generated>\n\n"
                                  "zed@example.org - no such user here.\n\n[Original Message]\n" % to)
                             + original)
        self.assertEqual(sorted(notices), sorted([expect("mary@example.net"), expect("ann@example.org")]))
        out = s.out
        i = out.index("[ROUTER] Unknown local user <zed@example.org>")
        self.assertEqual(out[i + 1: i + 4], ["[ROUTER] Message <mlspool/KV0000.MSG> routed back to sender",
                                             "[ROUTER] Message <mlspool/KV0000.MSG> routed to postmaster",
                                             "[ROUTER] Message <mlspool/KV0000.MSG> routed to bad message directory"])


class PostmasterWithoutAlias(Routing):
    domain = {"SendToPostmaster": "Yes", "SendToBad": "No"}

    def test_only_the_unknown_user_line(self):
        s = self.start()
        self.write("mlspool/KV0000.MSG", message("zed@example.org"))
        self.run_queue(s)
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual(self.files("rawfiles"), [])
        self.assertEqual(self.files("badmsgs"), [])
        out = s.out
        i = out.index("[ROUTER] Unknown local user <zed@example.org>")
        self.assertFalse(any(line.startswith("[ROUTER] Message <") for line in out[i:]))


class Outpost(Routing):
    def test_outpost_program(self):
        script = self.path("outpost.sh")
        self.write("outpost.sh", "#!/bin/sh\ntouch '%s'\n" % self.path("outpost-ran"))
        os.chmod(script, stat.S_IRWXU)
        self.write("korvane.ini", ini({"Domain": dict(READY_DOMAIN, Outpost=script + " --flag")}))
        s = self.start()
        self.run_queue(s)
        self.assertEqual(self.read("mlspool/POSTLOCK.LCK"), b"Lockcount=1\r\n")
        deadline = time.time() + 10
        while not os.path.exists(self.path("outpost-ran")) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.path("outpost-ran")))

    def test_programs_that_cannot_start(self):
        cases = [
            # (file mode, content, text shown for the start failure)
            (0o644, "#!/bin/sh\n", "Attempt was made to dynamically link to a task, or there was a sharing "
                                   "or network-protection error."),
            (0o755, "not a program\n", "Executable file was invalid. Either it was not a Windows application "
                                       "or there was an error in the .EXE image."),
        ]
        for mode, content, shown in cases:
            with self.subTest(mode=oct(mode)):
                self.write("prog", content)
                os.chmod(self.path("prog"), mode)
                self.write("korvane.ini", ini({"Domain": dict(READY_DOMAIN, Outpost=self.path("prog"),
                                                              Inpost="/no/such/inpost")}))
                s = self.start()
                self.run_queue(s)
                self.assertIn(shown, s.out)
                self.assertIn("Inpost process </no/such/inpost> can't be accessed", s.out)
                self.assertFalse(os.path.exists(self.path("mlspool/POSTLOCK.LCK")))
                s.stop()

    def test_missing_outpost_program(self):
        self.write("korvane.ini", ini({"Domain": dict(READY_DOMAIN, Outpost="/no/such/program")}))
        s = self.start()
        self.run_queue(s)
        self.run_queue(s)
        out = s.out
        self.assertEqual(out.count("Outpost Process </no/such/program> Can't Be Accessed"), 2)
        self.assertFalse(os.path.exists(self.path("mlspool/POSTLOCK.LCK")))


if __name__ == "__main__":
    unittest.main()
