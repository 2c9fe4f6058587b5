#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the game (extra arguments go to the game). When the
# settings point HOST at this machine, the development campaign server runs alongside the game.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

settings=config/dev.json
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    if [ "${args[i]}" = "--settings" ] && [ $((i + 1)) -lt ${#args[@]} ]; then settings=${args[i + 1]}; fi
done

server_pid=""
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap stop_server EXIT

host=$(sed -n 's/.*"HOST"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$settings" 2>/dev/null | head -n 1)
if [[ "$host" =~ ^http://(127\.0\.0\.1|localhost):([0-9]+)/$ ]]; then
    port=${BASH_REMATCH[2]}
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        build/tidewell-server --port "$port" --settings "$settings" &
        server_pid=$!
        for _ in $(seq 50); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            sleep 0.1
        done
    fi
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # No display to open a window on: play the headless demo and leave its pictures behind.
    echo "No display: running the headless demo (pictures in demo-output/)." >&2
    build/tidewell --demo demo-output "$@"
else
    build/tidewell "$@"
fi
