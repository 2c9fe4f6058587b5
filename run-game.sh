#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the game (extra arguments go to the game).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
exec build/tidewell "$@"
