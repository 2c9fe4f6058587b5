#!/usr/bin/env bash
# A PostgreSQL cluster of the project's own in a folder, for the tests and for trying several servers
# on one database:
#   scripts/postgres.sh start DIR [--durable]
#                                   a fresh cluster in DIR, listening only on a socket in DIR/socket;
#                                   prints the URL of its "postgres" database (user tidewell, trust).
#                                   A test cluster does not wait for the disk; --durable makes every
#                                   commit reach it before the commit returns, as a campaign needs.
#   scripts/postgres.sh restart DIR a fast restart of it, as an operator's: sessions are cut, the
#                                   committed work stays
#   scripts/postgres.sh stop DIR    stops it (DIR stays, for its log)
# PostgreSQL refuses to run as root, so as root the cluster runs as nobody and DIR is theirs.
set -euo pipefail

usage() {
    echo "usage: scripts/postgres.sh start DIR [--durable] | restart DIR | stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = start ] && [ "$3" = --durable ]; } || usage
command=$1
dir=$(realpath -m -s "$2")
durable=${3:-}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "postgres.sh: PostgreSQL is not installed (scripts/setup.sh installs the postgresql package)" >&2
    exit 1
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
    as_owner=(runuser -u nobody --)
fi

stop() {
    local data
    data=$(readlink -f "$dir")/data
    if [ -f "$data/postmaster.pid" ]; then
        "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
}

case $command in
start)
    stop
    # A folder left from a run before: its cluster, not DIR itself, is thrown away.
    if [ -L "$dir" ]; then
        old=$(readlink -f "$dir")
        case $old in /tmp/tidewell-postgres.*) rm -rf "$old" ;; esac
        rm -f "$dir"
    fi
    mkdir -p "$dir"
    rm -rf "$dir/data" "$dir/socket"
    rm -f "$dir/initdb.log" "$dir/postgres.log"
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$dir"
        # Under a folder nobody may not pass (a checkout in /root), the cluster lives in /tmp and DIR
        # points there.
        if ! runuser -u nobody -- test -w "$dir"; then
            rmdir "$dir"
            elsewhere=$(mktemp -d /tmp/tidewell-postgres.XXXXXX)
            chown nobody "$elsewhere"
            ln -s "$elsewhere" "$dir"
        fi
    fi
    real=$(readlink -f "$dir")
    data=$real/data
    socket=$real/socket
    mkdir -p "$socket"
    [ "$(id -u)" -ne 0 ] || chown nobody "$socket"
    # The socket's path must stay short (about 100 bytes) and every folder above DIR must be
    # passable by the cluster's user.
    if [ ${#socket} -gt 90 ]; then
        echo "postgres.sh: $socket is too long a path for a socket" >&2
        exit 1
    fi
    if ! "${as_owner[@]}" test -w "$real"; then
        echo "postgres.sh: $dir cannot be written by the cluster's user" >&2
        exit 1
    fi
    "${as_owner[@]}" "$bin/initdb" -D "$data" -U tidewell --auth=trust -E UTF8 --locale=C.UTF-8 \
        --no-sync >"$real/initdb.log" 2>&1 || {
        cat "$real/initdb.log" >&2
        exit 1
    }
    # No TCP at all, room for many servers at once. A test cluster does not wait for the disk. A
    # durable one does, and since its socket lets in without a password, only the cluster's own
    # user (and root) may open it. Its commits waiting on one sync share it by themselves, so a
    # campaign's rate is the writes in flight over one sync's time; its log buffers hold a burst of
    # reports, and its checkpoints (each followed by whole pages in the log) come at most every 15
    # minutes or 4 GB, not in the middle of a week's start.
    disk="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    [ -z "$durable" ] ||
        disk="-c fsync=on -c synchronous_commit=on -c full_page_writes=on -c unix_socket_permissions=0700"
    [ -z "$durable" ] || disk+=" -c wal_buffers=16MB -c max_wal_size=4GB -c checkpoint_timeout=15min"
    "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$real/postgres.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$socket' -c max_connections=300 $disk" \
        start >/dev/null || {
        cat "$real/postgres.log" >&2
        exit 1
    }
    echo "postgresql:///postgres?host=$dir/socket&user=tidewell"
    ;;
restart)
    data=$(readlink -f "$dir")/data
    "${as_owner[@]}" "$bin/pg_ctl" -D "$data" -l "$(readlink -f "$dir")/postgres.log" -m fast -w -t 60 restart >/dev/null
    ;;
stop)
    stop
    ;;
*)
    usage
    ;;
esac
