"""MilterClient against real filters: a Python milter of the tests' own (every reply a filter
may give), rspamd in milter mode and opendkim as a signing filter. Each filter is started here
on a free loopback port with a small configuration of its own; milter_driver runs messages
through the client and prints what it got, one line per verdict and modification."""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from korvane_e2e import free_port  # noqa: E402

DRIVER = os.environ.get("MILTER_DRIVER") or os.path.join(
    HERE, "..", "..", "build", "tests", "milter_driver")
PYTHON = "/usr/bin/python3"

CLEAN = (b"Subject: hello there\r\n"
         b"From: ann@example.org\r\n"
         b"To: bob@example.org\r\n"
         b"Message-ID: <clean.1@example.org>\r\n"
         b"Date: Mon, 14 Dec 2026 06:00:00 +0000\r\n"
         b"\r\n"
         b"Just a plain friendly note about lunch tomorrow.\r\n")
GTUBE = b"XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m.group(1), m.group(1)), text)


class Run:
    """What one driver run printed."""

    def __init__(self, output):
        self.lines = output.splitlines()
        self.verdicts = [line.split(" ", 3)[1:] for line in self.lines
                         if line.startswith("verdict ")]
        self.failures = [line.split(" ", 2)[1:] for line in self.lines
                         if line.startswith("failed ")]
        self.actions = [line[len("action "):] for line in self.lines
                        if line.startswith("action ")]

    def verdict(self, stage):
        """The last verdict of a stage: [kind, rest] (rest: "own ...", the reply, or "")."""
        found = [v for v in self.verdicts if v[0] == stage]
        if not found:
            raise AssertionError("no verdict for %s in:\n%s" % (stage, "\n".join(self.lines)))
        return [found[-1][1], found[-1][2] if len(found[-1]) > 2 else ""]

    def headers_added(self, name):
        """The values of the fields the filter added (add-header and insert-header), each as
        it follows the colon (its leading space included)."""
        values = []
        for a in self.actions:
            m = re.match(r"(?:add-header|insert-header \d+) (\S+) (.*)$", a)
            if m and m.group(1) == name:
                values.append(unescape(m.group(2)))
        return values


def drive(port, *arguments, message=None, timeout=60):
    args = [DRIVER, "--filter", "127.0.0.1:%d" % port] + list(arguments)
    with tempfile.TemporaryDirectory(prefix="milter-msg-") as home:
        if message is not None:
            path = os.path.join(home, "message")
            with open(path, "wb") as f:
                f.write(message)
            args += ["--message", path]
        done = subprocess.run(args, capture_output=True, timeout=timeout)
    if done.returncode != 0:
        raise AssertionError("milter_driver failed (%d): %s" % (done.returncode, done.stderr))
    return Run(done.stdout.decode("utf-8", "replace"))


class Filter:
    """A filter process on a loopback port, stopped at the end. A filter that cannot start here
    (it ends at once, or never listens) skips the tests that need it, with its own output as
    the reason; once it listens, whatever goes wrong is a failure."""

    def __init__(self, name, argv, port, cwd=None, ready_seconds=90):
        self.name = name
        self.port = port
        self.log = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen(argv, cwd=cwd, stdout=self.log,
                                            stderr=subprocess.STDOUT)
        except OSError as e:
            self.log.close()
            raise unittest.SkipTest("%s could not start: %s" % (name, e))
        deadline = time.monotonic() + ready_seconds
        while True:
            if self.process.poll() is not None:
                self.cannot_start("it ended at once (exit %d)" % self.process.returncode)
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.cannot_start("it does not listen on port %d after %d s"
                                  % (port, ready_seconds))
            time.sleep(0.1)

    def cannot_start(self, why):
        output = self.output()
        self.stop()
        raise unittest.SkipTest("%s could not start: %s; its output:\n%s"
                                % (self.name, why, output))

    def output(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")[-4000:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def need(*programs):
    missing = [p for p in programs if not shutil.which(p) and not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest("not installed: %s" % ", ".join(missing))


def start_reply_filter():
    need(PYTHON)
    try:
        import Milter  # noqa: F401
    except ImportError:
        raise unittest.SkipTest("not installed: python3-milter")
    port = free_port()
    return Filter("reply_filter.py", [PYTHON, os.path.join(HERE, "reply_filter.py"), str(port)],
                  port)


class ReplyFilterTest(unittest.TestCase):
    """Every reply a filter may give, from the tests' own filter over libmilter."""

    @classmethod
    def setUpClass(cls):
        cls.filter = start_reply_filter()

    @classmethod
    def tearDownClass(cls):
        cls.filter.stop()

    def drive(self, recipient, *more, **kw):
        return drive(self.filter.port, "--rcpt", recipient + "@example.org", *more, **kw)

    def test_negotiated_steps_and_macros_reach_the_filter(self):
        run = self.drive("macros", "--macro", "{auth_authen}=ann", "--macro",
                         "{tls_version}=TLSv1.3", message=CLEAN)
        self.assertEqual(run.verdict("eom"), ["continue", ""])
        seen = dict(v.lstrip(" ").split("=", 1) for v in run.headers_added("X-Seen"))
        self.assertEqual(seen["connect"], "client.example.net 192.0.2.7")
        self.assertEqual(seen["helo"], "client.example.net")
        self.assertEqual(seen["mail"], "<ann@example.org> SIZE=%d" % len(CLEAN))
        self.assertEqual(seen["mail_addr"], "ann@example.org")
        self.assertEqual(seen["rcpt_addr"], "macros@example.org")
        for name, value in [("j", "mx.example.org"), ("daemon_name", "korvane"),
                            ("client_addr", "192.0.2.7"), ("i", "KV1000"),
                            ("tls_version", "TLSv1.3")]:
            self.assertEqual(seen[name], value, name)
        # The filter asked for "i {mail_addr}" at MAIL: {auth_authen} is then not sent.
        self.assertEqual(seen["auth_authen at mail"], "None")

    def test_headers_and_a_body_of_several_chunks_arrive_as_sent(self):
        body = b"".join(b"line %06d \x00 of the body\r\n" % i for i in range(9000))
        message = (b"Subject: hello\r\n"
                   b"X-Folded: first\r\n\t second\r\n"
                   b"\r\n") + body
        run = self.drive("echo", message=message)
        self.assertEqual(run.headers_added("X-Seen-Header"),
                         [" Subject=b'hello'", " X-Folded=b'first\\n\\t second'"])
        self.assertEqual(run.headers_added("X-Seen-Body"),
                         [" %d %s" % (len(body), hashlib.sha1(body).hexdigest())])
        self.assertGreater(len(body), 3 * 65535)

    def test_final_replies(self):
        cases = [
            ("accept", ["accept", ""]),
            ("reject", ["reject", "own 554 5.7.1 Go away and stay away"]),
            ("reject-plain", ["reject", "550 5.7.1 Command rejected"]),
            ("tempfail", ["tempfail", "own 452 4.3.1 Come back later"]),
            ("discard", ["discard", ""]),
        ]
        for mode, verdict in cases:
            with self.subTest(mode=mode):
                self.assertEqual(self.drive(mode).verdict("eom"), verdict)

    def test_modifications(self):
        cases = [
            ("quarantine", ["quarantine held for review"]),
            ("chgfrom", ["change-sender <new@example.net> BODY=8BITMIME"]),
            ("rcpts", ["add-recipient <added@example.net> ",
                       "add-recipient <args@example.net> NOTIFY=NEVER",
                       "delete-recipient <rcpts@example.org>"]),
            ("headers", ["add-header X-Added  one",
                         "insert-header 0 X-Inserted  two",
                         "change-header 1 Subject  changed",
                         "change-header 1 X-Remove ",
                         "add-header X-Folded  first\\r\\n\tsecond"]),
        ]
        for mode, actions in cases:
            with self.subTest(mode=mode):
                run = self.drive(mode, message=CLEAN)
                self.assertIn(run.verdict("eom")[0], ("continue", "accept"))
                self.assertEqual(run.actions, actions)

    def test_replaced_body_comes_back_whole(self):
        with tempfile.TemporaryDirectory(prefix="milter-body-") as home:
            out = os.path.join(home, "body")
            run = self.drive("body", "--body-out", out)
            with open(out, "rb") as f:
                body = f.read()
        self.assertEqual(run.verdict("eom"), ["continue", ""])
        self.assertEqual(body, b"new body line\r\n" * 10000 + b"last line\r\n")
        self.assertTrue(all(a.startswith("replace-body ") for a in run.actions))
        self.assertGreater(len(run.actions), 2)

    def test_refused_recipients_and_senders(self):
        run = self.drive("reject-rcpt", "--rcpt", "tempfail-rcpt@example.org",
                         "--rcpt", "accept@example.org")
        self.assertEqual([v for v in run.verdicts if v[0] == "rcpt"],
                         [["rcpt", "reject", "own 550 5.1.1 No such user here"],
                          ["rcpt", "tempfail", "451 4.7.1 Service unavailable - try again later"],
                          ["rcpt", "continue"]])
        self.assertEqual(run.verdict("eom"), ["accept", ""])
        # A refused MAIL, then the next message on the same connection.
        run = self.drive("accept", "--sender", "refuse-mail@example.org", "--messages", "2")
        self.assertEqual([v for v in run.verdicts if v[0] == "mail"],
                         [["mail", "reject", "own 550 5.7.1 Sender refused"]] * 2)
        self.assertEqual(run.failures, [])

    def test_several_messages_on_one_connection(self):
        run = self.drive("reject", "--messages", "3", message=CLEAN)
        self.assertEqual([v for v in run.verdicts if v[0] == "eom"],
                         [["eom", "reject", "own 554 5.7.1 Go away and stay away"]] * 3)

    def test_the_connection_serves_a_second_session(self):
        # QUIT with a new connection following: the filter hears the next client's connect.
        run = self.drive("macros", "--connections", "2", "--client-addr", "192.0.2.9")
        seen = [v.lstrip(" ") for v in run.headers_added("X-Seen")]
        self.assertEqual([v for v in seen if v.startswith(("i=", "connect="))],
                         ["connect=client.example.net 192.0.2.9", "i=KV1000",
                          "connect=client.example.net 192.0.2.9", "i=KV1100"])
        self.assertEqual(run.failures, [])

    def test_progress_keeps_the_time_out_alive(self):
        # The filter works 4 s, sending progress every second; the time-out is 2 s.
        run = self.drive("progress", "--eom-timeout", "2")
        self.assertEqual(run.verdict("eom"), ["accept", ""])
        self.assertGreaterEqual(run.lines.count("progress"), 3)

    def test_a_filter_that_never_answers_runs_into_the_time_out(self):
        started = time.monotonic()
        run = self.drive("hang", "--eom-timeout", "1")
        self.assertEqual(run.failures, [["eom", "the filter did not answer end of message in time"]])
        self.assertLess(time.monotonic() - started, 30)


class FilterThatExitsTest(unittest.TestCase):
    def test_a_filter_that_closes_the_connection_mid_message(self):
        # The filter's process ends when the body arrives: a filter of its own, so the others
        # live on.
        f = start_reply_filter()
        try:
            run = drive(f.port, "--rcpt", "exit@example.org", message=CLEAN)
        finally:
            f.stop()
        self.assertEqual(run.failures,
                         [["body", "the filter closed the connection during body"]])
        self.assertEqual(run.verdict("eoh"), ["continue", ""])


RSPAMD_CONF = """
.include "$CONFDIR/common.conf"
options {
    pidfile = "$RUNDIR/rspamd.pid";
    # No hyperscan and a short list of top-level domains: start-up in seconds, not minutes.
    filters = "chartable,dkim,regexp";
    url_tld = "$LOCAL_CONFDIR/tld.dat";
    disable_hyperscan = true;
    allow_raw_input = true;
    local_addrs = [];
    # No network: every look-up fails at once.
    dns { nameserver = ["127.0.0.1:1"]; timeout = 0.2s; retransmits = 1; }
}
logging { type = "console"; level = "warning"; }
worker "rspamd_proxy" {
    bind_socket = "127.0.0.1:%(port)d";
    milter = yes;
    timeout = 120s;
    upstream "local" { default = yes; self_scan = yes; }
    count = 1;
    spam_header = "X-Spam";
    reject_message = "Spam message rejected";
}
"""

RSPAMD_HEADERS = """
use = ["x-spamd-result", "x-rspamd-queue-id", "x-spam-status"];
skip_local = false;
skip_authenticated = false;
"""


class RspamdTest(unittest.TestCase):
    """rspamd's proxy worker in milter mode, scanning itself (no other worker, no redis)."""

    @classmethod
    def setUpClass(cls):
        need("rspamd")
        cls.home = tempfile.mkdtemp(prefix="milter-rspamd-")
        for d in ("local.d", "db", "run"):
            os.mkdir(os.path.join(cls.home, d))
        port = free_port()
        with open(os.path.join(cls.home, "rspamd.conf"), "w") as f:
            f.write(RSPAMD_CONF % {"port": port})
        with open(os.path.join(cls.home, "local.d", "milter_headers.conf"), "w") as f:
            f.write(RSPAMD_HEADERS)
        with open(os.path.join(cls.home, "tld.dat"), "w") as f:
            f.write("com\nnet\norg\n")
        argv = ["rspamd", "-f", "-c", os.path.join(cls.home, "rspamd.conf")]
        for var in ("LOCAL_CONFDIR", "DBDIR", "RUNDIR", "LOGDIR"):
            where = {"LOCAL_CONFDIR": "", "DBDIR": "db", "RUNDIR": "run", "LOGDIR": "run"}[var]
            argv.append("--var=%s=%s" % (var, os.path.join(cls.home, where).rstrip("/")))
        if os.geteuid() == 0:
            argv.append("-i")  # it refuses to run its workers as root otherwise
        try:
            cls.filter = Filter("rspamd", argv, port)
        except unittest.SkipTest:
            # tearDownClass does not run for a class that skips.
            shutil.rmtree(cls.home, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.filter.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_gtube_is_refused_with_its_text(self):
        message = CLEAN.replace(b"Just a plain", GTUBE + b"\r\nJust a plain")
        run = drive(self.filter.port, message=message)
        self.assertEqual(run.verdict("eom"), ["reject", "own 554 5.7.1 Gtube pattern"])
        self.assertEqual(run.failures, [])

    def test_a_clean_message_gets_its_headers(self):
        run = drive(self.filter.port, message=CLEAN)
        self.assertEqual(run.verdict("eom"), ["accept", ""])
        # rspamd answers none of the steps before the end (it asks for no replies).
        self.assertIn("steps 0xff080", run.lines[1])
        self.assertEqual(run.headers_added("X-Rspamd-Queue-Id"), [" KV1000"])
        self.assertTrue(run.headers_added("X-Spamd-Result")[0].startswith(" default: False"))
        self.assertTrue(run.headers_added("X-Spam-Status")[0].startswith(" No, score="))

    def test_forged_headers_are_removed(self):
        message = b"X-Spamd-Result: forged\r\nX-Spam-Status: No, forged\r\n" + CLEAN
        run = drive(self.filter.port, message=message)
        self.assertIn("change-header 1 X-Spamd-Result ", run.actions)
        self.assertIn("change-header 1 X-Spam-Status ", run.actions)


OPENDKIM_CONF = """Mode s
Domain example.org
Selector test
KeyFile %(home)s/test.private
Socket inet:%(port)d@127.0.0.1
Background no
Syslog no
InternalHosts 192.0.2.0/24
Canonicalization relaxed/simple
RequireSafeKeys no
PidFile %(home)s/opendkim.pid
"""


class OpendkimTest(unittest.TestCase):
    """opendkim signing: the signature it adds verifies over the message as it was sent."""

    @classmethod
    def setUpClass(cls):
        need("opendkim", "opendkim-genkey")
        cls.home = tempfile.mkdtemp(prefix="milter-opendkim-")
        made = subprocess.run(["opendkim-genkey", "-b", "1024", "-d", "example.org", "-s",
                               "test", "-D", cls.home], capture_output=True)
        if made.returncode != 0:
            shutil.rmtree(cls.home, ignore_errors=True)
            raise unittest.SkipTest("opendkim-genkey could not make a key: %s"
                                    % made.stderr.decode("utf-8", "replace"))
        port = free_port()
        conf = os.path.join(cls.home, "opendkim.conf")
        with open(conf, "w") as f:
            f.write(OPENDKIM_CONF % {"home": cls.home, "port": port})
        try:
            cls.filter = Filter("opendkim", ["opendkim", "-f", "-x", conf], port)
        except unittest.SkipTest:
            # tearDownClass does not run for a class that skips.
            shutil.rmtree(cls.home, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.filter.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_the_signature_comes_back_and_verifies(self):
        try:
            import dkim
        except ImportError:
            self.skipTest("not installed: python3-dkim")
        message = (b"Subject: a signed note\r\n"
                   b"From: ann@example.org\r\n"
                   b"To: bob@example.org\r\n"
                   b"Date: Mon, 14 Dec 2026 06:00:00 +0000\r\n"
                   b"Message-ID: <signed.1@example.org>\r\n"
                   b"\r\n" + b"A body line that is signed.\r\n" * 5000)
        run = drive(self.filter.port, message=message)
        self.assertEqual(run.verdict("eom"), ["accept", ""])
        signatures = run.headers_added("DKIM-Signature")
        self.assertEqual(len(signatures), 1, run.actions)
        with open(os.path.join(self.home, "test.txt")) as f:
            record = "".join(re.findall(r'"([^"]*)"', f.read())).encode()

        def dns(name, timeout=5):
            return record if name == b"test._domainkey.example.org." else None

        signed = b"DKIM-Signature:" + signatures[0].encode() + b"\r\n" + message
        self.assertTrue(dkim.verify(signed, dnsfunc=dns))


if __name__ == "__main__":
    unittest.main()
