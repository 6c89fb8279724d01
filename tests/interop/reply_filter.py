"""A mail filter of the tests' own (Debian's python3-milter over libmilter) that gives every
reply a filter may give, chosen by the local part of the message's first recipient:

  accept, reject (its own two-line 554 text), reject-plain, tempfail, discard, quarantine,
  chgfrom, rcpts (add two recipients, one with arguments, and delete one), headers (add,
  insert, change, delete, a folded value), body (a new body of several chunks), progress
  (works 4 s at the end of the message, sending progress every second), hang (never answers
  the end of the message), exit (the process ends while the body arrives), macros (reports
  the macros it saw), echo (reports the headers and body it saw)

A recipient "reject-rcpt" is refused with 550 5.1.1 and "tempfail-rcpt" with 451; a sender
"refuse-mail@..." is refused at MAIL. Reports go back as added headers.

    reply_filter.py PORT
"""

import hashlib
import os
import sys
import time

import Milter


class ReplyFilter(Milter.Base):
    def __init__(self):
        self.seen = {}

    def connect(self, hostname, family, hostaddr):
        self.seen["connect"] = "%s %s" % (hostname, hostaddr[0] if hostaddr else "-")
        return Milter.CONTINUE

    def hello(self, hostname):
        self.seen["helo"] = hostname
        self.seen["tls_version"] = self.getsymval("{tls_version}")
        return Milter.CONTINUE

    def negotiate(self, opts):
        # As Milter.Base.negotiate, with the macro list handed to libmilter as text (this
        # version of the module hands it bytes, which its C part refuses). MAIL asks for these
        # macros only: {auth_authen}, usual at MAIL, is then not sent.
        self._actions, offered = opts[0], opts[1]
        self._ctx.setsymlist(Milter.M_ENVFROM, "i {mail_addr}")
        opts[1] = self._protocol = offered & ~self.protocol_mask()
        opts[2] = 0
        opts[3] = 0
        return Milter.CONTINUE

    def envfrom(self, sender, *params):
        self.rcpts = []
        self.headers = []
        self.received = b""
        self.seen["mail"] = "%s %s" % (sender, " ".join(params))
        self.seen["auth_authen at mail"] = self.getsymval("{auth_authen}")
        self.seen["mail_addr"] = self.getsymval("{mail_addr}")
        if sender.strip("<>").startswith("refuse-mail@"):
            self.setreply("550", "5.7.1", "Sender refused")
            return Milter.REJECT
        return Milter.CONTINUE

    def envrcpt(self, to, *params):
        local = to.strip("<>").split("@")[0]
        if local == "reject-rcpt":
            self.setreply("550", "5.1.1", "No such user here")
            return Milter.REJECT
        if local == "tempfail-rcpt":
            return Milter.TEMPFAIL
        self.rcpts.append(local)
        self.seen["rcpt_addr"] = self.getsymval("{rcpt_addr}")
        return Milter.CONTINUE

    @Milter.decode("bytes")
    def header(self, name, value):
        self.headers.append((name, value))
        return Milter.CONTINUE

    def eoh(self):
        return Milter.CONTINUE

    def body(self, chunk):
        if self.rcpts and self.rcpts[0] == "exit":
            os._exit(0)
        self.received += chunk
        return Milter.CONTINUE

    def eom(self):
        mode = self.rcpts[0] if self.rcpts else ""
        if mode == "accept":
            return Milter.ACCEPT
        if mode == "reject":
            self.setreply("554", "5.7.1", "Go away", "and stay away")
            return Milter.REJECT
        if mode == "reject-plain":
            return Milter.REJECT
        if mode == "tempfail":
            self.setreply("452", "4.3.1", "Come back later")
            return Milter.TEMPFAIL
        if mode == "discard":
            return Milter.DISCARD
        if mode == "quarantine":
            self.quarantine("held for review")
            return Milter.ACCEPT
        if mode == "chgfrom":
            self.chgfrom("<new@example.net>", "BODY=8BITMIME")
            return Milter.CONTINUE
        if mode == "rcpts":
            self.addrcpt("<added@example.net>")
            self.addrcpt("<args@example.net>", "NOTIFY=NEVER")
            self.delrcpt("<rcpts@example.org>")
            return Milter.CONTINUE
        if mode == "headers":
            self.addheader("X-Added", "one")
            self.addheader("X-Inserted", "two", 0)
            self.chgheader("Subject", 1, "changed")
            self.chgheader("X-Remove", 1, "")
            self.addheader("X-Folded", "first\n\tsecond")
            return Milter.CONTINUE
        if mode == "body":
            self.replacebody(b"new body line\r\n" * 10000)
            self.replacebody(b"last line\r\n")
            return Milter.CONTINUE
        if mode == "progress":
            for _ in range(4):
                time.sleep(1)
                self.progress()
            return Milter.ACCEPT
        if mode == "hang":
            time.sleep(60)
            return Milter.CONTINUE
        if mode == "macros":
            self.seen["i"] = self.getsymval("i")
            self.seen["j"] = self.getsymval("j")
            self.seen["daemon_name"] = self.getsymval("{daemon_name}")
            self.seen["client_addr"] = self.getsymval("{client_addr}")
            for key in sorted(self.seen):
                self.addheader("X-Seen", "%s=%s" % (key, self.seen[key]))
            return Milter.CONTINUE
        if mode == "echo":
            for name, value in self.headers:
                self.addheader("X-Seen-Header", "%s=%r" % (name, value))
            self.addheader("X-Seen-Body", "%d %s" % (len(self.received),
                                                      hashlib.sha1(self.received).hexdigest()))
            return Milter.CONTINUE
        return Milter.CONTINUE


def main():
    port = int(sys.argv[1])
    Milter.factory = ReplyFilter
    Milter.set_flags(Milter.ALL_ACTIONS if hasattr(Milter, "ALL_ACTIONS") else 0x1FF)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    Milter.runmilter("reply_filter", "inet:%d@127.0.0.1" % port, timeout=120)


if __name__ == "__main__":
    main()
