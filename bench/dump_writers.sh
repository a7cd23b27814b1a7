#!/usr/bin/env bash
# A site's writes during a backup: how long single-row inserts into an InnoDB database wait while
# run_backup dumps it (a snapshot, no table locks), against mysqldump with the argument list the
# program passed before (the tool's default table locks); see bench/README.md.
#   bench/dump_writers.sh [ROWS] [RUNS]
# Builds a Release test host in build/bench, starts a MariaDB server of its own, fills one
# database (about 140 bytes of dump per row), measures in turns (A B B A ...), removes everything
# it made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rows=${1:-3000000}
runs=${2:-4}

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SANITIZE=OFF \
    -DTARNWICK_BUILD_TESTS=ON > /dev/null
cmake --build "$build" -j3 --target tarnwick-testhost > /dev/null
testhost="$build/bin/tarnwick-testhost"

work=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
cleanup() {
    touch "$work/stop"
    wait || true
    "$root/scripts/test-mariadb" stop "$work/mariadb" || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/test-mariadb" start "$work/mariadb"
# shellcheck disable=SC1091
source "$work/mariadb/env"
port=$TARNWICK_TEST_MYSQL_PORT
password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_RUNTIME_DIR

escaped=$(printf '%s' "$password" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
printf '[client]\npassword="%s"\n' "$escaped" > "$work/client.cnf"
chmod 600 "$work/client.cnf"
connection=(--defaults-extra-file="$work/client.cnf" -h 127.0.0.1 -P "$port" -u root)
sql() { mysql "${connection[@]}" "$@"; }

# shellcheck source=bench/fill_orders.sh
source "$root/bench/fill_orders.sh"
echo "filling: $rows rows"
fill bench_site "$rows"
sql -D bench_site -e "CREATE TABLE writes (id INT AUTO_INCREMENT PRIMARY KEY, at DATETIME(6))"

jq -cn --arg pw "$password" --argjson port "$port" --arg dest "$work/ours.sql" \
    '{host: "127.0.0.1", port: $port, user: "root", password: $pw, databases: ["bench_site"], destPath: $dest}' \
    > "$work/args.json"
cat > "$work/ours" <<SCRIPT
#!/bin/sh
out=\$("$testhost" invoke run_backup "\$(cat "$work/args.json")")
case "\$out" in *'"ok"'*) ;; *) echo "\$out" >&2; exit 1 ;; esac
SCRIPT
printf '#!/bin/sh\nexec mysqldump --defaults-extra-file="%s" -h 127.0.0.1 -P %s -u root --routines --events --triggers -- bench_site > "%s"\n' \
    "$work/client.cnf" "$port" "$work/before.sql" > "$work/before"
chmod +x "$work/ours" "$work/before"

# One session inserts a row, then the next, for as long as the dump runs; each insert's wait in
# microseconds goes to the log.
writer() {  # log
    while [ ! -e "$work/stop" ]; do
        echo "SELECT UNIX_TIMESTAMP(SYSDATE(6)) * 1000000; INSERT INTO writes (at) VALUES (SYSDATE(6)); SELECT UNIX_TIMESTAMP(SYSDATE(6)) * 1000000;"
        sleep 0.02
    done | mysql "${connection[@]}" -D bench_site -N -B | awk 'NR % 2 { s = $1; next } { printf "%d\n", $1 - s }' > "$1"
}

measure() {  # label, command
    rm -f "$work/stop"
    writer "$work/writes.$1.$i" &
    local writer_pid=$!
    sleep 1  # the writer is under way before the dump starts
    local start end
    start=$(date +%s%N)
    "$2"
    end=$(date +%s%N)
    touch "$work/stop"
    wait "$writer_pid"
    sort -n "$work/writes.$1.$i" | awk -v label="$1" -v wall=$(((end - start) / 1000000)) \
        '{ v[NR] = $1 } END { printf "%s wall_ms %d inserts %d median_us %d max_us %d\n", label, wall, NR, v[int((NR + 1) / 2)], v[NR] }' \
        >> "$work/times"
}

for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then measure ours "$work/ours"; measure before "$work/before"; else measure before "$work/before"; measure ours "$work/ours"; fi
done
cmp <(grep -v '^-- Dump completed' "$work/ours.sql") <(grep -v '^-- Dump completed' "$work/before.sql") > /dev/null ||
    echo "note: the two dumps differ (the writes table grows between runs)"

median() {  # label, field name
    awk -v label="$1" -v key="$2" '$1 == label { for (f = 2; f < NF; f += 2) if ($f == key) print $(f + 1) }' "$work/times" |
        sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
cat <<REPORT

=== summary (medians over $runs runs per side)
machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)
dump: $(($(stat -c %s "$work/ours.sql") / 1000000)) MB
run_backup (snapshot):     wall $(median ours wall_ms) ms, inserts during it $(median ours inserts), insert wait median $(median ours median_us) us, longest $(median ours max_us) us
mysqldump (table locks):   wall $(median before wall_ms) ms, inserts during it $(median before inserts), insert wait median $(median before median_us) us, longest $(median before max_us) us
all runs:
$(cat "$work/times")
REPORT
