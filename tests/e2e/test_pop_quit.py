"""The POP3 sign-off comes only once the messages deleted in the session are removed for good:
strace shows the move out of the mailbox and the flush of the mail directory before the "+OK"
to QUIT is written, and a kill right after the client has that reply shows them gone."""

import os
import poplib
import re
import shutil
import signal
import subprocess
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, ini, record

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")


def message(n):
    return crlf("From: mary@example.net\nTo: ann@example.org\nSubject: %d\n\ntext %d\n" % (n, n))


class SignOff(HomeTestCase):
    def setUp(self):
        super().setUp()
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}))
        self.write("userlist.dat", ANN)
        for n in range(3):
            self.write("users/ann/KV%04d.MSG" % n, message(n))

    def delete_two_and_quit(self):
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user("ann")
        client.pass_("secret")
        client.dele(1)
        client.dele(3)
        return client.quit()

    @unittest.skipUnless(shutil.which("strace"), "no strace")
    def test_the_removal_is_flushed_before_the_sign_off_is_sent(self):
        s = self.start()
        trace = self.path("strace.out")
        tracer = subprocess.Popen(
            ["strace", "-f", "-y", "-s", "80", "-o", trace, "-p", str(s.proc.pid), "-e",
             "trace=rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,write,sendto,"
             "sendmsg,writev"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.0)  # attached to every thread
            if tracer.poll() is not None:
                self.skipTest("strace cannot attach here")
            reply = self.delete_two_and_quit()
            self.assertIn(b"signing off", reply)
            time.sleep(0.3)
        finally:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(10)
        with open(trace, encoding="latin-1") as f:
            calls = f.read().splitlines()
        mailbox = os.path.realpath(self.path("users", "ann"))

        def first(predicate, what):
            for i, line in enumerate(calls):
                if predicate(line):
                    return i
            self.fail("no %s in\n%s" % (what, "\n".join(calls)))

        moved = [first(lambda l, n=n: "rename" in l and "KV%04d.MSG" % n in l and
                       ".kvtrash" in l, "move of KV%04d.MSG" % n) for n in (0, 2)]
        flushed = first(lambda l: re.match(r"\d+\s+fsync\(\d+<%s>" % re.escape(mailbox), l),
                        "flush of the mailbox")
        signed = first(lambda l: "signing off" in l, "sign-off")
        self.assertLess(max(moved), flushed, calls)
        self.assertLess(flushed, signed, calls)
        self.assertEqual(sorted(self.files("users/ann")), ["KV0001.MSG"])

    def test_a_kill_right_after_the_sign_off_keeps_the_messages_gone(self):
        s = self.start()
        self.assertIn(b"signing off", self.delete_two_and_quit())
        s.proc.send_signal(signal.SIGKILL)
        s.proc.wait()
        self.start()
        client = poplib.POP3("127.0.0.1", self.pop_port, timeout=10)
        client.user("ann")
        client.pass_("secret")
        self.assertEqual(client.stat()[0], 1)
        client.quit()
