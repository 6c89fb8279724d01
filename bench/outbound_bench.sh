#!/usr/bin/env bash
# Outbound delivery side by side with Postfix: the same number of queued messages (default
# 5,000, 2.6 KB each) for another domain go to the same local SMTP peer (aiosmtpd, a counter),
# first from Korvane's spool (bench/outbound_bench.py: one queue run, SpoolAllMail to the peer,
# up to 20 messages over one connection), then from Postfix's queue: the messages are put into
# Postfix with its transport to the domain deferred, and the time is taken from the flush until
# the peer has them all. Both send over reused connections.
#   bench/outbound_bench.sh [build] [messages]
# Needs root for the Postfix half (bench/setup-peers.sh installs and starts it); its settings
# are restored afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
n=${2:-5000}

echo "Korvane:"
/usr/bin/python3 "$here/outbound_bench.py" "$build/korvane" "$n"

if [[ $(id -u) -ne 0 ]] || ! command -v postfix >/dev/null; then
    echo "Postfix: skipped (needs root and bench/setup-peers.sh)"
    exit 0
fi
bash "$here/setup-peers.sh" >/dev/null 2>&1 </dev/null
echo "Postfix:"
/usr/bin/python3 - "$n" "$here" <<'PY'
import subprocess, sys, time
from aiosmtpd.controller import Controller

n = int(sys.argv[1])
sys.path.insert(0, sys.argv[2])
from outbound_bench import BODY, Counter, free_port  # the Korvane half's peer and message

def postconf(*args):
    return subprocess.run(["postconf", *args], check=True, capture_output=True, text=True).stdout

keys = ["transport_maps", "defer_transports", "smtp_tls_security_level"]
saved = {k: postconf("-h", k).strip() for k in keys}
peer = Counter()
port = free_port()
controller = Controller(peer, hostname="127.0.0.1", port=port)
controller.start()
try:
    postconf("-e", "transport_maps = inline:{ remote.example=smtp:[127.0.0.1]:%d }" % port,
             "defer_transports = smtp", "smtp_tls_security_level = none")
    subprocess.run(["postfix", "reload"], check=True, capture_output=True)
    body = BODY
    # Queued through Postfix's own SMTP intake; the transport is deferred meanwhile.
    subprocess.run(["smtp-source", "-s", "10", "-m", str(n), "-l", str(len(body)),
                    "-f", "ann@bench.test", "-t", "bob@remote.example", "127.0.0.1:25"],
                   check=True, capture_output=True)
    def queued():
        out = subprocess.run(["postqueue", "-j"], capture_output=True, text=True).stdout
        return out.count("\n")
    deadline = time.time() + 300
    while queued() < n and time.time() < deadline:
        time.sleep(0.2)
    postconf("-e", "defer_transports =")
    subprocess.run(["postfix", "reload"], check=True, capture_output=True)
    start = time.time()
    subprocess.run(["postqueue", "-f"], check=True, capture_output=True)
    deadline = start + 600
    while peer.count < n and time.time() < deadline:
        time.sleep(0.01)
    elapsed = time.time() - start
    print("outbound: %d messages delivered in %.2f s: %.0f messages/s (peer took %d)"
          % (n, elapsed, peer.count / elapsed, peer.count))
finally:
    postconf("-e", *["%s = %s" % (k, v) for k, v in saved.items()])
    subprocess.run(["postfix", "reload"], capture_output=True)
    controller.stop()
PY
