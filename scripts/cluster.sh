#!/usr/bin/env bash
# The campaign server as a campaign runs it on one machine: N tidewell-server instances on one
# PostgreSQL database, behind an nginx of our own. Everything lives in DIR: the cluster's database
# (unless --db names one), each instance's log and pid, nginx's configuration, pid, logs and temp
# files. Nothing under /etc or /var is read or written, and a system nginx, if any, is left alone.
#
#   scripts/cluster.sh start DIR N [--db URL] [--port P] [--listen ADDR] [--workers W]
#                      [--server BIN] [--settings FILE] [--campaign FILE] [--pictures DIR] [--handlers H]
#       starts a durable PostgreSQL cluster in DIR/postgres when no --db URL is given, N instances
#       on free loopback ports and nginx on ADDR:P (default 127.0.0.1 and a free port) in front of
#       them; prints the public URL (http://ADDR:P/) on standard output.
#   scripts/cluster.sh front DIR ADDR:PORT... [--port P] [--listen ADDR] [--workers W]
#       only nginx, in front of instances already listening there (on this host or others).
#   scripts/cluster.sh stop DIR
#       stops whatever start or front started in DIR (DIR stays, for its logs).
#
# Run as root, everything runs as nobody; what the instances read (the server binary, settings,
# campaign, pictures) is copied into DIR first, so a checkout nobody cannot enter still works.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

usage() {
    sed -n '7,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
fail() {
    echo "cluster.sh: $*" >&2
    exit 1
}

[ $# -ge 2 ] || usage
command=$1
dir=$(realpath -m -s "$2")
shift 2

as_nobody=()
[ "$(id -u)" -ne 0 ] || as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

# Our processes by their pid files, all at once: TERM, then KILL what is left after 10 s.
stop_pids() {
    local pids=() file pid
    for file in "$@"; do
        [ -f "$file" ] || continue
        pid=$(cat "$file")
        if [[ $pid =~ ^[0-9]+$ ]] && kill -TERM "$pid" 2>/dev/null; then pids+=("$pid"); fi
    done
    for _ in $(seq 100); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    # nginx removes its own pid file as it exits; the instances' go here.
    rm -f "$@"
}

stop_all() {
    local real
    real=$(readlink -f "$dir")
    [ -d "$real" ] || return 0
    # nginx first, so no request reaches an instance that is stopping.
    stop_pids "$real/nginx.pid"
    stop_pids "$real"/server-*.pid
    if [ -f "$real/own-postgres" ]; then
        scripts/postgres.sh stop "$dir/postgres" || true
        rm -f "$real/own-postgres"
    fi
}

# Below the kernel's range for outgoing connections (32768 up, usually), which could take it any time.
free_port() {
    local port
    for _ in $(seq 200); do
        port=$((12000 + RANDOM % 20000))
        [ -z "$(ss -Hatn "sport = :$port" 2>/dev/null)" ] && { echo "$port"; return; }
    done
    fail "no free port found"
}

# DIR, made ours (nobody's when root). Under a folder nobody may not pass (a checkout in /root) the
# files live in /tmp and DIR points there, as scripts/postgres.sh does for its cluster.
prepare_dir() {
    if [ -L "$dir" ]; then
        local old
        old=$(readlink -f "$dir")
        case $old in /tmp/tidewell-cluster.*) rm -rf "$old" ;; esac
        rm -f "$dir"
    fi
    mkdir -p "$dir"
    rm -rf "$dir/nginx-temp" "$dir/share" "$dir/postgres"
    rm -f "$dir"/*.log "$dir/nginx.conf" "$dir/url"
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$dir"
        if ! "${as_nobody[@]}" test -w "$dir"; then
            rmdir "$dir" 2>/dev/null || fail "$dir cannot be written by nobody and is not empty"
            local elsewhere
            elsewhere=$(mktemp -d /tmp/tidewell-cluster.XXXXXX)
            chmod 755 "$elsewhere"
            chown nobody "$elsewhere"
            ln -s "$elsewhere" "$dir"
        fi
    fi
    real=$(readlink -f "$dir")
    "${as_nobody[@]}" mkdir -p "$real/nginx-temp"
}

# nginx's configuration from deploy/nginx.conf.in, then nginx itself, answering on its port.
start_nginx() {
    local listen=$1 port=$2 workers=$3
    shift 3
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] ||
        fail "nginx is not installed (scripts/setup.sh installs Debian's nginx package)"
    local nginx
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    local upstreams=""
    for u in "$@"; do
        # Two failures within 10 s take an instance out of the rotation for 10 s.
        upstreams+="        server $u max_fails=2 fail_timeout=10s;"$'\n'
    done
    local shown=$listen
    [[ $listen != *:* ]] || shown="[$listen]"
    # nginx, unprivileged, may raise its workers' open files up to the hard limit only; where that is
    # low the connections shrink to fit, rather than the workers failing to accept.
    local connections=8192 files hard
    hard=$(ulimit -Hn)
    files=$((2 * connections + 64))
    if [[ $hard =~ ^[0-9]+$ ]] && ((hard < files)); then
        files=$hard
        connections=$(((hard - 64) / 2))
        ((connections >= 64)) || fail "the hard limit on open files ($hard) leaves nginx too few connections"
        echo "cluster.sh: open files are limited to $hard, so each nginx worker takes $connections connections" >&2
    fi
    local conf
    conf=$(<deploy/nginx.conf.in)
    conf=${conf//@DIR@/"$real"}
    conf=${conf//@LISTEN@/"$shown:$port"}
    conf=${conf//@WORKERS@/"$workers"}
    conf=${conf//@CONNECTIONS@/"$connections"}
    conf=${conf//@FILES@/"$files"}
    conf=${conf//@UPSTREAMS@/"${upstreams%$'\n'}"}
    printf '%s\n' "$conf" >"$real/nginx.conf"
    [ "$(id -u)" -ne 0 ] || chown nobody "$real/nginx.conf"
    "${as_nobody[@]}" "$nginx" -p "$real/" -c "$real/nginx.conf" -e "$real/nginx-error.log" \
        </dev/null >"$real/nginx-start.log" 2>&1 ||
        { cat "$real/nginx-start.log" "$real/nginx-error.log" >&2 2>/dev/null; fail "nginx did not start"; }
    for _ in $(seq 100); do
        [ -s "$real/nginx.pid" ] && (exec 3<>"/dev/tcp/$listen/$port") 2>/dev/null && break
        sleep 0.1
    done
    [ -s "$real/nginx.pid" ] || fail "nginx wrote no pid file"
    echo "http://$shown:$port/" >"$real/url"
    echo "http://$shown:$port/"
}

# Options shared by start and front.
listen=127.0.0.1
port=""
workers=auto
parse_common() {
    case $1 in
    --port) [[ $2 =~ ^[0-9]+$ ]] && ((10#$2 > 0 && 10#$2 < 65536)) || fail "--port needs 1 to 65535"; port=$2 ;;
    --listen) [[ $2 =~ ^[0-9A-Fa-f.:]+$ ]] || fail "--listen needs an IPv4 or IPv6 address"; listen=$2 ;;
    --workers) [[ $2 == auto || $2 =~ ^[1-9][0-9]*$ ]] || fail "--workers needs a number or auto"; workers=$2 ;;
    *) return 1 ;;
    esac
}

case $command in
start)
    [ $# -ge 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
    count=$1
    shift
    db=""
    server=$repo/build/tidewell-server
    settings=$repo/config/dev.json
    campaign=$repo/config/campaign.json
    pictures=$repo/build/server-pictures
    instance_options=()
    connections=16 # each instance's database connections at most, the server's default
    while [ $# -gt 0 ]; do
        [ $# -ge 2 ] || usage
        if ! parse_common "$1" "$2"; then
            case $1 in
            --db) db=$2 ;;
            --server) server=$2 ;;
            --settings) settings=$2 ;;
            --campaign) campaign=$2 ;;
            --pictures) pictures=$2 ;;
            # Each instance's request threads, and as many database connections: the writes in flight.
            --handlers) [[ $2 =~ ^[1-9][0-9]*$ ]] || fail "--handlers needs a number"; instance_options=(--handlers "$2" --db-connections "$2"); connections=$2 ;;
            *) usage ;;
            esac
        fi
        shift 2
    done
    [ -x "$server" ] || fail "$server is not built (cmake --build build --target tidewell-server)"
    # The instances open their connections as requests need them, so too many would show only under
    # load, as refused requests. Our own cluster takes 300, less a few for the superuser and the
    # operator's tools; a database named by --db is sized by whoever runs it.
    [ -n "$db" ] || ((count * connections <= 290)) ||
        fail "$count instances of $connections database connections each ($((count * connections))) exceed the 290 the cluster's PostgreSQL takes (max_connections 300); fewer --handlers"
    for f in "$settings" "$campaign"; do [ -r "$f" ] || fail "cannot read $f"; done
    stop_all
    prepare_dir
    # Whatever goes wrong from here, what was started goes too.
    trap 'stop_all' EXIT
    if [ "$(id -u)" -eq 0 ]; then
        mkdir -p "$real/share"
        cp "$server" "$real/share/tidewell-server"
        cp "$settings" "$real/share/settings.json"
        cp "$campaign" "$real/share/campaign.json"
        mkdir -p "$real/share/pictures"
        [ ! -d "$pictures" ] || cp -r "$pictures/." "$real/share/pictures/"
        chown -R nobody "$real/share"
        server=$real/share/tidewell-server
        settings=$real/share/settings.json
        campaign=$real/share/campaign.json
        pictures=$real/share/pictures
    fi
    if [ -z "$db" ]; then
        touch "$real/own-postgres"
        db=$(scripts/postgres.sh start "$dir/postgres" --durable)
    fi
    upstreams=()
    for i in $(seq "$count"); do
        log=$real/server-$i.log
        [ "$(id -u)" -ne 0 ] || { : >"$log"; chown nobody "$log"; }
        # One at a time: the first creates the tables, the others find them.
        "${as_nobody[@]}" "$server" --port 0 --db "$db" --settings "$settings" --campaign "$campaign" \
            --pictures "$pictures" "${instance_options[@]}" </dev/null >>"$log" 2>&1 &
        echo $! >"$real/server-$i.pid"
        instance=""
        for _ in $(seq 300); do
            instance=$(sed -n 's|.*listening on http://\(127\.0\.0\.1:[0-9]*\)/.*|\1|p' "$log" | head -n 1)
            [ -n "$instance" ] && break
            kill -0 "$(cat "$real/server-$i.pid")" 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$instance" ] || { cat "$log" >&2; fail "instance $i did not start"; }
        upstreams+=("$instance")
    done
    [ -n "$port" ] || port=$(free_port)
    start_nginx "$listen" "$port" "$workers" "${upstreams[@]}"
    trap - EXIT
    ;;
front)
    upstreams=()
    while [ $# -gt 0 ]; do
        if [[ $1 == --* ]]; then
            [ $# -ge 2 ] && parse_common "$1" "$2" || usage
            shift 2
        else
            # Letters, digits, dots, dashes, colons and brackets only: it goes into nginx's configuration.
            address='^[][A-Za-z0-9.:-]+:[0-9]+$'
            [[ $1 =~ $address ]] || fail "$1 is not ADDR:PORT"
            upstreams+=("$1")
            shift
        fi
    done
    ((${#upstreams[@]})) || usage
    stop_all
    prepare_dir
    trap 'stop_all' EXIT
    [ -n "$port" ] || port=$(free_port)
    start_nginx "$listen" "$port" "$workers" "${upstreams[@]}"
    trap - EXIT
    ;;
stop)
    [ $# -eq 0 ] || usage
    stop_all
    ;;
*)
    usage
    ;;
esac
