#!/usr/bin/env bash
# Starts the server on the demo home, making the home from demo/ the first time.
set -euo pipefail
build=${1:-build}
home=${2:-$build/demo-home}
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/make-demo-home.sh" "$build" "$home"
args=(--home "$home")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    args+=(--headless)
fi
echo "Starting Korvane in $home (stop it with Ctrl+C)"
exec "$root/$build/korvane" "${args[@]}"
