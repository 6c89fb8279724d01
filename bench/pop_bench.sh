#!/usr/bin/env bash
# POP3 retrieval benchmark: a mailbox of N messages of 2.4 KB, retrieved and deleted by
# pop_bench from login to QUIT, once with each command waiting for its answer and once with
# commands pipelined.
#   bench/pop_bench.sh [build] [N]            runs against a korvane started here
#   bench/pop_bench.sh [build] [N] HOST PORT USER PASS
#                                             runs against another server (its mailbox must
#                                             already hold the messages)
set -euo pipefail
build=${1:-build}
count=${2:-5000}
client="$build/bench/pop_bench"

if [[ $# -ge 6 ]]; then
    "$client" --host "$3" --port "$4" --user "$5" --pass "$6"
    exit 0
fi

home=$(mktemp -d /tmp/korvane-popbench-XXXXXX)
server_pid=
cleanup() {
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
smtp=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

fill() {
    /usr/bin/python3 - "$home" "$count" <<'PY'
import os, sys
home, count = sys.argv[1], int(sys.argv[2])
d = os.path.join(home, "users", "ann")
os.makedirs(os.path.join(d, "files"), exist_ok=True)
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

printf '%-30s%-30s%-90s%-90s%-20s%-20sNNYN%16s\r\n' ann "Ann Example" users/ann/ users/ann/files/ \
    ann secret "" >"$home/userlist.dat"
printf '[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=60\r\n[Network]\r\nSmtpPort=%s\r\nPopPort=%s\r\nListenAddress=127.0.0.1\r\n' \
    "$smtp" "$port" >"$home/korvane.ini"

"$build/korvane" --headless --home "$home" >"$home/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    grep -q "Listening On Pop3 Channel" "$home/server.out" 2>/dev/null && break
    sleep 0.1
done

cpu() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
ticks=$(getconf CLK_TCK)
for window in 1 32; do
    fill
    before=$(cpu)
    time "$client" --host 127.0.0.1 --port "$port" --user ann --pass secret --window "$window"
    after=$(cpu)
    echo "  server CPU: $(( (after - before) * 1000 / ticks )) ms for $count messages"
    left=$(find "$home/users/ann" -maxdepth 1 -type f | wc -l)
    echo "  files left in the mailbox: $left"
done
