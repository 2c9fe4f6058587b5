#!/usr/bin/env bash
# Sets up what is missing, builds (the native game, then the browser game's libraries and the browser
# game itself), and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

# TIDEWELL_SKIP_BROWSER=1 leaves the browser build out on a developer's machine; CI always builds
# it, so a broken browser build can never pass unseen.
if [ "${TIDEWELL_SKIP_BROWSER:-0}" != 0 ] && [ "${CI:-}" != true ]; then
    echo "run-tests: TIDEWELL_SKIP_BROWSER is set: the browser game is not built" >&2
else
    [ "${TIDEWELL_SKIP_BROWSER:-0}" = 0 ] || echo "run-tests: CI builds the browser game whatever TIDEWELL_SKIP_BROWSER says" >&2
    # Cached outside the clone: seconds once built. On failure it prints its log's tail.
    scripts/wasm-deps.sh >/dev/null
    if [ -x scripts/wasm-build.sh ]; then
        scripts/wasm-build.sh
    else
        echo "run-tests: no scripts/wasm-build.sh yet: the browser game itself is not built" >&2
    fi
fi

ctest --test-dir build --output-on-failure -j"$(nproc 2>/dev/null || echo 2)"
