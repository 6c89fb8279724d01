#!/usr/bin/env bash
# SMTP intake benchmark: the real server headless in a temporary home, then the same load
# against python3-aiosmtpd with a null handler (side by side), then the server again while a
# routing pass over a spool of 50,000 messages runs.
#   bench/smtp_run.sh [build] [N]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-20000}
bench="$build/bench/smtp_bench"
korvane="$build/korvane"

. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

home=$(mktemp -d /tmp/korvane-smtp-bench-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

make_home() {
    rm -rf "$home"/*
    local smtp=$1 pop=$2
    printf '[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=60\r\n[Network]\r\nSmtpPort=%s\r\nPopPort=%s\r\nListenAddress=127.0.0.1\r\n' \
        "$smtp" "$pop" >"$home/korvane.ini"
    /usr/bin/python3 - "$home" <<'PY'
import sys
pad = lambda s, n: s.ljust(n)
rec = (pad("ann", 30) + pad("Ann Example", 30) + pad("users/ann/", 90) + pad("users/ann/files/", 90)
       + pad("ann", 20) + pad("pw", 20) + "NNYN" + " " * 16 + "\r\n")
open(sys.argv[1] + "/userlist.dat", "w", newline="").write(rec)
PY
}

start_korvane() {
    "$korvane" --headless --home "$home" >"$home/../$(basename "$home").out" 2>&1 &
    server=$!
    pids+=("$server")
    wait_port "$1"
}

stop_pid() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

echo "== korvane: $n messages"
smtp=$(free_port); pop=$(free_port)
make_home "$smtp" "$pop"
start_korvane "$smtp"
"$bench" 127.0.0.1 "$smtp" "$n" "$server"
echo "   spool now holds $(ls "$home/mlspool" | grep -c '\.MSG$') message files"
stop_pid "$server"

echo "== aiosmtpd (null handler): $n messages"
port=$(free_port)
/usr/bin/python3 -m aiosmtpd -n -c aiosmtpd.handlers.Sink -l "127.0.0.1:$port" &
sink=$!
pids+=("$sink")
wait_port "$port"
"$bench" 127.0.0.1 "$port" "$n" "$sink"
stop_pid "$sink"

echo "== korvane while routing 50,000 messages: $n messages"
smtp=$(free_port); pop=$(free_port)
make_home "$smtp" "$pop"
mkdir -p "$home/mlspool"
/usr/bin/python3 - "$home/mlspool" <<'PY'
import sys
d = sys.argv[1]
for i in range(50000):
    body = "".join("Line %d of a body that looks like ordinary text, sixty-odd chars.\r\n" % l
                   for l in range(20))
    m = ("From: Sender <s%d@example.net>\r\nTo: ann@example.org\r\nSubject: queued %d\r\n"
         "Message-Id: <%d@example.net>\r\n\r\n%s" % (i % 97, i, i, body))
    with open("%s/KV%04d.MSG" % (d, i), "w", newline="") as f:
        f.write(m)
PY
start_korvane "$smtp"
"$korvane" --home "$home" --command process-now >/dev/null 2>&1 &
pids+=("$!")
sleep 0.5
"$bench" 127.0.0.1 "$smtp" "$n" "$server"
echo "   routed so far: $(ls "$home/users/ann" 2>/dev/null | grep -c '\.MSG$') of 50,000"
stop_pid "$server"
