#!/usr/bin/env bash
# verify_backup of a 200 MiB dump in a private server of its own against the live server's sandbox
# database (the way taken when no server program is found), in one run on the same file and
# server, then where the private server's time goes. Starts its own MariaDB server as the live one.
#   bench/verify.sh [DUMP_MIB]   (default 200; BENCH_RUNS rounds, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-200}
runs=${BENCH_RUNS:-3}
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target tarnwick-testhost tarnwick-verify-bench > /dev/null

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
trap '"$root/scripts/test-mariadb" stop "$dir/mariadb"; rm -rf "$dir"' EXIT
"$root/scripts/test-mariadb" start "$dir/mariadb"
# shellcheck disable=SC1091
source "$dir/mariadb/env"
# The program's private folders in a folder of the bench's own.
mkdir -m 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime"

python3 "$root/bench/make_dump.py" "$size" > "$dir/dump.sql"
echo "dump: $(stat -c %s "$dir/dump.sql") bytes"
python3 -c 'import json, sys; print(json.dumps({"host": "127.0.0.1", "port": int(sys.argv[1]), "user": "root",
    "password": open(sys.argv[2]).read(), "filePath": sys.argv[3]}))' \
    "$TARNWICK_TEST_MYSQL_PORT" "$TARNWICK_TEST_MYSQL_PASSWORD_FILE" "$dir/dump.sql" > "$dir/args.json"
# An installation without a server program: links to the client tools alone.
mkdir "$dir/client-only"
for tool in mysql mysqldump; do ln -s "$(command -v "$tool")" "$dir/client-only/$tool"; done

one_run() {  # one_run private|live: prints the wall time in seconds
    local search_path=$PATH start end answer
    [ "$1" = live ] && search_path="$dir/client-only"
    start=$(date +%s.%N)
    answer=$(PATH="$search_path" "$build/bin/tarnwick-testhost" invoke verify_backup "$(cat "$dir/args.json")")
    end=$(date +%s.%N)
    grep -q '"success":true' <<< "$answer" || { echo "$1: $answer" >&2; return 1; }
    echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "## verify_backup: private server against the live sandbox ($runs rounds, A B B A)"
: > "$dir/private.txt"
: > "$dir/live.txt"
for round in $(seq "$runs"); do
    if [ $((round % 2)) -eq 1 ]; then order="private live"; else order="live private"; fi
    for side in $order; do one_run "$side" >> "$dir/$side.txt"; done
done
private=$(median < "$dir/private.txt")
live=$(median < "$dir/live.txt")
echo "private server: $(paste -sd ' ' "$dir/private.txt") s (median $private s)"
echo "live sandbox:   $(paste -sd ' ' "$dir/live.txt") s (median $live s)"
echo "ratio of medians: $(echo "scale=3; $private / $live" | bc)"

echo "## where the private server's time goes ($runs runs, seconds)"
for _ in $(seq "$runs"); do "$build/bin/tarnwick-verify-bench" "$dir/dump.sql"; done
echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg)"
