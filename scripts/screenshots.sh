#!/usr/bin/env bash
# Screenshots of the operator console under Xvfb, on a fresh demo home: the main window, then
# each command's window opened the way an operator opens it (by its command), into OUT.
# Usage: scripts/screenshots.sh [BUILD] [OUT] [COMMAND...]
set -euo pipefail
build=${1:-build}
out=${2:-$build/screenshots}
shift $(($# < 2 ? $# : 2))
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v Xvfb >/dev/null || ! command -v import >/dev/null || ! command -v xdotool >/dev/null; then
    apt-get install -y xvfb imagemagick xdotool >/dev/null
fi
commands=("$@")
if [ ${#commands[@]} -eq 0 ]; then
    # The clicks select Bob Stone in the account list, then the first list and catalog (the
    # positions of the 1100x720 frame on a screen without a window manager).
    commands=(edit-setup edit-gateways edit-suppression edit-autoresponders edit-schedule
              edit-firewall edit-templates edit-domain-map edit-aliases new-account new-list
              new-catalog lookup-host @900,342 edit-account @961,308 @900,342 edit-list
              @1049,308 @900,328 edit-catalog text-aliases)
fi
mkdir -p "$out"
work=$(mktemp -d)
home=$work/home
bash "$root/scripts/make-demo-home.sh" "$build" "$home" >/dev/null
display=:$((70 + RANDOM % 20))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
k=("$root/$build/korvane" --home "$home")
"${k[@]}" >"$work/server.log" 2>&1 &
server=$!
cleanup() {
    "${k[@]}" --command stop >/dev/null 2>&1 || kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
sleep 3
import -window root "$out/main.png"
for c in "${commands[@]}"; do
    # "@X,Y" clicks there first (to select an entry in a name list, or a tab).
    if [[ $c == @* ]]; then
        xdotool mousemove "${c:1:$(($(expr index "$c" ,) - 2))}" "${c#*,}" click 1
        sleep 0.5
        continue
    fi
    "${k[@]}" --command "$c" >/dev/null 2>&1 &
    client=$!
    sleep 1.5
    import -window root "$out/$c.png"
    # Close the window: Escape, and yes ("y") to a question about leaving it.
    for key in Escape y Escape; do
        kill -0 "$client" 2>/dev/null || break
        xdotool key "$key" || true
        sleep 0.7
    done
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
done
echo "Screenshots in $out"
