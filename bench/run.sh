#!/usr/bin/env bash
# Runs the routing benchmark at N = 1,000, 10,000 and 100,000 messages, the RAW conversion one,
# then the POP3, SMTP intake and outbound ones. The intake and POP3 figures beside Postfix's
# and Dovecot's need root (the peers are installed and started by bench/setup-peers.sh).
set -euo pipefail
build=${1:-build}
if [[ $(id -u) -eq 0 ]]; then
    # Intake with smtp-source at 1, 10 and 50 clients beside Postfix, and during routing.
    bash "$(dirname "$0")/intake_bench.sh" "$build" 2000 1 10 50
    # POP3 login to QUIT over the same 5,000-message mailbox beside Dovecot.
    bash "$(dirname "$0")/pop_peer_bench.sh" "$build" 5000
fi
# The routing pass makes a file per message: it starts once the runs above have had their
# deleted files settle (lib.sh).
. "$(dirname "$0")/lib.sh"
settle_freed
"$build/bench/route_bench" 1000 10000 100000
# The RAW pass at N = 1,000 and 10,000 RAW files.
"$build/bench/raw_bench" 1000 10000
# POP3 retrieval of a 5,000-message mailbox.
bash "$(dirname "$0")/pop_bench.sh" "$build" 5000
# SMTP intake over 10 sessions, beside aiosmtpd, and during a routing pass over 50,000 messages.
bash "$(dirname "$0")/smtp_run.sh" "$build" 5000
# Outbound delivery from the spool to an aiosmtpd peer over the outbound sessions.
/usr/bin/python3 "$(dirname "$0")/outbound_bench.py" "$build/korvane" 1000 5000
# SMTP intake with STARTTLS at 10 clients, beside Postfix with STARTTLS on 127.0.0.1:25.
bash "$(dirname "$0")/tls_run.sh" "$build" 2000
