#!/usr/bin/env bash
# Makes the demo home from demo/ the first time: a ready configuration, a few accounts, a list,
# an alias, firewall and suppression entries and a catalog, made the way an administrator would
# make them, so every window has something to show. A home that exists is left as it is.
set -euo pipefail
# The home holds passwords (userlist.dat, SCHEDULE.DAT, the catalog): what is made here is the
# owner's only. git keeps demo/userlist.dat as 0644, so its copy is set to 0600 explicitly.
umask 077
build=${1:-build}
home=${2:-$build/demo-home}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$home/korvane.ini" ]; then
    # A home made before its files were kept private gets their modes mended.
    find "$home" -maxdepth 1 -type f \( -name userlist.dat -o -name SCHEDULE.DAT -o -name '*.cat' \) \
        -exec chmod go-rwx {} +
    # Subscriptions by mail are confirmed from the subscriber's own mailbox, as a public site's
    # should be; a home made before that was the demo's setting gets it too.
    if ! grep -qi '^ConfirmSubscriptions=' "$home/korvane.ini"; then
        sed -i 's/^\(\[Security\]\)\(\r\?\)$/\1\2\nConfirmSubscriptions=Yes\2/' "$home/korvane.ini"
    fi
    exit 0
fi
mkdir -p "$home"
chmod 750 "$home"
cp -r "$root/demo/." "$home/"
chmod 600 "$home/userlist.dat"
k=("$root/$build/korvane" --home "$home")
"${k[@]}" account add bob --name "Bob Stone" --password bobpw >/dev/null
"${k[@]}" account add carol --name "Carol Reyes" --password carolpw \
    --forward carol@example.net >/dev/null
"${k[@]}" list create staff ann bob --moderator ann >/dev/null
"${k[@]}" alias add sales bob >/dev/null
"${k[@]}" firewall add "10.0.0.*" >/dev/null
"${k[@]}" suppress add spam@example.com >/dev/null
"${k[@]}" catalog add docs --password secret "$(cd "$home" && pwd)/price-list.txt" >/dev/null
# A domain map entry, a gateway, and a collection schedule that names a remote mailbox but no
# day to collect on (tables without a command of their own).
printf 'mail.localhost = localhost\r\n' >>"$home/domains.dat"
printf '[Gateways]\r\nbranch.example.org=branch.example.org\r\n\r\n[branch.example.org]\r\n%s\r\n' \
    'Messages=gateway/branch/messages/' >"$home/gateways.dat"
printf 'Files=gateway/branch/files/\r\nAutoExtract=Yes\r\nMBF=RFC822\r\n' >>"$home/gateways.dat"
mkdir -p "$home/gateway/branch/messages" "$home/gateway/branch/files"
printf '[Host]\r\nHostName=pop.example.net\r\nUserName=demo\r\nPassword=demo\r\n%s\r\n' \
    '[UseDefault]' >"$home/SCHEDULE.DAT"
printf 'UseDefault=No\r\n[RemoveMail]\r\nRemoveMail=No\r\n' >>"$home/SCHEDULE.DAT"
echo "Demo home made in $home"
