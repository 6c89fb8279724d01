#!/usr/bin/env bash
# Runs the routing benchmark at N = 1,000, 10,000 and 100,000 messages.
set -euo pipefail
build=${1:-build}
"$build/bench/route_bench" 1000 10000 100000
