#!/usr/bin/env bash
# run_restore of a ".sql.gz" against `gzip -dc FILE | mysql DB` on the same file and server, in
# rounds that take turns (A B C, C B A, ...), medians compared; with BENCH_BEFORE set to another
# build's tarnwick-testhost, that build takes its turns too. Then, for a 100 MiB and a 1 GiB dump,
# what each build's restore read and wrote before its load started (bench/restore_io.py) and its
# peak memory. Starts its own MariaDB server.
#   bench/restore.sh   (BENCH_RUNS rounds, default 5; BENCH_BEFORE=/path/to/tarnwick-testhost)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-5}
before=${BENCH_BEFORE:-}
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target tarnwick-testhost robocopy > /dev/null
after="$build/bin/tarnwick-testhost"

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
trap '"$root/scripts/test-mariadb" stop "$dir/mariadb"; rm -rf "$dir"' EXIT
"$root/scripts/test-mariadb" start "$dir/mariadb"
# shellcheck disable=SC1091
source "$dir/mariadb/env"
port=$TARNWICK_TEST_MYSQL_PORT
password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
# The bare pipe gets the password the same way: an option file, never an argument.
printf '[client]\npassword="%s"\n' "$(printf '%s' "$password" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')" > "$dir/client.cnf"
mysql=(mysql --defaults-extra-file="$dir/client.cnf" -h 127.0.0.1 -P "$port" -u root)
# The program's private folders in a folder of the bench's own.
mkdir -m 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime"

make_dump() {
    python3 "$root/bench/make_dump.py" "$1" > "$dir/dump_$1.sql"
    gzip -6 -c "$dir/dump_$1.sql" > "$dir/dump_$1.sql.gz"
    rm "$dir/dump_$1.sql"
}

restore_args() {
    python3 -c 'import json, sys; print(json.dumps({"host": "127.0.0.1", "port": int(sys.argv[1]), "user": "root",
        "password": open(sys.argv[2]).read(), "dbName": "bench", "filePath": sys.argv[3], "mysqlDataPath": ""}))' \
        "$port" "$TARNWICK_TEST_MYSQL_PASSWORD_FILE" "$1"
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

one_run() {  # one_run SIDE FILE: prints the wall time in seconds
    local start end answer
    "${mysql[@]}" -e 'DROP DATABASE IF EXISTS bench; CREATE DATABASE bench'
    start=$(date +%s.%N)
    case $1 in
        after | before)
            local host=$after
            [ "$1" = before ] && host=$before
            answer=$("$host" invoke run_restore "$(restore_args "$2")")
            grep -q '"ok"' <<< "$answer" || { echo "$1: $answer" >&2; return 1; } ;;
        pipe) gzip -dc "$2" | "${mysql[@]}" bench ;;
        gunzip) gzip -dc "$2" > /dev/null ;;
    esac
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

sides=(after pipe gunzip)
[ -n "$before" ] && sides=(after before pipe gunzip)
echo "## run_restore against gzip -dc | mysql (200 MiB dump, $runs rounds in turns)"
make_dump 200
echo "dump: $(stat -c %s "$dir/dump_200.sql.gz") bytes compressed"
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
for side in "${sides[@]}"; do : > "$dir/$side.txt"; done
for round in $(seq "$runs"); do
    order=("${sides[@]}")
    if [ $((round % 2)) -eq 0 ]; then
        order=()
        for ((i = ${#sides[@]} - 1; i >= 0; i--)); do order+=("${sides[i]}"); done
    fi
    for side in "${order[@]}"; do one_run "$side" "$dir/dump_200.sql.gz" >> "$dir/$side.txt"; done
    echo "round $round, load average $(cut -d ' ' -f 1 /proc/loadavg)"
done
for side in "${sides[@]}"; do
    echo "$side: $(paste -sd ' ' "$dir/$side.txt") s (median $(median < "$dir/$side.txt") s)"
done
pipe=$(median < "$dir/pipe.txt")
echo "run_restore / pipe: $(echo "scale=3; $(median < "$dir/after.txt") / $pipe" | bc)"
[ -n "$before" ] && echo "before / pipe: $(echo "scale=3; $(median < "$dir/before.txt") / $pipe" | bc)"
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"

echo "## read and written before the load, and peak memory of run_restore"
rm -f "$dir/dump_200.sql.gz"
hosts=(after)
[ -n "$before" ] && hosts=(before after)
for size in 100 1024; do
    make_dump "$size"
    echo "$size MiB dump: $(stat -c %s "$dir/dump_$size.sql.gz") bytes compressed"
    args=$(restore_args "$dir/dump_$size.sql.gz")
    for side in "${hosts[@]}"; do
        host=$after
        [ "$side" = before ] && host=$before
        "${mysql[@]}" -e 'DROP DATABASE IF EXISTS bench'
        io=$(python3 "$root/bench/restore_io.py" /usr/bin/time -v "$host" invoke run_restore "$args" 2> "$dir/time.txt")
        grep -q '"ok"' "$dir/time.txt" || { cat "$dir/time.txt" >&2; exit 1; }
        echo "  $side: $io, $(grep -E 'Maximum resident' "$dir/time.txt" | sed 's/^\s*//'), $(grep -E 'Elapsed' "$dir/time.txt" | sed 's/^\s*//'), load average $(cut -d ' ' -f 1 /proc/loadavg)"
    done
    rm -f "$dir/dump_$size.sql.gz"
done
