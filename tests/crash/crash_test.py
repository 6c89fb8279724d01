#!/usr/bin/env python3
"""Kills the real server with SIGKILL at random moments while it takes in mail over SMTP,
routes it with forwarding and automatic replies, converts RAW files, sends mail to a peer,
collects a remote POP3 mailbox, serves RETR and DELE and runs mail commands; restarts it each time, and checks by
the unique id each message carries that nothing was lost, how much was delivered twice, and
that no queue or mailbox holds an empty or partial file.

    python3 tests/crash/crash_test.py [--kills N] [--messages N] [--seed N] [--only NAME]

Prints one line of figures per scenario and the totals, and exits 1 when a message was lost, a
file was left empty or partial, a kill repeated more messages than the group commit the server
had in flight could hold (the server says in its log the largest group it has committed), or
the repeats of all kills together come to more than those groups."""

import argparse
import os
import poplib
import random
import re
import shutil
import signal
import smtplib
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from korvane_e2e import READY_DOMAIN, Server, crlf, free_port, ini, record, run_korvane  # noqa: E402

MARK = b"end of crash message"
ID = re.compile(rb"cid-[a-z]+-\d+")
# The most outbound sessions a server runs at once with the default settings.
OUTBOUND_SESSIONS = 20
# The line the server writes when a commit takes more messages out of their queue than any
# before it in its life.
LARGEST_GROUP = re.compile(r"\[QUEUE\] Largest group commit so far: (\d+) messages")

ANN = record("ann", "Ann Example", "users/ann/", "users/ann/files/", "ann", "ann-pw", "NYYN")
BOB = record("bob", "Bob Example", "users/bob/", "users/bob/files/", "bob", "bob-pw", "NNYN")
SERVER = record("Korvane", "Korvane Server", "users/korvane/", "users/korvane/files/", "korvane",
                "k-pw", "NNNN")


def message(cid, to="ann@example.org", sender="mary@remote.test"):
    return crlf("From: %s\nTo: %s\nSubject: %s\nMessage-Id: <%s@remote.test>\n\n"
                "Some text of %s.\n%s\n" % (sender, to, cid, cid, cid, MARK.decode()))


class Home:
    """A server home with ann (forwarding to bob, answering automatically) and bob."""

    def __init__(self, peer_port=None, pop_peer_port=None):
        self.dir = tempfile.mkdtemp(prefix="korvane-crash-")
        self.smtp_port, self.pop_port = free_port(), free_port()
        domain = dict(READY_DOMAIN, GatewayName="127.0.0.1", SpoolAllMail="Yes")
        net = ("[Network]\r\nSmtpPort=%d\r\nPopPort=%d\r\nListenAddress=127.0.0.1\r\n"
               "RemoteSmtpPort=%d\r\nRemotePopPort=%d\r\n"
               % (self.smtp_port, self.pop_port, peer_port or free_port(),
                  pop_peer_port or free_port())).encode()
        self.write("korvane.ini", ini({"Domain": domain}) + net)
        self.write("userlist.dat", (ANN + BOB).encode("latin-1"))
        self.server = None

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, relative, data):
        p = self.path(relative)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)

    def forwarding_and_replies(self):
        self.write("forward.dat", ini({"Forwarding": {"ann": "bob@example.org"}}))
        self.write("away.rsp", crlf("I am away.\nAbout: $SUBJECT$\n%s\n" % MARK.decode()))
        self.write("autoresp.dat", ini({"ann": {"MailBackFile": self.path("away.rsp"),
                                                "RunProcess": "", "PassMessage": "No"}}))

    def start(self):
        self.server = Server(self.dir).start()
        self.server.wait_ready()
        return self.server

    def kill(self):
        """Kills the server; the largest group commit it said in this life (0: none)."""
        if self.server and self.server.proc.poll() is None:
            self.server.proc.send_signal(signal.SIGKILL)
            self.server.proc.wait()
        if not self.server:
            return 0
        self.server.stop()
        return max((int(m.group(1)) for line in self.server.out
                    for m in [LARGEST_GROUP.search(line)] if m), default=0)

    def stop(self):
        if self.server:
            self.server.stop()

    def command(self, name, timeout=600):
        return run_korvane("--home", self.dir, "--command", name, timeout=timeout)

    def files(self, relative, suffix):
        d = self.path(relative)
        if not os.path.isdir(d):
            return []
        return [os.path.join(d, n) for n in sorted(os.listdir(d))
                if n.upper().endswith(suffix) and os.path.isfile(os.path.join(d, n))]

    def ids(self, relative, suffix=".MSG", to=None):
        """The ids of the messages in a directory (those for the address to), with how often
        each is there."""
        counts = {}
        for f in self.files(relative, suffix):
            with open(f, "rb") as fh:
                data = fh.read()
            head = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
            if to and ("To: %s" % to).encode() not in head and ("To <%s>" % to).encode() not in head:
                continue
            m = ID.search(data)
            if m:
                counts[m.group().decode()] = counts.get(m.group().decode(), 0) + 1
        return counts

    def damaged(self):
        """Files of the queues and mailboxes that are empty or lack their end."""
        bad = []
        for relative, suffix in (("mlspool", ".MSG"), ("rawfiles", ".RAW"), ("badmsgs", ".MSG"),
                                 ("users/ann", ".MSG"), ("users/bob", ".MSG"),
                                 ("mlspool", ".RUN")):
            for f in self.files(relative, suffix):
                with open(f, "rb") as fh:
                    data = fh.read()
                if not data or (suffix != ".RUN" and MARK not in data):
                    bad.append(os.path.relpath(f, self.dir))
        return bad

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Result:
    """The figures of one scenario. Each kill has its repeats (the deliveries it will make
    twice, counted right after the restart) and its bound (what it may repeat: the largest
    group commit the server said before it, or a fixed figure of the scenario)."""

    def __init__(self, name):
        self.name = name
        self.kills = self.messages = self.lost = self.repeated = 0
        self.per_kill = []  # (repeats, bound) of each kill
        # Mail the peer took twice: its 250 came, and the kill came before the message left the
        # queue. Outbound SMTP delivers at least once; each session has one message in that
        # state at most, so a kill may resend as many as there are outbound sessions.
        self.resent = 0
        self.damaged = []
        self.notes = []

    def kill(self, repeats, bound):
        self.per_kill.append((repeats, bound))

    @property
    def max_per_kill(self):
        return max((r for r, _ in self.per_kill), default=0)

    def over(self):
        """The kills that repeated more than their bound, as (kill number, repeats, bound)."""
        return [(i + 1, r, b) for i, (r, b) in enumerate(self.per_kill) if r > b]

    def bound(self):
        return sum(b for _, b in self.per_kill)

    def line(self):
        return ("%-10s kills %3d  messages %6d  lost %d  repeated %d of at most %d  max repeated "
                "per kill %d  damaged files %d%s"
                % (self.name, self.kills, self.messages, self.lost, self.repeated, self.bound(),
                   self.max_per_kill, len(self.damaged),
                   ("  (" + "; ".join(self.notes) + ")") if self.notes else ""))

    def failed(self):
        return bool(self.lost or self.damaged or self.over() or self.repeated > self.bound()
                    or self.resent > self.kills * OUTBOUND_SESSIONS)


def count(expected, found):
    """(lost, repeated) of the ids expected once each, against {id: times found}."""
    lost = sum(1 for i in expected if found.get(i, 0) == 0)
    repeated = sum(max(0, found.get(i, 0) - 1) for i in expected)
    return lost, repeated


def queue_run_with_kills(home, result, kills, rng, expect_busy, overlap, fixed_bound=None):
    """Runs queue runs until work is done; kills the server `kills` times at random moments of
    the runs and restarts it. overlap() tells, right after a restart, how many deliveries the
    kill will make twice; each kill may repeat no more than the largest group commit the server
    said before it (or fixed_bound, where the scenario has its own)."""
    home.start()
    killed = 0
    runs = 0
    while True:
        busy = expect_busy()
        if not busy:
            break  # the work is done before every kill was used: fewer kills are reported
        runs += 1
        if runs > kills + 400:
            result.notes.append("work did not end")
            break
        if killed < kills and busy:
            # Started in the background; killed a random moment later.
            t = threading.Thread(target=home.command, args=("process-now", 120), daemon=True)
            t.start()
            time.sleep(rng.uniform(0.05, 1.5))
            group = home.kill()
            t.join(10)
            killed += 1
            result.damaged += home.damaged()
            home.start()
            result.kill(overlap(), group if fixed_bound is None else fixed_bound)
        else:
            home.command("process-now")
    home.stop()
    result.kills = killed
    result.damaged += home.damaged()


# ---- scenarios ------------------------------------------------------------------------------

def routing(args, rng):
    """Spool messages for ann: each delivered, forwarded to bob (a RAW file converted at the next
    run) and answered once per sender (replies and mail for other hosts go out to the peer)."""
    from aiosmtpd.controller import Controller

    class Peer:
        def __init__(self):
            self.ids = {}
            self.lock = threading.Lock()

        async def handle_DATA(self, server, session, envelope):
            m = ID.search(envelope.original_content)
            if m and MARK in envelope.original_content:
                key = ("reply " if b"RE: " in envelope.original_content else "") + m.group().decode()
                with self.lock:
                    self.ids[key] = self.ids.get(key, 0) + 1
            return "250 OK"

    peer = Peer()
    peer_port = free_port()
    controller = Controller(peer, hostname="127.0.0.1", port=peer_port)
    controller.start()
    home = Home(peer_port=peer_port)
    home.forwarding_and_replies()
    result = Result("routing")
    n = args.messages
    senders = max(1, n // 10)
    local, remote = [], []
    answered = set()  # senders of mail for ann: each gets one reply
    for i in range(n):
        cid = "cid-route-%d" % i
        if i % 10 == 9:
            remote.append(cid)
            data = message(cid, to="someone%d@remote.test" % i)
        else:
            local.append(cid)
            answered.add(i % senders)
            data = message(cid, sender="s%d@remote.test" % (i % senders))
        home.write("mlspool/IN%06d.MSG" % i, data)
    result.messages = n

    def busy():
        return bool(home.files("mlspool", ".MSG") or home.files("rawfiles", ".RAW"))

    def overlap():
        ann, bob = home.ids("users/ann"), home.ids("users/bob")
        # A message still queued whose copy is delivered already would go in twice.
        twice = sum(1 for i in home.ids("mlspool", to="ann@example.org") if i in ann)
        spool_bob = home.ids("mlspool", to="bob@example.org")
        twice += sum(1 for i in home.ids("rawfiles", ".RAW", to="bob@example.org")
                     if i in bob or i in spool_bob)
        twice += sum(1 for i in spool_bob if i in bob)
        return twice

    try:
        queue_run_with_kills(home, result, args.kills, rng, busy, overlap)
        ann, bob = home.ids("users/ann"), home.ids("users/bob")
        lost_a, rep_a = count(local, ann)
        lost_b, rep_b = count(local, bob)
        # Every remote message reaches the peer; every sender gets one reply.
        time.sleep(1)
        with peer.lock:
            sent = dict(peer.ids)
        lost_r = sum(1 for i in remote if sent.get(i, 0) == 0)
        rep_r = sum(max(0, sent.get(i, 0) - 1) for i in remote)
        replies = sum(v for k, v in sent.items() if k.startswith("reply "))
        result.lost = lost_a + lost_b + lost_r
        result.repeated = rep_a + rep_b
        result.resent = rep_r + max(0, replies - len(answered))
        result.notes.append("sent to the peer again %d" % result.resent)
        result.notes.append("forwarded %d of %d" % (len(bob), len(local)))
        result.notes.append("replies %d for %d senders" % (replies, len(answered)))
        if replies < len(answered):
            result.notes.append("REPLIES LOST")
            result.lost += len(answered) - replies
    finally:
        home.kill()
        controller.stop()
        home.remove()
    return result


def raw_pass(args, rng):
    """RAW files for ann and bob converted and delivered."""
    home = Home()
    result = Result("raw")
    n = args.messages
    for i in range(n):
        home.write("rawfiles/IN%06d.RAW" % i, crlf(
            "From <mary@remote.test>\nTo <ann@example.org>\nSubject <cid-raw-%d>\n\n"
            "Text of cid-raw-%d.\n%s\n" % (i, i, MARK.decode())))
    result.messages = n
    expected = ["cid-raw-%d" % i for i in range(n)]

    def busy():
        return bool(home.files("mlspool", ".MSG") or home.files("rawfiles", ".RAW"))

    def overlap():
        raw = home.ids("rawfiles", ".RAW")
        done = home.ids("mlspool")
        for i, c in home.ids("users/ann").items():
            done[i] = done.get(i, 0) + c
        return sum(1 for i in raw if i in done)

    try:
        queue_run_with_kills(home, result, args.kills, rng, busy, overlap)
        result.lost, result.repeated = count(expected, home.ids("users/ann"))
    finally:
        home.kill()
        home.remove()
    return result


def smtp_intake(args, rng):
    """Clients send messages to ann; each is sent again until it gets its 250."""
    home = Home()
    result = Result("smtp")
    n = args.messages // 3
    clients = 4
    pending = list(range(n))
    lock = threading.Lock()
    state = {"epoch": 0, "stop": False}
    failed_in = {}  # id -> kill epochs in which a send of it broke off
    home.start()

    def client():
        while True:
            with lock:
                if not pending or state["stop"]:
                    return
                i = pending.pop()
            cid = "cid-smtp-%d" % i
            while not state["stop"]:
                try:
                    with smtplib.SMTP("127.0.0.1", home.smtp_port, timeout=20) as s:
                        s.sendmail("mary@remote.test", ["ann@example.org"], message(cid))
                    break
                except (OSError, smtplib.SMTPException):
                    with lock:
                        failed_in.setdefault(cid, set()).add(state["epoch"])
                    time.sleep(0.2)

    threads = [threading.Thread(target=client, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    try:
        for _ in range(args.kills):
            time.sleep(rng.uniform(0.2, 1.5))
            with lock:
                if not pending:
                    break
            home.kill()
            result.kills += 1
            result.damaged += home.damaged()
            home.start()
            with lock:
                state["epoch"] += 1
        for t in threads:
            t.join(600)
        home.command("process-now")
        found = home.ids("users/ann")
        expected = ["cid-smtp-%d" % i for i in range(n)]
        result.messages = n
        result.lost, result.repeated = count(expected, found)
        per_kill = {}
        for cid, epochs in failed_in.items():
            if found.get(cid, 0) > 1:
                for e in epochs:
                    per_kill[e] = per_kill.get(e, 0) + found[cid] - 1
        # A message is sent again only when the kill broke off its client after the commit,
        # before the 250: one message in flight per client.
        for e in range(max([result.kills] + [k + 1 for k in per_kill])):
            result.kill(per_kill.get(e, 0), clients if e < result.kills else 0)
        result.damaged += home.damaged()
    finally:
        state["stop"] = True
        home.kill()
        home.remove()
    return result


def pop_retrieval(args, rng):
    """A client fetches ann's mailbox with RETR and DELE, again and again, while the server is
    killed; every message is fetched at least once or is still in the mailbox."""
    home = Home()
    result = Result("pop-retr")
    n = args.messages // 3
    for i in range(n):
        home.write("users/ann/KV%04d.MSG" % i, message("cid-pop-%d" % i))
    result.messages = n
    fetched = {}
    state = {"stop": False}
    home.start()

    def client():
        while not state["stop"]:
            try:
                p = poplib.POP3("127.0.0.1", home.pop_port, timeout=20)
                p.user("ann")
                p.pass_("ann-pw")
                count_, _ = p.stat()
                # A few messages a session, so kills land in the middle of sessions.
                for k in range(1, min(count_, 10) + 1):
                    lines = p.retr(k)[1]
                    m = ID.search(b"\n".join(lines))
                    if m and MARK in b"\n".join(lines):
                        # The client has it whole: whether QUIT then takes effect or not.
                        cid = m.group().decode()
                        fetched[cid] = fetched.get(cid, 0) + 1
                    p.dele(k)
                p.quit()
                if count_ == 0:
                    return
            except (OSError, poplib.error_proto, EOFError):
                # Not confirmed: the messages stay unless QUIT took effect.
                time.sleep(0.2)

    t = threading.Thread(target=client, daemon=True)
    t.start()
    try:
        for _ in range(args.kills):
            time.sleep(rng.uniform(0.02, 0.3))
            if not t.is_alive():
                break
            home.kill()
            result.kills += 1
            result.damaged += home.damaged()
            home.start()
        t.join(300)
        left = home.ids("users/ann")
        for i in range(n):
            cid = "cid-pop-%d" % i
            if fetched.get(cid, 0) == 0 and left.get(cid, 0) == 0:
                result.lost += 1
        result.notes.append("fetched again after a kill: %d" %
                            sum(max(0, v - 1) for v in fetched.values()))
        result.damaged += home.damaged()
    finally:
        state["stop"] = True
        home.kill()
        home.remove()
    return result


def collection(args, rng):
    """A remote POP3 mailbox (dovecot) collected at each queue run and emptied."""
    try:
        from test_collect import DOVECOT, Dovecot
    except ImportError:
        DOVECOT = None
    result = Result("collect")
    if not DOVECOT:
        result.notes.append("skipped: dovecot is not installed")
        return result
    dovecot = Dovecot()
    n = args.messages // 6
    for i in range(n):
        dovecot.add("%d.host" % i, message("cid-collect-%d" % i))
    dovecot.start()
    home = Home(pop_peer_port=dovecot.port)
    home.write("SCHEDULE.DAT", ini({
        "Host": {"HostName": "127.0.0.1", "UserName": dovecot.user, "Password": dovecot.password},
        "UseDefault": {"UseDefault": 1},
        "RemoveMail": {"RemoveMail": 1},
    }))
    result.messages = n

    def busy():
        return bool(dovecot.messages() or home.files("mlspool", ".MSG"))

    try:
        queue_run_with_kills(home, result, args.kills, rng, busy, lambda: 0)
        # Collection runs at the end of a queue run: the last ones may still be on their way.
        deadline = time.time() + 60
        home.start()
        while time.time() < deadline and busy():
            home.command("process-now")
            time.sleep(0.5)
        home.command("process-now")
        home.stop()
        found = home.ids("users/ann")
        expected = ["cid-collect-%d" % i for i in range(n)]
        result.lost, result.repeated = count(expected, found)
        result.damaged += home.damaged()
    finally:
        home.kill()
        home.remove()
        dovecot.stop()
    return result


def mail_commands(args, rng):
    """Command messages to the server account, each from its own sender and asking for help:
    every sender gets one reply (a RAW file, converted and queued for the peer at a later run)."""
    home = Home()
    home.write("userlist.dat", (ANN + BOB + SERVER).encode("latin-1"))
    home.write("help.dat", crlf("The help text.\n%s\n" % MARK.decode()))
    result = Result("commands")
    n = args.messages // 6
    for i in range(n):
        home.write("users/korvane/IN%06d.MSG" % i, crlf(
            "From: cid-cmd-%d@remote.test\nTo: Korvane@example.org\nSubject: hi\n\nHelp\n" % i))
    result.messages = n
    expected = ["cid-cmd-%d" % i for i in range(n)]

    def busy():
        return bool(home.files("users/korvane", ".MSG") or home.files("rawfiles", ".RAW"))

    def replies():
        found = home.ids("rawfiles", ".RAW")
        for i, c in home.ids("mlspool").items():
            found[i] = found.get(i, 0) + c
        return found

    try:
        # The replies wait in the spool for a peer that never answers.
        # A command message is answered once whatever happens: no kill may repeat one.
        queue_run_with_kills(home, result, args.kills, rng, busy, lambda: 0, fixed_bound=0)
        result.lost, result.repeated = count(expected, replies())
    finally:
        home.kill()
        home.remove()
    return result


SCENARIOS = {"smtp": smtp_intake, "routing": routing, "raw": raw_pass, "collect": collection,
             "pop": pop_retrieval, "commands": mail_commands}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--messages", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", action="append", choices=sorted(SCENARIOS))
    args = parser.parse_args(argv)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print("crash test: seed %d, %d kills and %d messages a scenario" % (seed, args.kills,
                                                                        args.messages))
    rng = random.Random(seed)
    results = []
    for name in args.only or ["smtp", "routing", "raw", "collect", "pop", "commands"]:
        started = time.time()
        r = SCENARIOS[name](args, rng)
        results.append(r)
        print("%s  (%.0f s)" % (r.line(), time.time() - started), flush=True)
        if r.damaged:
            print("  damaged: %s" % ", ".join(r.damaged[:10]))
        for kill, repeats, bound in r.over():
            print("  kill %d repeated %d messages; the group in flight held at most %d"
                  % (kill, repeats, bound))
        if r.repeated > r.bound():
            print("  %d messages repeated in all; the groups in flight held at most %d"
                  % (r.repeated, r.bound()))
        if r.resent > r.kills * OUTBOUND_SESSIONS:
            print("  %d messages sent to the peer again; %d kills of at most %d sessions each"
                  % (r.resent, r.kills, OUTBOUND_SESSIONS))
    failed = [r.name for r in results if r.failed()]
    print("crash test totals: kills %d  messages %d  lost %d  repeated %d of at most %d  "
          "sent again %d  damaged files %d"
          % (sum(r.kills for r in results), sum(r.messages for r in results),
             sum(r.lost for r in results), sum(r.repeated for r in results),
             sum(r.bound() for r in results), sum(r.resent for r in results),
             sum(len(r.damaged) for r in results)))
    print("crash test: %s" % (("FAILED: " + ", ".join(failed)) if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
