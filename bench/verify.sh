#!/usr/bin/env bash
# Verification benchmarks, each in one run on the same files and server. Starts its own MariaDB
# server as the live one.
#   bench/verify.sh [DUMP_MIB]        a private server of its own against the live server's
#                                     sandbox database (the way taken when no server program is
#                                     found) on a DUMP_MIB dump (default 200), then where the
#                                     private server's time goes
#   bench/verify.sh fixed [REV]       the fixed cost: a two-table dump verified by this build
#                                     against REV's (default main), built in build/bench-before
#   bench/verify.sh load [DUMP_MIB]   a verification of a DUMP_MIB dump (default 1024) against
#                                     loading it with mysql into a scratch database of the live one
# BENCH_RUNS rounds (default 3; 9 for fixed), A B B A, medians compared.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=private
case "${1:-}" in
    fixed | load) mode=$1; shift ;;
esac
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target tarnwick-testhost tarnwick-verify-bench > /dev/null

dir=$(mktemp -d /tmp/tarnwick-bench-XXXXXX)
trap '"$root/scripts/test-mariadb" stop "$dir/mariadb"; rm -rf "$dir"' EXIT
"$root/scripts/test-mariadb" start "$dir/mariadb"
# shellcheck disable=SC1091
source "$dir/mariadb/env"
# The program's private folders and its templates in folders of the bench's own.
mkdir -m 700 "$dir/runtime" "$dir/cache"
export XDG_RUNTIME_DIR="$dir/runtime" XDG_CACHE_HOME="$dir/cache"

args_for() {  # args_for FILE: verify_backup's arguments
    python3 -c 'import json, sys; print(json.dumps({"host": "127.0.0.1", "port": int(sys.argv[1]), "user": "root",
        "password": open(sys.argv[2]).read(), "filePath": sys.argv[3]}))' \
        "$TARNWICK_TEST_MYSQL_PORT" "$TARNWICK_TEST_MYSQL_PASSWORD_FILE" "$1"
}
# verify HOST PATH ARGS: prints the wall time in seconds of one verify_backup
verify() {
    local start end answer
    start=$(date +%s.%N)
    answer=$(PATH="$2" "$1" invoke verify_backup "$3")
    end=$(date +%s.%N)
    grep -q '"success":true' <<< "$answer" || { echo "$answer" >&2; return 1; }
    echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# rounds A B NAME_A NAME_B: runs the shell functions side_A and side_B in rounds A B B A, each
# time's line into $dir/NAME.txt, then prints both series, their medians and the ratio A / B.
rounds() {
    local runs=$1 a=$2 b=$3 round order side
    : > "$dir/$a.txt"
    : > "$dir/$b.txt"
    for round in $(seq "$runs"); do
        if [ $((round % 2)) -eq 1 ]; then order="$a $b"; else order="$b $a"; fi
        for side in $order; do "side_$side" >> "$dir/$side.txt"; done
    done
    local ma mb
    ma=$(median < "$dir/$a.txt")
    mb=$(median < "$dir/$b.txt")
    echo "$a: $(paste -sd ' ' "$dir/$a.txt") s (median $ma s)"
    echo "$b: $(paste -sd ' ' "$dir/$b.txt") s (median $mb s)"
    echo "ratio of medians $a / $b: $(echo "scale=3; $ma / $mb" | bc)"
}
bench_dump() {  # bench_dump MIB: the benchmark's dump of that size in $dir, and $args for it
    python3 "$root/bench/make_dump.py" "$1" > "$dir/dump.sql"
    echo "dump: $(stat -c %s "$dir/dump.sql") bytes"
    args=$(args_for "$dir/dump.sql")
}
load_average() { echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg)"; }

case $mode in
private)
    runs=${BENCH_RUNS:-3}
    bench_dump "${1:-200}"
    # An installation without a server program: links to the client tools alone.
    mkdir "$dir/client-only"
    for tool in mysql mysqldump; do ln -s "$(command -v "$tool")" "$dir/client-only/$tool"; done
    side_private() { verify "$build/bin/tarnwick-testhost" "$PATH" "$args"; }
    side_live() { verify "$build/bin/tarnwick-testhost" "$dir/client-only" "$args"; }
    echo "## verify_backup: private server against the live sandbox ($runs rounds, A B B A)"
    load_average
    rounds "$runs" private live
    echo "## where the private server's time goes ($runs runs, seconds)"
    for _ in $(seq "$runs"); do "$build/bin/tarnwick-verify-bench" "$dir/dump.sql"; done
    ;;
fixed)
    rev=${1:-main}
    runs=${BENCH_RUNS:-9}
    before="$root/build/bench-before"
    # Extracted again only for another commit, so its build is kept between runs.
    commit=$(git -C "$root" rev-parse "$rev^{commit}")
    if [ "$(cat "$before/src.commit" 2> /dev/null)" != "$commit" ]; then
        rm -rf "$before/src"
        mkdir -p "$before/src"
        git -C "$root" archive "$commit" | tar -x -C "$before/src"
        echo "$commit" > "$before/src.commit"
    fi
    cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$before/build" --target tarnwick-testhost > /dev/null
    cat > "$dir/two.sql" << 'SQL'
-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB
CREATE TABLE `customers` (`id` int NOT NULL, `name` varchar(40), PRIMARY KEY (`id`)) ENGINE=InnoDB;
INSERT INTO `customers` VALUES (1,'Ann'),(2,'Bob'),(3,'Cy');
CREATE TABLE `orders` (`id` int NOT NULL, `customer` int, `total` decimal(10,2), PRIMARY KEY (`id`)) ENGINE=InnoDB;
INSERT INTO `orders` VALUES (1,1,9.50),(2,1,20.00),(3,3,4.25);
-- Dump completed on 2026-01-01  0:00:00
SQL
    args=$(args_for "$dir/two.sql")
    side_before() { verify "$before/build/bin/tarnwick-testhost" "$PATH" "$args"; }
    side_after() { verify "$build/bin/tarnwick-testhost" "$PATH" "$args"; }
    # The first verification of this build makes the template; it is timed on its own.
    echo "## the first verification of this build, which makes the template: $(side_after) s"
    echo "## verify_backup of a two-table dump: $rev against this build ($runs rounds, A B B A)"
    load_average
    rounds "$runs" after before
    load_average
    ;;
load)
    runs=${BENCH_RUNS:-3}
    bench_dump "${1:-1024}"
    # The password in an option file of the bench's, never on a command line.
    (umask 077; printf '[client]\npassword="%s"\n' "$(cat "$TARNWICK_TEST_MYSQL_PASSWORD_FILE")" > "$dir/client.cnf")
    live_mysql() {
        mysql --defaults-extra-file="$dir/client.cnf" -h 127.0.0.1 -P "$TARNWICK_TEST_MYSQL_PORT" -u root "$@"
    }
    side_verify() { verify "$build/bin/tarnwick-testhost" "$PATH" "$args"; }
    side_mysql() {
        local start end
        live_mysql -e 'DROP DATABASE IF EXISTS bench_scratch; CREATE DATABASE bench_scratch;'
        start=$(date +%s.%N)
        live_mysql bench_scratch < "$dir/dump.sql"
        end=$(date +%s.%N)
        live_mysql -e 'DROP DATABASE bench_scratch;'
        echo "$end - $start" | bc
    }
    side_verify > /dev/null  # makes the template
    echo "## a verification of the dump against mysql loading it into the live server ($runs rounds, A B B A)"
    load_average
    rounds "$runs" verify mysql
    load_average
    echo "## where the private server's time goes (one run, seconds)"
    "$build/bin/tarnwick-verify-bench" "$dir/dump.sql"
    ;;
esac
