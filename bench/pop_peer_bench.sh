#!/usr/bin/env bash
# POP3 side by side with Dovecot: the same mailbox of N messages of 2.4 KB is put into Korvane's
# mailbox and into the Maildir that Dovecot serves (bench/setup-peers.sh), and pop_bench logs in,
# retrieves and deletes every message and quits, against each: once one command at a time, and
# once with up to WINDOW commands (default 16) on their way, as clients do with a server whose
# CAPA lists PIPELINING (both do).
#   bench/pop_peer_bench.sh [build] [N] [rounds]
#   SAME_CPU=1 bench/pop_peer_bench.sh ...   (both servers and the client on CPU 0)
# Needs root. Prints messages per second for both, from login to the answer to QUIT. The client
# waits for each reply, so on a virtual machine that does not poll when idle every round trip
# also pays for waking the other CPU, alike for both servers; SAME_CPU=1 leaves that out and
# compares what the servers themselves do per command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
count=${2:-5000}
rounds=${3:-1}
client="$build/bench/pop_bench"

bash "$here/setup-peers.sh" >/dev/null

if [[ "${SAME_CPU:-}" == 1 && -z "${POP_PINNED:-}" ]]; then
    dovecot=$(pgrep -x dovecot | head -1)
    taskset -a -p -c 0 "$dovecot" >/dev/null  # its master and every process it starts
    rc=0
    POP_PINNED=1 taskset -c 0 bash "$0" "$@" || rc=$?
    taskset -a -p -c "0-$(($(nproc) - 1))" "$dovecot" >/dev/null
    exit "$rc"
fi

. "$here/lib.sh"
home=$(mktemp -d /tmp/korvane-poppeer-XXXXXX)
server=
cleanup() {
    if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$home"
    note_freed
}
trap cleanup EXIT

# Writes the N messages into the directory given.
fill() {
    /usr/bin/python3 - "$1" "$count" <<'PY'
import os, sys
d, count = sys.argv[1], int(sys.argv[2])
os.makedirs(d, exist_ok=True)
for i in range(count):
    head = ("From: Sender %d <sender%d@example.net>\r\nTo: ann@example.org\r\n"
            "Subject: benchmark message %d\r\nMessage-Id: <%d@example.net>\r\n"
            "Date: Sat, 12 Dec 26 12:00:00 UTC\r\n\r\n" % (i, i % 97, i, i))
    body = ""
    n = 0
    while len(head) + len(body) < 2400 - 80:
        body += ("." if n % 20 == 0 else "") + "line %d of message %d, some words to fill it out.\r\n" % (n, i)
        n += 1
    text = (head + body)[:2400 - 2] + "\r\n"
    with open(os.path.join(d, "KV%04d.MSG" % i), "w", newline="") as f:
        f.write(text)
PY
}

port=$(free_port)
smtp=$(free_port)
printf '%-30s%-30s%-90s%-90s%-20s%-20sNNYN%16s\r\n' ann "Ann Example" users/ann/ users/ann/files/ \
    ann secret "" >"$home/userlist.dat"
printf '[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=60\r\n[Network]\r\nSmtpPort=%s\r\nPopPort=%s\r\nListenAddress=127.0.0.1\r\n' \
    "$smtp" "$port" >"$home/korvane.ini"
"$build/korvane" --headless --home "$home" >"$home/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q "Listening On Pop3 Channel" "$home/server.out" 2>/dev/null && break
    sleep 0.1
done

rate() { sed -n 's/.*s: \([0-9]*\) messages\/s.*/\1/p'; }
maildir=~bench/Maildir
window=${WINDOW:-16}
for round in $(seq "$rounds"); do
    for w in 1 "$window"; do
        fill "$home/users/ann"
        kv=$("$client" --host 127.0.0.1 --port "$port" --user ann --pass secret --window "$w" | rate)
        rm -rf "$maildir/new" "$maildir/cur" "$maildir/tmp" "$maildir"/dovecot*
        fill "$maildir/new"
        mkdir -p "$maildir/cur" "$maildir/tmp"
        chown -R bench:bench "$maildir"
        dc=$("$client" --host 127.0.0.1 --port 11100 --user bench --pass pw --window "$w" | rate)
        echo "pop3 round $round, $count messages, login to QUIT, window $w: korvane $kv msg/s," \
            "dovecot $dc msg/s ($(awk -v a="$kv" -v b="$dc" 'BEGIN {printf "%.2f", a / b}')x)"
    done
done
