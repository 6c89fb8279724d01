#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
    make cmake ninja-build g++ pkg-config ccache clang-format git
    qt6-base-dev libgl-dev libc-ares-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-aiosmtpd curl swaks dovecot-pop3d dovecot-imapd iproute2 strace
    clang libclang-rt-dev
    libssl-dev openssl libnet-ssleay-perl msmtp mpop fetchmail
    libpsl-dev publicsuffix python3-spf python3-dkim python3-yaml python3-dnspython opendkim-tools
    libmail-srs-perl
    python3-milter rspamd opendkim
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
