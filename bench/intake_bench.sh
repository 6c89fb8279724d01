#!/usr/bin/env bash
# SMTP intake side by side with Postfix. The same third-party load client (smtp-source, from
# Debian's postfix package) sends 2 KB messages, each over a connection of its own (connect,
# greeting, HELO, MAIL, RCPT, DATA, QUIT, reconnect), with 1, 10 and 50 clients at once: first to
# Postfix (local delivery into a Maildir), then to Korvane (headless, in a temporary home). Both
# answer 250 only once the message is on disk. Then Korvane once more with 10 clients while a
# routing pass over 50,000 spool messages runs.
#   bench/intake_bench.sh [build] [messages per run] [client counts...]
#   ROUNDS=3 bench/intake_bench.sh ...     three rounds of everything
# Needs root (the peers are installed and started by bench/setup-peers.sh). For each run it
# prints messages per second, the CPU time per message of each server and of the client
# (cpu_watch: Postfix's master with every process below it, so smtpd, cleanup, and the qmgr and
# local deliveries done during the run; Korvane's process), the connections the client saw
# closed or refused (none may be while the clients stay within MaxSessions), the kernel's
# listen-queue overflows during the run, and how many messages one spool commit carried.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
n=${2:-2000}
shift $(($# > 2 ? 2 : $#))
clients=("$@")
[[ ${#clients[@]} -gt 0 ]] || clients=(1 10 50)
rounds=${ROUNDS:-1}
korvane="$build/korvane"
size=2048

bash "$here/setup-peers.sh" >/dev/null

. "$here/lib.sh"
overflows() { nstat -az TcpExtListenOverflows | awk '$1 == "TcpExtListenOverflows" {print $2}'; }

# Each run gets a home of its own, and all of them go at the end: on a file system that scans
# the inodes it freed in the last half minute whenever it makes a file (ext4 without a journal),
# deleting one run's files would slow the next run's intake by the benchmark's own doing.
homes=$(mktemp -d /tmp/korvane-intake-XXXXXX)
home=
runs=0
server=
cleanup() {
    if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$homes"
    note_freed
}
trap cleanup EXIT
settle_freed

# A new home with one account; MaxSessions as given.
make_home() {
    runs=$((runs + 1))
    home="$homes/run$runs"
    mkdir -p "$home"
    printf '[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=60\r\n[Network]\r\nSmtpPort=%s\r\nPopPort=%s\r\nListenAddress=127.0.0.1\r\nMaxSessions=%s\r\n' \
        "$1" "$2" "$3" >"$home/korvane.ini"
    printf '%-30s%-30s%-90s%-90s%-20s%-20sNNYN%16s\r\n' ann "Ann Example" users/ann/ users/ann/files/ \
        ann pw "" >"$home/userlist.dat"
}

start_korvane() {
    "$korvane" --headless --home "$home" >"$home/server.out" 2>&1 &
    server=$!
    wait_port "$1"
}

stop_korvane() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
}

# One smtp-source run, timed by cpu_watch with the CPU time of the server whose top pid is given:
# "msg/s failures overflows server-us/msg client-us/msg" on stdout; the client's complaints in
# $homes.
run_client() {
    local target=$1 to=$2 sessions=$3 pid=$4
    local o0 report seconds failures
    # What the run before left to write back is written first, not during this run.
    sync
    o0=$(overflows)
    report=$("$build/bench/cpu_watch" --pid "$pid" --messages "$n" -- \
        smtp-source -s "$sessions" -m "$n" -l "$size" -f sender@remote.test -t "$to" "$target" \
        2>"$homes/client.err" | grep '^cpu_watch:' || true)
    seconds=$(field seconds <<<"$report")
    failures=$(grep -c . "$homes/client.err" || true)
    echo "$(ratio "$n" "$seconds" 0) $failures $(($(overflows) - o0))" \
        "$(field server_us_per_msg <<<"$report") $(field client_us_per_msg <<<"$report")"
}

spool_count() { find "$home/mlspool" -maxdepth 1 -name '*.MSG' | wc -l; }

printf '%-6s %-8s %10s %10s %7s %15s %15s %10s %10s %12s\n' round clients "postfix/s" "korvane/s" \
    ratio "server us/msg" "client us/msg" "closed" "overflows" "msgs/commit"
echo "(pairs are Postfix/Korvane)"
busyLines=()
for round in $(seq "$rounds"); do
    for c in "${clients[@]}"; do
        # Postfix: its queue, then local delivery into ~bench/Maildir.
        find ~bench/Maildir/new ~bench/Maildir/cur -type f -delete 2>/dev/null || true
        read -r pf pfFail pfOver pfUs pfClientUs < <(run_client 127.0.0.1:25 bench@bench.test "$c" "$(postfix_master)")
        # Postfix delivers after its 250: Korvane's run starts once that work is done (and a
        # quiet second has passed), as Postfix's started on a quiet machine.
        postfix_drain "$n"

        smtp=$(free_port)
        pop=$(free_port)
        make_home "$smtp" "$pop" $((c > 10 ? c : 10))
        start_korvane "$smtp"
        read -r kv kvFail kvOver kvUs kvClientUs < <(run_client "127.0.0.1:$smtp" ann@example.org "$c" "$server")
        stop_korvane
        got=$(spool_count)
        commits=$( (grep -o 'Spool commits: [0-9]*' "$home/server.out" || true) | awk '{print $3}' | tail -1)
        perCommit=$([[ -n "$commits" && "$commits" -gt 0 ]] && ratio "$got" "$commits" 1 || echo "?")
        printf '%-6s %-8s %10s %10s %7s %15s %15s %10s %10s %12s\n' "$round" "$c" "$pf" "$kv" \
            "$(ratio "$kv" "$pf")" "$pfUs/$kvUs" "$pfClientUs/$kvClientUs" "$pfFail/$kvFail" \
            "$pfOver/$kvOver" "$perCommit"
        [[ "$got" -eq "$n" ]] || echo "   korvane's spool holds $got of $n messages"
    done

    # Intake while a routing pass over 50,000 messages runs: against the idle figure at 10
    # clients. The server's CPU during the pass is the routing's too, so only the idle one is
    # per intake message.
    smtp=$(free_port)
    pop=$(free_port)
    make_home "$smtp" "$pop" 10
    start_korvane "$smtp"
    read -r idle _ _ idleUs _ < <(run_client "127.0.0.1:$smtp" ann@example.org 10 "$server")
    stop_korvane
    make_home "$smtp" "$pop" 10
    mkdir -p "$home/mlspool"
    /usr/bin/python3 - "$home/mlspool" <<'PY'
import sys
d = sys.argv[1]
body = "".join("Line %d of a body that looks like ordinary text, sixty-odd chars.\r\n" % l
               for l in range(20))
for i in range(50000):
    m = ("From: Sender <s%d@example.net>\r\nTo: ann@example.org\r\nSubject: queued %d\r\n"
         "Message-Id: <%d@example.net>\r\n\r\n%s" % (i % 97, i, i, body))
    with open("%s/KV%04d.MSG" % (d, i), "w", newline="") as f:
        f.write(m)
PY
    start_korvane "$smtp"
    "$korvane" --home "$home" --command process-now >/dev/null 2>&1 &
    routing=$!
    sleep 0.5
    read -r busy busyFail _ _ _ < <(run_client "127.0.0.1:$smtp" ann@example.org 10 "$server")
    routed=$(find "$home/users/ann" -maxdepth 1 -name '*.MSG' | wc -l)
    wait "$routing" || true
    stop_korvane
    carried=$( (grep -o 'Spool commits: [0-9]*, carrying [0-9]*' "$home/server.out" || true) | tail -1 |
        awk '{printf "%.1f", $5 / $3}')
    busyLines+=("round $round, 10 clients: idle $idle msg/s ($idleUs us/msg), during a routing pass over 50,000 messages $busy msg/s ($(ratio "$busy" "$idle") of idle; $routed routed by the end of the intake; ${carried:-?} messages per spool commit; closed: $busyFail)")
done
echo
echo "Korvane's intake during routing:"
printf '  %s\n' "${busyLines[@]}"
