#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    g++ cmake make pkg-config clang-format
    libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
    libbox2d-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
    libfontconfig-dev fontconfig fonts-tlwg-loma-otf
    libcpp-httplib-dev libsqlite3-dev libboost-dev libpq-dev postgresql libsodium-dev nginx
    libcairo2-dev libpango1.0-dev libmp3lame-dev libjpeg-dev libpng-dev fonts-tlwg-garuda-otf fonts-tlwg-waree-otf
    libgtest-dev libbenchmark-dev
    chromium chromium-driver python3-selenium
    xvfb
    clang libclang-rt-dev
    emscripten nodejs dpkg-dev ninja-build xz-utils debian-archive-keyring lame pngquant
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Debian's nginx starts a system nginx on port 80 once installed. scripts/cluster.sh runs nginx of
    # its own and never needs that one; where no service manager runs (CI as root, a container) it
    # would be a stray daemon, and its start can fail the install (port 80 taken, no IPv6). There,
    # while we install, a policy of our own refuses nginx's start and allows everything else; a
    # policy the machine already has is left as it is.
    policy=/usr/sbin/policy-rc.d
    own_policy=""
    if [[ " ${missing[*]} " == *" nginx "* ]] && [ ! -d /run/systemd/system ] && [ ! -e "$policy" ]; then
        own_policy=$policy
        trap '$sudo rm -f "$own_policy"' EXIT
        printf '%s\n' '#!/bin/sh' '# scripts/setup.sh: no system nginx while it installs' \
            'for a in "$@"; do [ "$a" = nginx ] && exit 101; done' 'exit 0' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    if [ -n "$own_policy" ]; then
        $sudo rm -f "$own_policy"
        trap - EXIT
    fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" >&2
