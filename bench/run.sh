#!/usr/bin/env bash
# Runs the routing benchmark at N = 1,000, 10,000 and 100,000 messages, the RAW conversion one,
# then the POP3, SMTP intake and outbound ones.
set -euo pipefail
build=${1:-build}
"$build/bench/route_bench" 1000 10000 100000
# The RAW pass at N = 1,000 and 10,000 RAW files.
"$build/bench/raw_bench" 1000 10000
# POP3 retrieval of a 5,000-message mailbox.
bash "$(dirname "$0")/pop_bench.sh" "$build" 5000
# SMTP intake over 10 sessions, beside aiosmtpd, and during a routing pass over 50,000 messages.
bash "$(dirname "$0")/smtp_run.sh" "$build" 5000
# Outbound delivery from the spool to an aiosmtpd peer over the outbound sessions.
/usr/bin/python3 "$(dirname "$0")/outbound_bench.py" "$build/korvane" 1000 5000
