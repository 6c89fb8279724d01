#!/usr/bin/env bash
# SMTP intake over STARTTLS, Korvane beside Postfix, driven by the same compiled client
# (tls_bench): N clients at once, each connecting, EHLO, STARTTLS, EHLO, then messages of
# 2 KB in lock step, reconnecting every PER_CONNECTION messages (20) and offering the TLS session
# the server gave it last. Postfix is the one on 127.0.0.1:25 (bench/setup-peers.sh or
# /work/shared/peers/setup-postfix-dovecot.sh), given the run's certificate and
# smtpd_tls_security_level=may for the run and its own settings back afterwards; Korvane runs
# headless in a new home with the same certificate (EC P-256, self-signed). Postfix goes first
# and has delivered every message before Korvane starts.
#   bench/tls_run.sh [build] [messages] [client counts...]    (default: 2000 messages, 10 clients)
#   ROUNDS=3 bench/tls_run.sh ...      three rounds, each with both servers
# For each run: messages per second, the share of resumed handshakes, and the CPU time per
# message of the server (Korvane's process; Postfix's master with every process below it:
# smtpd, cleanup, tlsmgr, and the qmgr and local deliveries done during the run) beside the
# client's own. The Postfix half needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
n=${2:-2000}
shift $(($# > 2 ? 2 : $#))
clients=("$@")
[[ ${#clients[@]} -gt 0 ]] || clients=(10)
rounds=${ROUNDS:-1}
per=${PER_CONNECTION:-20}
korvane="$build/korvane"
client="$build/bench/tls_bench"

. "$here/lib.sh"

homes=$(mktemp -d /tmp/korvane-tls-bench-XXXXXX)
server=
changed=
saved=()    # Postfix's own lines for the settings changed, to put back
defaults=()  # the settings it had left at their defaults
cleanup() {
    if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    if [[ -n "$changed" ]]; then
        [[ ${#saved[@]} -eq 0 ]] || postconf -e "${saved[@]}"
        [[ ${#defaults[@]} -eq 0 ]] || postconf -X "${defaults[@]}"
        rm -f /etc/postfix/korvane-bench-cert.pem /etc/postfix/korvane-bench-key.pem
        postfix reload >/dev/null 2>&1 || true
    fi
    rm -rf "$homes"
    note_freed
}
trap cleanup EXIT
settle_freed

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
    -keyout "$homes/key.pem" -out "$homes/cert.pem" 2>/dev/null

# Postfix with STARTTLS for the run, if it is there and we may change it.
postfix=
if [[ $(id -u) -eq 0 ]] && command -v postconf >/dev/null && (exec 3<>/dev/tcp/127.0.0.1/25) 2>/dev/null; then
    for k in smtpd_tls_cert_file smtpd_tls_key_file smtpd_tls_security_level; do
        line=$(postconf -n "$k")
        if [[ -n "$line" ]]; then saved+=("$line"); else defaults+=("$k"); fi
    done
    changed=1
    install -m 644 "$homes/cert.pem" /etc/postfix/korvane-bench-cert.pem
    install -m 600 "$homes/key.pem" /etc/postfix/korvane-bench-key.pem
    postconf -e 'smtpd_tls_cert_file = /etc/postfix/korvane-bench-cert.pem' \
        'smtpd_tls_key_file = /etc/postfix/korvane-bench-key.pem' 'smtpd_tls_security_level = may'
    postfix reload >/dev/null 2>&1
    sleep 1
    postfix=$(postfix_master)
else
    echo "Postfix: skipped (needs root and Postfix on 127.0.0.1:25: bash bench/setup-peers.sh)"
fi

runs=0
# One Korvane run in a new home: the client's report on standard output.
run_korvane() {
    local c=$1 smtp pop home
    runs=$((runs + 1))
    home="$homes/run$runs"
    mkdir -p "$home"
    cp "$homes/cert.pem" "$homes/key.pem" "$home/"
    smtp=$(free_port)
    pop=$(free_port)
    printf '[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=60\r\n[Network]\r\nSmtpPort=%s\r\nPopPort=%s\r\nListenAddress=127.0.0.1\r\nMaxSessions=%s\r\n[Security]\r\nCertificateFile=cert.pem\r\nKeyFile=key.pem\r\n' \
        "$smtp" "$pop" $((c > 10 ? c : 10)) >"$home/korvane.ini"
    printf '%-30s%-30s%-90s%-90s%-20s%-20sNNYN%16s\r\n' ann "Ann Example" users/ann/ users/ann/files/ \
        ann pw "" >"$home/userlist.dat"
    "$korvane" --headless --home "$home" >"$home/server.out" 2>&1 &
    server=$!
    wait_port "$smtp"
    sync
    "$client" 127.0.0.1 "$smtp" --clients "$c" --messages "$n" --per-connection "$per" \
        --rcpt ann@example.org --label "Korvane, $c clients" --server-pid "$server" || true
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

run_postfix() {
    local c=$1
    find ~bench/Maildir/new ~bench/Maildir/cur -type f -delete 2>/dev/null || true
    sync
    "$client" 127.0.0.1 25 --clients "$c" --messages "$n" --per-connection "$per" \
        --rcpt bench@bench.test --label "Postfix, $c clients" --server-pid "$postfix" || true
    postfix_drain "$n"
}

# The share of resumed handshakes in a tls_bench report.
resumed() {
    local r h
    r=$(field resumed <<<"$1")
    h=$(field handshakes <<<"$1")
    awk -v r="$r" -v h="$h" 'BEGIN { if (h ~ /^[0-9]+$/ && h > 0) printf "%.0f%%", 100 * r / h; else printf "?" }'
}

table=()
for round in $(seq "$rounds"); do
    for c in "${clients[@]}"; do
        pf=
        if [[ -n "$postfix" ]]; then
            pf=$(run_postfix "$c")
            echo "$pf" | grep -v '^tls_bench:'
        fi
        kv=$(run_korvane "$c")
        echo "$kv" | grep -v '^tls_bench:'
        kvRate=$(field rate <<<"$kv")
        pfRate=$(field rate <<<"$pf")
        table+=("$(printf '%-6s %-8s %10s %10s %7s %13s %15s %15s %15s' "$round" "$c" \
            "$kvRate" "$pfRate" "$(ratio "$kvRate" "$pfRate")" \
            "$(resumed "$kv")/$(resumed "$pf")" \
            "$(field server_us_per_msg <<<"$kv")/$(field server_us_per_msg <<<"$pf")" \
            "$(field client_us_per_msg <<<"$kv")/$(field client_us_per_msg <<<"$pf")" \
            "$(field errors <<<"$kv")/$(field errors <<<"$pf")")")
    done
done

echo
echo "STARTTLS intake, $n messages of 2 KB a run, $per per connection (Korvane/Postfix where two)"
printf '%-6s %-8s %10s %10s %7s %13s %15s %15s %15s\n' round clients "korvane/s" "postfix/s" ratio \
    resumed "server us/msg" "client us/msg" errors
printf '%s\n' "${table[@]}"
