"""Outbound delivery rate: N messages for another host are put into the mail spool of a real
server, one queue run is started, and the time until an aiosmtpd peer on loopback has taken
every one of them (and the spool is empty) gives messages per second over the outbound sessions.

    /usr/bin/python3 bench/outbound_bench.py [build/korvane] [N ...]
"""

import os
import shutil
import sys
import tempfile
import threading
import time

from aiosmtpd.controller import Controller

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import korvane_e2e  # noqa: E402
from korvane_e2e import READY_DOMAIN, Server, free_port, ini, run_korvane  # noqa: E402

BODY = ("Line of an ordinary message body, long enough to look like mail.\r\n" * 40
        + ".a line with a leading dot\r\n")


class Counter:
    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
        return "250 OK"


def run(n):
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    peer = Counter()
    port = free_port()
    controller = Controller(peer, hostname="127.0.0.1", port=port)
    controller.start()
    server = None
    try:
        domain = dict(READY_DOMAIN, GatewayName="127.0.0.1", SpoolAllMail="Yes")
        with open(os.path.join(home, "korvane.ini"), "wb") as f:
            f.write(ini({"Domain": domain}) + (
                "[Network]\r\nSmtpPort=%d\r\nPopPort=%d\r\nListenAddress=127.0.0.1\r\n"
                "RemoteSmtpPort=%d\r\n" % (free_port(), free_port(), port)).encode())
        spool = os.path.join(home, "mlspool")
        os.makedirs(spool)
        for i in range(n):
            with open(os.path.join(spool, "KV%04d.MSG" % i), "wb") as f:
                f.write(("From: ann@example.org\r\nTo: bob%d@remote.example\r\n"
                         "Subject: bench %d\r\n\r\n" % (i, i) + BODY).encode())
        server = Server(home).start()
        server.wait_ready()
        start = time.time()
        result = run_korvane("--home", home, "--command", "process-now")
        assert result.returncode == 0, result.stderr
        deadline = start + 600
        while time.time() < deadline:
            if peer.count >= n and not [x for x in os.listdir(spool) if x.endswith(".MSG")]:
                break
            time.sleep(0.01)
        elapsed = time.time() - start
        assert peer.count == n, "peer took %d of %d" % (peer.count, n)
        return elapsed
    finally:
        if server:
            server.stop()
        controller.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    args = sys.argv[1:]
    if args and not args[0].isdigit():
        korvane_e2e.BIN = args.pop(0)
    for n in [int(a) for a in args] or [1000]:
        elapsed = run(n)
        print("outbound: %d messages delivered in %.2f s: %.0f messages/s" % (n, elapsed,
                                                                             n / elapsed))


if __name__ == "__main__":
    main()
