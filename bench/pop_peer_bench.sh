#!/usr/bin/env bash
# POP3 side by side with Dovecot: the same mailbox of N messages of 2.4 KB is put into Korvane's
# mailbox and into the Maildir that Dovecot serves (bench/setup-peers.sh), and pop_bench logs in,
# retrieves and deletes every message and quits, against each: once one command at a time, and
# once with up to WINDOW commands (default 16) on their way, as clients do with a server whose
# CAPA lists PIPELINING (both do). The same client against pop_null, a server that answers from
# memory, gives the ceiling the client and the machine allow.
#   bench/pop_peer_bench.sh [build] [N] [rounds]     (rounds also from ROUNDS=3)
#   SAME_CPU=1 bench/pop_peer_bench.sh ...   (the servers and the client on CPU 0)
# Needs root. Prints messages per second for each server, from login to the answer to QUIT, and
# the CPU time per message of each server (Dovecot's master with every process below it, the
# pop3 process that ends at QUIT included) and of the client. The client waits for each reply,
# so on a virtual machine that does not poll when idle every round trip also pays for waking
# the other CPU, alike for all servers; SAME_CPU=1 leaves that out and compares what the servers
# themselves do per command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
count=${2:-5000}
rounds=${3:-${ROUNDS:-1}}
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
null=
cleanup() {
    if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    if [[ -n "$null" ]]; then kill "$null" 2>/dev/null || true; wait "$null" 2>/dev/null || true; fi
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

# The null server: the same number of messages of the same size, from memory.
nullPort=$(free_port)
"$build/bench/pop_null" --port "$nullPort" --messages "$count" --size 2400 &
null=$!
wait_port "$nullPort"

# Dovecot's master: the process that listens on its POP3 port.
dovecot=$(ss -Hltnp 'sport = :11100' | grep -o '"dovecot",pid=[0-9]*' | head -1 | grep -o '[0-9]*$' || true)
[[ -n "$dovecot" ]] || { echo "dovecot does not listen on 127.0.0.1:11100" >&2; exit 1; }

# One pop_bench run against a server whose top pid is given: "msg/s server-us client-us".
run() {
    local pid=$1 out
    shift
    out=$("$build/bench/cpu_watch" --pid "$pid" --messages "$count" -- "$client" "$@")
    echo "$(sed -n 's/.*s: \([0-9]*\) messages\/s.*/\1/p' <<<"$out")" \
        "$(field server_us_per_msg <<<"$out") $(field client_us_per_msg <<<"$out")"
}

maildir=~bench/Maildir
window=${WINDOW:-16}
echo "$count messages, login to QUIT with RETR and DELE (us/msg: korvane/dovecot/null)"
printf '%-6s %-7s %10s %10s %10s %7s %7s %19s %19s\n' round window "korvane/s" "dovecot/s" \
    "null/s" "kv/dc" "kv/null" "server us/msg" "client us/msg"
for round in $(seq "$rounds"); do
    for w in 1 "$window"; do
        fill "$home/users/ann"
        read -r kv kvUs kvClient < <(run "$server" --host 127.0.0.1 --port "$port" --user ann --pass secret --window "$w")
        rm -rf "$maildir/new" "$maildir/cur" "$maildir/tmp" "$maildir"/dovecot*
        fill "$maildir/new"
        mkdir -p "$maildir/cur" "$maildir/tmp"
        chown -R bench:bench "$maildir"
        read -r dc dcUs dcClient < <(run "$dovecot" --host 127.0.0.1 --port 11100 --user bench --pass pw --window "$w")
        read -r nl nlUs nlClient < <(run "$null" --host 127.0.0.1 --port "$nullPort" --user bench --pass pw --window "$w")
        printf '%-6s %-7s %10s %10s %10s %7s %7s %19s %19s\n' "$round" "$w" "$kv" "$dc" "$nl" \
            "$(ratio "$kv" "$dc")" "$(ratio "$kv" "$nl")" "$kvUs/$dcUs/$nlUs" \
            "$kvClient/$dcClient/$nlClient"
    done
done
