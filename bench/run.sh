#!/usr/bin/env bash
# Runs the routing benchmark at N = 1,000 and 10,000 messages.
set -euo pipefail
build=${1:-build}
"$build/bench/route_bench" 1000 10000
