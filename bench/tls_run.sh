#!/usr/bin/env bash
# SMTP intake with STARTTLS at 10 concurrent clients: the real server headless in a temporary
# home with a self-signed certificate, then Postfix from Debian on 127.0.0.1:25 with STARTTLS
# (set up by /work/shared/peers/setup-postfix-dovecot.sh or any Postfix on loopback), given a
# certificate for the run. Both figures are printed.
#   bench/tls_run.sh [build] [MESSAGES]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-2000}
root=$(cd "$(dirname "$0")/.." && pwd)
korvane="$build/korvane"
client="$root/bench/tls_bench.py"

. "$root/bench/lib.sh"

home=$(mktemp -d /tmp/korvane-tls-bench-XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
    -keyout "$home/key.pem" -out "$home/cert.pem" 2>/dev/null
smtp=$(free_port)
pop=$(free_port)
printf '[Domain]\r\nDomainName=example.org\r\nDomainIp=127.0.0.1\r\nAutoDetectName=No\r\nAutoDetectIp=No\r\nTimerInterval=60\r\n[Network]\r\nSmtpPort=%s\r\nPopPort=%s\r\nListenAddress=127.0.0.1\r\n[Security]\r\nCertificateFile=cert.pem\r\nKeyFile=key.pem\r\n' \
    "$smtp" "$pop" >"$home/korvane.ini"
/usr/bin/python3 - "$home" <<'PY'
import sys
pad = lambda s, n: s.ljust(n)
rec = (pad("ann", 30) + pad("Ann Example", 30) + pad("users/ann/", 90) + pad("users/ann/files/", 90)
       + pad("ann", 20) + pad("pw", 20) + "NNYN" + " " * 16 + "\r\n")
open(sys.argv[1] + "/userlist.dat", "w", newline="").write(rec)
PY
"$korvane" --home "$home" --headless >/dev/null 2>&1 &
pid=$!
wait_port "$smtp"
/usr/bin/python3 "$client" 127.0.0.1 "$smtp" --clients 10 --messages "$n" \
    --rcpt ann@example.org --label Korvane
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

# Postfix: a certificate for the run, STARTTLS offered, then the same load.
if command -v postconf >/dev/null && (exec 3<>/dev/tcp/127.0.0.1/25) 2>/dev/null; then
    cp "$home/cert.pem" /etc/postfix/korvane-bench-cert.pem
    cp "$home/key.pem" /etc/postfix/korvane-bench-key.pem
    chmod 600 /etc/postfix/korvane-bench-key.pem
    postconf -e 'smtpd_tls_cert_file = /etc/postfix/korvane-bench-cert.pem' \
        'smtpd_tls_key_file = /etc/postfix/korvane-bench-key.pem' 'smtpd_tls_security_level = may'
    postfix reload >/dev/null 2>&1
    sleep 1
    /usr/bin/python3 "$client" 127.0.0.1 25 --clients 10 --messages "$n" \
        --rcpt bench@bench.test --label Postfix
else
    echo "Postfix: not listening on 127.0.0.1:25 (run /work/shared/peers/setup-postfix-dovecot.sh)"
fi
