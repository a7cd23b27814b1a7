#!/usr/bin/env bash
# The SQL scan against grep and against the bare client, in one run. See bench/README.md.
#   bench/scan.sh [SCAN_MIB] [RESTORE_MIB]     (defaults 1024 and 200; RESTORE_MIB 0 skips it)
# - list_backup_databases (which is the scan) on a SCAN_MIB dump of bench/make_dump.py against
#   `LC_ALL=C grep -c '^USE '` on the same file, page cache warm;
# - run_restore of a RESTORE_MIB ".sql" (the scan, then "mysql" on the file) against
#   `mysql --binary-mode --local-infile=0 DB < FILE`, on a MariaDB of its own (scripts/test-mariadb),
#   the database dropped and created before every run.
# BENCH_RUNS rounds (default 7 for the scan, 5 for the restore), each side once per round, in
# turns forwards and backwards. BENCH_BEFORE names a folder holding the tarnwick-testhost of an
# older build, measured as one more side of both comparisons (its answers must be the same).
# Builds a Release test host in build/bench; what it writes goes under /tmp and is removed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scan_mib=${1:-1024}
restore_mib=${2:-200}
runs=${BENCH_RUNS:-}
before=${BENCH_BEFORE:-}
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target tarnwick-testhost > /dev/null
after="$build/bin"

work=$(mktemp -d /tmp/tarnwick-scan-XXXXXX)
server_started=""
cleanup() {
    [ -n "$server_started" ] && "$root/scripts/test-mariadb" stop "$work/mariadb"
    rm -rf "$work"
}
trap cleanup EXIT

builds=(after)
[ -n "$before" ] && builds+=(before)
testhost_of() { if [ "$1" = before ]; then echo "$before/tarnwick-testhost"; else echo "$after/tarnwick-testhost"; fi; }

# One script per side, so that /usr/bin/time measures exactly that side's processes.
side() {  # name, shell text
    printf '#!/bin/sh\nset -e\n%s\n' "$2" > "$work/$1"
    chmod +x "$work/$1"
}
measure() {  # label: appends "label wall cpu load"
    /usr/bin/time -f '%e %U %S' -o "$work/time.out" "$work/$1" > /dev/null
    awk -v label="$1" -v avg="$(cut -d' ' -f1 /proc/loadavg)" \
        '{ printf "%s %s %.2f %s\n", label, $1, $2 + $3, avg }' "$work/time.out" >> "$work/times"
}
median() {  # label, column (2 wall, 3 cpu)
    awk -v label="$1" -v col="$2" '$1 == label { print $col }' "$work/times" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rounds() {  # count, sides...: each side once a round, forwards then backwards
    local count=$1 i s order
    shift
    for ((i = 0; i < count; i++)); do
        if ((i % 2 == 0)); then order=("$@"); else order=(); for s in "$@"; do order=("$s" "${order[@]}"); done; fi
        for s in "${order[@]}"; do
            [ -n "${prepare:-}" ] && "$work/$prepare"
            measure "$s"
        done
    done
}
load_range() {  # the lowest and highest load average seen at the runs of these sides
    awk -v sides=" $* " 'index(sides, " " $1 " ") { if (min == "" || $4 < min) min = $4; if ($4 > max) max = $4 }
        END { printf "%s to %s", min, max }' "$work/times"
}

echo "=== list_backup_databases against grep -c '^USE ' ($scan_mib MiB dump)"
dump="$work/dump.sql"
python3 "$root/bench/make_dump.py" "$scan_mib" > "$dump"
printf '{"filePath":"%s"}' "$dump" > "$work/list.json"
scan_sides=()
for b in "${builds[@]}"; do
    side "list_$b" "\"$(testhost_of "$b")\" invoke list_backup_databases \"\$(cat '$work/list.json')\""
    scan_sides+=("list_$b")
    "$work/list_$b" > "$work/answer_$b"
done
[ -z "$before" ] || cmp "$work/answer_after" "$work/answer_before"
echo "answer: $(cat "$work/answer_after")"
side grep "LC_ALL=C grep -c '^USE ' '$dump' || true"
scan_sides+=(grep)
"$work/grep" > /dev/null
rounds "${runs:-7}" "${scan_sides[@]}"

restore_sides=()
if ((restore_mib > 0)); then
    echo "=== run_restore against mysql --binary-mode --local-infile=0 ($restore_mib MiB .sql)"
    rm -f "$dump"
    dump="$work/restore.sql"
    python3 "$root/bench/make_dump.py" "$restore_mib" > "$dump"
    "$root/scripts/test-mariadb" start "$work/mariadb"
    server_started=1
    # shellcheck disable=SC1091
    source "$work/mariadb/env"
    port=$TARNWICK_TEST_MYSQL_PORT
    password=$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")
    # The bare client gets the password the same way: an option file, never an argument.
    printf '[client]\npassword="%s"\n' "$(printf '%s' "$password" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')" > "$work/client.cnf"
    mysql="mysql --defaults-extra-file='$work/client.cnf' -h 127.0.0.1 -P $port -u root"
    python3 -c 'import json, sys; print(json.dumps({"host": "127.0.0.1", "port": int(sys.argv[1]), "user": "root",
        "password": open(sys.argv[2]).read(), "dbName": "bench", "filePath": sys.argv[3], "mysqlDataPath": ""}))' \
        "$port" "$TARNWICK_TEST_MYSQL_PASSWORD_FILE" "$dump" > "$work/restore.json"
    for b in "${builds[@]}"; do
        side "restore_$b" "out=\$(\"$(testhost_of "$b")\" invoke run_restore \"\$(cat '$work/restore.json')\")
case \"\$out\" in *'\"error\"'*) echo \"\$out\" >&2; exit 1 ;; esac"
        restore_sides+=("restore_$b")
    done
    side mysql "$mysql --binary-mode --local-infile=0 bench < '$dump'"
    restore_sides+=(mysql)
    side reset "$mysql -e 'DROP DATABASE IF EXISTS bench; CREATE DATABASE bench'"
    prepare=reset rounds "${runs:-5}" "${restore_sides[@]}"
    rows=$(eval "$mysql -N -e 'SELECT COUNT(*) FROM bench.\`rows\`'")
    echo "rows loaded by the last run: $rows"
fi

cat <<REPORT

=== summary (medians; wall and CPU of the process tree in s)
machine: $(nproc) cores; scan runs at load average $(load_range "${scan_sides[@]}")$( ((restore_mib > 0)) && echo ", restore runs at $(load_range "${restore_sides[@]}")")
REPORT
for s in "${scan_sides[@]}" "${restore_sides[@]}"; do
    printf '%-16s wall %7s  cpu %7s\n' "$s" "$(median "$s" 2)" "$(median "$s" 3)"
done
for b in "${builds[@]}"; do
    echo "$b: list_backup_databases / grep $(ratio "$(median "list_$b" 2)" "$(median grep 2)") (goal <= 1.5)$( ((restore_mib > 0)) && echo ", run_restore / mysql $(ratio "$(median "restore_$b" 2)" "$(median mysql 2)") (goal <= 1.02)")"
done
echo "all runs (label wall cpu load):"
cat "$work/times"
