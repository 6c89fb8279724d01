#!/usr/bin/env bash
# Starts the server on the demo home, making the home from demo/ the first time.
set -euo pipefail
build=${1:-build}
home=${2:-$build/demo-home}
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/make-demo-home.sh" "$build" "$home"
# A self-signed certificate for the demo, so STARTTLS, STLS and the TLS ports work at once.
if [ ! -f "$home/demo-cert.pem" ] && command -v openssl >/dev/null; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
        -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
        -keyout "$home/demo-key.pem" -out "$home/demo-cert.pem" 2>/dev/null
    chmod 600 "$home/demo-key.pem"
fi
args=(--home "$home")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    args+=(--headless)
fi
echo "Starting Korvane in $home (stop it with Ctrl+C)"
exec "$root/$build/korvane" "${args[@]}"
