#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    g++ cmake make pkg-config clang-format
    libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev
    libbox2d-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
    libfontconfig-dev fontconfig fonts-tlwg-loma-otf
    libcpp-httplib-dev libsqlite3-dev libboost-dev libpq-dev postgresql libsodium-dev
    libcairo2-dev libpango1.0-dev libmp3lame-dev libjpeg-dev libpng-dev fonts-tlwg-garuda-otf fonts-tlwg-waree-otf
    libgtest-dev libbenchmark-dev
    chromium chromium-driver python3-selenium
    xvfb
    clang libclang-rt-dev
    emscripten nodejs dpkg-dev ninja-build xz-utils debian-archive-keyring
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" >&2
