"""Collection from a remote POP3 mailbox: Debian's dovecot as the remote host, configured here
on a loopback port with its own passwd-file user; a peer written here that breaks off in the
middle of a message; collection at every queue run or only on the schedule."""

import os
import pwd
import grp
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from korvane_e2e import HomeTestCase, READY_DOMAIN, crlf, free_port, ini, record

DOVECOT = shutil.which("dovecot") or ("/usr/sbin/dovecot"
                                      if os.path.exists("/usr/sbin/dovecot") else None)

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "secret")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "pw")

FIRST = crlf("From: mary@example.net\nTo: ann@example.org\nSubject: first\n\n"
             ".leading dot\n.\nlast line\n")
BOTH = crlf("From: mary@example.net\nTo: Ann <ann@example.org>, outside@example.net\n"
            "Cc: bob@example.org\nSubject: both\n\nfor two\n")
ELSEWHERE = crlf("From: mary@example.net\nTo: someone@example.net\nSubject: away\n\nnot ours\n")


class Dovecot:
    """A dovecot POP3 server in a temporary directory: one passwd-file user whose Maildir the
    test fills. Run as root, the login and mail processes take the system's unprivileged
    users; otherwise everything runs as the current user."""

    def __init__(self, user="provider", password="prov-pw"):
        self.dir = tempfile.mkdtemp(prefix="korvane-dovecot-")
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.user, self.password = user, password
        if os.geteuid() == 0:
            login, internal, group = "dovenull", "dovecot", "dovecot"
            uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        else:
            login = internal = pwd.getpwuid(os.getuid()).pw_name
            group = grp.getgrgid(os.getgid()).gr_name
            uid, gid = os.getuid(), os.getgid()
        self.uid, self.gid = uid, gid
        self.maildir = os.path.join(self.dir, "home", user, "Maildir")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            f.write("%s:{PLAIN}%s:%d:%d::%s\n" % (user, password, uid, gid,
                                                   os.path.join(self.dir, "home", user)))
        os.chmod(os.path.join(self.dir, "passwd"), 0o644)
        conf = """base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
default_login_user = {login}
default_internal_user = {internal}
default_internal_group = {group}
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:~/Maildir
first_valid_uid = 0
service pop3-login {{
  inet_listener pop3 {{
    port = {port}
  }}
  chroot =
}}
service anvil {{
  chroot =
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/passwd
}}
""".format(d=self.dir, login=login, internal=internal, group=group, port=self.port)
        self.conf = os.path.join(self.dir, "dovecot.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.proc = None

    def add(self, name, data):
        path = os.path.join(self.maildir, "new", name)
        with open(path, "wb") as f:
            f.write(data)
        self._own()

    def _own(self):
        if os.geteuid() == 0:
            for root, dirs, files in os.walk(os.path.join(self.dir, "home")):
                for n in dirs + files:
                    os.chown(os.path.join(root, n), self.uid, self.gid)
            os.chown(os.path.join(self.dir, "home"), self.uid, self.gid)

    def messages(self):
        return sorted(os.listdir(os.path.join(self.maildir, "new")) +
                      os.listdir(os.path.join(self.maildir, "cur")))

    def start(self):
        self._own()
        self.proc = subprocess.Popen([DOVECOT, "-F", "-c", self.conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    if s.recv(100).startswith(b"+OK"):
                        return self
            except OSError:
                time.sleep(0.1)
        raise AssertionError("dovecot did not start: %s" % self.log())

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class CollectionCase(HomeTestCase):
    def configure(self, remote_port, use_default=1, remove_mail=1, user="provider",
                  password="prov-pw"):
        self.write("korvane.ini", ini({"Domain": READY_DOMAIN}) + self.network_section()
                   + b"RemotePopPort=%d\r\n" % remote_port)
        self.write("userlist.dat", ANN + BOB)
        self.write("SCHEDULE.DAT", ini({
            "Host": {"HostName": "127.0.0.1", "UserName": user, "Password": password},
            "UseDefault": {"UseDefault": use_default},
            "RemoveMail": {"RemoveMail": remove_mail},
        }))

    def sessions_done(self, server, count, timeout=20):
        """Waits until count collection sessions have ended (their summary line)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            done = [l for l in server.out if "Pop session" in l and "bytes transferred" in l]
            if len(done) >= count:
                return
            time.sleep(0.05)
        raise AssertionError("collection did not end\n%s" % "\n".join(server.out))

    def lock_gone(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not os.path.exists(self.path("smtpin", "poplock.lck")):
                return True
            time.sleep(0.05)
        return False

    def mailbox(self, name):
        d = self.path("users", name)
        if not os.path.isdir(d):
            return []
        return [self.read(os.path.join("users", name, n)) for n in self.files(os.path.join("users", name))
                if n.upper().endswith(".MSG")]

    def body(self, data):
        return data.split(b"\r\n\r\n", 1)[1]


@unittest.skipUnless(DOVECOT, "dovecot-pop3d is not installed")
class DovecotCollection(CollectionCase):
    def setUp(self):
        super().setUp()
        self.dovecot = Dovecot()
        self.dovecot.add("1.host", FIRST)
        self.dovecot.add("2.host", BOTH)
        self.dovecot.add("3.host", ELSEWHERE)
        self.dovecot.start()

    def tearDown(self):
        super().tearDown()
        self.dovecot.stop()

    def collect_and_route(self, server, runs):
        server.command("process-now")  # routes, then collects
        self.sessions_done(server, runs)
        self.assertTrue(self.lock_gone())
        server.command("process-now")  # routes what was collected

    def test_remove_mail_empties_the_remote_mailbox(self):
        self.configure(self.dovecot.port, remove_mail=1)
        server = self.start()
        self.collect_and_route(server, 1)
        self.assertEqual(self.dovecot.messages(), [])
        ann = self.mailbox("ann")
        self.assertEqual(sorted(self.body(m) for m in ann),
                         sorted([self.body(FIRST), self.body(BOTH)]))
        first = [m for m in ann if b"Subject: first" in m][0]
        self.assertTrue(first.endswith(b".leading dot\r\n.\r\nlast line\r\n"), first)
        self.assertTrue(first.startswith(b"Recieved: from 127.0.0.1"), first)
        # Bob was a Cc recipient of the second message.
        self.assertEqual([self.body(m) for m in self.mailbox("bob")], [self.body(BOTH)])
        # Nothing goes out again: the message for another domain waits in the bad messages.
        bad = [self.read(os.path.join("badmsgs", n)) for n in self.files("badmsgs")]
        self.assertEqual(bad, [ELSEWHERE])
        self.assertEqual(self.files("mlspool"), [])
        self.assertEqual([n for n in self.files("smtpin") if n.upper().endswith(".TMP")], [])
        out = "\n".join(server.out)
        self.assertIn("<outside@example.net> is not for this domain", out)
        self.assertIn("PASS ******", out)
        self.assertNotIn("prov-pw", out)

    def test_mail_left_on_the_host_is_collected_once(self):
        self.configure(self.dovecot.port, remove_mail=0)
        server = self.start()
        self.collect_and_route(server, 1)
        self.assertEqual(len(self.dovecot.messages()), 3)
        self.assertEqual(len(self.mailbox("ann")), 2)
        # A second and third collection find nothing new.
        self.collect_and_route(server, 2)
        self.collect_and_route(server, 3)
        self.assertEqual(len(self.mailbox("ann")), 2)
        self.assertEqual(len(self.files("badmsgs")), 1)
        # A new message on the host is collected at the next run, alone.
        self.dovecot.add("4.host", crlf("From: x@example.net\nTo: ann@example.org\n"
                                           "Subject: later\n\nnew\n"))
        self.collect_and_route(server, 4)
        ann = self.mailbox("ann")
        self.assertEqual(len(ann), 3)
        self.assertEqual(len([m for m in ann if b"Subject: later" in m]), 1)
        ids = self.read("popcollected.dat").split(b"\r\n")
        self.assertEqual(ids[0], b"provider@127.0.0.1")
        self.assertEqual(len([i for i in ids[1:] if i]), 4)

    def test_schedule_without_every_run_does_not_collect_at_a_queue_run(self):
        self.configure(self.dovecot.port, use_default=0)
        server = self.start()
        server.command("process-now")
        server.command("process-now")
        self.assertEqual(len(self.dovecot.messages()), 3)
        self.assertFalse(any("Pop session" in l for l in server.out))
        self.assertEqual(self.mailbox("ann"), [])

    def test_wrong_password_changes_nothing(self):
        self.configure(self.dovecot.port, password="wrong")
        server = self.start()
        server.command("process-now")
        self.sessions_done(server, 1, timeout=30)
        self.assertTrue(self.lock_gone())
        self.assertEqual(len(self.dovecot.messages()), 3)
        self.assertIn("QUIT", "\n".join(server.out))


class DroppingPeer:
    """A POP3 host written for the test: serves two messages and, in the first collection,
    closes the connection halfway through the second one. Records the commands it got."""

    MESSAGES = [crlf("From: a@example.net\nTo: ann@example.org\nSubject: one\n\nfirst\n"),
                crlf("From: a@example.net\nTo: ann@example.org\nSubject: two\n\n"
                     + "line of the second message\n" * 200)]

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(5)
        self.port = self.sock.getsockname()[1]
        self.sessions = []
        self.deleted = set()  # committed at QUIT
        self.drop = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                self.session(conn.makefile("rwb", buffering=0), conn)

    def session(self, f, conn):
        commands = []
        self.sessions.append(commands)
        marked = set()
        live = [i for i in range(len(self.MESSAGES)) if i not in self.deleted]
        f.write(b"+OK test host\r\n")
        while True:
            line = f.readline()
            if not line:
                return  # broken off: marked deletions are not committed
            cmd = line.strip().decode()
            commands.append(cmd)
            verb, _, arg = cmd.partition(" ")
            if verb in ("USER", "PASS", "NOOP"):
                f.write(b"+OK\r\n")
            elif verb == "STAT":
                f.write(b"+OK %d %d\r\n" % (len(live), sum(len(self.MESSAGES[i]) for i in live)))
            elif verb == "UIDL":
                f.write(b"+OK\r\n" + b"".join(b"%d uid-%d\r\n" % (n + 1, i)
                                              for n, i in enumerate(live)) + b".\r\n")
            elif verb == "RETR":
                i = live[int(arg) - 1]
                data = self.MESSAGES[i]
                if self.drop and i == 1:
                    f.write(b"+OK\r\n" + data[:len(data) // 2])
                    time.sleep(0.2)
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                f.write(b"+OK\r\n" + data + b".\r\n")
            elif verb == "DELE":
                marked.add(live[int(arg) - 1])
                f.write(b"+OK\r\n")
            elif verb == "QUIT":
                self.deleted |= marked
                f.write(b"+OK bye\r\n")
                return
            else:
                f.write(b"-ERR\r\n")

    def close(self):
        self.sock.close()


class BrokenOffCollection(CollectionCase):
    def test_a_message_broken_off_is_kept_and_not_deleted(self):
        peer = DroppingPeer()
        try:
            self.configure(peer.port, remove_mail=1)
            server = self.start()
            server.command("process-now")
            self.sessions_done(server, 1)
            self.assertTrue(self.lock_gone())
            first = peer.sessions[0]
            self.assertIn("DELE 1", first)
            self.assertNotIn("DELE 2", first)
            self.assertNotIn("QUIT", first)
            self.assertEqual(peer.deleted, set())  # no QUIT: the host deleted nothing
            # No partial file is left where the router or anyone would take it.
            self.assertEqual([n for n in self.files("smtpin") if n.upper().endswith(".TMP")], [])
            server.command("process-now")  # routes the first message; collects again
            self.sessions_done(server, 2)
            # The first message was stored once: the second collection only deletes it.
            second = peer.sessions[1]
            self.assertIn("DELE 1", second)
            self.assertNotIn("RETR 1", second)
            self.assertIn("RETR 2", second)
            peer.drop = False
            server.command("process-now")
            self.sessions_done(server, 3)
            server.command("process-now")
            subjects = sorted(m.split(b"Subject: ")[1].split(b"\r\n")[0]
                              for m in self.mailbox("ann"))
            self.assertEqual(subjects, [b"one", b"two"])
            self.assertEqual(peer.deleted, {0, 1})
            two = [m for m in self.mailbox("ann") if b"Subject: two" in m][0]
            self.assertTrue(two.endswith(self.body(DroppingPeer.MESSAGES[1])))
        finally:
            peer.close()


if __name__ == "__main__":
    unittest.main()
