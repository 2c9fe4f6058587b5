#!/usr/bin/env bash
# Builds scripts/wasm-deps-check.cpp against a prefix of scripts/wasm-deps.sh with em++, as the game
# links (the prefix's tidewell-wasm-deps.cmake), and runs it under node with a Thai font.
#   scripts/wasm-deps-check.sh PREFIX [FONT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:?usage: wasm-deps-check.sh PREFIX [FONT]}
font=${2:-/usr/share/fonts/opentype/tlwg/Loma.otf}
[ -r "$font" ] || { echo "wasm-deps-check: no Thai font at $font (Debian package fonts-tlwg-loma-otf)" >&2; exit 1; }
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The lists as the CMake file gives them, so the check links what the game links, in its order.
cmake_list() {
    sed -n "/^set($1\$/,/)/p; /^set($1 /,/)/p" "$prefix/tidewell-wasm-deps.cmake" |
        grep -o '"[^"]*"' | sed 's/^"//; s/"$//'
}
mapfile -t includes < <(cmake_list TIDEWELL_WASM_INCLUDE_DIRS)
mapfile -t libraries < <(cmake_list TIDEWELL_WASM_LIBRARIES)
mapfile -t flags < <(cmake_list TIDEWELL_WASM_LINK_FLAGS)
((${#includes[@]} && ${#libraries[@]})) || { echo "wasm-deps-check: $prefix/tidewell-wasm-deps.cmake lists nothing" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Node has no Web Audio: SDL's browser audio driver (the game's) opens on a stand-in for the page's
# AudioContext and document, so a link that leaves out what that driver calls fails here too.
cat >"$out/page.js" <<'EOF'
globalThis.AudioContext = class {
    constructor() { this.sampleRate = 44100; this.state = "running"; this.destination = {}; this.currentTime = 0; }
    createScriptProcessor() { return { connect() {}, disconnect() {} }; }
    resume() { return Promise.resolve(); }
    suspend() { return Promise.resolve(); }
    close() { return Promise.resolve(); }
};
globalThis.document = { getElementById() { return null; }, addEventListener() {}, removeEventListener() {} };
globalThis.navigator ??= { userAgent: "node", languages: [], getGamepads() { return []; } };
EOF
# NODERAWFS: the program reads the font from the machine's own file system.
em++ -std=c++20 -O1 -fexceptions "${includes[@]/#/-I}" "$here/wasm-deps-check.cpp" "${libraries[@]}" \
    "${flags[@]}" -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1 --pre-js "$out/page.js" -o "$out/check.js"
node --no-experimental-fetch "$out/check.js" "$font"
