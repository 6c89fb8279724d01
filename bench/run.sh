#!/usr/bin/env bash
# Every benchmark, ROUNDS times each (default 3), each peer's figure beside Korvane's from the
# same round: SMTP intake beside Postfix, POP3 beside Dovecot and the null server, STARTTLS
# intake beside Postfix, then the routing pass, the RAW pass, POP3 retrieval, intake beside
# aiosmtpd and outbound delivery. The figures beside Postfix and Dovecot need root (the peers
# are installed and started by bench/setup-peers.sh). bench/README.md tells what each measures.
set -euo pipefail
build=${1:-build}
export ROUNDS=${ROUNDS:-3}
here=$(dirname "$0")
if [[ $(id -u) -eq 0 ]]; then
    # Intake with smtp-source at 1, 10 and 50 clients beside Postfix, and during routing.
    bash "$here/intake_bench.sh" "$build" 2000 1 10 50
    # POP3 login to QUIT over the same 5,000-message mailbox beside Dovecot and the null server.
    bash "$here/pop_peer_bench.sh" "$build" 5000
fi
# SMTP intake with STARTTLS at 10 clients, beside Postfix with STARTTLS on 127.0.0.1:25.
bash "$here/tls_run.sh" "$build" 2000 10
# The routing pass makes a file per message: it starts once the runs above have had their
# deleted files settle (lib.sh).
. "$here/lib.sh"
for _ in $(seq "$ROUNDS"); do
    settle_freed
    "$build/bench/route_bench" 1000 10000 100000
    note_freed
done
# The RAW pass at N = 1,000 and 10,000 RAW files.
"$build/bench/raw_bench" 1000 10000
# POP3 retrieval of a 5,000-message mailbox.
bash "$here/pop_bench.sh" "$build" 5000
# SMTP intake over 10 sessions, beside aiosmtpd, and during a routing pass over 50,000 messages.
bash "$here/smtp_run.sh" "$build" 5000
# Outbound delivery from the spool to an aiosmtpd peer over the outbound sessions.
/usr/bin/python3 "$here/outbound_bench.py" "$build/korvane" 1000 5000
