#!/usr/bin/env bash
# Starts or stops a private PostgreSQL server for the tests: a temporary data folder, a
# local socket only, no TCP port. The server refuses to run as root, so under root it runs
# as the "postgres" user that Debian's package creates.
#   postgres_server.sh start URI_FILE   writes the connection URI to URI_FILE
#   postgres_server.sh stop URI_FILE
set -euo pipefail
action="$1"
uri_file="$2"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "postgres_server: PostgreSQL is not installed (scripts/install-deps test)" >&2
    exit 1
fi

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

case "$action" in
start)
    if [ -f "$uri_file" ]; then
        "$0" stop "$uri_file" || true
    fi
    folder="$(mktemp -d /tmp/skellan-pg.XXXXXX)"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$folder"
    fi
    as_server "$bin/initdb" -D "$folder/data" -U skellan -A trust --no-sync -E UTF8 \
        --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; exit 1; }
    as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -o \
        "-k $folder -c listen_addresses= -c fsync=off -c full_page_writes=off" start >/dev/null ||
        { cat "$folder/server.log" >&2; exit 1; }
    echo "postgresql:///postgres?host=$folder&user=skellan" >"$uri_file"
    ;;
stop)
    if [ -f "$uri_file" ]; then
        folder="$(sed -n 's|.*host=\([^&]*\).*|\1|p' "$uri_file")"
        rm -f "$uri_file"
        if [ -n "$folder" ] && [ -d "$folder/data" ]; then
            as_server "$bin/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null || true
            rm -rf "$folder"
        fi
    fi
    ;;
*)
    echo "usage: postgres_server.sh start|stop URI_FILE" >&2
    exit 2
    ;;
esac
