#!/usr/bin/env bash
# The game for the browser: the WebAssembly dependencies (scripts/wasm-deps.sh, cached outside the
# clone), then the game from the same sources into build-wasm/, its page and files in
# build-wasm/play/ (served by tidewell-server at /play/). The pictures and sounds are the native
# build's: build/ is made first when it has none.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TIDEWELL_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Debian's emscripten runs its tools on the system's node: acorn is found there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

prefix=$(scripts/wasm-deps.sh | tail -n 1)
if [ ! -f "$prefix/tidewell-wasm-deps.cmake" ]; then
    echo "wasm-build: scripts/wasm-deps.sh gave no prefix with tidewell-wasm-deps.cmake (got \"$prefix\")" >&2
    exit 1
fi

if [ ! -f build/art.stamp ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs" --target art >&2
fi

emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_WASM_DEPS="$prefix" \
    -DTIDEWELL_WASM_ART="$PWD/build" >/dev/null
cmake --build build-wasm -j"$jobs" >&2
echo "$PWD/build-wasm/play"
